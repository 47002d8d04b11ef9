// The receipt of an update: what the move does file by file, from the
// check-in the working tree is on to the target, with the paths whose local
// edits were carried across. It compares the two check-ins' effective file
// lists only; local edits come in through the carried and conflicted paths.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "model/repository.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::worktree {

enum class ReceiptOp : uint8_t { update = 0, add = 1, remove = 2, unchanged = 3 };

struct ReceiptLine {
  std::string path;
  ReceiptOp op = ReceiptOp::update;
  bool operator==(const ReceiptLine&) const = default;
};

struct Receipt {
  std::string from;  // the check-in the tree is on; empty when unknown
  std::string to;    // the target
  std::vector<ReceiptLine> lines;  // ascending byte order of path
  uint64_t modified = 0, added = 0, removed = 0;

  // Writes the receipt: one line per file, the carried paths the lines do
  // not name, the dashes, the check-ins with their dates, the target's
  // branch and comment, the counts, and the dry-run note or the undo
  // reminder. Write failures of `w` are not reported.
  void print(cli::Writer& w, repository::Repository& repo, std::span<const std::string> merged,
             std::span<const std::string> conflicts, bool dry_run) const;
  // Whether a line names `path`.
  bool listed(std::string_view path) const;
};

// The receipt of a move from `from` to `to` (full names; `from` may be
// empty); `verbose` lists unchanged files too. A name unknown to the
// history model, or whose file list cannot be read, counts as a check-in
// without files. Exhausted memory throws std::bad_alloc.
Receipt updateReceipt(repository::Repository& repo, std::string_view from, std::string_view to, bool verbose);
// The same with the target's side taken from its whole plan `to_plan` (the
// plan of `to` read without a cone), so that a move that has read it for
// itself does not read the target's list again; `from_plan`, when given, is
// the whole plan of `from` in the same way.
Receipt updateReceiptTo(repository::Repository& repo, std::string_view from, const update::Plan* from_plan,
                        const update::Plan& to_plan, std::string_view to, bool verbose);

// Whether `paths` holds `path` (linear search).
bool containsPath(std::span<const std::string> paths, std::string_view path);

// The check-in's time as "Www YYYY-MM-DD HH:MM:SS UTC"; empty when the name
// is unknown to the history model or not a check-in.
std::string checkinDate(const repository::Repository& repo, std::string_view id);

}  // namespace yot::cmd::worktree
