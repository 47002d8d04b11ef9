// Entries read and parsed ahead of the linking on worker threads.
//
// Workers claim runs of consecutive entries under one lock, prepare them
// into a ring of slots without it, and publish each slot through its
// sequence number; the linking thread waits on the slot of the entry it
// wants. A claim waits while the ring is full; before each entry a worker
// waits while the parsed entries waiting to be taken hold more than their
// byte budget, unless the linking thread wants that entry, so memory stays
// bounded by the budget plus one entry per worker and progress never
// stops. Entries are claimed in order, so every entry below the claim
// frontier is being prepared and will be published.
#include "model/repoview/ahead.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "base/io.hpp"
#include "store/logstore/reads.hpp"

namespace yot::repoview {

namespace {

using logstore::LogStore;

constexpr unsigned kMaxWorkers = 7;
// The workers' one cache of rebuilt deltas: a file's next version, stored
// as a delta on the last, is mostly prepared by another worker than the
// last, and finds it there rather than rebuilding its chain.
constexpr uint64_t kSharedCacheBytes = uint64_t{16} << 20;
constexpr size_t kSharedCacheEntries = 16384;

}  // namespace

AheadOptions pass_ahead;

unsigned derivationWorkers() {
  const auto allowed = io::allowedProcessors();
  if (!allowed || *allowed < 2) return 0;
  return std::min(*allowed - 1, kMaxWorkers);
}

struct EntriesAhead::Shared {
  struct Slot {
    std::atomic<size_t> seq{0};  // the entry's index plus one once published
    PreparedEntry entry;
  };

  Shared(const LogStore& log, std::span<const logstore::Rid> rids, const AheadOptions& opt)
      : log(log), rids(rids), opt(opt), slots(opt.window), cache(kSharedCacheBytes, kSharedCacheEntries) {}

  const LogStore& log;
  std::span<const logstore::Rid> rids;
  AheadOptions opt;
  std::vector<Slot> slots;
  logstore::SharedPlaintextCache cache;
  std::mutex mu;
  std::condition_variable claimable;  // workers wait for room in the ring
  std::condition_variable budget;     // workers wait for the budget (`admit`)
  std::condition_variable ready;      // the linking thread waits for `wanted`
  size_t next = 0;   // the claim frontier
  size_t taken = 0;  // entries below are taken: their slots are free
  unsigned waiting = 0;  // workers waiting on `claimable`
  unsigned gated = 0;    // workers waiting on `budget`
  unsigned alive = 0;
  // What the parsed entries published and not yet taken hold, in bytes.
  std::atomic<uint64_t> held{0};
  // The entry the linking thread waits for, plus one (0: none).
  std::atomic<size_t> wanted{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;

  static bool published(const Slot& slot, size_t i) { return slot.seq.load() == i + 1; }

  // Claims the next run, or none when the pass is done or stopping.
  std::optional<std::pair<size_t, size_t>> claim() {
    std::unique_lock lock(mu);
    for (;;) {
      if (stop.load(std::memory_order_relaxed) || next >= rids.size()) return std::nullopt;
      if (next < taken + slots.size()) break;
      ++waiting;
      claimable.wait(lock);
      --waiting;
    }
    const size_t from = next;
    next = std::min({from + opt.run, rids.size(), taken + slots.size()});
    return std::make_pair(from, next);
  }

  // What one worker reads through: the store file's shared reads and the
  // shared cache. Its reads are the ones the linking thread's own reads of
  // the entry make (no window read ahead), so that a region that cannot be
  // read fails the same entry.
  struct Reader {
    Reader(const LogStore& log, logstore::SharedPlaintextCache& cache) : ahead(*log.file), cache(cache) {}
    logstore::SharedFile ahead;
    logstore::SharedCacheView cache;
  };

  void prepare(size_t i, Reader& reader, PreparedEntry& e) noexcept {
    e = PreparedEntry();
    try {
      const logstore::Rid rid = rids[i];
      if (log.isPhantom(rid)) return;
      const LogStore::Entry entry = log.entry(rid);
      if (log.shunned(entry.hash())) return;
      auto bytes = logstore::entryContentVia(log, reader.ahead, entry, LogStore::ReadMask::masked, &reader.cache);
      if (!bytes) {
        e.state = PreparedEntry::State::failed;
        e.error = bytes.error();
        return;
      }
      if (!*bytes) return;
      const uint64_t len = (*bytes)->size();
      auto parsed = artifact::parseForImportOwned(**bytes);
      if (!parsed) return;
      const auto kind = parsed->manifest.kind;
      if (kind != artifact::ArtifactType::manifest && kind != artifact::ArtifactType::control) return;
      e.parsed = std::move(*parsed);
      e.len = len;
      e.held = footprint(*e.parsed, len);
      e.state = PreparedEntry::State::parsed;
    } catch (...) {
      e = PreparedEntry();
      e.state = PreparedEntry::State::out_of_memory;
    }
  }

  // What a parsed entry holds while it waits: its text and its cards.
  static uint64_t footprint(const artifact::ImportedManifest& im, uint64_t len) {
    const artifact::Manifest& m = im.manifest;
    uint64_t n = len + sizeof(artifact::ImportedManifest);
    n += m.f.size() * sizeof(artifact::FCard) + m.t.size() * sizeof(artifact::TCard) +
         m.p.size() * sizeof(artifact::PCard);
    if (m.flattened) n += m.flattened->size() * sizeof(artifact::FCard);
    if (im.normalized) n += im.normalized->size();
    return n;
  }

  // Held bytes below which workers waiting for the budget go on: half of
  // it, so that they wake once per half a budget taken, not per entry.
  uint64_t lowWater() const { return opt.held_bytes / 2; }

  // Waits, over the byte budget, until the entries waiting are taken down
  // to `lowWater` or the linking thread wants entry `i` itself; false when
  // the pass stops.
  bool admit(size_t i) {
    if (held.load() < opt.held_bytes) return !stop.load(std::memory_order_relaxed);
    std::unique_lock lock(mu);
    while (!stop.load(std::memory_order_relaxed) && held.load() >= lowWater() && i > taken) {
      ++gated;
      budget.wait(lock);
      --gated;
    }
    return !stop.load(std::memory_order_relaxed);
  }

  void work() noexcept {
    std::optional<Reader> reader;
    try {
      reader.emplace(log, cache);
    } catch (...) {
      reader.reset();
    }
    if (reader) {
      while (auto run = claim()) {
        for (size_t i = run->first; i < run->second; ++i) {
          Slot& slot = slots[i % slots.size()];
          if (admit(i)) {
            prepare(i, *reader, slot.entry);
          } else {
            slot.entry = PreparedEntry();
          }
          held.fetch_add(slot.entry.held);
          slot.seq.store(i + 1);
          // Either the linking thread sees the entry published before it
          // waits, or this sees it waiting and wakes it.
          if (wanted.load() == i + 1) {
            std::lock_guard lock(mu);
            ready.notify_one();
          }
        }
      }
    }
    std::lock_guard lock(mu);
    --alive;
    // The linking thread may wait for an entry no one will claim now.
    ready.notify_one();
  }
};

EntriesAhead::EntriesAhead(const LogStore& log, std::span<const logstore::Rid> rids,
                           const AheadOptions& options) {
  AheadOptions opt = options;
  const unsigned workers = opt.workers ? opt.workers : derivationWorkers();
  if (workers == 0 || rids.size() < std::max<size_t>(opt.min_entries, 1)) return;
  if (!log.file || !log.file->sharesReads()) return;
  opt.run = std::max<size_t>(opt.run, 1);
  opt.window = std::max(opt.window, opt.run);
  // What a worker allocates the linking thread frees. With an arena per
  // thread those frees leave each worker's arena fragmented, and over
  // 100,000 check-ins the arenas held 64 MB more at the peak; the workers
  // share the process's one arena instead, at no measured cost in time.
  mallopt(M_ARENA_MAX, 1);
  shared_ = std::make_unique<Shared>(log, rids, opt);
  Shared& s = *shared_;
  s.threads.reserve(workers);
  for (unsigned w = 0; w < workers; ++w) {
    {
      std::lock_guard lock(s.mu);
      ++s.alive;
    }
    try {
      s.threads.emplace_back([&s] { s.work(); });
    } catch (...) {
      std::lock_guard lock(s.mu);
      --s.alive;
      break;
    }
  }
  if (s.threads.empty()) shared_.reset();
}

EntriesAhead::~EntriesAhead() {
  if (!shared_) return;
  Shared& s = *shared_;
  {
    std::lock_guard lock(s.mu);
    s.stop.store(true, std::memory_order_relaxed);
  }
  s.claimable.notify_all();
  s.budget.notify_all();
  for (std::thread& t : s.threads) t.join();
}

unsigned EntriesAhead::running() const { return shared_ ? static_cast<unsigned>(shared_->threads.size()) : 0; }

PreparedEntry* EntriesAhead::take(size_t i) {
  if (!shared_) return nullptr;
  Shared& s = *shared_;
  if (i >= s.rids.size()) return nullptr;
  Shared::Slot& slot = s.slots[i % s.slots.size()];
  {
    std::unique_lock lock(s.mu);
    // Entries below `i` are done with: their slots go back to the workers,
    // one of which is woken once there is room for a run.
    if (i > s.taken) s.taken = i;
    if (s.waiting > 0 && (s.taken + s.slots.size() >= std::min(s.next + s.opt.run, s.rids.size())))
      s.claimable.notify_one();
    s.wanted.store(i + 1);
    if (!Shared::published(slot, i) && s.gated > 0) {
      // The worker preparing `i` may be waiting for the budget.
      s.budget.notify_all();
    }
    while (!Shared::published(slot, i)) {
      if (i >= s.next && s.alive == 0) {
        s.wanted.store(0);
        return nullptr;
      }
      s.ready.wait(lock);
    }
    s.wanted.store(0);
    // Taken entries leave the budget: workers held back go on once it falls
    // below its low water mark.
    const uint64_t before = s.held.fetch_sub(slot.entry.held);
    if (s.gated > 0 && before >= s.lowWater() && before - slot.entry.held < s.lowWater()) s.budget.notify_all();
  }
  return &slot.entry;
}

}  // namespace yot::repoview
