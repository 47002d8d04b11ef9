// The precedent verb (alias rerere) and the hooks through which merge and
// commit use remembered conflict resolutions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "worktree/precedent.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::precedent {

struct ReplayReport {
  uint64_t replayed = 0;  // conflicts resolved from a precedent
  uint64_t recorded = 0;  // conflicts newly recorded as pending
  bool damaged = false;   // `.yot-precedent` was unreadable and read as empty
  bool operator==(const ReplayReport&) const = default;
};

// Before a merge applies its entries: every conflicted path whose write
// bytes match a resolved precedent gets the resolution instead (its
// permission kept) and leaves `conflicted`; every other one is recorded as
// pending. Does nothing when not `enabled` or nothing is conflicted. The
// file is stored whatever happened; failing to store, or running out of
// memory while loading, is not reported. Never fails.
ReplayReport replayAtMerge(int root, std::span<update::MergeEntry> entries,
                           std::vector<std::string>& conflicted, bool enabled, cli::Writer& err);

// Whether the bytes still hold a conflict marker line ("<<<<<<< " at the
// start or after a line feed).
bool hasMarker(std::string_view bytes);

// At the commit that concludes a pending merge, after the check-in is
// recorded: every pending precedent whose path is in `changed` (the
// commit's change set) and whose working file now holds no marker takes the
// file as its resolution. Commits that conclude no merge must not call it.
// Returns how many were learned; never fails.
uint64_t promoteAtCommit(int root, std::span<const std::string_view> changed, cli::Writer& err);

// When a merge is undone: the pending precedents of the paths the undo
// restored are dropped, so that the pre-merge files are never learned as
// resolutions. Returns how many were dropped; never fails.
uint64_t dropPendingAtUndo(int root, std::span<const std::string_view> paths);

// ---- the verb ---------------------------------------------------------------------

// The precedent an ID (a prefix of the 64-digit id) selects, or none after
// the reason was written to `err`.
const yot::precedent::Entry* resolveOne(const yot::precedent::Precedents& list, std::string_view id,
                                        cli::Writer& err);

cli::Exit listAction(const yot::precedent::Precedents& list, cli::Writer& out);
cli::Exit showAction(const yot::precedent::Precedents& list, std::optional<std::string_view> id,
                     cli::Streams& s);
cli::Exit forgetAction(int root, yot::precedent::Precedents& list, std::optional<std::string_view> id,
                       bool all, cli::Streams& s);

cli::Exit runPrecedent(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

// The verbs' help texts.
extern const std::string_view kPrecedentHelp;

}  // namespace yot::cmd::precedent
