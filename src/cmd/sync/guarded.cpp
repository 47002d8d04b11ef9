/*
 * Builds one list from two sources: the current tree's own checkout record, entered with an empty
 * path, and the records of the other registered trees, entered with theirs. A registered tree
 * counts only if it serves the store with the same device and inode as `store_fd`. Two trees on
 * one check-in give two entries.
 */
#include "cmd/sync/guarded.hpp"

#include "base/digest.hpp"
#include "cmd/worktree/worktrees.hpp"
#include "model/repocache.hpp"

namespace yot::cmd::sync {

namespace {

void addCheckin(std::vector<shun::ProtectedCheckin>& out, const checkout::CheckoutState& record,
                std::string path) {
  // A tree not yet opened at a check-in protects nothing.
  if (record.version.empty()) return;
  auto d = digest::fromHex(record.version, {digest::HexCase::either, digest::kNameLengths});
  if (d) out.push_back({std::move(*d), std::move(path)});
}

}  // namespace

std::expected<std::vector<shun::ProtectedCheckin>, checkout::Error> guardedCheckins(const cli::Root& root,
                                                                                     int store_dir, int store_fd) {
  std::vector<shun::ProtectedCheckin> out;
  auto here = checkout::read(root.dir.get());
  if (!here) return std::unexpected(here.error());
  if (*here) addCheckin(out, **here, "");
  auto st = io::fstat(store_fd);
  // Without the store's identity no other tree can be matched.
  if (!st) return out;
  const worktree::StoreId store{st->dev, st->ino};
  for (const std::string& path : repocache::readWorktrees(store_dir)) {
    if (path == root.abs || !worktree::worktreeServesStore(path, store)) continue;
    auto dir = io::openAt(io::cwd, path, io::directory | io::read_only);
    if (!dir) continue;
    auto record = checkout::read(dir->get());
    if (record && *record) addCheckin(out, **record, path);
  }
  return out;
}

}  // namespace yot::cmd::sync
