// The status of many working files taken at once by a small pool of
// threads, before a walk that would otherwise ask for them one by one. Each
// worker reaches a file as the walk does: the directory holding it opened
// beneath the checkout root without following a link in any component (the
// last one kept while the paths stay in it), then the entry itself asked
// without following a final link. A result is the one the walk would have
// got at that moment; a path a worker could not do is left for the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/io.hpp"
#include "workspace/managed.hpp"
#include "tracking/treestat.hpp"
#include "worktree/status_preload.hpp"
#include "worktree/update.hpp"

namespace yot::tracking {

// Fewer paths than this are not worth starting threads for.
inline constexpr size_t kPreStatMinPaths = update::kPreStatMinPaths;
// The most workers one preload starts.
inline constexpr unsigned kPreStatMaxThreads = update::kPreStatMaxThreads;

// The update engine's preload, with the tracking verbs' stat cache read
// beside it.
class StatPreload {
 public:
  StatPreload() = default;
  StatPreload(const StatPreload&) = delete;
  StatPreload& operator=(const StatPreload&) = delete;
  ~StatPreload() { wait(); }

  // Starts `threads` workers (at most kPreStatMaxThreads) taking the status
  // of every path in the background, so that the caller can do other work
  // meanwhile; 0 or 1 starts none, and every `at` is then absent. With
  // `cache`, one worker first reads the stat cache of the root
  // (`TreeStat::load` with `now_ns`). `paths` must outlive the workers
  // (`wait`). Only one start per preload.
  void start(int root, std::span<const std::string> paths, unsigned threads, bool cache = false,
             std::optional<Nanos> now_ns = std::nullopt);
  // Waits until every worker has finished; `at` may be asked afterwards.
  void wait() { statuses_.wait(); }
  // Whether this preload was started over exactly these paths.
  bool covers(std::span<const std::string> paths) const { return statuses_.covers(paths); }
  // The number of workers for a walk over `paths` paths: none below
  // kPreStatMinPaths, else up to one per processor, at most
  // kPreStatMaxThreads.
  static unsigned defaultThreads(size_t paths) { return update::StatusPreload::defaultThreads(paths); }

  // The stat cache a worker read, handed over once; none when it was not
  // asked for or no worker ran. Only after `wait`.
  std::optional<TreeStat> takeCache() { return std::exchange(cache_, std::nullopt); }

  // What the status of paths[i] showed, as `update::statExistingCached`
  // reports it, or none when it was not taken. Only after `wait`.
  std::optional<update::Result<update::ExistingPath>> at(size_t i) const { return statuses_.at(i); }

 private:
  std::optional<TreeStat> cache_;
  update::StatusPreload statuses_;
};

// The tracked set of a checkout read, and a preload started over it, on a
// thread of their own while the caller opens the check-in. The set outlives
// the preload's workers; leaving scope waits for both.
class TrackedPreload {
 public:
  TrackedPreload() = default;
  TrackedPreload(const TrackedPreload&) = delete;
  TrackedPreload& operator=(const TrackedPreload&) = delete;
  ~TrackedPreload();

  // Reads the tracked set of `root` as `managed::ManagedSet::read` does and
  // starts the preload over it (`StatPreload::defaultThreads` workers, the
  // stat cache with `cache`). Only one start.
  void start(int root, bool cache);
  // The tracked set as the read gave it; rethrows a failure to allocate.
  managed::Result<managed::ManagedSet>& tracked();
  StatPreload& preload() { return preload_; }

 private:
  void run(int root, bool cache);

  std::optional<managed::Result<managed::ManagedSet>> tracked_;
  std::exception_ptr failed_;
  StatPreload preload_;
  std::thread helper_;
};

}  // namespace yot::tracking
