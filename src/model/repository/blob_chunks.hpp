// Artifact bytes by name, handed on in pieces and never held whole: for
// blobs too large to keep in memory. What `Repository::blob` would give,
// where the artifact is stored whole; a delta is left to `blob`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "model/repository.hpp"

namespace yot::repository {

// For an artifact whose bytes `blobInPieces` can hand on, the length its
// frame gives (an upper bound); none otherwise (a delta, or a name `blob`
// finds nothing for).
Result<std::optional<uint64_t>> blobWholeLength(Repository& repo, std::string_view name);

// The bytes `blob` gives, handed to `sink` in pieces of at most `piece`
// bytes; the result is their length. None, with nothing handed on, where
// `blob` finds nothing or the artifact is a delta (read it with `blob`).
// Corrupt when the bytes do not hash to the name or `sink` refused a
// piece; what was handed on before is not taken back.
Result<std::optional<uint64_t>> blobInPieces(Repository& repo, std::string_view name, size_t piece,
                                             const std::function<bool(std::string_view)>& sink);

}  // namespace yot::repository
