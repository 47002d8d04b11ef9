// The store rewrite: the one way stored bytes are removed. A complete new
// generation of the store is written into ".yot-tmp-pack" beside it by the
// generation writer and swapped in with one rename, so that the store is
// always either the old generation, byte for byte, or the whole new one.
//
// Locks, always taken in this order and never the other way round:
//   1. the rewrite lock, an exclusive lock on ".yot-tmp-pack", never
//      waited for: a second rewrite is refused (`RewriteBusy`). Only its
//      holder truncates, writes, renames or deletes ".yot-tmp-pack", and
//      only after checking that the name still leads to the file it locked;
//   2. the appenders' lock on the live store, waited for, taken only for the
//      swap: the tail is checked on that locked file and the rename and the
//      directory sync happen before it is let go, so that no append can land
//      in the old generation after the check (it waits, then follows the
//      name to the new file).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "base/io.hpp"
#include "maintenance/pack.hpp"
#include "store/logstore.hpp"

namespace yot::rewrite {

inline constexpr std::string_view kTempName = ".yot-tmp-pack";

struct Error {
  enum class Kind : uint8_t {
    RewriteBusy,  // another rewrite holds the lock
    TailChanged,  // the store was appended to since it was examined
    Storage,
    Corrupt,
    OutOfMemory,
    // The new generation is in place, but the directory that holds it could
    // not be synced: the rename may not survive a crash.
    DirectoryNotSynced,
  } kind = Kind::Storage;
  io::Error io{};  // the system's failure behind Storage, when known
};

template <typename T>
using Result = std::expected<T, Error>;

// Where the store file lies: its directory and its name there. A store
// name that is a symbolic link is followed to the file it names, so that
// the rewrite replaces that file (which other trees may share) rather than
// the link.
struct StoreFileAt {
  io::Fd held;  // the directory when it is not the caller's
  int dir = -1;
  std::string name;
};
Result<StoreFileAt> locateStoreFile(int dir, const std::string& name);

// The rewrite lock held by this process: ".yot-tmp-pack" in `dir`, locked
// without waiting and checked to be the file the name leads to. Released
// (the name deleted, then the lock let go) when it is destroyed, unless the
// temporary became the live store.
class RewriteLock {
 public:
  // `RewriteBusy` when another process holds it.
  static std::expected<RewriteLock, Error> take(int dir);
  RewriteLock(RewriteLock&& o) noexcept : dir_(o.dir_), fd_(std::move(o.fd_)), swapped_(o.swapped_) {
    o.swapped_ = true;
  }
  RewriteLock& operator=(RewriteLock&&) = delete;
  RewriteLock(const RewriteLock&) = delete;
  ~RewriteLock();
  int fd() const { return fd_.get(); }
  void swapped() { swapped_ = true; }

 private:
  RewriteLock(int dir, io::Fd fd) : dir_(dir), fd_(std::move(fd)) {}
  int dir_;
  io::Fd fd_;
  bool swapped_ = false;
};

// Test seams: called at fixed points of the protocol.
struct Hooks {
  // After the new generation is written and synced, before the swap.
  std::function<void()> before_swap;
};

// Rewrites the store `name` in `dir`: `src` is open read-only over it and
// `key` is its key as the caller examined it; `filter` says what goes and
// `new_shuns` are rows to record. On success the new generation is live and
// the derived caches keyed to the old one are removed from ".yot-cache" of
// `dir` and of `cache_dir` (the directory readers find the store from,
// when `name` was reached through a link). A caller that already holds the
// rewrite lock of `dir` (for work that must not interleave with another
// rewrite before this one starts) passes it as `held`; it is used rather
// than taken again (a second lock on another descriptor of the same file
// would be refused by this process's own).
Result<pack::PackStats> rewriteAndSwap(int dir, const std::string& name, logstore::LogStore& src,
                                       const logstore::LogStore::LogKey& key, const pack::Filter& filter,
                                       std::span<const logstore::ShunRecord> new_shuns, int cache_dir,
                                       const Hooks* hooks = nullptr, RewriteLock* held = nullptr);

// Cuts a torn final frame off the store, under the appenders' lock, as the
// next append would: a crash's leftovers are not corruption.
Result<void> repairTornTail(int dir, const std::string& name);

}  // namespace yot::rewrite
