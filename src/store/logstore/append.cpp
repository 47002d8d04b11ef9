// Appending artifacts: the storage policy (delta against a recent base or a
// zlib frame), the forms that take bytes already in stored shape, the store
// rewrite's step, all-or-nothing batches and the one durability point.
#include <algorithm>
#include <cstring>

#include "store/base_policy.hpp"
#include "store/container.hpp"
#include "store/delta.hpp"
#include "store/logstore.hpp"

namespace yot::logstore {
namespace {

std::unexpected<Error> storageFault() { return std::unexpected(Error::Storage); }

constexpr size_t kMaxCandidates = 5;
constexpr size_t kMaxLookedAt = 64;
constexpr size_t kMinBaseLen = 50;

uint8_t depthAbove(uint8_t base_depth) {
  return static_cast<uint8_t>(std::min<unsigned>(base_depth + 1u, 255u));
}

// A delta pays only when it saves more than a quarter of the artifact.
bool deltaPays(size_t delta_len, size_t artifact_len) {
  return 4 * static_cast<uint64_t>(delta_len) < 3 * static_cast<uint64_t>(artifact_len);
}

// True when no delta to `bytes`, from any base, could pay: its shortest
// possible form is already too long. Only artifacts of a few bytes are
// such (the bound is at most 23 bytes, three quarters of 31), and for them
// no base need be read at all.
bool noDeltaPays(std::string_view bytes) {
  return bytes.size() <= 30 && !deltaPays(delta::shortestPossible(bytes), bytes.size());
}

Result<std::string> encodeContainer(std::string_view bytes) {
  auto c = container::encode(bytes);
  if (!c) return std::unexpected(Error::InputTooLarge);
  return std::move(*c);
}

// Every reader refuses a payload or a plaintext over 1 GiB, so the writer
// refuses them before anything is written.
bool tooLarge(uint64_t n) { return n > kMaxPayload; }

// A container whose declared plaintext a reader would refuse. A container
// too short to declare anything is left to the reader, as before.
bool declaresTooMuch(std::string_view c) {
  auto n = container::declaredLength(c);
  return n && tooLarge(*n);
}

}  // namespace

Result<AppendResult> LogStore::appendFrame(std::string_view digest, std::string_view payload,
                                           FrameKind kind, uint64_t delta_of) {
  if (poisoned) return storageFault();
  if (digest.empty() || digest.size() > kMaxDigestLen) return std::unexpected(Error::BadKey);
  if (tooLarge(payload.size())) return std::unexpected(Error::InputTooLarge);
  auto r = logstore::appendFrame(*file, end, digest, payload, kind, delta_of, poisoned);
  if (!r) return r;
  last_frame_offset = end;
  end += frameSpan(digest.size(), payload.size());
  ++frame_count;
  return r;
}

Result<AppendResult> LogStore::appendContained(std::string_view digest, std::string_view plain,
                                               FrameKind kind, uint64_t delta_of) {
  if (poisoned) return storageFault();
  if (digest.empty() || digest.size() > kMaxDigestLen) return std::unexpected(Error::BadKey);
  // The header's room first, then the container right behind it.
  std::string& f = frame_buf_;
  f.assign(22 + digest.size(), '\0');
  if (!encoder_.encodeAppend(plain, f)) return std::unexpected(Error::InputTooLarge);
  if (tooLarge(f.size() - (22 + digest.size()))) return std::unexpected(Error::InputTooLarge);
  sealFrame(f, digest, kind, delta_of);
  auto r = appendSealedFrame(*file, end, f, poisoned);
  const uint64_t span = f.size();
  if (f.capacity() > kKeptBuffer) std::string().swap(f);
  if (!r) return r;
  last_frame_offset = end;
  end += span;
  ++frame_count;
  return r;
}

Result<void> LogStore::commit() {
  CommitFailure failure;
  if (!poisoned) {
    if (file->sync()) {
      markCommitted();
      commit_failure.reset();
      return {};
    }
    failure.sync_failed = true;
  }
  // The batch may or may not have reached the disk, and a later sync need
  // not write it again (a failed flush can leave its pages marked clean).
  // Cut it back off so that nobody mistakes it for stored, and append no
  // more through this handle: the caller opens afresh. When the cut fails
  // as well, zeros over the batch make it a torn tail that the next open
  // cuts; the sync after them is all that can be tried.
  poisoned = true;
  if (!file->truncate(committed_.end)) {
    failure.cut_failed = true;
    if (!file->zeroTail(committed_.end))
      failure.zero_failed = true;
    else
      (void)file->sync();
  }
  commit_failure = failure;
  forgetAppendsAfter(committed_);
  return storageFault();
}

void LogStore::markCommitted() {
  ++commits_;
  filled_since_commit_.clear();
  committed_ = appendMark();
}

LogStore::AppendMark LogStore::appendMark() const {
  return {end,
          frame_count,
          last_frame_offset,
          entryCount(),
          config_offset,
          shun_entries.size(),
          user_entries.size(),
          user_base,
          filled_since_commit_.size(),
          commits_};
}

Result<void> LogStore::cutBackTo(const AppendMark& mark) {
  if (mark.commits != commits_ || mark.end > end || mark.filled > filled_since_commit_.size())
    return storageFault();
  if (!file->truncate(mark.end)) {
    poisoned = true;
    return storageFault();
  }
  forgetAppendsAfter(mark);
  return {};
}

void LogStore::forgetAppendsAfter(const AppendMark& mark) {
  dropEntriesAfter(mark.entries, std::span(filled_since_commit_).subspan(mark.filled));
  filled_since_commit_.resize(mark.filled);
  config_offset = mark.config_offset;
  for (size_t i = shun_entries.size(); i > mark.shun_rows; --i) {
    auto it = shun_index.find(DigestKey(shun_entries[i - 1].hash));
    if (it != shun_index.end() && it->second == i - 1) shun_index.erase(it);
  }
  shun_entries.resize(mark.shun_rows);
  user_entries.resize(mark.user_rows);
  user_base = mark.user_base;
  end = mark.end;
  frame_count = mark.frame_count;
  last_frame_offset = mark.last_frame_offset;
}

void LogStore::dropEntriesAfter(size_t count, std::span<const PhantomSnapshot> phantoms) {
  // The memo and the indexes are keyed by offsets that later frames may
  // reuse.
  base_memo.clear();
  base_indexes_.clear();
  unindexed_passes_.clear();
  intact_offsets_.clear();
  // Entries read in place are the sidecar's, older than any batch.
  count = std::max(count, in_place_);
  for (size_t i = entryCount(); i > count; --i) {
    index_.eraseIfNames(hashOf(static_cast<Rid>(i)), static_cast<Rid>(i), digests());
  }
  entries_.resize(count - in_place_);
  for (const auto& p : phantoms)
    if (p.rid <= count && p.rid > in_place_) ownedEntry(p.rid) = PackedEntry::of(p.entry);
}

Result<std::optional<Rid>> LogStore::intactStored(std::string_view digest) {
  const auto rid = nonPhantom(digest);
  if (!rid) return std::nullopt;
  const uint64_t at = offsetOf(*rid);
  // Offset 0: a batch has reserved the entry and writes its frame itself.
  if (at == 0 || at >= own_frames_from_ || intact_offsets_.contains(at)) return rid;
  auto scan = scanFrame(*file, at, end, ScanMode::verify_payloads);
  if (!scan) {
    if (scan.error() == Error::Storage) return std::unexpected(scan.error());
    return std::nullopt;
  }
  if (scan->tag == ScanOutcome::Tag::storage_fault) return std::unexpected(Error::Storage);
  if (scan->tag != ScanOutcome::Tag::frame || scan->header.digest() != digest) return std::nullopt;
  intact_offsets_.insert(at);
  return rid;
}

Result<Rid> LogStore::insert(std::string_view digest, std::string_view payload, FrameKind kind,
                             uint64_t delta_of, uint8_t depth) {
  return insertFrame(digest, payload, false, kind, delta_of, depth);
}

Result<Rid> LogStore::insertContained(std::string_view digest, std::string_view plain,
                                      FrameKind kind, uint64_t delta_of, uint8_t depth) {
  return insertFrame(digest, plain, true, kind, delta_of, depth);
}

Result<Rid> LogStore::insertFrame(std::string_view digest, std::string_view payload, bool contain,
                                  FrameKind kind, uint64_t delta_of, uint8_t depth) {
  auto intact = intactStored(digest);
  if (!intact) return std::unexpected(intact.error());
  if (*intact) return **intact;
  // A phantom is filled in place; a stored digest whose frame is damaged
  // gets a new entry.
  auto existing = lookup(digest);
  if (existing && !isPhantom(*existing)) existing.reset();
  // Grow the entry list before writing, so that registering the frame
  // afterwards cannot fail for want of room in it.
  if (!existing) entries_.reserveOne();
  const size_t old_entries = entries_.size();
  const uint64_t old_end = end, old_count = frame_count, old_last = last_frame_offset;
  auto ar = contain ? appendContained(digest, payload, kind, delta_of)
                    : appendFrame(digest, payload, kind, delta_of);
  if (!ar) return std::unexpected(ar.error());
  if (existing) {
    // A phantom gets its bytes and keeps its rid and its digest.
    // Phantoms are never read in place.
    Entry e = entry(*existing);
    filled_since_commit_.push_back({*existing, e});
    e.kind = kind;
    e.offset = ar->offset;
    e.payload_len = ar->len;
    e.depth = depth;
    e.phantom = false;
    ownedEntry(*existing) = PackedEntry::of(e);
    return *existing;
  }
  try {
    return registerArtifact(digest, ar->offset, ar->len, kind, depth);
  } catch (...) {
    // The frame is written but cannot be indexed: cut it back off so that
    // the file and the counters agree.
    if (entries_.size() > old_entries) entries_.pop_back();
    if (!file->truncate(old_end)) poisoned = true;
    end = old_end;
    frame_count = old_count;
    last_frame_offset = old_last;
    throw;
  }
}

Result<Rid> LogStore::put(std::string_view digest, std::string_view bytes) {
  return insert(digest, bytes, FrameKind::raw, 0, 0);
}

Result<Rid> LogStore::putContainer(std::string_view digest, std::string_view container) {
  if (auto intact = intactStored(digest); !intact || *intact)
    return intact ? Result<Rid>(**intact) : std::unexpected(intact.error());
  if (declaresTooMuch(container)) return std::unexpected(Error::InputTooLarge);
  return insert(digest, container, FrameKind::zlib, 0, 0);
}

Result<Rid> LogStore::putDeltaContainer(std::string_view digest, std::string_view container,
                                        Rid base) {
  if (auto intact = intactStored(digest); !intact || *intact)
    return intact ? Result<Rid>(**intact) : std::unexpected(intact.error());
  if (!validRid(base) || isPhantom(base)) return std::unexpected(Error::Corrupt);
  return putDeltaContainer(digest, container, offsetOf(base), depthAbove(depthOf(base)));
}

Result<Rid> LogStore::putDeltaContainer(std::string_view digest, std::string_view container,
                                        uint64_t base_offset, uint8_t depth) {
  if (auto intact = intactStored(digest); !intact || *intact)
    return intact ? Result<Rid>(**intact) : std::unexpected(intact.error());
  if (declaresTooMuch(container)) return std::unexpected(Error::InputTooLarge);
  if (depth <= kReadDepthBudget) return insert(digest, container, FrameKind::delta, base_offset, depth);
  auto d = container::decode(container, kMaxPayload);
  if (!d) return std::unexpected(Error::Corrupt);
  return putRebuilt(digest, *d, base_offset);
}

Result<Rid> LogStore::putRebuilt(std::string_view digest, std::string_view delta_bytes,
                                 uint64_t base_offset) {
  // One more delta on this chain could not be read back: store the
  // artifact whole, which also starts a fresh chain for later deltas.
  auto target = delta::targetSize(delta_bytes);
  if (!target) return std::unexpected(Error::Corrupt);
  if (tooLarge(*target)) return std::unexpected(Error::InputTooLarge);
  auto base = contentAtOffset(base_offset, kReadDepthBudget, std::nullopt, nullptr);
  if (!base) return std::unexpected(base.error());
  auto bytes = delta::apply(*base, delta_bytes);
  if (!bytes) return std::unexpected(Error::Corrupt);
  return insertContained(digest, *bytes, FrameKind::zlib, 0, 0);
}

Result<Rid> LogStore::putZlib(std::string_view digest, std::string_view bytes) {
  if (auto intact = intactStored(digest); !intact || *intact)
    return intact ? Result<Rid>(**intact) : std::unexpected(intact.error());
  if (tooLarge(bytes.size())) return std::unexpected(Error::InputTooLarge);
  return insertContained(digest, bytes, FrameKind::zlib, 0, 0);
}

Result<Rid> LogStore::putDelta(std::string_view digest, std::string_view delta_bytes, Rid base) {
  if (auto intact = intactStored(digest); !intact || *intact)
    return intact ? Result<Rid>(**intact) : std::unexpected(intact.error());
  if (!validRid(base) || isPhantom(base)) return std::unexpected(Error::Corrupt);
  if (tooLarge(delta_bytes.size())) return std::unexpected(Error::InputTooLarge);
  if (auto target = delta::targetSize(delta_bytes); target && tooLarge(*target))
    return std::unexpected(Error::InputTooLarge);
  if (depthAbove(depthOf(base)) > kReadDepthBudget) return putRebuilt(digest, delta_bytes, offsetOf(base));
  return insertContained(digest, delta_bytes, FrameKind::delta, offsetOf(base),
                         depthAbove(depthOf(base)));
}

std::vector<Rid> LogStore::gatherCandidates(std::span<const Rid> first) const {
  std::vector<Rid> c;
  for (Rid r : first) {
    if (c.size() == kMaxCandidates) break;
    if (std::find(c.begin(), c.end(), r) == c.end()) c.push_back(r);
  }
  size_t looked = 0;
  for (size_t i = entryCount(); i > 0 && c.size() < kMaxCandidates && looked < kMaxLookedAt;
       --i, ++looked) {
    const Rid r = static_cast<Rid>(i);
    if (isPhantom(r)) continue;
    if (std::find(c.begin(), c.end(), r) == c.end()) c.push_back(r);
  }
  return c;
}

std::shared_ptr<const delta::BlockIndex> LogStore::baseIndexOf(Rid rid, std::string_view base) {
  // Successive artifacts try the same few recent bases: index each once.
  // Keyed by rid, which names the same bytes as long as the entry stands
  // (the indexes go whenever entries are dropped), so that a base a batch
  // has yet to write is indexed once too.
  for (size_t i = 0; i < base_indexes_.size(); ++i) {
    if (base_indexes_[i].rid != rid) continue;
    auto hit = base_indexes_[i];
    base_indexes_.erase(base_indexes_.begin() + static_cast<std::ptrdiff_t>(i));
    base_indexes_.insert(base_indexes_.begin(), hit);
    return hit.index;
  }
  // An index let go that nobody else holds is built over again in place.
  std::shared_ptr<delta::BlockIndex> index;
  if (spare_index_ && spare_index_.use_count() == 1) {
    index = std::move(spare_index_);
    index->build(base);
  } else {
    index = std::make_shared<delta::BlockIndex>(base);
  }
  base_indexes_.insert(base_indexes_.begin(), BaseIndex{rid, index});
  trimBaseIndexes();
  return index;
}

void LogStore::trimBaseIndexes() {
  size_t bytes = 0;
  for (size_t i = 0; i < base_indexes_.size(); ++i) {
    bytes += base_indexes_[i].index->footprint();
    if (i >= kMaxBaseIndexes || (i > 0 && bytes > kMaxBaseIndexBytes)) {
      const auto& last = base_indexes_.back().index;
      if (last.use_count() == 1 && last->footprint() <= kKeptBuffer)
        spare_index_ = std::const_pointer_cast<delta::BlockIndex>(last);
      base_indexes_.resize(i);
      break;
    }
  }
}

void LogStore::adoptBaseIndex(Rid rid, std::shared_ptr<const delta::BlockIndex> index) {
  if (!index || !validRid(rid) || isPhantom(rid) || keepsBaseIndex(rid)) return;
  base_indexes_.insert(base_indexes_.begin(), BaseIndex{rid, std::move(index)});
  trimBaseIndexes();
}

bool LogStore::keepsBaseIndex(Rid rid) const {
  return std::any_of(base_indexes_.begin(), base_indexes_.end(), [&](const BaseIndex& b) { return b.rid == rid; });
}

bool LogStore::deltaFromBase(Rid rid, std::string_view base, std::string_view bytes, size_t limit,
                             std::string& out) {
  const bool kept = std::any_of(base_indexes_.begin(), base_indexes_.end(),
                                [&](const BaseIndex& b) { return b.rid == rid; });
  if (!kept && delta::indexCostsMore(base.size(), bytes.size())) {
    auto it = std::find_if(unindexed_passes_.begin(), unindexed_passes_.end(),
                           [&](const auto& u) { return u.first == rid; });
    if (it == unindexed_passes_.end()) {
      if (unindexed_passes_.size() == kMaxUnindexedBases) unindexed_passes_.erase(unindexed_passes_.begin());
      unindexed_passes_.emplace_back(rid, 0);
      it = unindexed_passes_.end() - 1;
    }
    if (it->second < kUnindexedPasses) {
      ++it->second;
      return delta::createBoundedUnindexedInto(base, bytes, limit, out).value_or(false);
    }
  }
  return delta::createBoundedInto(*baseIndexOf(rid, base), base, bytes, limit, out).value_or(false);
}

Result<std::optional<LogStore::Candidate>> LogStore::pickBase(std::string_view digest,
                                                              std::string_view bytes,
                                                              std::span<const Rid> candidates,
                                                              const BatchBytes* batch) {
  std::optional<Candidate> best;
  // A delta this long or longer does not pay, and one not shorter than the
  // best so far does not replace it (the earlier candidate wins a tie):
  // either way it cannot change the choice, so its making stops there.
  const uint64_t pays_below = (3 * static_cast<uint64_t>(bytes.size()) + 3) / 4;
  if (noDeltaPays(bytes)) return best;
  // A candidate rebuilt through its delta chain often passes through a
  // later candidate (successive versions of one artifact chain against
  // each other): that one is kept on the way rather than rebuilt again.
  struct WantedScope {
    std::vector<uint64_t>& wanted;
    size_t before;
    ~WantedScope() { wanted.resize(before); }
  } scope{base_memo.wanted, base_memo.wanted.size()};
  for (Rid r : candidates)
    if (validRid(r) && !isPhantom(r)) base_memo.wanted.push_back(offsetOf(r));
  for (Rid r : candidates) {
    if (!validRid(r)) continue;
    const Entry& e = entry(r);
    if (e.phantom || e.depth > kMaxBaseDepth || e.hash() == digest) continue;
    if (shunned(e.hash())) continue;  // read under `masked`
    // A memo hit is used in place: nothing touches the memo until the
    // delta is made.
    std::string_view base;
    std::optional<std::string> owned;
    const auto known = batch ? batch->find(r) : BatchBytes::const_iterator{};
    if (batch && known != batch->end()) {
      base = known->second;
    } else if (const std::string* hit = base_memo.get(e.offset)) {
      base = *hit;
    } else {
      auto read = contentOfEntry(e, ReadMask::masked, &base_memo);
      if (!read) {
        if (read.error() == Error::Corrupt) continue;
        return std::unexpected(read.error());
      }
      if (!*read) continue;
      owned = std::move(*read);
      base = *owned;
    }
    if (base.size() < kMinBaseLen) continue;
    const size_t limit = best ? best->delta.size() : static_cast<size_t>(pays_below);
    // None when too large for the format, or no better than what is there.
    if (!deltaFromBase(r, base, bytes, limit, delta_scratch_)) continue;
    // The loser's buffer becomes the next attempt's.
    if (!best) best = Candidate{r, {}};
    best->base = r;
    best->delta.swap(delta_scratch_);
  }
  if (delta_scratch_.capacity() > kKeptBuffer) std::string().swap(delta_scratch_);
  return best;
}

Result<Rid> LogStore::writeChosen(std::string_view digest, std::string_view bytes,
                                  std::optional<Candidate> pick, bool remember) {
  Result<Rid> rid;
  if (pick && deltaPays(pick->delta.size(), bytes.size())) {
    rid = insertContained(digest, pick->delta, FrameKind::delta, offsetOf(pick->base),
                          depthAbove(depthOf(pick->base)));
  } else {
    rid = insertContained(digest, bytes, FrameKind::zlib, 0, 0);
  }
  // The winning delta's buffer serves the next artifact's attempts.
  if (pick && pick->delta.capacity() <= kKeptBuffer &&
      pick->delta.capacity() > delta_scratch_.capacity())
    delta_scratch_.swap(pick->delta);
  if (rid && remember) base_memo.put(offsetOf(*rid), bytes);
  return rid;
}

Result<Rid> LogStore::putArtifact(std::string_view digest, std::string_view bytes,
                                  std::optional<Rid> hint, bool last) {
  if (auto intact = intactStored(digest); !intact || *intact)
    return intact ? Result<Rid>(**intact) : std::unexpected(intact.error());
  if (tooLarge(bytes.size())) return std::unexpected(Error::InputTooLarge);
  std::vector<Rid> first;
  if (hint) first.push_back(*hint);
  auto pick = pickBase(digest, bytes, gatherCandidates(first));
  if (!pick) return std::unexpected(pick.error());
  return writeChosen(digest, bytes, std::move(*pick), !last);
}

std::vector<Rid> LogStore::baseCandidates(std::optional<Rid> hint) const {
  std::vector<Rid> first;
  if (hint) first.push_back(*hint);
  return gatherCandidates(first);
}

Result<Rid> LogStore::putArtifactPreferring(std::string_view digest, std::string_view bytes,
                                            std::optional<Rid> preferred) {
  if (auto intact = intactStored(digest); !intact || *intact)
    return intact ? Result<Rid>(**intact) : std::unexpected(intact.error());
  if (tooLarge(bytes.size())) return std::unexpected(Error::InputTooLarge);
  if (preferred && validRid(*preferred) && !noDeltaPays(bytes)) {
    const Entry& e = entry(*preferred);
    if (!e.phantom && e.depth <= kMaxBaseDepth && e.hash() != digest) {
      auto base = contentCached(*preferred, base_memo);
      if (!base && base.error() == Error::Storage) return std::unexpected(base.error());
      if (base && *base && (*base)->size() >= kMinBaseLen) {
        const size_t pays_below = static_cast<size_t>((3 * static_cast<uint64_t>(bytes.size()) + 3) / 4);
        std::string d;
        if (deltaFromBase(*preferred, **base, bytes, pays_below, d) && deltaPays(d.size(), bytes.size())) {
          auto rid = putDelta(digest, d, *preferred);
          if (rid) base_memo.put(offsetOf(*rid), bytes);
          return rid;
        }
      }
    }
  }
  return putArtifact(digest, bytes, preferred);
}

Result<LogStore::PackPut> LogStore::putArtifactPacked(std::string_view digest,
                                                      std::string_view bytes,
                                                      std::span<const Rid> hints, bool keep_source,
                                                      uint64_t source_span) {
  auto intact = intactStored(digest);
  if (!intact) return std::unexpected(intact.error());
  if (*intact) return PackPut{false, **intact};
  if (tooLarge(bytes.size())) return std::unexpected(Error::InputTooLarge);
  auto pick = pickBase(digest, bytes, gatherCandidates(hints.first(std::min(hints.size(), kMaxCandidates))));
  if (!pick) return std::unexpected(pick.error());
  const bool use_delta = *pick && deltaPays((*pick)->delta.size(), bytes.size());
  auto c = encodeContainer(use_delta ? std::string_view((*pick)->delta) : bytes);
  if (!c) return std::unexpected(c.error());
  if (keep_source && frameSpan(digest.size(), c->size()) >= source_span) return PackPut{true, 0};
  Result<Rid> rid = use_delta ? insert(digest, *c, FrameKind::delta, offsetOf((*pick)->base),
                                       depthAbove(depthOf((*pick)->base)))
                              : insert(digest, *c, FrameKind::zlib, 0, 0);
  if (!rid) return std::unexpected(rid.error());
  return PackPut{false, *rid};
}

// ---- batches ------------------------------------------------------------------------

LogStore::ArtifactBatchSnapshot LogStore::snapshotBatch() const {
  return {end, frame_count, last_frame_offset, entryCount()};
}

Result<std::vector<Rid>> LogStore::putArtifactBatch(std::span<const ArtifactBatchItem> items) {
  const ArtifactBatchSnapshot snap = snapshotBatch();
  std::vector<PhantomSnapshot> phantoms;
  uint64_t total = 0;
  for (const auto& it : items) {
    if (auto rid = lookup(it.hash); rid && isPhantom(*rid)) phantoms.push_back({*rid, entry(*rid)});
    total += it.bytes.size();
  }
  if (batch_workers > 0 && items.size() > 1 && total >= batch_pipeline_min_bytes)
    return putArtifactBatchPipelined(items, phantoms);
  std::vector<Rid> rids;
  rids.reserve(items.size());
  try {
    for (const auto& it : items) {
      auto rid = putArtifact(it.hash, it.bytes, it.base);
      if (!rid) {
        auto rb = rollbackArtifactBatch(snap, phantoms);
        return std::unexpected(rb ? rid.error() : rb.error());
      }
      rids.push_back(*rid);
    }
  } catch (...) {
    (void)rollbackArtifactBatch(snap, phantoms);
    throw;
  }
  return rids;
}

Result<void> LogStore::rollbackArtifactBatch(const ArtifactBatchSnapshot& snap,
                                             std::span<const PhantomSnapshot> phantoms) {
  base_memo.clear();
  base_indexes_.clear();
  unindexed_passes_.clear();
  if (!file->truncate(snap.end)) {
    poisoned = true;
    return storageFault();
  }
  dropEntriesAfter(snap.entry_count, phantoms);
  end = snap.end;
  frame_count = snap.frame_count;
  last_frame_offset = snap.last_frame_offset;
  return {};
}

}  // namespace yot::logstore
