#include "cmd/worktree/update_receipt.hpp"

#include <algorithm>

#include "base/textutil.hpp"

namespace yot::cmd::worktree {

namespace {

// The effective file list of `id`; nothing when the name is unknown or its
// list cannot be read.
std::optional<repository::Repository::FileList> listOf(repository::Repository& repo, std::string_view id) {
  const auto rid = repo.lookup(id);
  if (!rid) return std::nullopt;
  auto list = repo.files(*rid);
  if (!list || !*list) return std::nullopt;
  return std::move(**list);
}

// The next effective file of a walk, or nothing at its end or without a list.
std::optional<artifact::FCard> nextOf(std::optional<repository::Repository::EffectiveFiles>& walk) {
  return walk ? walk->next() : std::nullopt;
}

std::string_view shortName(std::string_view name) { return name.substr(0, 12); }

constexpr std::string_view kOpWords[] = {"UPDATE", "ADD", "REMOVE", "UNCHANGED"};

}  // namespace

bool containsPath(std::span<const std::string> paths, std::string_view path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

std::string checkinDate(const repository::Repository& repo, std::string_view id) {
  const auto rid = repo.lookup(id);
  if (!rid) return {};
  const auto ms = repo.state().mtimeOf(*rid);
  if (!ms) return {};
  return cli::humanTime(*ms);
}

bool Receipt::listed(std::string_view path) const {
  auto it = std::lower_bound(lines.begin(), lines.end(), path,
                             [](const ReceiptLine& l, std::string_view p) { return l.path < p; });
  return it != lines.end() && it->path == path;
}

Receipt updateReceipt(repository::Repository& repo, std::string_view from, std::string_view to, bool verbose) {
  Receipt r;
  r.from = std::string(from);
  r.to = std::string(to);
  const bool same = from == to;
  // The two lists are walked side by side in name order; only the names of
  // the lines are copied.
  std::optional<repository::Repository::FileList> old_list, new_list;
  if (!from.empty() && !same) old_list = listOf(repo, from);
  if (!same || verbose) new_list = listOf(repo, to);
  std::optional<repository::Repository::EffectiveFiles> old_walk, new_walk;
  if (old_list) old_walk.emplace(old_list->iterator());
  if (new_list) new_walk.emplace(new_list->iterator());
  if (same) {
    if (verbose)
      while (auto c = nextOf(new_walk)) r.lines.push_back(ReceiptLine{std::string(c->filename), ReceiptOp::unchanged});
    return r;
  }
  std::optional<artifact::FCard> a = nextOf(old_walk), b = nextOf(new_walk);
  while (a || b) {
    if (!b || (a && a->filename < b->filename)) {
      r.lines.push_back(ReceiptLine{std::string(a->filename), ReceiptOp::remove});
      ++r.removed;
      a = nextOf(old_walk);
    } else if (!a || b->filename < a->filename) {
      r.lines.push_back(ReceiptLine{std::string(b->filename), ReceiptOp::add});
      ++r.added;
      b = nextOf(new_walk);
    } else {
      // A renamed file's "w" is a regular file like no token at all.
      const bool alike = a->hash.value_or("") == b->hash.value_or("") &&
                         artifact::fileModeOf(a->perm) == artifact::fileModeOf(b->perm);
      if (!alike) {
        r.lines.push_back(ReceiptLine{std::string(b->filename), ReceiptOp::update});
        ++r.modified;
      } else if (verbose) {
        r.lines.push_back(ReceiptLine{std::string(b->filename), ReceiptOp::unchanged});
      }
      a = nextOf(old_walk);
      b = nextOf(new_walk);
    }
  }
  return r;
}

void Receipt::print(cli::Writer& w, repository::Repository& repo, std::span<const std::string> merged,
                    std::span<const std::string> conflicts, bool dry_run) const {
  auto word = [&](std::string_view path, std::string_view otherwise) {
    if (containsPath(conflicts, path)) return std::string_view("CONFLICT");
    if (containsPath(merged, path)) return std::string_view("MERGE");
    return otherwise;
  };
  // Names, branches and comments come from history: their control bytes
  // are shown escaped, never sent to the terminal.
  using textutil::escapeControls;
  for (const ReceiptLine& l : lines)
    w << word(l.path, kOpWords[unsigned(l.op)]) << " " << escapeControls(l.path) << "\n";
  for (const std::string& p : merged)
    if (!listed(p)) w << word(p, "MERGE") << " " << escapeControls(p) << "\n";
  w << std::string(79, '-') << "\n";
  const bool same = from == to;
  if (same) {
    w << "checkout:     " << shortName(to) << " " << checkinDate(repo, to) << "\n";
  } else {
    if (!from.empty()) w << "updated-from: " << shortName(from) << " " << checkinDate(repo, from) << "\n";
    w << "updated-to:   " << shortName(to) << " " << checkinDate(repo, to) << "\n";
  }
  if (const auto rid = repo.lookup(to)) {
    w << "tags:         " << escapeControls(repo.branchOf(*rid)) << "\n";
    // The comment and the user as the check-in's C and U cards give them,
    // which the history model keeps: the manifest is not read for them.
    if (const auto comment = repo.state().commentOf(*rid)) {
      w << "comment:      " << textutil::escapeControlsKeepingLines(*comment)
        << " (user: " << escapeControls(repo.state().userOf(*rid).value_or("")) << ")\n";
    }
  }
  if (same) {
    w << "changes:      none. Already up-to-date.\n";
  } else {
    w << "changes:      " << modified << (modified == 1 ? " file" : " files") << " modified";
    if (added != 0) w << ", " << added << " added";
    if (removed != 0) w << ", " << removed << " removed";
    w << ".\n";
  }
  if (dry_run)
    w << "(dry run: nothing was changed)\n";
  else if (!same || !merged.empty())
    w << " \"yot undo\" is available to undo changes to the working checkout.\n";
}

}  // namespace yot::cmd::worktree
