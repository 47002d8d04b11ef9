// The worktrees verb: the working trees registered against a store, with
// the registry pruned of trees that no longer use it.
#include <vector>

#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/trees/verbs.hpp"
#include "cmd/worktree/verbs.hpp"
#include "cmd/worktree/worktrees.hpp"
#include "model/repocache.hpp"
#include "workspace/checkout.hpp"

namespace yot::cmd::worktree {

// What "yot worktrees --help" and "yot help worktrees" print.
extern const std::string_view kWorktreesHelp = R"yot(usage: yot worktrees [-h|--help]

List every working tree registered against this repository's store: the
tree the command runs in, and every detached tree ('yot open --store')
or co-located checkout that has opened or updated against the store.
Each line is the tree's absolute path, its checked-out branch, and its
check-in prefix; the invoking tree is marked with a leading '*'.

The registry is advisory and self-healing: trees stamp themselves at
open and update, and this listing lazily prunes entries whose path is
gone or whose checkout no longer points at this store (a tree deleted
with plain rm, or re-pointed elsewhere). A tree opened by an older yot
appears after its next open or update.

With -R the store is named directly and no working tree is required --
"which trees does this store serve?" from anywhere.
  -R, --repo <path>
                read this repository instead of the one found from the
                current directory; <path> is the directory holding '.yot'
                (or the '.yot' file itself). No working tree is required.
  -h, --help    show this help and exit
exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

namespace {

// The device and inode of `.yot` in `dir`.
std::optional<StoreId> storeIdIn(int dir) {
  // The device and inode come from one status call, so the pair describes a single file; when that
  // call fails there is no identity to compare.
  auto st = io::statAt(dir, ".yot", true);
  if (!st) return std::nullopt;
  return StoreId{st->dev, st->ino};
}

}  // namespace

// Compares stores by file identity rather than by path, so two spellings of one store's location
// still match. Any step that fails gives false, and runWorktrees then drops the path from the
// registry.
bool worktreeServesStore(std::string_view path, const StoreId& store) {
  auto dir = io::openAt(io::cwd, std::string(path), io::read_only | io::directory);
  if (!dir) return false;
  // Without this test a directory that merely holds a `.yot` would pass, since the fallback below
  // looks for one in the directory itself.
  if (!io::statAt(dir->get(), std::string(yot::checkout::kFileName), false)) return false;
  auto loc = yot::checkout::storeDirOf(dir->get());
  std::optional<StoreId> id;
  // The outer test is for a failed lookup, the inner for a lookup that found no separate store;
  // both fall back to the tree's own directory.
  if (loc && *loc) id = storeIdIn((*loc)->get());
  else id = storeIdIn(dir->get());
  // Inode numbers repeat across file systems: the device must match too.
  return id && *id == store;
}

// Finds the store's directory, takes its identity, keeps the registered paths that still lead to
// it, and prints those. Listing can therefore also write to the registry.
cli::Exit runWorktrees(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const std::optional<std::string_view> repo_override = ambient.repo();
  // The repository override arrives through `ambient`, so whatever is left here ends the run: help
  // when it comes first, a usage error otherwise.
  if (!args.empty()) {
    if (args[0] == "-h" || args[0] == "--help") {
      s.out << kWorktreesHelp;
      return cli::Exit::ok;
    }
    return cli::usageError(s.err, "worktrees", cli::UsageKind::extra_argument, args[0]);
  }
  auto root = cli::resolveRoot(repo_override);
  if (!root) return cmd::reportNoRoot(s.err, "worktrees", repo_override);

  io::Fd store_dir;
  auto loc = yot::checkout::storeDirOf(root->dir.get(), root->store_at);
  if (loc && *loc) {
    // The descriptor is moved out, so `store_dir` owns it and keeps it open for both the registry
    // read and the write.
    store_dir = std::move(**loc);
  } else {
    // Reopening "." gives `store_dir` a descriptor of its own, while `root->dir` keeps the one it
    // holds.
    auto again = io::openAt(root->dir.get(), ".", io::read_only | io::directory);
    if (!again) {
      s.err << "yot worktrees: cannot open the repository\n";
      return cli::Exit::failure;
    }
    store_dir = std::move(*again);
  }
  auto store = storeIdIn(store_dir.get());
  if (!store) {
    s.err << "yot worktrees: cannot read the repository\n";
    return cli::Exit::failure;
  }

  const std::vector<std::string> registered = repocache::readWorktrees(store_dir.get());
  std::vector<std::string> live;
  for (const std::string& p : registered)
    if (worktreeServesStore(p, *store)) live.push_back(p);
  // `live` is a subset in the same order, so the sizes differ exactly when something was dropped:
  // 3 registered and 1 gone writes back 2, while 3 of 3 writes nothing.
  if (live.size() < registered.size()) repocache::writeWorktrees(store_dir.get(), live);
  if (live.empty()) {
    s.out << "no working trees are registered against this store\n";
    return cli::Exit::ok;
  }
  for (const std::string& p : live) {
    auto dir = io::openAt(io::cwd, p, io::read_only | io::directory);
    // The check above kept no descriptor, so a tree can vanish in between; it is left out of this
    // listing but stays registered until a later run.
    if (!dir) continue;
    // With an override no tree is marked, even if the command runs inside one. Otherwise the mark
    // needs the registered path to equal the root's path character for character.
    s.out << (!repo_override && p == root->abs ? "* " : "  ") << p;
    auto rec = yot::checkout::read(dir->get());
    if (rec && rec->has_value()) {
      const yot::checkout::CheckoutState& ck = **rec;
      s.out << "  (" << ck.branch;
      // An empty version means the branch has no check-in yet. Otherwise the first 10 characters
      // are shown, and a shorter version is printed whole, as `substr` stops at the end.
      if (ck.version.empty()) s.out << ", unborn)";
      else s.out << " at " << std::string_view(ck.version).substr(0, 10) << ")";
    }
    s.out << "\n";
  }
  return cli::Exit::ok;
}

}  // namespace yot::cmd::worktree
