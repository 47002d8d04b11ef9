// The two walks of the log verb. Both print a start check-in and every
// check-in reachable from it over parent links, depth-first in pre-order,
// each once, a check-in's first parent taken next; a parent that cannot be
// read as a check-in is a phantom and prints "phantom NAME" (nothing under
// a path filter). The store walk reads, verifies and parses every manifest
// from the content log; the derived walk follows the history model's parent
// edges and reads a manifest only when a line or the filter needs it. Both
// write the same lines in the same order.
//
// Lines already written stay written when a walk fails part-way. Running
// out of memory throws std::bad_alloc. A walk stops quietly once the output
// writer has failed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "artifact/artifact.hpp"
#include "cli/vocab.hpp"
#include "history/pathfilter.hpp"
#include "model/repository.hpp"
#include "store/logstore.hpp"

namespace yot::history {

enum class WalkError : uint8_t {
  Corrupt,        // stored bytes do not hash to their name, or a tree or baseline is unusable
  InvalidRoot,    // the start is no valid name or no check-in manifest
  InvalidTarget,  // a reachable name is no valid name or no check-in manifest
  MissingRoot,    // the start cannot be read as a check-in
  Storage,        // the store could not be read
};

// The budgets of the plaintext cache each walk keeps.
inline constexpr uint64_t kWalkCacheBytes = uint64_t{64} << 20;
inline constexpr size_t kWalkCacheEntries = 65536;

// One check-in line: "checkin NAME", and with `long_form` the D-card time
// stamp, the user and the comment ("-" for a missing time stamp or user,
// nothing for a missing comment). User and comment are written with the
// card escapes, so that every line is one record of four blank-separated
// fields; other control bytes are escaped as well.
void logEmit(cli::Writer& out, std::string_view name, const artifact::Manifest& m, bool long_form);

// The walk over the content log from the artifact name `start`.
std::expected<void, WalkError> walkLog(const logstore::LogStore& log, std::string_view start,
                                       cli::Writer& out, const LogPathFilter* filter,
                                       std::optional<uint64_t> limit, bool long_form);

// The walk over the history model from `start`, which must name a check-in
// of the model (else MissingRoot before anything is written).
std::expected<void, WalkError> walkLogDerived(repository::Repository& repo, std::string_view start,
                                              cli::Writer& out, std::optional<uint64_t> limit,
                                              const LogPathFilter* filter, bool long_form);

// Appends the parent edges of `rid` as the model holds them (primary first)
// so that the first parent is taken off the stack next.
void pushParents(const repository::Repository& repo, Rid rid, std::vector<Rid>& stack);

}  // namespace yot::history
