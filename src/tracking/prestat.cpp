/*
 * Reads the tracked set on a helper thread where one can be had, then starts workers over its
 * paths; `tracked` joins the helper before handing out the result. Whatever the helper throws is
 * kept and rethrown in the caller, because an exception leaving a thread ends the program.
 */
#include "tracking/prestat.hpp"

#include <algorithm>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

namespace yot::tracking {

void StatPreload::start(int root, std::span<const std::string> paths, unsigned threads, bool cache,
                        std::optional<Nanos> now_ns) {
  std::function<void()> first;
  if (cache) {
    first = [this, root, now_ns] {
      try {
        cache_.emplace(TreeStat::load(root, now_ns));
      } catch (const std::bad_alloc&) {
        cache_.reset();  // the walk reads it itself
      }
    };
  }
  (void)statuses_.start(root, paths, threads, std::move(first));
}

TrackedPreload::~TrackedPreload() {
  // Once the helper is joined, `preload_` is destroyed before `tracked_`, so its workers end while
  // the paths still exist.
  if (helper_.joinable()) helper_.join();
}

void TrackedPreload::run(int root, bool cache) {
  try {
    // Stored in the member first, because the workers keep a span over its paths.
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
