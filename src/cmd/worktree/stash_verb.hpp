// The stash verb: sets the working tree's uncommitted changes aside in the
// local stash file and brings them back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "worktree/stash.hpp"

namespace yot::tracking {
class CheckinBaseline;
}

namespace yot::cmd::worktree {

cli::Exit runStash(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

// The actions, on the open checkout root `root_dir`; `id_arg` is the entry
// named on the command line, if any.
cli::Exit stashSave(int root_dir, std::string_view message, bool snapshot, cli::Streams& s);
cli::Exit stashList(int root_dir, cli::Streams& s);
cli::Exit stashShow(int root_dir, std::optional<uint32_t> id_arg, cli::Streams& s);
cli::Exit stashDiff(int root_dir, std::optional<uint32_t> id_arg, cli::Streams& s);
cli::Exit stashDrop(int root_dir, std::optional<uint32_t> id_arg, cli::Streams& s);
// Apply (`drop_after` false) and pop. Every read, merge and refusal happens
// before the tree is touched; the writes then go as one guarded step that
// records the undo image first and puts everything back when a write fails.
cli::Exit stashApply(int root_dir, std::optional<uint32_t> id_arg, bool drop_after, bool merge,
                     cli::Streams& s);
// Moves the checkout to the entry's check-in with the update verb when it
// is elsewhere, then applies the entry without --merge.
cli::Exit stashGoto(int root_dir, std::optional<uint32_t> id_arg, cli::Streams& s, const cli::Ambient& amb);

// The entry with `id_arg`, else the newest; none after writing the
// diagnostic.
const yot::stash::Entry* pickEntry(const yot::stash::Stash& st, std::optional<uint32_t> id_arg, cli::Writer& err);
// "yot stash: TEXT"; failure.
cli::Exit stashFail(cli::Writer& err, std::string_view text);
// The diagnostic of a failed load; failure.
cli::Exit stashLoadFail(cli::Writer& err, yot::stash::Error e);
// The path's bytes in the baseline's check-in; none when the check-in lacks
// the path; false on a read failure.
bool checkinBytes(yot::tracking::CheckinBaseline& baseline, std::string_view path, std::optional<std::string>& out);
// " A, B, C": a blank before the first path, ", " between.
void printFileNames(cli::Writer& w, std::span<const yot::stash::File> files);
// A decimal unsigned 32-bit number: an optional "+", digits, single "_"
// between digits.
std::optional<uint32_t> parseId(std::string_view word);

}  // namespace yot::cmd::worktree
