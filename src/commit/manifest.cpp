#include "commit/manifest.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "artifact/carried_lines.hpp"
#include "commit/capture.hpp"
#include "model/repocache.hpp"

namespace yot::commit {

namespace {

bool byName(const artifact::FCard& a, const artifact::FCard& b) { return a.filename < b.filename; }

std::string_view orEmpty(const std::optional<std::string_view>& v) { return v ? *v : std::string_view(); }

}  // namespace

std::vector<artifact::FCard> applyOverlay(std::span<const artifact::FCard> effective,
                                          std::span<const update::OverlayEntry> overlay) {
  std::vector<artifact::FCard> out;
  out.reserve(effective.size() + overlay.size());
  auto firstEntry = [&](std::string_view path) -> const update::OverlayEntry* {
    for (const auto& e : overlay)
      if (e.path == path) return &e;
    return nullptr;
  };
  for (const auto& card : effective) {
    const update::OverlayEntry* e = firstEntry(card.filename);
    if (!e) {
      out.push_back(card);
      continue;
    }
    if (!e->hash) continue;  // the merge deletes the path
    artifact::FCard c = card;
    c.hash = e->hash;
    c.perm = e->perm;
    out.push_back(c);
  }
  for (const auto& e : overlay) {
    if (!e.hash) continue;
    const bool known = std::any_of(effective.begin(), effective.end(),
                                   [&](const artifact::FCard& c) { return c.filename == e.path; });
    if (known) continue;
    artifact::FCard c;
    c.filename = e.path;
    c.hash = e.hash;
    c.perm = e.perm;
    out.push_back(c);
  }
  std::stable_sort(out.begin(), out.end(), byName);
  return out;
}

std::vector<artifact::FCard> deltaList(std::span<const artifact::FCard> next,
                                       std::span<const artifact::FCard> baseline) {
  std::vector<artifact::FCard> out;
  size_t n = 0, b = 0;
  while (n < next.size() || b < baseline.size()) {
    if (n == next.size() || (b < baseline.size() && baseline[b].filename < next[n].filename)) {
      artifact::FCard gone;
      gone.filename = baseline[b].filename;
      out.push_back(gone);
      ++b;
    } else if (b == baseline.size() || next[n].filename < baseline[b].filename) {
      out.push_back(next[n]);
      ++n;
    } else {
      const auto& nc = next[n];
      const auto& bc = baseline[b];
      if (nc.old_name || nc.mode != bc.mode || orEmpty(nc.hash) != orEmpty(bc.hash) ||
          orEmpty(nc.perm) != orEmpty(bc.perm))
        out.push_back(nc);
      ++n;
      ++b;
    }
  }
  return out;
}

uint64_t listCost(std::span<const artifact::FCard> cards) {
  uint64_t total = 0;
  for (const auto& c : cards) total += fCardCost(c);
  return total;
}

bool deltaIsCheaper(std::span<const artifact::FCard> full, std::span<const artifact::FCard> delta) {
  return listCost(delta) < listCost(full);
}

bool seenDeltaManifest(const logstore::LogStore& store) {
  auto cfg = store.readConfig();
  return cfg && *cfg && (*cfg)->config.seen_delta_manifest;
}

logstore::Result<void> setSeenDelta(logstore::LogStore& store) {
  auto cfg = store.readConfig();
  if (!cfg) return std::unexpected(cfg.error());
  logstore::Config next;
  if (*cfg) {
    if ((*cfg)->config.seen_delta_manifest) return {};
    next = (*cfg)->config;
  }
  next.seen_delta_manifest = true;
  return store.putConfig(next);
}

std::vector<std::string_view> applyRenames(cli::Arena& arena, std::span<artifact::FCard> captured,
                                           std::span<const managed::Rename> renames) {
  std::vector<std::string_view> moved;
  const auto before = [](const artifact::FCard& c, std::string_view name) {
    return artifact::compareBytes(c.filename, name) < 0;
  };
  for (const auto& r : renames) {
    // The first card of that name, as the list is sorted.
    const auto c = std::lower_bound(captured.begin(), captured.end(), std::string_view(r.new_), before);
    if (c == captured.end() || c->filename != r.new_) continue;
    c->old_name = arena.keep(r.old);
    if (!c->perm) c->perm = "w";
    moved.push_back(c->filename);
  }
  return moved;
}

void StreamedChecksum::feed(std::string_view name, std::string_view hash, std::string_view bytes) {
  agg_.update(name, bytes);
  fed_.emplace_back(name, hash);
}

std::optional<std::string> StreamedChecksum::finalFor(std::span<const artifact::FCard> files) {
  if (spent_ || files.size() != fed_.size()) return std::nullopt;
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].filename != fed_[i].first || files[i].hash != fed_[i].second) return std::nullopt;
  spent_ = true;
  return agg_.final();
}

namespace {

using logstore::Rid;

// The rid of a card's blob: the known one when it carries the card's
// digest, else the store's.
std::optional<Rid> ridFor(const logstore::LogStore& log, std::string_view digest, std::span<const Rid> known,
                          size_t i) {
  if (!known.empty() && known[i] >= 1 && known[i] <= log.entryCount() && log.hashOf(known[i]) == digest)
    return known[i];
  return log.lookup(digest);
}

// The content kept for the blob `rid` of `digest`, when the store would
// give it: not a phantom, not shunned.
const std::string* keptFor(const logstore::LogStore& log, const update::KeptContents* kept, std::string_view digest,
                           Rid rid) {
  if (!kept || log.isPhantom(rid) || log.shunned(digest)) return nullptr;
  return kept->find(digest);
}

// The aggregate fed in list order on the calling thread.
class RWalk {
 public:
  RWalk(const logstore::LogStore& log, int store_dir, std::span<const artifact::FCard> files,
        std::span<const Rid> known, const update::KeptContents* kept)
      : log_(log), store_dir_(store_dir), files_(files), known_(known), kept_(kept) {}

  // Feeds file `i` with its blob read from the store: true when fed, false
  // when the aggregate stops there (a blob absent outside the store's
  // cone: no R card), or the defect.
  ParentResult<bool> feed(size_t i) {
    auto defect = [](std::string_view d) {
      return std::unexpected(ParentError{ParentError::Kind::defect, std::string(d)});
    };
    const artifact::FCard& c = files_[i];
    if (!c.hash) return defect("a parent F card carries no hash");
    std::array<char, 32> raw;
    const size_t raw_len = fullNameDigestInto(*c.hash, raw);
    if (raw_len == 0) return defect("a parent F card names a blob in an undecodable form");
    const std::optional<Rid> rid = ridFor(log_, std::string_view(raw.data(), raw_len), known_, i);
    if (!rid || log_.isPhantom(*rid)) {
      if (!store_cone_) store_cone_ = repocache::readStoreCone(store_dir_);
      if (*store_cone_ && !(*store_cone_)->covers(c.filename)) return false;
      if (!rid) return defect("a parent F card names a blob this repository lacks");
    }
    if (const std::string* k = keptFor(log_, kept_, std::string_view(raw.data(), raw_len), *rid)) {
      agg_.update(c.filename, *k);
      return true;
    }
    auto bytes = log_.content(*rid);
    if (!bytes)
      return std::unexpected(ParentError{bytes.error() == logstore::Error::Storage ? ParentError::Kind::storage
                                                                                  : ParentError::Kind::unreadable,
                                         {}});
    if (!bytes->has_value()) return defect("a parent F card's blob is unreadable");
    agg_.update(c.filename, **bytes);
    return true;
  }
  // Feeds files read elsewhere, as `ChecksumAggregator::appendFramed`
  // gathered them, the last of them file `last`.
  void feedFramed(std::string_view framed, size_t last) { agg_.updateFramed(framed, files_[last].filename); }
  std::string final() { return agg_.final(); }

 private:
  const logstore::LogStore& log_;
  int store_dir_;
  std::span<const artifact::FCard> files_;
  std::span<const Rid> known_;
  const update::KeptContents* kept_;
  artifact::ChecksumAggregator agg_;
  std::optional<std::optional<cone::Cone>> store_cone_;  // read at the first absent blob
};

// Blobs read ahead of the walk on worker threads, a chunk of the list at a
// time. Chunk c goes into slot c % slots; a worker takes the next chunk once
// the walk has released the chunk that slot held before, and the walk takes
// the chunks in order. Workers only read: the store (its shared reads), the
// list and the known rids, none of which changes while they run. A worker
// reads a blob only when the walk would find the same blob (a card with a
// hash in full form whose blob is stored, not a phantom) and the store's
// shared reader takes it whole; everything else is left to the walk.
class ReadPipeline {
 public:
  struct Chunk {
    // The files read, as the aggregate takes them (name, size and bytes:
    // `ChecksumAggregator::appendFramed`), one after the other.
    std::string framed;
    std::vector<size_t> ends;   // where file j ends in `framed`
    std::vector<uint8_t> read;  // 1: file j is there; 0 (or past the end): left to the walk
    size_t holds = 0;          // the chunk this slot is for
    bool ready = false;        // filled, not yet released
  };

  ReadPipeline(const logstore::LogStore& log, std::span<const artifact::FCard> files, std::span<const Rid> known,
               const AggregateReading& reading, const update::KeptContents* kept)
      : log_(log),
        files_(files),
        known_(known),
        kept_(kept),
        chunk_files_(std::max<size_t>(reading.chunk_files, 1)),
        chunk_bytes_(reading.chunk_bytes),
        chunks_((files.size() + chunk_files_ - 1) / chunk_files_) {
    const size_t slots = std::max<size_t>(2, size_t{reading.workers} * 2);
    slots_.resize(slots);
    for (size_t k = 0; k < slots; ++k) slots_[k].holds = k;
    workers_.reserve(reading.workers);
    // A thread the system refuses is one worker fewer.
    try {
      for (unsigned w = 0; w < reading.workers; ++w) workers_.emplace_back([this] { work(); });
    } catch (...) {
    }
  }
  ~ReadPipeline() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    stop_seen_.store(true, std::memory_order_relaxed);
    to_workers_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  ReadPipeline(const ReadPipeline&) = delete;
  ReadPipeline& operator=(const ReadPipeline&) = delete;

  bool running() const { return !workers_.empty(); }
  size_t chunks() const { return chunks_; }
  size_t firstOf(size_t c) const { return c * chunk_files_; }
  size_t sizeOf(size_t c) const { return std::min(chunk_files_, files_.size() - firstOf(c)); }

  // Chunk `c` once it is filled, borrowed until `release(c)`. Chunks are
  // waited for in order.
  const Chunk& wait(size_t c) {
    Chunk& s = slots_[c % slots_.size()];
    std::unique_lock lock(mu_);
    to_walk_.wait(lock, [&] { return s.holds == c && s.ready; });
    return s;
  }
  void release(size_t c) {
    Chunk& s = slots_[c % slots_.size()];
    {
      std::lock_guard lock(mu_);
      s.ready = false;
      s.holds = c + slots_.size();
    }
    to_workers_.notify_all();
  }

 private:
  void work() noexcept {
    // Without a reader (out of memory) the worker still takes its chunks,
    // and leaves every file of them to the walk.
    std::optional<logstore::LogStore::SharedReader> reader;
    std::string blob;  // one blob at a time, before it joins its chunk
    try {
      reader.emplace(log_);
    } catch (...) {
    }
    for (;;) {
      size_t c;
      Chunk* s;
      {
        std::unique_lock lock(mu_);
        to_workers_.wait(lock, [&] { return stop_ || next_ >= chunks_ || slots_[next_ % slots_.size()].holds == next_; });
        if (stop_ || next_ >= chunks_) return;
        c = next_++;
        s = &slots_[c % slots_.size()];
      }
      fill(reader ? &*reader : nullptr, blob, c, *s);
      {
        std::lock_guard lock(mu_);
        s->ready = true;
      }
      to_walk_.notify_one();
    }
  }

  void fill(logstore::LogStore::SharedReader* reader, std::string& blob, size_t c, Chunk& s) noexcept {
    try {
      s.framed.clear();
      if (!reader || !reader->usable()) {
        s.read.clear();
        return;
      }
      const size_t first = firstOf(c), n = sizeOf(c);
      s.ends.assign(n, 0);
      s.read.assign(n, 0);
      for (size_t j = 0; j < n; ++j) {
        s.ends[j] = s.framed.size();
        if (stop_seen_.load(std::memory_order_relaxed)) break;
        const artifact::FCard& card = files_[first + j];
        const size_t room = chunk_bytes_ > s.framed.size() ? chunk_bytes_ - s.framed.size() : 0;
        if (!card.hash || room == 0) continue;
        std::array<char, 32> raw;
        const size_t raw_len = fullNameDigestInto(*card.hash, raw);
        if (raw_len == 0) continue;
        const std::optional<Rid> rid = ridFor(log_, std::string_view(raw.data(), raw_len), known_, first + j);
        if (!rid || log_.isPhantom(*rid)) continue;
        // A kept content is the walk's, without a read.
        if (kept_ && kept_->find(std::string_view(raw.data(), raw_len))) continue;
        blob.clear();
        if (!reader->appendWhole(*rid, room, blob)) continue;
        artifact::ChecksumAggregator::appendFramed(s.framed, card.filename, blob);
        s.read[j] = 1;
        s.ends[j] = s.framed.size();
      }
    } catch (...) {
      // Out of memory: whatever this chunk lacks, the walk reads itself.
      s.read.clear();
    }
  }

  const logstore::LogStore& log_;
  std::span<const artifact::FCard> files_;
  std::span<const Rid> known_;
  const update::KeptContents* kept_;
  const size_t chunk_files_;
  const size_t chunk_bytes_;
  const size_t chunks_;
  std::vector<Chunk> slots_;
  std::mutex mu_;
  std::condition_variable to_workers_;  // a slot freed, or stop
  std::condition_variable to_walk_;     // a chunk filled
  size_t next_ = 0;                     // the next chunk a worker takes
  bool stop_ = false;
  std::atomic<bool> stop_seen_{false};  // `stop_` for a worker in the middle of a chunk
  std::vector<std::thread> workers_;
};

}  // namespace

ParentResult<std::optional<std::string>> aggregateChecksum(const logstore::LogStore& log, int store_dir,
                                                           std::span<const artifact::FCard> files,
                                                           std::span<const logstore::Rid> known,
                                                           const AggregateReading& reading,
                                                           const update::KeptContents* kept) {
  if (known.size() != files.size()) known = {};
  RWalk walk(log, store_dir, files, known, kept);
  const bool threaded = reading.workers > 0 && files.size() >= reading.min_files && log.file &&
                        log.file->sharesReads();
  std::optional<ReadPipeline> pipeline;
  if (threaded) pipeline.emplace(log, files, known, reading, kept);
  if (!pipeline || !pipeline->running()) {
    for (size_t i = 0; i < files.size(); ++i) {
      auto fed = walk.feed(i);
      if (!fed) return std::unexpected(std::move(fed.error()));
      if (!*fed) return std::optional<std::string>();
    }
    return std::optional<std::string>(walk.final());
  }
  for (size_t c = 0; c < pipeline->chunks(); ++c) {
    const ReadPipeline::Chunk& s = pipeline->wait(c);
    const size_t first = pipeline->firstOf(c), n = pipeline->sizeOf(c);
    // Runs of files the workers read are fed at once.
    const std::string_view framed(s.framed);
    size_t from = 0;  // where the run starts in `framed`
    std::optional<size_t> last;  // the run's last file
    for (size_t j = 0; j < n; ++j) {
      if (j < s.read.size() && s.read[j]) {
        last = j;
        continue;
      }
      if (last) walk.feedFramed(framed.substr(from, s.ends[*last] - from), first + *last);
      last.reset();
      auto fed = walk.feed(first + j);
      if (!fed) return std::unexpected(std::move(fed.error()));
      if (!*fed) return std::optional<std::string>();
      if (j < s.ends.size()) from = s.ends[j];
    }
    if (last) walk.feedFramed(framed.substr(from, s.ends[*last] - from), first + *last);
    pipeline->release(c);
  }
  return std::optional<std::string>(walk.final());
}

FileCards chooseFileCards(const Parent* parent, std::span<const artifact::FCard> next, bool tree,
                          bool seen_delta) {
  FileCards out;
  if (tree) return out;
  out.f = next;
  if (!parent || parent->hasTree()) return out;
  std::optional<std::string_view> base_name;
  std::span<const artifact::FCard> base_files;
  if (parent->isDelta()) {
    base_name = parent->manifest.b->hash;
    if (parent->baseline) base_files = parent->baseline->f;
  } else if (seen_delta) {
    base_name = parent->name;
    base_files = parent->manifest.f;
  } else {
    return out;
  }
  std::vector<artifact::FCard> delta = deltaList(next, base_files);
  if (!deltaIsCheaper(next, delta)) return out;
  out.baseline = base_name;
  out.delta_f = std::move(delta);
  out.f = out.delta_f;
  out.delta = true;
  return out;
}

std::string composeManifestText(const ManifestCards& cards, const FileCards& files,
                                std::span<const artifact::SCard> tree_root, std::string_view parent_text) {
  artifact::Manifest m;
  m.kind = artifact::ArtifactType::manifest;
  if (files.baseline) m.b = artifact::BCard{*files.baseline};
  m.c = artifact::CCard{cards.comment};
  m.d = artifact::DCard{cards.timestamp};
  if (cards.parent) {
    artifact::PCard p;
    if (cards.merge_parent.empty()) {
      p.parents = *cards.parent;
      p.count = 1;
    } else {
      p.parents = m.keep(std::string(*cards.parent) + " " + std::string(cards.merge_parent));
      p.count = 2;
    }
    m.p.push_back(p);
  }
  if (!cards.special_op.empty()) {
    artifact::QCard q;
    q.target = cards.special_op.substr(1);
    q.sign = cards.special_op[0] == '+' ? artifact::QSign::cherrypick : artifact::QSign::backout;
    m.q.push_back(q);
  }
  if (cards.r) m.r = artifact::RCard{*cards.r};
  m.s.assign(tree_root.begin(), tree_root.end());
  m.t = artifact::composeCommitTags(*m.arena_state, {cards.branch, cards.inherited, cards.close});
  m.u = artifact::UCard{cards.author};
  return artifact::create(m, files.f, parent_text);
}

}  // namespace yot::commit
