// A repository's sets of refused names for a sync session: its shun table,
// and the names a sparse store's cone elides.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>

#include "model/repostate.hpp"
#include "store/logstore.hpp"
#include "sync/sets.hpp"
#include "sync/sparse.hpp"

namespace yot::reposets {

// The raw digest of a full artifact name, exactly 40 or 64 hexadecimal
// digits of either case, written into `buffer`; none for any other length
// or character. Turns names into shun-table keys. Allocates nothing.
std::optional<std::string_view> shunHexToDigest(std::string_view name, std::span<char, 32> buffer);

// The shun table as a set of raw digests (20 or 32 bytes).
class RepoShunSet final : public sync::ShunSet {
 public:
  std::unordered_set<logstore::DigestKey, logstore::DigestKeyHash> digests;

  // A full name of 40 or 64 hexadecimal digits of either case whose digest
  // is in the table; any other text is not. Allocates nothing.
  bool containsWireName(std::string_view name) const;
  bool contains(std::string_view name) const override { return containsWireName(name); }
};

// The names a classification elides: ones the store holds under a rid of
// the classification that only paths outside the cone name. Borrows both;
// it must not outlive them.
class RepoElidedSet final : public sync::ShunSet {
 public:
  RepoElidedSet(const sparse::SparseClassification& classification, repostate::ArtifactStore& store)
      : classification_(classification), store_(store) {}
  bool contains(std::string_view name) const override;

 private:
  const sparse::SparseClassification& classification_;
  repostate::ArtifactStore& store_;
};

}  // namespace yot::reposets
