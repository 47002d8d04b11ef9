// The generation writer: the filters, the copy of one frame in its source
// form, the two read-back passes and the writer's steps.
#include "maintenance/pack.hpp"

#include <algorithm>
#include <cstring>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "store/base_policy.hpp"
#include "store/container.hpp"
#include "store/storage.hpp"

namespace yot::pack {

using logstore::FrameKind;
using logstore::LogStore;
using logstore::Rid;

namespace {

Error fromStore(logstore::Error e) {
  return e == logstore::Error::Storage ? Error::Storage : Error::Corrupt;
}
std::unexpected<Error> fail(Error e) { return std::unexpected(e); }

bool dropsNothing(const void*, std::string_view) { return false; }
bool dropsShunned(const void* ctx, std::string_view name) {
  return static_cast<const LogStore*>(ctx)->shunned(name);
}

// A frame may rebuild through at most 32 deltas; a copied delta over a base
// of this depth would make the 33rd.
constexpr uint8_t kMaxCopiedBaseDepth = 31;

// Serves a walk over a whole generation in rising frame order from one
// window read ahead of it. A read behind the window (a delta base, a parent
// check-in) goes to the file as it is, costing what it would without the
// window, and leaves the window where the walk is. While it lives, the
// store reads through it; nothing may be appended meanwhile.
class ForwardWindow final : public storage::StorageFile {
 public:
  explicit ForwardWindow(LogStore& store) : store_(store), inner_(*store.file) { store.file = this; }
  ~ForwardWindow() override { store_.file = &inner_; }
  ForwardWindow(const ForwardWindow&) = delete;
  ForwardWindow& operator=(const ForwardWindow&) = delete;

  storage::Result<size_t> pread(uint64_t offset, std::span<char> dest) override {
    if (offset >= at_ && offset - at_ + dest.size() <= bytes_.size()) {
      if (!dest.empty()) std::memcpy(dest.data(), bytes_.data() + (offset - at_), dest.size());
      return dest.size();
    }
    if (dest.size() >= kSize || offset < at_) return inner_.pread(offset, dest);
    // Ahead of the window: it moves there, keeping a little of what lies
    // behind (bases are often near). A short answer is the end of the
    // file and is passed on as it is.
    const uint64_t from = offset - std::min<uint64_t>(offset, kBehind);
    storage::Result<size_t> n = 0;
    bytes_.resize_and_overwrite(kSize, [&](char* p, size_t) {
      n = inner_.pread(from, std::span<char>(p, kSize));
      return n ? *n : 0;
    });
    at_ = from;
    if (!n) {
      // The window may cover bytes the walk never asks for (a dropped
      // artifact): only a failure of the bytes asked for counts.
      bytes_.clear();
      return inner_.pread(offset, dest);
    }
    const size_t skip = static_cast<size_t>(offset - from);
    const size_t got = bytes_.size() > skip ? std::min(dest.size(), bytes_.size() - skip) : 0;
    if (got) std::memcpy(dest.data(), bytes_.data() + skip, got);
    return got;
  }
  storage::Result<void> append(std::string_view bytes) override {
    bytes_.clear();
    return inner_.append(bytes);
  }
  storage::Result<void> sync() override { return inner_.sync(); }
  storage::Result<uint64_t> size() override { return inner_.size(); }
  storage::Result<void> truncate(uint64_t length) override {
    bytes_.clear();
    return inner_.truncate(length);
  }
  storage::Result<void> zeroTail(uint64_t offset) override {
    bytes_.clear();
    return inner_.zeroTail(offset);
  }
  bool sharesReads() const override { return inner_.sharesReads(); }
  storage::Result<size_t> preadShared(uint64_t offset, std::span<char> dest) const override {
    return inner_.preadShared(offset, dest);
  }

 private:
  static constexpr size_t kSize = size_t(256) << 10;
  static constexpr size_t kBehind = size_t(64) << 10;
  LogStore& store_;
  storage::StorageFile& inner_;
  uint64_t at_ = 0;
  std::string bytes_;
};

}  // namespace

Filter keepAll() { return Filter{nullptr, &dropsNothing}; }
Filter dropsIfShunned(const LogStore& store) { return Filter{&store, &dropsShunned}; }
bool dropsIfInSet(const void* set, std::string_view name) {
  return static_cast<const NameSet*>(set)->contains(name);
}
Filter NameSet::filter() const { return Filter{this, &dropsIfInSet}; }

Result<std::optional<std::string>> srcContent(const LogStore& src, Rid rid, logstore::PlaintextCache& cache) {
  if (!src.validRid(rid)) return fail(Error::Corrupt);
  auto c = src.contentOfEntry(src.entry(rid), LogStore::ReadMask::maintenance, &cache);
  if (!c) return fail(fromStore(c.error()));
  return std::move(*c);
}

Result<Rid> copySrcFrame(const LogStore& src, LogStore& dst, Rid rid, std::string_view content,
                         std::span<const Rid> candidates) {
  const LogStore::Entry e = src.entry(rid);
  auto wire = src.wireOfEntry(e, LogStore::ReadMask::maintenance);
  if (!wire) return fail(fromStore(wire.error()));
  const std::string_view digest = e.hash();
  auto inserted = [](logstore::Result<Rid> r) -> Result<Rid> {
    if (!r) return fail(Error::Storage);
    return *r;
  };
  if (!*wire) return inserted(dst.insert(digest, content, FrameKind::raw, 0, 0));
  if (auto* full = std::get_if<LogStore::Wire::Full>(&(*wire)->form))
    return inserted(dst.insert(digest, full->container, FrameKind::zlib, 0, 0));
  auto& d = std::get<LogStore::Wire::Delta>((*wire)->form);
  const auto base = dst.lookup(d.baseHash());
  if (base && !dst.isPhantom(*base)) {
    if (dst.depthOf(*base) <= kMaxCopiedBaseDepth)
      return inserted(dst.insert(digest, d.container, FrameKind::delta, dst.offsetOf(*base),
                                 static_cast<uint8_t>(dst.depthOf(*base) + 1)));
    // Copied over this base the chain would grow past what a read
    // rebuilds: start it again with the artifact whole.
    auto c = container::encode(content);
    if (!c) return fail(Error::Storage);
    return inserted(dst.insert(digest, *c, FrameKind::zlib, 0, 0));
  }
  // The base is gone (dropped, or not written): encode afresh.
  auto put = dst.putArtifactPacked(digest, content, candidates, false, 0);
  if (!put) return fail(Error::Storage);
  return put->rid;
}

Result<void> packVerifyPacked(const LogStore& dst) {
  logstore::PlaintextCache cache(kCacheBytes, kCacheEntries, false);
  for (const Rid rid : dst.ridsInPersistedOrder()) {
    auto c = srcContent(dst, rid, cache);
    if (!c) return std::unexpected(c.error());
    if (!*c) continue;
    if (!artifact::verify(digest::toHex(dst.hashOf(rid)), **c)) return fail(Error::Corrupt);
  }
  return {};
}

Result<void> packVerifyShunned(const LogStore& dst, const Filter& filter) {
  for (Rid rid = 1; rid <= dst.entryCount(); ++rid)
    if (filter.drops(dst.hashOf(rid))) return fail(Error::Corrupt);
  return {};
}

Result<PackStats> packLog(LogStore& src, LogStore& dst, const Filter& filter,
                          std::span<const logstore::ShunRecord> new_shuns) {
  // 1. Only into an empty store.
  if (dst.entryCount() != 0) return fail(Error::Corrupt);

  // 2. The newest configuration record alone.
  auto config = src.readConfig();
  if (!config) return fail(fromStore(config.error()));
  if (*config)
    if (auto w = dst.putConfig((*config)->config); !w) return fail(Error::Storage);

  // 3. The shun table, then the new rows.
  auto putShun = [&](const logstore::ShunRecord& row) -> Result<void> {
    auto w = dst.putShun(row.hash, row.epoch, row.reason);
    if (w) return {};
    if (w.error() == logstore::Error::BadKey || w.error() == logstore::Error::ReasonTooLong)
      return fail(Error::Corrupt);
    return fail(Error::Storage);
  };
  for (const auto& row : src.shun_entries)
    if (auto w = putShun(row); !w) return std::unexpected(w.error());
  for (const auto& row : new_shuns)
    if (auto w = putShun(row); !w) return std::unexpected(w.error());

  // 4. The effective user table. A damaged row voids its login: the new
  // generation then has no row for it, which grants nothing either.
  for (const logstore::UserRecord* row : src.userTable()) {
    if (row->damaged) continue;
    auto w = dst.putUser(*row);
    if (!w)
      return fail(w.error() == logstore::Error::LoginTooLong || w.error() == logstore::Error::FieldTooLong
                      ? Error::Corrupt
                      : Error::Storage);
  }

  // 5. A new row for a digest already shunned, or two for one digest,
  // leaves the table short.
  if (dst.shun_entries.size() != src.shun_entries.size() + new_shuns.size()) return fail(Error::Corrupt);

  // 6, 7. The artifacts in file order, and their lineage. This walk and
  // the copy read the source in rising order, with steps back to a base or
  // a parent: each has a window of its own.
  const std::vector<Rid> rids = src.ridsInPersistedOrder();
  HintMap hints;
  {
    ForwardWindow ahead(src);
    if (auto h = deriveCandidateHints(src, rids, filter, hints); !h) return std::unexpected(h.error());
  }

  // The artifacts some later artifact will try as its base: their bytes
  // are remembered as they are written, so that trying them reads nothing.
  std::unordered_set<Rid> hinted_bases;
  for (const auto& [rid, h] : hints)
    for (uint8_t k = 0; k < h.len; ++k) hinted_bases.insert(static_cast<Rid>(h.buf[k]));

  // 8. Copy.
  ForwardWindow ahead(src);
  PackStats stats;
  logstore::PlaintextCache cache(kCacheBytes, kCacheEntries, false);
  std::vector<Rid> candidates;
  for (const Rid rid : rids) {
    const std::string_view digest = src.hashOf(rid);
    if (filter.drops(digest)) {
      ++stats.dropped;
      continue;
    }
    auto content = srcContent(src, rid, cache);
    if (!content) return std::unexpected(content.error());
    if (!*content) return fail(Error::Corrupt);  // listed as stored, reads as a phantom
    if (!artifact::verify(digest::toHex(digest), **content)) return fail(Error::Corrupt);

    candidates.clear();
    if (auto it = hints.find(rid); it != hints.end()) {
      for (uint8_t k = 0; k < it->second.len; ++k) {
        const auto hinted = static_cast<Rid>(it->second.buf[k]);
        if (!src.validRid(hinted)) continue;
        const auto there = dst.lookup(src.hashOf(hinted));
        if (!there || dst.isPhantom(*there)) continue;
        if (filter.drops(src.hashOf(hinted))) return fail(Error::Corrupt);
        candidates.push_back(*there);
      }
    }

    const std::string& bytes = **content;
    const LogStore::Entry e = src.entry(rid);
    Rid written = 0;
    bool copy = false;
    if (e.kind == FrameKind::delta) {
      const auto declared = src.declaredPayloadLenOf(rid);
      copy = declared && 3 * uint64_t{bytes.size()} > 4 * uint64_t{*declared};
    }
    if (!copy) {
      const uint64_t span = (digest.size() + e.payload_len + 26 + 7) / 8 * 8;
      auto put = dst.putArtifactPacked(digest, bytes, candidates, true, span);
      if (!put) return fail(put.error() == logstore::Error::Storage ? Error::Storage : Error::Corrupt);
      copy = put->kept;
      written = put->rid;
    }
    if (copy) {
      auto r = copySrcFrame(src, dst, rid, bytes, candidates);
      if (!r) return std::unexpected(r.error());
      written = *r;
    }
    if (dst.kindOf(written) == FrameKind::delta) ++stats.deltas;
    // A frame deeper than any base a put tries is never read as one, nor
    // passed through on the way to one (a chain only gets shallower).
    if (dst.depthOf(written) <= logstore::kMaxBaseDepth && hinted_bases.contains(rid))
      dst.base_memo.put(dst.offsetOf(written), bytes);
  }

  // 9. Every kept artifact, once.
  if (dst.entryCount() != rids.size() - stats.dropped) return fail(Error::Corrupt);
  // 10, 11. Read the new generation back, in the order it was written.
  {
    ForwardWindow dst_ahead(dst);
    if (auto v = packVerifyPacked(dst); !v) return std::unexpected(v.error());
  }
  if (auto v = packVerifyShunned(dst, filter); !v) return fail(Error::Corrupt);
  // 12. The one durability point of the new generation.
  if (auto c = dst.commit(); !c) return fail(Error::Storage);

  // 13.
  stats.artifacts = rids.size();
  stats.shuns_recorded = dst.shun_entries.size() - src.shun_entries.size();
  stats.bytes_before = src.end;
  stats.bytes_after = dst.end;
  stats.cache_hits = cache.hits;
  stats.cache_misses = cache.misses;
  stats.cache_evicted = cache.evicted;
  stats.cache_evicted_for_bytes = cache.evicted_for_bytes;
  stats.cache_evicted_for_entries = cache.evicted_for_entries;
  stats.cache_oversized = cache.oversized;
  stats.cache_resident_bytes = cache.bytes_used;
  stats.cache_resident_entries = cache.size();
  return stats;
}

}  // namespace yot::pack
