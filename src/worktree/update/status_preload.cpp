/*
 * Takes the statuses of a list of paths on several threads and hands each back by its index. The
 * workers claim runs of indices from one atomic counter, so each slot of the shared array has a
 * single writer and needs no lock. Call start(), then wait(), and only then at(), which would
 * otherwise race with the workers. The paths are borrowed and must outlive them. Where at() gives
 * nothing, the caller has to take the status itself.
 */
#include "worktree/status_preload.hpp"

#include <algorithm>
#include <new>
#include <system_error>

namespace yot::update {

namespace {

// Paths handed to a worker at a time: large enough that a worker keeps its
// directory open over a run of them, small enough to share the work evenly.
constexpr size_t kChunk = 512;

// Running out of memory is caught here because an exception leaving a thread's function ends the
// program.
StatusPreload::Taken takeOne(ParentCache& cache, int root, const std::string& path) {
  StatusPreload::Taken t{};
  try {
    auto st = statExistingCached(&cache, root, path);
    if (!st) {
      t.kind = StatusPreload::Taken::Kind::failed;
    } else if (!st->has_value()) {
      t.kind = StatusPreload::Taken::Kind::absent;
    } else {
      const io::Stat& s = **st;
      t.kind = StatusPreload::Taken::Kind::present;
      t.mode = s.mode;
      t.size = s.size;
      t.ino = s.ino;
      t.mtime_sec = s.mtime_sec;
      t.mtime_nsec = uint32_t(s.mtime_nsec);
    }
  } catch (const std::bad_alloc&) {
    t.kind = StatusPreload::Taken::Kind::untaken;  // the walk asks again
  }
  return t;
}

}  // namespace

// At the threshold the division gives at least 2, and more paths allow more threads. A single
// processor gives 1, which start() declines.
unsigned StatusPreload::defaultThreads(size_t paths) {
  if (paths < kPreStatMinPaths) return 0;
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  return std::min({cpus, kPreStatMaxThreads, unsigned(paths / (kPreStatMinPaths / 2))});
}

bool StatusPreload::start(int root, std::span<const std::string> paths, unsigned threads,
                          std::function<void()> first) {
  // The paths stay set after wait(), so an object that has run once cannot be started again.
  if (!pool_.empty() || !paths_.empty()) return false;
  threads = std::min(threads, kPreStatMaxThreads);
  if (threads < 2 || paths.empty()) return false;
  try {
    taken_ = std::make_unique_for_overwrite<Taken[]>(paths.size());
    taken_len_ = paths.size();
    // Reserving now keeps the loop below from allocating for growth, as it catches only thread
    // creation errors.
    pool_.reserve(threads);
  } catch (const std::bad_alloc&) {
    taken_.reset();
    taken_len_ = 0;
    return false;
  }
  root_ = root;
  paths_ = paths;
  first_ = std::move(first);
  try {
    for (unsigned i = 0; i < threads; ++i) pool_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer workers than asked for; the ones started share the work.
  }
  if (pool_.empty()) {
    taken_.reset();
    taken_len_ = 0;
    paths_ = {};
    first_ = nullptr;
    return false;
  }
  return true;
}

void StatusPreload::work() {
  if (first_ && !first_claimed_.exchange(true)) first_();
  ParentCache cache;
  for (;;) {
    // Relaxed order suffices, since only distinct ranges matter here. With 1200 paths the claims
    // start at 0, 512 and 1024, the last one ending at 1200.
    const size_t from = next_.fetch_add(kChunk, std::memory_order_relaxed);
    if (from >= paths_.size()) return;
    const size_t to = std::min(paths_.size(), from + kChunk);
    for (size_t i = from; i < to; ++i) taken_[i] = takeOne(cache, root_, paths_[i]);
  }
}

void StatusPreload::wait() {
  // Joining also makes the workers' writes visible to the caller.
  for (auto& t : pool_) t.join();
  pool_.clear();
}

std::optional<Result<ExistingPath>> StatusPreload::at(size_t i) const {
  if (i >= taken_len_) return std::nullopt;
  const Taken& t = taken_[i];
  switch (t.kind) {
    case Taken::Kind::untaken: return std::nullopt;
    // The original error was not kept, so each failure comes back as Storage.
    case Taken::Kind::failed: return Result<ExistingPath>(std::unexpected(Error::Storage));
    case Taken::Kind::absent: return Result<ExistingPath>(ExistingPath());
    case Taken::Kind::present: break;
  }
  io::Stat s;
  s.mode = t.mode;
  s.size = t.size;
  s.ino = t.ino;
  s.mtime_sec = t.mtime_sec;
  s.mtime_nsec = t.mtime_nsec;
  return Result<ExistingPath>(ExistingPath(s));
}

}  // namespace yot::update
