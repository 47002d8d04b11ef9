// The status of many working files taken at once by a small pool of
// threads, before a walk that would otherwise ask for them one by one. Each
// worker reaches a file as the walk does: the directory holding it opened
// beneath the checkout root without following a link in any component (the
// last one kept while the paths stay in it), then the entry itself asked
// without following a final link. A result is the one the walk would have
// got at that moment; a path a worker could not do is left for the walk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "worktree/update.hpp"

namespace yot::update {

// Fewer paths than this are not worth starting threads for.
inline constexpr size_t kPreStatMinPaths = 2048;
// The most workers one preload starts.
inline constexpr unsigned kPreStatMaxThreads = 8;

class StatusPreload {
 public:
  StatusPreload() = default;
  StatusPreload(const StatusPreload&) = delete;
  StatusPreload& operator=(const StatusPreload&) = delete;
  ~StatusPreload() { wait(); }

  // Starts `threads` workers (at most kPreStatMaxThreads) taking the status
  // of every path in the background, so that the caller can do other work
  // meanwhile; 0 or 1 starts none, and every `at` is then absent. With
  // `first`, the first worker runs it before it takes any status. `paths`
  // must outlive the workers (`wait`). Only one start per preload; false
  // when no worker runs (and `first` was not run).
  bool start(int root, std::span<const std::string> paths, unsigned threads,
             std::function<void()> first = nullptr);
  // Waits until every worker has finished; `at` may be asked afterwards.
  void wait();
  // Whether this preload was started over exactly these paths.
  bool covers(std::span<const std::string> paths) const {
    return paths_.data() == paths.data() && paths_.size() == paths.size();
  }
  // The number of workers for a walk over `paths` paths: none below
  // kPreStatMinPaths, else up to one per processor, at most
  // kPreStatMaxThreads.
  static unsigned defaultThreads(size_t paths);

  // What the status of paths[i] showed, as `statExistingCached` reports it,
  // or none when it was not taken. Only after `wait`.
  std::optional<Result<ExistingPath>> at(size_t i) const;

  // One taken status, in the fields a comparison reads. Left without
  // initialisers so that the list is not written before the workers fill
  // it: its pages are first touched by the worker that owns them.
  struct Taken {
    enum class Kind : uint8_t { untaken = 0, failed, absent, present };
    uint64_t size;
    uint64_t ino;
    int64_t mtime_sec;
    uint32_t mtime_nsec;
    uint32_t mode;
    Kind kind;
  };

 private:
  void work();

  int root_ = -1;
  std::span<const std::string> paths_;
  std::unique_ptr<Taken[]> taken_;  // one per path, every one written by a worker
  size_t taken_len_ = 0;
  std::atomic<size_t> next_{0};
  std::function<void()> first_;
  std::atomic<bool> first_claimed_{false};
  std::vector<std::thread> pool_;
};

}  // namespace yot::update
