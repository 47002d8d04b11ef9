#include "tracking/prestat.hpp"

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

namespace yot::tracking {

namespace {

// Paths handed to a worker at a time: large enough that a worker keeps its
// directory open over a run of them, small enough to share the work evenly.
constexpr size_t kChunk = 512;

StatPreload::Taken takeOne(update::ParentCache& cache, int root, const std::string& path) {
  StatPreload::Taken t{};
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

void StatPreload::start(int root, std::span<const std::string> paths, unsigned threads, bool cache,
                        std::optional<Nanos> now_ns) {
  if (!pool_.empty() || !paths_.empty()) return;
  threads = std::min(threads, kPreStatMaxThreads);
  if (threads < 2 || paths.empty()) return;
  try {
    taken_ = std::make_unique_for_overwrite<Taken[]>(paths.size());
    taken_len_ = paths.size();
    pool_.reserve(threads);
  } catch (const std::bad_alloc&) {
    taken_.reset();
    taken_len_ = 0;
    return;
  }
  root_ = root;
  paths_ = paths;
  want_cache_ = cache;
  now_ns_ = now_ns;
  try {
    for (unsigned i = 0; i < threads; ++i) pool_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer workers than asked for; the ones started share the work.
  }
  if (pool_.empty()) {
    taken_.reset();
    taken_len_ = 0;
    paths_ = {};
  }
}

void StatPreload::work() {
  if (want_cache_ && !cache_claimed_.exchange(true)) {
    try {
      cache_.emplace(TreeStat::load(root_, now_ns_));
    } catch (const std::bad_alloc&) {
      cache_.reset();  // the walk reads it itself
    }
  }
  update::ParentCache cache;
  for (;;) {
    const size_t from = next_.fetch_add(kChunk, std::memory_order_relaxed);
    if (from >= paths_.size()) return;
    const size_t to = std::min(paths_.size(), from + kChunk);
    for (size_t i = from; i < to; ++i) taken_[i] = takeOne(cache, root_, paths_[i]);
  }
}

void StatPreload::wait() {
  for (auto& t : pool_) t.join();
  pool_.clear();
}

std::optional<update::Result<update::ExistingPath>> StatPreload::at(size_t i) const {
  if (i >= taken_len_) return std::nullopt;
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

TrackedPreload::~TrackedPreload() {
  if (helper_.joinable()) helper_.join();
}

void TrackedPreload::run(int root, bool cache) {
  try {
    tracked_.emplace(managed::ManagedSet::read(root));
    if (*tracked_)
      preload_.start(root, (*tracked_)->paths, StatPreload::defaultThreads((*tracked_)->paths.size()), cache);
  } catch (...) {
    tracked_.reset();
    failed_ = std::current_exception();
  }
}

void TrackedPreload::start(int root, bool cache) {
  if (helper_.joinable() || tracked_ || failed_) return;
  try {
    helper_ = std::thread([this, root, cache] { run(root, cache); });
  } catch (const std::system_error&) {
    run(root, cache);  // no thread to be had: read it here
  }
}

managed::Result<managed::ManagedSet>& TrackedPreload::tracked() {
  if (helper_.joinable()) helper_.join();
  if (failed_) std::rethrow_exception(failed_);
  return *tracked_;
}

}  // namespace yot::tracking
