/*
 * Presents a log file as numbered artifacts, followed by an in-memory appendix for those added
 * later. View rids count the log's frames from 1, config frames left out; appendix rids follow,
 * shifted by logRids(). Opening a log ends in index(), which loads the shun rows before numbering
 * the frames, since masking depends on them. Names resolve through the log's own index, or through
 * by_name when a digest repeats. Reads go to the log, to the appendix or, for persisted appendix
 * entries, to the grown log given to adoptGrown; their buffers last until releaseTransient.
 */
#include "sync/logindex_store.hpp"

#include <algorithm>
#include <new>

#include "base/digest.hpp"
#include "store/logstore/wire_sized.hpp"

namespace yot::logindex {

namespace {

// The read-ahead window of a run of wire reads.
constexpr size_t kWireWindow = size_t{256} << 10;

// Corrupt is the one log error kept apart; the others are reported as Storage.
Error fromLog(logstore::Error e) { return e == logstore::Error::Corrupt ? Error::Corrupt : Error::Storage; }

void appendHex(std::string& out, std::string_view raw) {
  for (const char ch : raw) {
    const auto b = static_cast<unsigned char>(ch);
    out.push_back(digest::hexDigit(b >> 4));
    out.push_back(digest::hexDigit(b));
  }
}

}  // namespace

Result<std::unique_ptr<LogIndexStore>> LogIndexStore::openFromFile(int fd, uint64_t size) {
  std::unique_ptr<LogIndexStore> s(new LogIndexStore());
  // The file object is placed inside the heap-allocated view before the log is opened over it, so
  // its address holds when the returned pointer is moved.
  s->fs.emplace(fd, size);
  if (auto r = s->build(*s->fs); !r) return std::unexpected(r.error());
  return s;
}

Result<std::unique_ptr<LogIndexStore>> LogIndexStore::openFromFileIndexed(int fd, uint64_t size,
                                                                         std::optional<io::Mapping> sidecar) {
  std::unique_ptr<LogIndexStore> s(new LogIndexStore());
  s->fs.emplace(fd, size);
  bool extended = false;
  auto opened = sidecar ? logstore::LogStore::openReadOnlyIndexed(*s->fs, std::move(*sidecar), extended)
                        : logstore::Result<std::optional<logstore::LogStore>>(std::nullopt);
  if (opened && *opened) {
    s->file_ = &*s->fs;
    s->log.emplace(std::move(**opened));
    if (auto r = s->index(); !r) return std::unexpected(r.error());
    return s;
  }
  // A sidecar that does not fit costs only the full walk.
  if (auto r = s->build(*s->fs); !r) return std::unexpected(r.error());
  return s;
}

Result<std::unique_ptr<LogIndexStore>> LogIndexStore::open(storage::StorageFile& file) {
  std::unique_ptr<LogIndexStore> s(new LogIndexStore());
  if (auto r = s->build(file); !r) return std::unexpected(r.error());
  return s;
}

Result<std::unique_ptr<LogIndexStore>> LogIndexStore::openGrown(const LogIndexStore& older, int fd,
                                                                 uint64_t size) {
  if (older.log) {
    // The older view's index, serialized in memory, serves as the sidecar for the grown file, so a
    // fitting one spares the full walk.
    auto bytes = older.log->serializeIndex();
    if (bytes) {
      std::unique_ptr<LogIndexStore> s(new LogIndexStore());
      s->fs.emplace(fd, size);
      bool extended = false;
      auto opened = logstore::LogStore::openReadOnlyIndexed(*s->fs, std::move(*bytes), extended);
      // An error is returned here, whereas openFromFileIndexed falls back to the full walk on one.
      // Only an index that does not fit leads on to openFromFile.
      if (!opened) return std::unexpected(fromLog(opened.error()));
      if (*opened) {
        s->file_ = &*s->fs;
        s->log.emplace(std::move(**opened));
        if (auto r = s->index(); !r) return std::unexpected(r.error());
        s->carryTargetSizes(older);
        return s;
      }
    }
  }
  return openFromFile(fd, size);
}

void LogIndexStore::carryTargetSizes(const LogIndexStore& older) {
  // Called once this view's log was opened from the older one's index
  // (whose key held as a prefix of this file): the older view's rids are
  // this one's first, both listing the frames in file order.
  const size_t k = older.rids.size();
  if (k == 0 || k > rids.size() || older.target_size_.size() != k) return;
  // The last shared frame must lie at the same offset in both files, otherwise the sizes would be
  // attached to the wrong frames.
  if (older.log->offsetOf(older.rids[k - 1]) != log->offsetOf(rids[k - 1])) return;
  std::copy(older.target_size_.begin(), older.target_size_.end(), target_size_.begin());
  // Both counters move along with the sizes, so sizes the older view had learned but not written
  // stay due for storeIfDue.
  sizes_unsaved_ = older.sizes_unsaved_;
  sizes_saved_ = older.sizes_saved_;
}

uint64_t LogIndexStore::adoptTargetSizes(const deltasizes::Member& m) {
  // Bounding the count by the log's deltas also bounds the reserve below, whatever number the
  // member claims.
  if (!file_ || m.count > log_deltas_) return 0;
  if (!logstore::LogStore::validateTail(*file_, m.key) && !logstore::LogStore::validatePrefix(*file_, m.key))
    return 0;
  // A key of the whole log also counts its frames as this view's log does.
  if (m.key.end == log->end && m.key.frame_count != log->frame_count) return 0;
  // The delta frames the key covers, in file order: exactly as many as the
  // member lists.
  std::vector<size_t> at;
  at.reserve(m.count);
  for (size_t i = 0; i < rids.size(); ++i) {
    const logstore::LogStore::Entry e = log->entry(rids[i]);
    if (e.offset >= m.key.end) break;
    if (e.kind != logstore::FrameKind::delta) continue;
    if (at.size() == m.count) return 0;
    at.push_back(i);
  }
  if (at.size() != m.count) return 0;
  uint64_t taken = 0;
  for (size_t j = 0; j < at.size(); ++j) {
    const uint32_t v = m.at(j);
    // A size this view already knows is kept; the member only fills gaps, and only filled gaps
    // count as taken.
    if (v == deltasizes::kUnknown || target_size_[at[j]] != deltasizes::kUnknown) continue;
    target_size_[at[j]] = v;
    ++taken;
  }
  // Adopted sizes are in the member already, so they count as saved. After taking 100, storeIfDue
  // waits for 100 new ones unless it is the final call.
  sizes_saved_ += taken;
  return taken;
}

std::optional<std::string> LogIndexStore::targetSizesMember() const {
  auto key = log->logKey();
  if (!key) return std::nullopt;
  std::vector<uint32_t> sizes;
  sizes.reserve(log_deltas_);
  // target_size_ has a slot for each view rid, deltas or not, while the member lists deltas alone.
  // For a full frame and two deltas with slots unknown, 500 and 700, it holds 500 and 700.
  for (size_t i = 0; i < rids.size(); ++i)
    if (log->kindOf(rids[i]) == logstore::FrameKind::delta) sizes.push_back(target_size_[i]);
  return deltasizes::encode(*key, sizes);
}

void LogIndexStore::markTargetSizesSaved() {
  sizes_saved_ += sizes_unsaved_;
  sizes_unsaved_ = 0;
}

Result<void> LogIndexStore::build(storage::StorageFile& file) {
  // The view keeps a pointer to the file for later reads, so a file passed to open must outlive
  // the view.
  file_ = &file;
  auto opened = logstore::LogStore::openReadOnly(file);
  if (!opened) return std::unexpected(fromLog(opened.error()));
  log.emplace(std::move(*opened));
  return index();
}

Result<void> LogIndexStore::readConfigFacts() {
  auto cfg = log->readConfig();
  if (!cfg) return std::unexpected(fromLog(cfg.error()));
  // Without a stored config the fields keep the values they had.
  if (*cfg) {
    const logstore::Config& c = (*cfg)->config;
    seen_submanifest = c.seen_submanifest;
    submanifests_enabled = c.enable_submanifests;
    submanifest_k = c.submanifest_k;
    submanifest_auto_retune = c.submanifest_auto_retune;
    policy_binary_glob = c.binary_glob;
    policy_crlf_glob = c.crlf_glob;
    // A stored byte outside the five policies counts as no policy.
    hash_policy = c.hash_policy <= 4 ? static_cast<artifact::HashPolicy>(c.hash_policy)
                                     : artifact::HashPolicy::auto_;
  }
  return {};
}

Result<void> LogIndexStore::index() {
  if (auto r = readConfigFacts(); !r) return r;

  size_t hex_len = 0;
  for (const auto& row : log->shun_entries) {
    shun.digests.insert(logstore::DigestKey(row.hash));
    hex_len += 2 * row.hash.size();
  }
  // The rows below hold views into shun_hex. Reserving the full length first keeps the appends
  // from reallocating it and leaving earlier rows dangling.
  shun_hex.reserve(hex_len);
  for (const auto& row : log->shun_entries) {
    const size_t at = shun_hex.size();
    appendHex(shun_hex, row.hash);
    // The view runs to the current end of shun_hex, which is the end of this row's digits because
    // the next row is not appended yet.
    shun_rows.push_back({std::string_view(shun_hex).substr(at), row.epoch, row.reason});
  }

  // shun.digests must be complete by now: appendRids sets masked from it.
  appendRids(log->ridsInPersistedOrder());
  // With every digest once in the log, its index answers for the view.
  by_log_ = log->digestsDistinct();
  if (!by_log_) {
    // Masked frames are left out, so their names do not resolve here. If two unmasked frames share
    // a name, emplace leaves the first in place and the lower rid answers.
    by_name.reserve(rids.size());
    for (size_t i = 0; i < rids.size(); ++i)
      if (!masked[i]) by_name.emplace(nameAt(i), i + 1);
  }
  return {};
}

void LogIndexStore::appendRids(const std::vector<logstore::Rid>& order) {
  const size_t first = rids.size();
  size_t n = first;
  // Counting the frames that get a rid first lets the parallel arrays be sized once; slot i in
  // each of them belongs to rids[i].
  for (const logstore::Rid r : order) n += log->kindOf(r) != logstore::FrameKind::config;
  rids.reserve(n);
  target_size_.resize(n, deltasizes::kUnknown);
  masked.resize(n, false);
  content_memo.resize(n);
  hex_made_.resize(n, false);
  // The names of later rids go into a block of their own, so that the
  // views into the earlier ones stay valid.
  if (first == 0)
    hex_.reset(new char[n * kHexStride]);
  else if (n > first)
    hex_more_.emplace_back(first, std::unique_ptr<char[]>(new char[(n - first) * kHexStride]));
  // Maps log rids, which start at 1, to view rids, with 0 for none. Log entries full, config,
  // delta give 0, 1, 0, 2, slot 0 being unused.
  view_of_.resize(log->entryCount() + 1, 0);
  for (const logstore::Rid r : order) {
    const logstore::FrameKind kind = log->kindOf(r);
    if (kind == logstore::FrameKind::config) continue;
    log_deltas_ += kind == logstore::FrameKind::delta;
    const size_t i = rids.size();
    rids.push_back(r);
    view_of_[r] = static_cast<Rid>(i + 1);
    masked[i] = !shun.digests.empty() && shun.digests.contains(logstore::DigestKey(log->hashOf(r)));
  }
}

Result<bool> LogIndexStore::extendInPlace(uint64_t size, const logstore::LogStore::LogKey& seen) {
  // Appendix rids are shifted by the number of log rids, so a longer log would renumber them: the
  // view grows in place only while the appendix is empty. False asks the caller for a new view.
  if (!fs || !log || file_ != &*fs || appendix.count() != 0 || back_log_ || size < fs->end()) return false;
  // Drops the memos and the read-ahead window made over the old length. Views handed out by
  // content() end here.
  releaseTransient();
  const size_t entries_before = log->entryCount();
  const size_t shun_before = log->shun_entries.size();
  const std::optional<uint64_t> config_before = log->config_offset;
  fs->adoptGrownLength(size);
  // The bytes seen before must still be a prefix of the file before the appended frames are
  // walked. From the adopted length on, a false or an error can leave the log ahead of rids, so
  // this view is then to be replaced.
  if (!logstore::LogStore::validatePrefix(*fs, seen)) return false;
  if (auto r = log->walkAppended(); !r) return std::unexpected(fromLog(r.error()));
  // A shun row changes what every older rid answers: that is a new build.
  if (log->shun_entries.size() != shun_before) return false;
  // An unchanged offset means that no newer config frame was appended, so the settings need no
  // second read.
  if (log->config_offset != config_before)
    if (auto r = readConfigFacts(); !r) return std::unexpected(r.error());
  // A read-only walk numbers entries in file order and interns no phantom:
  // the new entries follow the old ones in persisted order too.
  std::vector<logstore::Rid> order;
  order.reserve(log->entryCount() - entries_before);
  for (size_t r = entries_before + 1; r <= log->entryCount(); ++r) {
    const auto rid = static_cast<logstore::Rid>(r);
    if (log->isPhantom(rid)) return false;
    order.push_back(rid);
  }
  // Two entries of one digest: the view then looks names up through its
  // own table, which a new build makes.
  if (by_log_ && !log->digestsDistinct()) return false;
  const size_t first = rids.size();
  appendRids(order);
  if (!by_log_)
    for (size_t i = first; i < rids.size(); ++i)
      if (!masked[i]) by_name.emplace(nameAt(i), i + 1);
  // A cone classified before covers only the older rids.
  cone_memo.reset();
  cone_memo_digest.reset();
  return true;
}

std::string_view LogIndexStore::nameAt(size_t i) {
  const std::string_view digest = log->hashOf(rids[i]);
  char* at = nullptr;
  if (hex_more_.empty() || i < hex_more_.front().first) {
    at = hex_.get() + i * kHexStride;
  } else {
    // upper_bound finds the first block that starts after i, and the one before it holds i. With
    // blocks starting at 100 and 150, index 120 steps back to the first, slot 20. The test above
    // rules out an index before the first block.
    auto block = std::upper_bound(hex_more_.begin(), hex_more_.end(), i,
                                  [](size_t v, const auto& b) { return v < b.first; });
    --block;
    at = block->second.get() + (i - block->first) * kHexStride;
  }
  // Digits are written on first use into a slot of fixed place, so a returned name stays valid
  // while the view grows.
  if (!hex_made_[i]) {
    for (size_t k = 0; k < digest.size(); ++k) {
      const auto b = static_cast<unsigned char>(digest[k]);
      at[2 * k] = digest::hexDigit(b >> 4);
      at[2 * k + 1] = digest::hexDigit(b);
    }
    hex_made_[i] = true;
  }
  return {at, 2 * digest.size()};
}

std::optional<LogIndexStore::Rid> LogIndexStore::logBackedRid(std::string_view hash) {
  if (!by_log_) {
    if (auto it = by_name.find(hash); it != by_name.end()) return it->second;
    return std::nullopt;
  }
  // Names are written in lower case only, so no other spelling names one.
  std::array<char, logstore::kMaxDigestLen> raw;
  if (hash.empty() || hash.size() > kHexStride ||
      !digest::fromHexInto(hash, {.letters = digest::HexCase::lower}, std::span<char>(raw)))
    return std::nullopt;
  const auto r = log->lookup(std::string_view(raw.data(), hash.size() / 2));
  // Log rids past the table have no view rid. Config frames (0) and masked frames are turned away
  // below, so both lookup paths hide shunned artifacts.
  if (!r || *r >= view_of_.size()) return std::nullopt;
  const Rid v = view_of_[*r];
  if (v == 0 || masked[v - 1]) return std::nullopt;
  return v;
}

std::optional<LogIndexStore::Rid> LogIndexStore::maskedRidFor(std::string_view hash) {
  if (shun.digests.empty()) return std::nullopt;
  // A linear scan, reached only when the log has shun rows and the name was not found among the
  // unmasked frames.
  for (size_t i = 0; i < masked.size(); ++i)
    if (masked[i] && nameAt(i) == hash) return i + 1;
  return std::nullopt;
}

LogIndexStore::Rid LogIndexStore::intern(std::string_view hash) {
  if (auto r = logBackedRid(hash)) return *r;
  // A shunned name gets its masked log rid back, not a fresh appendix entry, so content and held
  // go on refusing it. Otherwise the appendix rid is shifted: with 100 log rids, appendix rid 3 is
  // 103.
  if (auto m = maskedRidFor(hash)) return *m;
  return logRids() + appendix.intern(hash);
}

LogIndexStore::Rid LogIndexStore::put(std::string_view hash, std::string_view bytes) {
  if (auto r = logBackedRid(hash)) return *r;
  if (auto m = maskedRidFor(hash)) return *m;
  const Rid a = appendix.intern(hash);
  const repostate::MemStore::Entry& e = appendix.entry(a);
  // The first bytes win: a name that already has bytes, or whose entry was persisted, ignores the
  // new ones, and appendix_added_ grows only by what was stored.
  if (!e.bytes && !e.persisted) {
    appendix.put(hash, bytes);
    appendix_added_ += bytes.size();
  }
  return logRids() + a;
}

std::optional<std::string_view> LogIndexStore::content(Rid rid) {
  const uint64_t n = logRids();
  if (rid > n) {
    // A persisted entry is no longer read from the appendix but from the grown log.
    if (appendix.entry(rid - n).persisted) return readBack(rid);
    return appendix.materializeDepth(rid - n, repostate::MemStore::kMaxDepth);
  }
  const size_t i = rid - 1;
  if (masked[i]) return std::nullopt;
  if (content_memo[i]) return *content_memo[i];
  const logstore::Rid r = rids[i];
  if (log->isPhantom(r)) return std::nullopt;
  const std::string_view digest = log->hashOf(r);
  if (log->shunned(digest)) return std::nullopt;
  auto bytes = log->contentAtOffset(log->offsetOf(r), 32, digest, nullptr, log->frameSpanOf(r));
  if (!bytes) {
    // read_fault tells a failed read from an artifact that is masked or absent, since all of them
    // return none.
    read_fault = true;
    return std::nullopt;
  }
  // The string sits behind a pointer, so views into it survive a resize of content_memo and end
  // with releaseTransient.
  content_memo[i] = std::make_unique<std::string>(std::move(*bytes));
  return *content_memo[i];
}

std::string_view LogIndexStore::hashOf(Rid rid) {
  const uint64_t n = logRids();
  return rid > n ? appendix.hashOf(rid - n) : nameAt(rid - 1);
}

std::optional<LogIndexStore::Rid> LogIndexStore::lookup(std::string_view hash) {
  if (auto r = logBackedRid(hash)) return *r;
  if (auto r = appendix.lookup(hash)) return logRids() + *r;
  return std::nullopt;
}

uint64_t LogIndexStore::count() { return logRids() + appendix.count(); }

std::optional<size_t> LogIndexStore::indexAtOffset(uint64_t offset) const {
  // The binary search needs rids in rising file offset, the order in which appendRids receives
  // them.
  const auto at = std::partition_point(rids.begin(), rids.end(),
                                       [&](logstore::Rid r) { return log->offsetOf(r) < offset; });
  if (at == rids.end() || log->offsetOf(*at) != offset) return std::nullopt;
  return static_cast<size_t>(at - rids.begin());
}

std::optional<repostate::WireFrame> LogIndexStore::wire(Rid rid) {
  const uint64_t n = logRids();
  if (rid > n) return appendix.wire(rid - n);
  const size_t i = rid - 1;
  if (masked[i]) return std::nullopt;
  const logstore::Rid r = rids[i];
  if (log->isPhantom(r)) return std::nullopt;
  const logstore::LogStore::Entry e = log->entry(r);
  // A frame at or shortly after the end of the one read last continues a
  // run through the window; any other is read on its own.
  storage::StorageFile* via = file_;
  // The first comparison keeps the unsigned difference from wrapping. After a frame ending at
  // 1000000, one at 1100000 goes through the window (100000 is below 262144), while one at 900000
  // or 1300000 is read directly.
  if (wire_end_ && e.offset >= *wire_end_ && e.offset - *wire_end_ < kWireWindow) {
    if (!wire_ahead_) wire_ahead_.emplace(*file_, kWireWindow, 1);
    via = &*wire_ahead_;
  }
  std::optional<uint64_t> known;
  if (e.kind == logstore::FrameKind::delta && target_size_[i] != deltasizes::kUnknown) known = target_size_[i];
  auto w = logstore::readWireSized(*log, e, logstore::LogStore::ReadMask::masked, *via, wire_frame_, wire_decoder_,
                                  wire_scratch_, known);
  if (!w) {
    wire_end_.reset();
    read_fault = true;
    return std::nullopt;
  }
  // Set even when the read yields no frame to offer, so a skipped frame does not break the run. A
  // failed read resets it instead.
  wire_end_ = e.offset + logstore::frameSpan(e.hash_len, e.payload_len);
  if (!*w) return std::nullopt;
  // A size of 0xFFFFFFFF or more is not recorded, as it would not fit or would look like kUnknown.
  // Each recorded one counts as unsaved until the member is written.
  if ((*w)->delta && !known && (*w)->target_size < deltasizes::kUnknown) {
    target_size_[i] = static_cast<uint32_t>((*w)->target_size);
    ++sizes_unsaved_;
  }
  const std::string_view container = wire_frame_.payload;
  if (!(*w)->delta) return repostate::WireFrame{container, std::nullopt};
  // A delta is offered only when its base may be offered too.
  std::string_view src;
  if (auto base = indexAtOffset((*w)->base_offset)) {
    // indexAtOffset also finds masked frames, so the mask must be checked before the base is
    // named.
    if (masked[*base]) return std::nullopt;
    src = nameAt(*base);
  } else {
    // Not a log-backed rid's frame (a second frame of one name): its
    // header names it.
    auto digest = log->deltaBaseHashOf(r);
    if (!digest) {
      read_fault = true;
      return std::nullopt;
    }
    if (shun.digests.contains(logstore::DigestKey(*digest))) return std::nullopt;
    wire_src_.clear();
    appendHex(wire_src_, *digest);
    src = wire_src_;
  }
  return repostate::WireFrame{container, repostate::WireFrame::Delta{src, (*w)->target_size}};
}

void LogIndexStore::retain(Rid rid, const repostate::WireIngest& ingest) {
  const uint64_t n = logRids();
  if (rid <= n) return;
  const repostate::MemStore::Entry& e = appendix.entry(rid - n);
  // A second wire form for the same rid is ignored, which also keeps appendix_added_ from counting
  // it twice.
  if (e.wire || e.persisted) return;
  appendix.retain(rid - n, ingest);
  if (e.wire) appendix_added_ += e.wire->size() + (e.wire_delta ? e.wire_delta->src_hash.size() : 0);
}

Result<void> LogIndexStore::adoptGrown(int fd, uint64_t size) {
  auto fs = std::make_unique<storage::FileStorage>(fd, size);
  // Starts from the newest log known, so a second call walks only what was appended since the
  // first. The reference may point into back_log_, which therefore must stay until grown is
  // complete.
  const logstore::LogStore& older = back_log_ ? *back_log_ : *log;
  std::optional<logstore::LogStore> grown;
  // The older log carried over to the grown file: only the frames the
  // pass appended are walked.
  auto carried = older.carriedReadOnly(*fs);
  if (!carried) return std::unexpected(fromLog(carried.error()));
  if (*carried) {
    grown.emplace(std::move(**carried));
  } else if (auto bytes = older.serializeIndex()) {
    bool extended = false;
    auto opened = logstore::LogStore::openReadOnlyIndexed(*fs, std::move(*bytes), extended);
    if (!opened) return std::unexpected(fromLog(opened.error()));
    if (*opened) grown.emplace(std::move(**opened));
  }
  // Reached when the log could not be carried over and its index was missing or did not fit; the
  // whole file is then walked.
  if (!grown) {
    auto opened = logstore::LogStore::openReadOnly(*fs);
    if (!opened) return std::unexpected(fromLog(opened.error()));
    grown.emplace(std::move(*opened));
  }
  // Nothing is replaced until the new log is open, so an error above leaves the old one in use.
  // The old log goes before the file it reads from, and moving fs leaves the address of the file
  // object unchanged.
  back_memo_.clear();
  back_log_.reset();
  back_log_.emplace(std::move(*grown));
  back_fs_ = std::move(fs);
  return {};
}

void LogIndexStore::releasePersisted(Rid rid) {
  const uint64_t n = logRids();
  if (rid <= n) return;
  const repostate::MemStore::Entry& e = appendix.entry(rid - n);
  if (e.persisted) return;
  // The sizes are summed while the entry still holds its data. After the release, content() reads
  // this rid through readBack, so adoptGrown must have supplied a log that contains it.
  uint64_t freed = 0;
  if (e.bytes) freed += e.bytes->size();
  if (e.wire) freed += e.wire->size() + (e.wire_delta ? e.wire_delta->src_hash.size() : 0);
  appendix.releasePersisted(rid - n);
  appendix_released_ += freed;
}

std::optional<std::string_view> LogIndexStore::readBack(Rid rid) {
  if (auto it = back_memo_.find(rid); it != back_memo_.end()) return *it->second;
  // Without a grown log the digest stays empty, and so does r, so back_log_ is not dereferenced
  // and the read ends as a fault.
  auto digest = back_log_ ? digest::fromHex(hashOf(rid)) : std::nullopt;
  auto r = digest ? back_log_->lookup(*digest) : std::nullopt;
  if (!r || back_log_->isPhantom(*r)) {
    read_fault = true;
    return std::nullopt;
  }
  auto bytes = back_log_->contentAtOffset(back_log_->offsetOf(*r), 32, *digest, nullptr, back_log_->frameSpanOf(*r));
  if (!bytes) {
    read_fault = true;
    return std::nullopt;
  }
  auto kept = std::make_unique<std::string>(std::move(*bytes));
  const std::string_view view = *kept;
  back_memo_.emplace(rid, std::move(kept));
  return view;
}

bool LogIndexStore::held(Rid rid) {
  const uint64_t n = logRids();
  return rid > n ? appendix.held(rid - n) : !masked[rid - 1];
}

void LogIndexStore::releaseTransient() {
  for (auto& m : content_memo) m.reset();
  back_memo_.clear();
  wire_ahead_.reset();
  // Assigning a new string gives up the buffer, where clear() would keep its capacity.
  wire_frame_.payload = std::string();
  wire_src_ = std::string();
  wire_scratch_ = std::string();
  wire_end_.reset();
  // The fault flag is cleared as well, so a caller that needs it must look before releasing.
  // Names, learned sizes and the appendix are kept.
  read_fault = false;
}

const std::vector<bool>* LogIndexStore::classifyCone(std::span<const std::string_view> members,
                                                     std::span<const std::string_view> not_members) {
  // Null stands for no classification: no members, too many entries, paths that Cone::init
  // refuses, or memory running out.
  if (members.empty() || members.size() + not_members.size() > cone::kMaxEntries) return nullptr;
  try {
    std::vector<std::string> decoded_m, decoded_x;
    decoded_m.reserve(members.size());
    decoded_x.reserve(not_members.size());
    for (auto p : members) decoded_m.push_back(artifact::decodeEscapes(p));
    for (auto p : not_members) decoded_x.push_back(artifact::decodeEscapes(p));
    // These views point into the decoded strings, which must stay unchanged until the cone is
    // built.
    std::vector<std::string_view> vm(decoded_m.begin(), decoded_m.end());
    std::vector<std::string_view> vx(decoded_x.begin(), decoded_x.end());
    auto c = cone::Cone::init(vm, vx);
    if (!c) return nullptr;
    const std::array<uint8_t, 32> key = c->digest();  // SHA3-256 of its canonical bytes
    if (cone_memo && cone_memo_digest == key) return &cone_memo->keep;
    // Classified before the old memo is dropped, so running out of memory here leaves the memo and
    // its digest matching. The returned pointer holds until a different cone is classified or
    // extendInPlace clears the memo.
    sparse::SparseClassification fresh = sparse::classifyKeepRids(store(), *c);
    cone_memo.reset();
    cone_memo = std::move(fresh);
    cone_memo_digest = key;
    return &cone_memo->keep;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace yot::logindex
