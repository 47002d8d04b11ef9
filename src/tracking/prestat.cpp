#include "tracking/prestat.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>

namespace yot::cmd::tracking {

namespace {

// Paths handed to a worker at a time: large enough that a worker keeps its
// directory open over a run of them, small enough to share the work evenly.
constexpr size_t kChunk = 512;

StatPreload::Taken takeOne(update::ParentCache& cache, int root, const std::string& path) {
  StatPreload::Taken t;
  try {
    auto st = update::statExistingCached(&cache, root, path);
    if (!st) {
      t.kind = StatPreload::Taken::Kind::failed;
    } else if (!st->has_value()) {
      t.kind = StatPreload::Taken::Kind::absent;
    } else {
      const io::Stat& s = **st;
      t.kind = StatPreload::Taken::Kind::present;
      t.mode = s.mode;
      t.size = s.size;
      t.mtime_sec = s.mtime_sec;
      t.mtime_nsec = uint32_t(s.mtime_nsec);
    }
  } catch (const std::bad_alloc&) {
    t.kind = StatPreload::Taken::Kind::untaken;  // the walk asks again
  }
  return t;
}

}  // namespace

unsigned StatPreload::defaultThreads(size_t paths) {
  if (paths < kPreStatMinPaths) return 0;
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  return std::min({cpus, kPreStatMaxThreads, unsigned(paths / (kPreStatMinPaths / 2))});
}

StatPreload StatPreload::take(int root, std::span<const std::string> paths, unsigned threads) {
  StatPreload out;
  threads = std::min(threads, kPreStatMaxThreads);
  if (threads < 2 || paths.empty()) return out;
  try {
    out.taken_.resize(paths.size());
  } catch (const std::bad_alloc&) {
    return StatPreload();
  }
  std::atomic<size_t> next{0};
  auto work = [&] {
    update::ParentCache cache;
    for (;;) {
      const size_t from = next.fetch_add(kChunk, std::memory_order_relaxed);
      if (from >= paths.size()) return;
      const size_t to = std::min(paths.size(), from + kChunk);
      for (size_t i = from; i < to; ++i) out.taken_[i] = takeOne(cache, root, paths[i]);
    }
  };
  std::vector<std::thread> pool;
  try {
    pool.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer workers than asked for: the ones started and this thread share
    // the work.
  } catch (const std::bad_alloc&) {
  }
  work();
  for (auto& t : pool) t.join();
  return out;
}

std::optional<update::Result<update::ExistingPath>> StatPreload::at(size_t i) const {
  if (i >= taken_.size()) return std::nullopt;
  const Taken& t = taken_[i];
  switch (t.kind) {
    case Taken::Kind::untaken: return std::nullopt;
    case Taken::Kind::failed: return update::Result<update::ExistingPath>(std::unexpected(update::Error::Storage));
    case Taken::Kind::absent: return update::Result<update::ExistingPath>(update::ExistingPath());
    case Taken::Kind::present: break;
  }
  io::Stat s;
  s.mode = t.mode;
  s.size = t.size;
  s.mtime_sec = t.mtime_sec;
  s.mtime_nsec = t.mtime_nsec;
  return update::Result<update::ExistingPath>(update::ExistingPath(s));
}

}  // namespace yot::cmd::tracking
