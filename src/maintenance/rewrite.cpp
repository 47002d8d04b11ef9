// The store rewrite and swap.
#include "maintenance/rewrite.hpp"

#include <array>

#include "base/io_owner.hpp"
#include "model/repocache.hpp"

namespace yot::rewrite {

using logstore::LogStore;

namespace {

std::unexpected<Error> fail(Error::Kind k, io::Error e = {}) { return std::unexpected(Error{k, e}); }

Error::Kind fromPack(pack::Error e) {
  switch (e) {
    case pack::Error::Corrupt: return Error::Kind::Corrupt;
    case pack::Error::OutOfMemory: return Error::Kind::OutOfMemory;
    case pack::Error::Storage: break;
  }
  return Error::Kind::Storage;
}

// The members of ".yot-cache" derived from one generation of the store and
// keyed to it by a log key. A key can match a new generation by chance (a
// frame of the same artifact and length at the same offset), so they are
// removed after a swap rather than left to their readers' checks. The store
// cone and the worktree registry are not derived and stay.
constexpr std::array<std::string_view, 11> kGenerationMembers = {
    "index", "finfo", "dispositions", "clusters", "cluster-rids", "repo", "checkpoint", "packed", "delta-sizes",
    "forums", "records"};

void dropGenerationMembers(int dir) {
  for (const auto member : kGenerationMembers)
    (void)io::unlinkAt(dir, std::string(repocache::kCacheDir) + "/" + std::string(member));
}

}  // namespace

RewriteLock::~RewriteLock() {
  // Only the holder of the lock ever deletes the name; closing releases the
  // lock after the name is gone.
  if (!swapped_ && fd_.valid()) (void)io::unlinkAt(dir_, std::string(kTempName));
}

// Opens and locks ".yot-tmp-pack" without waiting, and checks that the
// name still leads to the file locked: a rewrite that finished meanwhile
// renamed that file over the store, or deleted it, and locking it must not
// let this one truncate what is now live.
Result<RewriteLock> RewriteLock::take(int dir) {
  const std::string name(kTempName);
  auto fd = io::openRegularAt(dir, name, io::read_write | io::create | io::no_follow, 0600);
  if (!fd) return fail(Error::Kind::Storage, fd.error());
  if (auto l = io::lock(fd->get(), io::LockMode::exclusive_try); !l) {
    if (l.error().kind == io::ErrorKind::would_block) return fail(Error::Kind::RewriteBusy);
    return fail(Error::Kind::Storage, l.error());
  }
  auto held = io::fstat(fd->get());
  if (!held) return fail(Error::Kind::Storage, held.error());
  auto named = io::statAt(dir, name, false);
  if (!named || named->dev != held->dev || named->ino != held->ino) return fail(Error::Kind::RewriteBusy);
  return RewriteLock(dir, std::move(*fd));
}

namespace {

// Gives the new generation the live store's permission bits and, when run
// by root on a store another user owns, its owner and group, before a byte
// of the store is written into it.
Result<void> matchStoreAccess(int temp_fd, int dir, const std::string& name) {
  auto live = io::statAt(dir, name, true);
  if (!live) return fail(Error::Kind::Storage, live.error());
  if (auto c = io::chmodFd(temp_fd, live->mode & 07777); !c) return fail(Error::Kind::Storage, c.error());
  if (io::effectiveUid() == 0) {
    auto owner = io::ownerAt(dir, name);
    auto mine = io::ownerOf(temp_fd);
    if (!owner) return fail(Error::Kind::Storage, owner.error());
    if (!mine) return fail(Error::Kind::Storage, mine.error());
    if (*mine != *owner) {
      if (auto o = io::chownFd(temp_fd, owner->uid, owner->gid); !o) return fail(Error::Kind::Storage, o.error());
      // A change of owner clears the set-id bits; give the bits again.
      if (auto c = io::chmodFd(temp_fd, live->mode & 07777); !c) return fail(Error::Kind::Storage, c.error());
    }
  }
  return {};
}

}  // namespace

Result<StoreFileAt> locateStoreFile(int dir, const std::string& name) {
  StoreFileAt at;
  at.dir = dir;
  at.name = name;
  auto st = io::statAt(dir, name, false);
  if (!st || !st->isSymlink()) return at;
  auto base = io::directoryPath(dir);
  if (!base) return fail(Error::Kind::Storage, base.error());
  auto target = io::finalLinkTarget(*base + "/" + name);
  if (!target) return fail(Error::Kind::Storage, target.error());
  const size_t slash = target->rfind('/');
  const std::string parent = slash == 0 ? "/" : target->substr(0, slash);
  auto held = io::openAt(io::cwd, parent, io::directory | io::read_only);
  if (!held) return fail(Error::Kind::Storage, held.error());
  at.name = target->substr(slash + 1);
  at.dir = held->get();
  at.held = std::move(*held);
  return at;
}

Result<void> repairTornTail(int dir, const std::string& name) {
  auto f = logstore::openStoreFileAppend(dir, name, false);
  if (!f) return fail(Error::Kind::Storage, f.error());
  // Too short to hold a header: not a store the open would repair, and the
  // read-only open that follows says so.
  if (f->storage.end() < logstore::kFileHeaderSize) return {};
  auto log = LogStore::open(f->storage, 0);
  if (!log) {
    if (log.error() == logstore::Error::Storage) return fail(Error::Kind::Storage, f->storage.lastError());
    return fail(Error::Kind::Corrupt);
  }
  return {};
}

Result<pack::PackStats> rewriteAndSwap(int dir, const std::string& name, LogStore& src,
                                       const LogStore::LogKey& key, const pack::Filter& filter,
                                       std::span<const logstore::ShunRecord> new_shuns, int cache_dir,
                                       const Hooks* hooks, RewriteLock* held) {
  // 1. The rewrite lock. Nothing is touched unless it is ours.
  std::optional<RewriteLock> own;
  if (!held) {
    auto locked = RewriteLock::take(dir);
    if (!locked) return std::unexpected(locked.error());
    own.emplace(std::move(*locked));
  }
  RewriteLock& temp = held ? *held : *own;

  // 2. Owner-only so far; the live store's access before any byte, then
  // empty (a crashed rewrite may have left a generation in it).
  if (auto a = matchStoreAccess(temp.fd(), dir, name); !a) return std::unexpected(a.error());
  if (auto t = io::truncate(temp.fd(), 0); !t) return fail(Error::Kind::Storage, t.error());

  // 3, 4. The new generation, written and synced.
  pack::PackStats stats;
  {
    storage::FileStorage out(temp.fd(), 0);
    auto dst = LogStore::open(out, src.hash_kind);
    if (!dst) {
      if (dst.error() == logstore::Error::Storage) return fail(Error::Kind::Storage, out.lastError());
      return fail(Error::Kind::Corrupt);
    }
    auto written = pack::packLog(src, *dst, filter, new_shuns);
    if (!written) return fail(fromPack(written.error()), out.lastError());
    stats = *written;
  }
  if (hooks && hooks->before_swap) hooks->before_swap();

  // 5-7. The appenders' lock on the live store, waited for; the tail
  // checked on the very file locked.
  auto live = logstore::openStoreFileAppend(dir, name, false);
  if (!live) return fail(Error::Kind::Storage, live.error());
  if (!LogStore::validateTail(live->storage, key)) return fail(Error::Kind::TailChanged);

  // 8. The swap, durable once the directory is synced. The appenders' lock
  // is let go only after both, when `live` closes.
  if (auto r = io::renameAt(dir, std::string(kTempName), dir, name); !r)
    return fail(Error::Kind::Storage, r.error());
  temp.swapped();
  dropGenerationMembers(dir);
  if (cache_dir != dir) dropGenerationMembers(cache_dir);
  if (auto s = io::fsync(dir); !s) return fail(Error::Kind::DirectoryNotSynced, s.error());
  // 9. `live`, then the temporary's handle (the rewrite lock) close here.
  return stats;
}

}  // namespace yot::rewrite
