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
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::tracking {

// Fewer paths than this are not worth starting threads for.
inline constexpr size_t kPreStatMinPaths = 2048;
// The most workers one preload starts.
inline constexpr unsigned kPreStatMaxThreads = 8;

class StatPreload {
 public:
  StatPreload() = default;

  // Takes the status of every path with `threads` workers (at most
  // kPreStatMaxThreads); 0 or 1 takes none, so that every `at` is absent.
  static StatPreload take(int root, std::span<const std::string> paths, unsigned threads);
  // The number of workers for a walk over `paths` paths: none below
  // kPreStatMinPaths, else up to one per processor, at most
  // kPreStatMaxThreads.
  static unsigned defaultThreads(size_t paths);

  // What the status of paths[i] showed, as `update::statExistingCached`
  // reports it, or none when it was not taken.
  std::optional<update::Result<update::ExistingPath>> at(size_t i) const;

  // One taken status, in the fields a comparison reads.
  struct Taken {
    enum class Kind : uint8_t { untaken = 0, failed, absent, present };
    uint32_t mode = 0;
    uint32_t mtime_nsec = 0;
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    Kind kind = Kind::untaken;
  };

 private:
  std::vector<Taken> taken_;
};

}  // namespace yot::cmd::tracking
