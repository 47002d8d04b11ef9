// Entries read and parsed ahead of the linking on worker threads.
//
// Workers claim runs of consecutive entries under one lock, prepare them
// into a ring of slots without it, and publish each slot through its
// sequence number; the linking thread waits on the slot of the entry it
// wants. A claim is refused while the ring is full, and while the parsed
// entries waiting to be taken hold more than their byte budget, except for
// the entry the linking thread takes next, so memory stays bounded by the
// window and progress never stops. Entries are claimed in order, so every
// entry below the claim frontier is being prepared and will be published.
#include "model/repoview/ahead.hpp"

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
// Each worker's own cache of rebuilt deltas: enough for the run it works
// on and the bases it shares with the next.
constexpr uint64_t kWorkerCacheBytes = uint64_t{4} << 20;
constexpr size_t kWorkerCacheEntries = 1024;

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
      : log(log), rids(rids), opt(opt), slots(opt.window) {}

  const LogStore& log;
  std::span<const logstore::Rid> rids;
  AheadOptions opt;
  std::vector<Slot> slots;
  std::mutex mu;
  std::condition_variable claimable;  // workers wait for room
  std::condition_variable ready;      // the linking thread waits for `wanted`
  size_t next = 0;   // the claim frontier
  size_t taken = 0;  // entries below are taken: their slots are free
  unsigned waiting = 0;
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
      const bool room = next < taken + slots.size();
      if (room && (held.load() < opt.held_bytes || next == taken)) break;
      ++waiting;
      claimable.wait(lock);
      --waiting;
    }
    const size_t from = next;
    size_t to = std::min({from + opt.run, rids.size(), taken + slots.size()});
    // Over the budget only the entry the linking thread waits for is taken.
    if (held.load() >= opt.held_bytes) to = from + 1;
    next = to;
    return std::make_pair(from, to);
  }

  // What one worker reads through: the store file's shared reads, a cache
  // of rebuilt deltas and a frame buffer of its own. Its reads are the
  // ones the linking thread's own reads of the entry make (no window read
  // ahead), so that a region that cannot be read fails the same entry.
  struct Reader {
    explicit Reader(const LogStore& log) : ahead(*log.file), cache(kWorkerCacheBytes, kWorkerCacheEntries, false) {}
    logstore::SharedFile ahead;
    logstore::PlaintextCache cache;
    logstore::FrameView frame;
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

  // Waits, over the byte budget, until the entries waiting are taken or the
  // linking thread wants entry `i` itself; false when the pass stops.
  bool admit(size_t i) {
    if (held.load() < opt.held_bytes) return !stop.load(std::memory_order_relaxed);
    std::unique_lock lock(mu);
    while (!stop.load(std::memory_order_relaxed) && held.load() >= opt.held_bytes && i > taken) {
      ++waiting;
      claimable.wait(lock);
      --waiting;
    }
    return !stop.load(std::memory_order_relaxed);
  }

  void work() noexcept {
    std::optional<Reader> reader;
    try {
      reader.emplace(log);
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
    // Entries below `i` are done with: their slots go back to the workers.
    if (i > s.taken) s.taken = i;
    if (s.waiting > 0) s.claimable.notify_all();
    s.wanted.store(i + 1);
    while (!Shared::published(slot, i)) {
      if (i >= s.next && s.alive == 0) {
        s.wanted.store(0);
        return nullptr;
      }
      s.ready.wait(lock);
    }
    s.wanted.store(0);
    // Taken entries leave the budget: workers held back may go on.
    s.held.fetch_sub(slot.entry.held);
    if (s.waiting > 0) s.claimable.notify_all();
  }
  return &slot.entry;
}

}  // namespace yot::repoview
