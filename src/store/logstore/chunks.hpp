// Reading an artifact stored whole (a raw or zlib frame) in pieces, for
// callers that must not hold a large artifact at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "store/logstore.hpp"

namespace yot::logstore {

// The length an artifact stored whole has by its frame: the payload's, or
// the container's declared length (an upper bound); none for a delta
// frame. Reads four bytes at most.
Result<std::optional<uint64_t>> wholeLength(const LogStore& log, const LogStore::Entry& e);

// Hands the bytes of an artifact stored whole to `sink` in pieces of at
// most `piece` bytes, reading its frame in pieces too, and checks the
// frame's CRC at its end: true. False, with nothing handed over, for a
// delta frame, whose bytes need its base whole. A sink that returns false
// stops the read (Corrupt). Bytes handed over before an error are not
// taken back; the digest is the caller's to check.
Result<bool> streamWhole(const LogStore& log, const LogStore::Entry& e, size_t piece,
                         const std::function<bool(std::string_view)>& sink);

}  // namespace yot::logstore
