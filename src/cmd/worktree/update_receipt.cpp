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

namespace {

// One file of a list the receipt compares: its name, content name and mode.
struct Item {
  std::string_view path;
  std::string_view hash;
  artifact::FileMode mode = artifact::FileMode::regular;
};

// The next file of a check-in's effective list, or nothing at its end or
// without a list.
struct ListCursor {
  std::optional<repository::Repository::EffectiveFiles> walk;
  std::optional<Item> next() {
    const auto c = nextOf(walk);
    if (!c) return std::nullopt;
    // A renamed file's "w" is a regular file like no token at all.
    return Item{c->filename, c->hash.value_or(""), artifact::fileModeOf(c->perm)};
  }
};

// The next file of a plan.
struct PlanCursor {
  const update::Plan* plan = nullptr;
  size_t at = 0;
  std::optional<Item> next() {
    if (!plan || at == plan->entries.size()) return std::nullopt;
    const update::PlanEntry& e = plan->entries[at++];
    return Item{e.path, e.name, e.mode};
  }
};

// Fills `r` from the two lists walked side by side in name order; only the
// names of the lines are copied.
template <class Old, class New>
void compareLists(Receipt& r, Old& olds, New& news, bool verbose) {
  if (r.from == r.to) {
    if (verbose)
      while (auto c = news.next()) r.lines.push_back(ReceiptLine{std::string(c->path), ReceiptOp::unchanged});
    return;
  }
  std::optional<Item> a = olds.next(), b = news.next();
  while (a || b) {
    if (!b || (a && a->path < b->path)) {
      r.lines.push_back(ReceiptLine{std::string(a->path), ReceiptOp::remove});
      ++r.removed;
      a = olds.next();
    } else if (!a || b->path < a->path) {
      r.lines.push_back(ReceiptLine{std::string(b->path), ReceiptOp::add});
      ++r.added;
      b = news.next();
    } else {
      const bool alike = a->hash == b->hash && a->mode == b->mode;
      if (!alike) {
        r.lines.push_back(ReceiptLine{std::string(b->path), ReceiptOp::update});
        ++r.modified;
      } else if (verbose) {
        r.lines.push_back(ReceiptLine{std::string(b->path), ReceiptOp::unchanged});
      }
      a = olds.next();
      b = news.next();
    }
  }
}

// The walk over `from`'s list, which stays alive in `list`.
ListCursor oldCursor(repository::Repository& repo, std::string_view from, std::string_view to,
                     std::optional<repository::Repository::FileList>& list) {
  ListCursor c;
  if (!from.empty() && from != to) list = listOf(repo, from);
  if (list) c.walk.emplace(list->iterator());
  return c;
}

}  // namespace

Receipt updateReceipt(repository::Repository& repo, std::string_view from, std::string_view to, bool verbose) {
  Receipt r;
  r.from = std::string(from);
  r.to = std::string(to);
  std::optional<repository::Repository::FileList> old_list, new_list;
  ListCursor olds = oldCursor(repo, from, to, old_list);
  ListCursor news;
  if (from != to || verbose) new_list = listOf(repo, to);
  if (new_list) news.walk.emplace(new_list->iterator());
  compareLists(r, olds, news, verbose);
  return r;
}

Receipt updateReceiptTo(repository::Repository& repo, std::string_view from, const update::Plan* from_plan,
                        const update::Plan& to_plan, std::string_view to, bool verbose) {
  Receipt r;
  r.from = std::string(from);
  r.to = std::string(to);
  PlanCursor news{&to_plan};
  if (from_plan) {
    PlanCursor olds{from != to ? from_plan : nullptr};
    compareLists(r, olds, news, verbose);
    return r;
  }
  std::optional<repository::Repository::FileList> old_list;
  ListCursor olds = oldCursor(repo, from, to, old_list);
  compareLists(r, olds, news, verbose);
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
