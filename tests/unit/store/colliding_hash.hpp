// Digest hashes that crowd digests together, for tests of the digest
// table's probing, and a guard that puts one in place.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/logstore/digest_table.hpp"

namespace yot::testutil {

// Every digest alike: one home and one tag for all.
inline uint64_t allAlikeHash(std::string_view) { return 0x1234567812345678ull; }
// Three homes, by the last byte, and no tag bits.
inline uint64_t fewHomesHash(std::string_view d) { return d.empty() ? 0 : static_cast<uint8_t>(d.back()) % 3; }

// While it lives, every digest table hashes with `hash`. A store (or a
// table) made under one hash must not be used under another.
class CollidingHash {
 public:
  explicit CollidingHash(uint64_t (*hash)(std::string_view)) { logstore::DigestTable::test_hash = hash; }
  ~CollidingHash() { logstore::DigestTable::test_hash = nullptr; }
  CollidingHash(const CollidingHash&) = delete;
  CollidingHash& operator=(const CollidingHash&) = delete;
};

}  // namespace yot::testutil
