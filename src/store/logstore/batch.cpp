// A batch of artifacts with its compression on worker threads.
//
// The storage policy's choices depend only on the entries before each item
// and on their plaintexts, never on the compressed frames, so the caller's
// thread chooses every item's base in item order exactly as `putArtifact`
// does, registering each entry before its frame exists. The delta or the
// whole plaintext is then deflated on a worker, and the caller's thread
// writes the finished frames in item order: the offset of a frame, and so
// the base offsets the later delta frames carry, are known only then. The
// file is byte for byte the one the plain loop writes.
//
// Until a batch's frame is written its entry has offset 0 and no payload;
// nothing outside this call sees such an entry, since the call either
// writes every frame or puts the store back as it was.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "store/logstore.hpp"

namespace yot::logstore {
namespace {

uint8_t depthAbove(uint8_t base_depth) {
  return static_cast<uint8_t>(std::min<unsigned>(base_depth + 1u, 255u));
}

// How far back the puts after a batch look for bases.
constexpr size_t kMaxLookedAt = 64;

bool deltaPays(size_t delta_len, size_t artifact_len) {
  return 4 * static_cast<uint64_t>(delta_len) < 3 * static_cast<uint64_t>(artifact_len);
}

// One item on its way from the choice to the file.
struct Job {
  size_t item = 0;
  Rid rid = 0;
  Rid base = 0;  // 0: a zlib frame of the whole plaintext
  std::string delta;
  // Filled by the worker: the frame header's room then the container.
  std::string frame;
  bool too_large = false;
  std::exception_ptr fault;
  bool done = false;
};

// The worker threads and their queue. Jobs are owned by the caller and
// outlive the pool (it is joined before they go).
class Compressors {
 public:
  // Threads that cannot be started are done without: the caller compresses
  // what no worker has begun when it comes to wait for it.
  Compressors(unsigned n, std::span<const LogStore::ArtifactBatchItem> items, container::Encoder& own)
      : items_(items), own_(own) {
    threads_.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      try {
        threads_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~Compressors() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
      queue_.clear();  // what is not begun is not wanted any more
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
  }
  Compressors(const Compressors&) = delete;
  Compressors& operator=(const Compressors&) = delete;

  // Workers are woken a few jobs at a time (each wake costs about as much
  // as a small job), and always before the caller waits.
  void submit(Job* j) {
    bool wake = false;
    {
      std::lock_guard lock(m_);
      queue_.push_back(j);
      wake = queue_.size() >= kWakeGroup;
    }
    if (wake) work_.notify_all();
  }
  bool done(const Job* j) {
    std::lock_guard lock(m_);
    return j->done;
  }
  // Waits for `j`; when no worker has taken it yet, the caller's thread
  // compresses it itself rather than wait for one to be scheduled.
  void wait(Job* j) {
    std::unique_lock lock(m_);
    if (j->done) return;
    if (auto at = std::find(queue_.begin(), queue_.end(), j); at != queue_.end()) {
      queue_.erase(at);
      if (!queue_.empty()) work_.notify_all();
      lock.unlock();
      compress(own_, *j);
      j->done = true;
      return;
    }
    if (!queue_.empty()) work_.notify_all();
    finished_.wait(lock, [&] { return j->done; });
  }
  static constexpr size_t kWakeGroup = 4;

 private:
  void run() {
    container::Encoder encoder;
    for (;;) {
      Job* j = nullptr;
      {
        std::unique_lock lock(m_);
        work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        j = queue_.front();
        queue_.pop_front();
      }
      compress(encoder, *j);
      {
        std::lock_guard lock(m_);
        j->done = true;
      }
      finished_.notify_all();
    }
  }
  void compress(container::Encoder& encoder, Job& j) {
    try {
      const auto& it = items_[j.item];
      j.frame.assign(22 + it.hash.size(), '\0');
      j.too_large = !encoder.encodeAppend(j.base ? std::string_view(j.delta) : it.bytes, j.frame);
    } catch (...) {
      j.fault = std::current_exception();
    }
  }

  std::span<const LogStore::ArtifactBatchItem> items_;
  container::Encoder& own_;  // the caller's
  std::mutex m_;
  std::condition_variable work_, finished_;
  std::deque<Job*> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

unsigned LogStore::defaultBatchWorkers() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 1 ? std::min(n - 1, 3u) : 0;
}

Rid LogStore::reserveEntry(std::string_view digest, FrameKind kind, uint8_t depth) {
  if (const auto existing = lookup(digest); existing && isPhantom(*existing)) {
    // A stored digest was answered before, unless its frame is damaged:
    // that one gets a new entry below. Phantoms are never read in place.
    Entry e = entry(*existing);
    filled_since_commit_.push_back({*existing, e});
    e.kind = kind;
    e.offset = 0;
    e.payload_len = 0;
    e.depth = depth;
    e.phantom = false;
    ownedEntry(*existing) = PackedEntry::of(e);
    return *existing;
  }
  entries_.reserveOne();
  return registerArtifact(digest, 0, 0, kind, depth);
}

Result<std::vector<Rid>> LogStore::putArtifactBatchPipelined(std::span<const ArtifactBatchItem> items,
                                                             std::span<const PhantomSnapshot> phantoms) {
  const ArtifactBatchSnapshot snap = snapshotBatch();
  std::vector<Rid> rids;
  rids.reserve(items.size());
  BatchBytes batch;
  batch.reserve(items.size());
  // Declared before the pool, so that the workers are joined before the
  // jobs they may hold go.
  std::deque<std::unique_ptr<Job>> in_flight;
  std::vector<std::unique_ptr<Job>> spare;
  std::optional<Error> failed;
  try {
    Compressors pool(batch_workers, items, encoder_);
    // What may be in flight: enough items that a worker scheduled late
    // finds a run of them waiting, few enough bytes to stay small beside
    // the batch itself.
    const size_t window = 16 * static_cast<size_t>(batch_workers);
    constexpr uint64_t kMaxInFlightBytes = uint64_t{32} << 20;
    uint64_t in_flight_bytes = 0;

    // Writes the oldest job's frame (waiting for its container), as
    // `appendContained` and `insert` would have written it.
    auto writeOldest = [&]() -> Result<void> {
      std::unique_ptr<Job> j = std::move(in_flight.front());
      in_flight.pop_front();
      in_flight_bytes -= items[j->item].bytes.size();
      pool.wait(j.get());
      if (j->fault) std::rethrow_exception(j->fault);
      const auto& it = items[j->item];
      const size_t room = 22 + it.hash.size();
      if (j->too_large || j->frame.size() - room > kMaxPayload) return std::unexpected(Error::InputTooLarge);
      if (poisoned) return std::unexpected(Error::Storage);
      const FrameKind kind = j->base ? FrameKind::delta : FrameKind::zlib;
      sealFrame(j->frame, it.hash, kind, j->base ? offsetOf(j->base) : 0);
      auto ar = appendSealedFrame(*file, end, j->frame, poisoned);
      if (!ar) return std::unexpected(ar.error());
      last_frame_offset = end;
      end += j->frame.size();
      ++frame_count;
      // The batch's entries are all the store's own.
      Entry e = entry(j->rid);
      e.offset = ar->offset;
      e.payload_len = ar->len;
      ownedEntry(j->rid) = PackedEntry::of(e);
      // Within the batch the bases come from the caller's bytes; the memo
      // serves the puts after it, whose candidates are the latest entries.
      if (j->item + kMaxLookedAt >= items.size()) base_memo.put(ar->offset, it.bytes);
      // The buffers serve later items.
      if (j->delta.capacity() <= kKeptBuffer && j->delta.capacity() > delta_scratch_.capacity())
        delta_scratch_.swap(j->delta);
      if (j->frame.capacity() > kKeptBuffer) std::string().swap(j->frame);
      if (j->delta.capacity() > kKeptBuffer) std::string().swap(j->delta);
      j->done = false;
      j->fault = nullptr;
      spare.push_back(std::move(j));
      return {};
    };
    // Writes what is in flight in order; the first failure is the answer.
    auto drain = [&]() -> std::optional<Error> {
      while (!in_flight.empty())
        if (auto w = writeOldest(); !w) return w.error();
      return std::nullopt;
    };

    for (size_t i = 0; i < items.size() && !failed; ++i) {
      const auto& it = items[i];
      auto intact = intactStored(it.hash);
      if (!intact) {
        failed = intact.error();
        break;
      }
      if (*intact) {
        rids.push_back(**intact);
        continue;
      }
      std::optional<Error> refused;
      if (it.bytes.size() > kMaxPayload)
        refused = Error::InputTooLarge;
      else if (poisoned)
        refused = Error::Storage;
      std::optional<Candidate> pick;
      if (!refused) {
        std::vector<Rid> first;
        if (it.base) first.push_back(*it.base);
        auto p = pickBase(it.hash, it.bytes, gatherCandidates(first), &batch);
        if (p)
          pick = std::move(*p);
        else
          refused = p.error();
      }
      if (!refused && (it.hash.empty() || it.hash.size() > kMaxDigestLen)) refused = Error::BadKey;
      if (refused) {
        // The plain loop would have written every earlier item first, and
        // a failure there would have been the answer.
        failed = drain();
        if (!failed) failed = refused;
        break;
      }
      std::unique_ptr<Job> j;
      if (!spare.empty()) {
        j = std::move(spare.back());
        spare.pop_back();
      } else {
        j = std::make_unique<Job>();
      }
      j->item = i;
      j->base = 0;
      uint8_t depth = 0;
      if (pick && deltaPays(pick->delta.size(), it.bytes.size())) {
        j->base = pick->base;
        depth = depthAbove(depthOf(pick->base));
        j->delta.swap(pick->delta);
      }
      // The losing buffer serves the next choice.
      if (pick && pick->delta.capacity() <= kKeptBuffer && pick->delta.capacity() > delta_scratch_.capacity())
        delta_scratch_.swap(pick->delta);
      j->rid = reserveEntry(it.hash, j->base ? FrameKind::delta : FrameKind::zlib, depth);
      rids.push_back(j->rid);
      batch.emplace(j->rid, it.bytes);
      in_flight.push_back(std::move(j));
      in_flight_bytes += it.bytes.size();
      pool.submit(in_flight.back().get());
      while (!failed && !in_flight.empty() &&
             (in_flight.size() > window || in_flight_bytes > kMaxInFlightBytes ||
              pool.done(in_flight.front().get())))
        if (auto w = writeOldest(); !w) failed = w.error();
    }
    if (!failed) failed = drain();
  } catch (...) {
    in_flight.clear();
    (void)rollbackArtifactBatch(snap, phantoms);
    throw;
  }
  if (delta_scratch_.capacity() > kKeptBuffer) std::string().swap(delta_scratch_);
  if (failed) {
    auto rb = rollbackArtifactBatch(snap, phantoms);
    return std::unexpected(rb ? *failed : rb.error());
  }
  return rids;
}

}  // namespace yot::logstore
