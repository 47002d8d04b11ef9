#include "cmd/worktree/update_receipt.hpp"

#include <algorithm>

#include "base/textutil.hpp"

namespace yot::cmd::worktree {

namespace {

// One file of a check-in as the comparison needs it.
struct CardCopy {
  std::string name, hash;
  // The mode the permission token stands for: a renamed file's "w" is a
  // regular file like no token at all.
  artifact::FileMode mode = artifact::FileMode::regular;
};

// The effective files of `id` in name order; empty when the name is unknown
// or its list cannot be read.
std::vector<CardCopy> filesOf(repository::Repository& repo, std::string_view id) {
  std::vector<CardCopy> out;
  const auto rid = repo.lookup(id);
  if (!rid) return out;
  auto list = repo.files(*rid);
  if (!list || !*list) return out;
  for (auto it = (*list)->iterator(); auto card = it.next();)
    out.push_back(CardCopy{std::string(card->filename), std::string(card->hash.value_or("")),
                           artifact::fileModeOf(card->perm)});
  return out;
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
  std::vector<CardCopy> old_files, new_files;
  if (!from.empty() && !same) old_files = filesOf(repo, from);
  if (!same || verbose) new_files = filesOf(repo, to);
  if (same) {
    if (verbose)
      for (CardCopy& c : new_files) r.lines.push_back(ReceiptLine{std::move(c.name), ReceiptOp::unchanged});
    return r;
  }
  size_t i = 0, j = 0;
  while (i < old_files.size() || j < new_files.size()) {
    if (j == new_files.size() || (i < old_files.size() && old_files[i].name < new_files[j].name)) {
      r.lines.push_back(ReceiptLine{std::move(old_files[i++].name), ReceiptOp::remove});
      ++r.removed;
    } else if (i == old_files.size() || new_files[j].name < old_files[i].name) {
      r.lines.push_back(ReceiptLine{std::move(new_files[j++].name), ReceiptOp::add});
      ++r.added;
    } else {
      const bool alike = old_files[i].hash == new_files[j].hash && old_files[i].mode == new_files[j].mode;
      if (!alike) {
        r.lines.push_back(ReceiptLine{std::move(new_files[j].name), ReceiptOp::update});
        ++r.modified;
      } else if (verbose) {
        r.lines.push_back(ReceiptLine{std::move(new_files[j].name), ReceiptOp::unchanged});
      }
      ++i;
      ++j;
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
    if (auto m = repo.manifest(*rid); m && *m) {
      const artifact::Manifest& man = (*m)->manifest;
      w << "comment:      " << textutil::escapeControlsKeepingLines(man.c ? man.c->comment : std::string_view())
        << " (user: " << escapeControls(man.u ? man.u->login : std::string_view()) << ")\n";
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
