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
using logstore::KnownStart;
using logstore::Start;

constexpr unsigned kMaxWorkers = 7;
// Each worker's own cache of rebuilt deltas: enough for the run it works
// on and the bases it shares with the next.
constexpr uint64_t kWorkerCacheBytes = uint64_t{4} << 20;
constexpr size_t kWorkerCacheEntries = 1024;

// A start as one word: bit 31 known, bits 16 to 17 its length, then its bytes.
uint32_t packStart(const Start& s) {
  uint32_t v = 1u << 31 | uint32_t{s.len} << 16;
  if (s.len > 0) v |= uint32_t{static_cast<unsigned char>(s.bytes[0])} << 8;
  if (s.len > 1) v |= static_cast<unsigned char>(s.bytes[1]);
  return v;
}
std::optional<Start> unpackStart(uint32_t v) {
  if ((v >> 31) == 0) return std::nullopt;
  Start s;
  s.len = static_cast<uint8_t>(v >> 16 & 3u);
  s.bytes[0] = static_cast<char>(v >> 8 & 0xFF);
  s.bytes[1] = static_cast<char>(v & 0xFF);
  return s;
}

}  // namespace

bool mayFrame(std::string_view start) {
  if (start.size() < 2) return false;
  // A clear-signed text begins with its wrapper's dashes.
  if (start[0] == '-') return true;
  return start[0] >= 'A' && start[0] <= 'Z' && start[1] == ' ';
}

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
      : log(log), rids(rids), opt(opt), slots(opt.window), starts(rids.size()) {}

  const LogStore& log;
  std::span<const logstore::Rid> rids;
  AheadOptions opt;
  std::vector<Slot> slots;
  // The start of each entry's artifact once a worker has told it, for the
  // deltas based on it (0: unknown).
  std::vector<std::atomic<uint32_t>> starts;
  bool sorted = false;  // entries in rising frame order: starts are looked up

  std::mutex mu;
  std::condition_variable claimable;  // workers wait for room
  std::condition_variable ready;      // the linking thread waits for `wanted`
  size_t next = 0;   // the claim frontier
  size_t taken = 0;  // entries below are taken: their slots are free
  unsigned waiting = 0;
  unsigned alive = 0;
  // Bytes of parsed entries published and not yet taken.
  std::atomic<uint64_t> held{0};
  // The entry the linking thread waits for, plus one (0: none).
  std::atomic<size_t> wanted{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;

  static bool published(const Slot& slot, size_t i) { return slot.seq.load() == i + 1; }

  // The entry index of the frame at `offset`, when it is one of the pass's.
  std::optional<size_t> indexAt(uint64_t offset) const {
    size_t lo = 0, hi = rids.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (log.offsetOf(rids[mid]) < offset) lo = mid + 1;
      else hi = mid;
    }
    if (lo < rids.size() && log.offsetOf(rids[lo]) == offset) return lo;
    return std::nullopt;
  }

  std::optional<Start> knownAt(uint64_t offset) const {
    if (!sorted) return std::nullopt;
    const auto i = indexAt(offset);
    if (!i) return std::nullopt;
    return unpackStart(starts[*i].load(std::memory_order_relaxed));
  }

  void noteStart(size_t i, std::string_view bytes) {
    Start s;
    s.len = static_cast<uint8_t>(std::min(bytes.size(), logstore::kStartLen));
    std::copy_n(bytes.data(), s.len, s.bytes.data());
    starts[i].store(packStart(s), std::memory_order_relaxed);
  }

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

  void prepare(size_t i, Reader& reader, const KnownStart& known, PreparedEntry& e) noexcept {
    e = PreparedEntry();
    try {
      const logstore::Rid rid = rids[i];
      if (log.isPhantom(rid)) return;
      const LogStore::Entry entry = log.entry(rid);
      if (log.shunned(entry.hash())) return;
      auto start = logstore::startVia(reader.ahead, entry, known, reader.frame);
      if (!start) {
        e.state = PreparedEntry::State::failed;
        e.error = start.error();
        return;
      }
      if (*start) {
        starts[i].store(packStart(**start), std::memory_order_relaxed);
        if (!mayFrame((*start)->view())) return;
      }
      auto bytes = logstore::entryContentVia(log, reader.ahead, entry, LogStore::ReadMask::masked, &reader.cache);
      if (!bytes) {
        e.state = PreparedEntry::State::failed;
        e.error = bytes.error();
        return;
      }
      if (!*bytes) return;
      if (!*start) noteStart(i, **bytes);
      const uint64_t len = (*bytes)->size();
      auto parsed = artifact::parseForImportOwned(**bytes);
      if (!parsed) return;
      const auto kind = parsed->manifest.kind;
      if (kind != artifact::ArtifactType::manifest && kind != artifact::ArtifactType::control &&
          !(opt.posts && kind == artifact::ArtifactType::forum))
        return;
      e.parsed = std::move(*parsed);
      e.len = len;
      e.state = PreparedEntry::State::parsed;
    } catch (...) {
      e = PreparedEntry();
      e.state = PreparedEntry::State::out_of_memory;
    }
  }

  void work() noexcept {
    std::optional<Reader> reader;
    KnownStart known;
    try {
      reader.emplace(log);
      known = [this](uint64_t offset) { return knownAt(offset); };
    } catch (...) {
      reader.reset();
    }
    if (reader) {
      while (auto run = claim()) {
        for (size_t i = run->first; i < run->second; ++i) {
          Slot& slot = slots[i % slots.size()];
          if (stop.load(std::memory_order_relaxed)) {
            slot.entry = PreparedEntry();
          } else {
            prepare(i, *reader, known, slot.entry);
          }
          held.fetch_add(slot.entry.len);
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
  s.sorted = std::is_sorted(rids.begin(), rids.end(),
                            [&](logstore::Rid a, logstore::Rid b) { return log.offsetOf(a) < log.offsetOf(b); });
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
  }
  s.held.fetch_sub(slot.entry.len);
  return &slot.entry;
}

}  // namespace yot::repoview
