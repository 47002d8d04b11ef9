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

namespace {

// The device and inode of `.yot` in `dir`.
std::optional<StoreId> storeIdIn(int dir) {
  auto st = io::statAt(dir, ".yot", true);
  if (!st) return std::nullopt;
  return StoreId{st->dev, st->ino};
}

}  // namespace

bool worktreeServesStore(std::string_view path, const StoreId& store) {
  auto dir = io::openAt(io::cwd, std::string(path), io::read_only | io::directory);
  if (!dir) return false;
  if (!io::statAt(dir->get(), std::string(yot::checkout::kFileName), false)) return false;
  auto loc = yot::checkout::storeDirOf(dir->get());
  std::optional<StoreId> id;
  if (loc && *loc) id = storeIdIn((*loc)->get());
  else id = storeIdIn(dir->get());
  // Inode numbers repeat across file systems: the device must match too.
  return id && *id == store;
}

cli::Exit runWorktrees(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const std::optional<std::string_view> repo_override = ambient.repo();
  if (!args.empty()) {
    if (args[0] == "-h" || args[0] == "--help") {
      s.out << cli::verbHelp(cli::Verb::worktrees);
      return cli::Exit::ok;
    }
    return cli::usageError(s.err, "worktrees", cli::UsageKind::extra_argument, args[0]);
  }
  auto root = cli::resolveRoot(repo_override);
  if (!root) return cmd::reportNoRoot(s.err, "worktrees", repo_override);

  io::Fd store_dir;
  auto loc = yot::checkout::storeDirOf(root->dir.get(), root->store_at);
  if (loc && *loc) {
    store_dir = std::move(**loc);
  } else {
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
  if (live.size() < registered.size()) repocache::writeWorktrees(store_dir.get(), live);
  if (live.empty()) {
    s.out << "no working trees are registered against this store\n";
    return cli::Exit::ok;
  }
  for (const std::string& p : live) {
    auto dir = io::openAt(io::cwd, p, io::read_only | io::directory);
    if (!dir) continue;
    s.out << (!repo_override && p == root->abs ? "* " : "  ") << p;
    auto rec = yot::checkout::read(dir->get());
    if (rec && rec->has_value()) {
      const yot::checkout::CheckoutState& ck = **rec;
      s.out << "  (" << ck.branch;
      if (ck.version.empty()) s.out << ", unborn)";
      else s.out << " at " << std::string_view(ck.version).substr(0, 10) << ")";
    }
    s.out << "\n";
  }
  return cli::Exit::ok;
}

}  // namespace yot::cmd::worktree
