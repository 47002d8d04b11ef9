// The generation writer: the filters, the copy of one frame in its source
// form, the two read-back passes and the writer's steps.
#include "maintenance/pack.hpp"

#include <algorithm>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "store/container.hpp"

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

// The read-ahead of the walks over a whole generation.
constexpr size_t kReadAheadWindow = size_t(256) << 10;
constexpr size_t kReadAheadWindows = 4;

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

  // 6, 7. The artifacts in file order, and their lineage. Both walks read
  // the source in mostly rising order, with the odd step back to a base or
  // a parent: a few windows serve them with few reads.
  LogStore::ReadAheadScope src_ahead(src, kReadAheadWindow, kReadAheadWindows);
  const std::vector<Rid> rids = src.ridsInPersistedOrder();
  HintMap hints;
  if (auto h = deriveCandidateHints(src, rids, filter, hints); !h) return std::unexpected(h.error());

  // 8. Copy.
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
  }

  // 9. Every kept artifact, once.
  if (dst.entryCount() != rids.size() - stats.dropped) return fail(Error::Corrupt);
  // 10, 11. Read the new generation back, in the order it was written.
  {
    LogStore::ReadAheadScope dst_ahead(dst, kReadAheadWindow, kReadAheadWindows);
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
