#include "maintenance/verify.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <new>
#include <thread>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"

namespace yot::verify {

void SparseTracker::classify(std::string_view content, std::vector<std::string>& in,
                             std::vector<std::string>& out) const {
  auto parsed = artifact::parseForImport(content, artifact::ReadThreads{.spawn = false});
  if (!parsed) return;
  for (const auto& f : parsed->manifest.f) {
    if (!f.hash) continue;
    (cone.covers(f.filename) ? in : out).emplace_back(*f.hash);
  }
}

void SparseTracker::noteClassified(std::vector<std::string>& in, std::vector<std::string>& out) {
  for (auto& h : in) in_cone.insert(std::move(h));
  for (auto& h : out) out_cone.insert(std::move(h));
}

void SparseTracker::noteContent(std::string_view content) {
  std::vector<std::string> in, out;
  classify(content, in, out);
  noteClassified(in, out);
}

uint64_t SparseTracker::elidedCount() const {
  uint64_t n = 0;
  for (const auto& h : out_cone)
    if (!held.contains(h) && !in_cone.contains(h)) ++n;
  return n;
}

unsigned defaultThreads() {
  const unsigned hw = std::thread::hardware_concurrency();
  return std::clamp(hw == 0 ? 1u : hw, 1u, 8u);
}

namespace {

// A batch holds at most this many artifacts or this many rebuilt bytes (the
// last one may pass the budget), so memory does not grow with the store.
constexpr size_t kBatchItems = 1024;
constexpr uint64_t kBatchBytes = uint64_t{64} << 20;
// The largest artifact a helper reads; larger ones are read by the caller's
// thread, which counts them against the batch's budget.
constexpr size_t kWorkerWhole = size_t{1} << 20;

struct Slot {
  logstore::Rid rid = 0;
  bool whole = false;    // stored whole: a worker may read it
  bool read = false;     // `bytes` holds the content
  bool checked = false;  // hashed (and classified)
  bool matches = false;
  std::optional<logstore::Error> failed;
  std::string bytes;
  std::vector<std::string> in, out;  // F-card hashes, sparse stores only
};

}  // namespace

std::optional<PassFailure> verifyArtifacts(storage::StorageFile& file, Tally& tally, SparseTracker* tracker,
                                           const std::function<void(const ArtifactFinding&)>& report,
                                           unsigned threads) {
  auto log = logstore::LogStore::openReadOnly(file);
  if (!log) {
    tally.unreadable = true;
    return PassFailure{PassFailure::Kind::open, log.error()};
  }
  std::vector<logstore::Rid> rids;
  try {
    rids = log->ridsInPersistedOrder();
  } catch (const std::bad_alloc&) {
    tally.unreadable = true;
    return PassFailure{PassFailure::Kind::inventory};
  }
  tally.artifacts = 0;
  threads = std::max(threads, 1u);
  logstore::PlaintextCache cache(uint64_t{64} << 20, 65536, false);

  // Whole-stored artifacts are read on the helpers through readers of their
  // own, deltas on this thread through the cache; then every content is
  // hashed on all threads; then the batch is reported in order.
  std::vector<std::unique_ptr<logstore::LogStore::SharedReader>> readers;
  for (unsigned t = 0; t < threads; ++t) readers.push_back(std::make_unique<logstore::LogStore::SharedReader>(*log));
  const bool shared = threads > 1 && readers.front()->usable();

  std::vector<Slot> batch;
  std::vector<size_t> whole_at;
  size_t pos = 0;
  while (pos < rids.size()) {
    batch.clear();
    whole_at.clear();
    const size_t first = pos;
    uint64_t planned = 0;
    while (pos < rids.size() && batch.size() < kBatchItems && planned < kBatchBytes) {
      Slot& s = batch.emplace_back();
      s.rid = rids[pos++];
      const auto e = log->entry(s.rid);
      s.whole = shared && (e.kind == logstore::FrameKind::raw || e.kind == logstore::FrameKind::zlib);
      if (s.whole) {
        whole_at.push_back(batch.size() - 1);
        planned += e.kind == logstore::FrameKind::raw ? e.payload_len : uint64_t{e.payload_len} * 4;
      }
    }

    auto check = [&](Slot& s) {
      const std::string hex = digest::toHex(log->hashOf(s.rid));
      s.matches = artifact::verify(hex, s.bytes);
      if (tracker) tracker->classify(s.bytes, s.in, s.out);
      s.checked = true;
    };
    // What this thread rebuilt; past the budget the batch is cut there and
    // the rest goes to the next one.
    uint64_t rebuilt = 0;
    size_t cut = batch.size();
    // True when content was read.
    auto readHere = [&](size_t i) {
      Slot& s = batch[i];
      auto c = log->contentOfEntry(log->entry(s.rid), logstore::LogStore::ReadMask::maintenance, &cache);
      if (!c) {
        s.failed = c.error();
      } else if (*c) {
        s.bytes = std::move(**c);
        s.read = true;
        rebuilt += s.bytes.size();
      }
      if (rebuilt >= kBatchBytes && i + 1 < cut) cut = i + 1;
      return s.read;
    };

    // The helpers read and check whole frames of at most kWorkerWhole
    // bytes, and check what this thread rebuilds as soon as it is rebuilt;
    // this thread rebuilds the deltas, then every whole frame a reader
    // refused (larger, shunned, or a failure: read here, where the error is
    // known), then checks what the helpers did not get to.
    {
      std::atomic<size_t> next_whole{0};
      std::mutex m;
      std::condition_variable cv;
      std::vector<size_t> rebuilt_at;  // guarded by m
      rebuilt_at.reserve(batch.size());
      size_t next_rebuilt = 0;  // guarded by m
      bool producing = true;    // guarded by m
      auto publish = [&](size_t i) {
        {
          std::lock_guard<std::mutex> g(m);
          rebuilt_at.push_back(i);
        }
        cv.notify_one();
      };
      std::vector<std::jthread> helpers;
      if (threads > 1) {
        for (unsigned t = 1; t < threads; ++t)
          helpers.emplace_back([&, t] {
            auto& reader = *readers[t];
            for (size_t i; (i = next_whole.fetch_add(1)) < whole_at.size();) {
              Slot& s = batch[whole_at[i]];
              if (!reader.appendWhole(s.rid, kWorkerWhole, s.bytes)) continue;
              s.read = true;
              check(s);
            }
            for (;;) {
              size_t i;
              {
                std::unique_lock<std::mutex> g(m);
                cv.wait(g, [&] { return next_rebuilt < rebuilt_at.size() || !producing; });
                if (next_rebuilt == rebuilt_at.size()) return;
                i = rebuilt_at[next_rebuilt++];
              }
              check(batch[i]);
            }
          });
      }
      for (size_t i = 0; i < cut; ++i)
        if (!batch[i].whole && readHere(i)) publish(i);
      // The whole frames the readers refused are known once every reader
      // is past them.
      while (next_whole.load() < whole_at.size() + helpers.size()) std::this_thread::yield();
      for (size_t i : whole_at)
        if (i < cut && !batch[i].read && readHere(i)) publish(i);
      {
        std::lock_guard<std::mutex> g(m);
        producing = false;
      }
      cv.notify_all();
      for (;;) {
        size_t i;
        {
          std::lock_guard<std::mutex> g(m);
          if (next_rebuilt == rebuilt_at.size()) break;
          i = rebuilt_at[next_rebuilt++];
        }
        check(batch[i]);
      }
    }
    if (cut < batch.size()) {
      batch.resize(cut);
      pos = first + cut;
    }

    // Phase 3: in persisted order.
    for (Slot& s : batch) {
      if (!s.failed && !s.read) continue;  // no content at all
      const std::string_view raw = log->hashOf(s.rid);
      ArtifactFinding f;
      if (s.failed) {
        f.cause = *s.failed;
      } else {
        ++*tally.artifacts;
        if (tracker) {
          tracker->noteHeld(digest::toHex(raw));
          tracker->noteClassified(s.in, s.out);
        }
        if (s.matches) continue;
        f.mismatch = true;
      }
      ++tally.artifact_faults;
      f.hex = digest::toHex(raw);
      f.shunned = (raw.size() == 20 || raw.size() == 32) && log->shunned(raw);
      report(f);
    }
  }
  return std::nullopt;
}

}  // namespace yot::verify
