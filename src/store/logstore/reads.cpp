// Reading artifacts through a named storage: delta chains rebuilt, an
// entry's content as the store gives it.
#include "store/logstore/reads.hpp"

#include <algorithm>
#include <cstring>

#include "store/container.hpp"
#include "store/delta.hpp"

namespace yot::logstore {

namespace {

std::unexpected<Error> corrupt() { return std::unexpected(Error::Corrupt); }

// The plaintext of a frame's container, at most `kMaxPayload` bytes. Reads
// come one artifact after another (a pass over the log rebuilds every frame
// it links), and setting up an inflate stream for each costs more than a
// small artifact inflates in; so each thread keeps one stream, reset per
// container. The results are those of `container::decode`.
container::Result<std::string> decodePayload(std::string_view payload) {
  thread_local container::Decoder decoder;
  std::string out;
  if (auto r = decoder.decodeAppend(payload, kMaxPayload, out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace

namespace {

uint64_t maxBytesOf(const PlaintextCache& c) { return c.max_bytes; }
uint64_t maxBytesOf(const SharedCacheView& c) { return c.maxBytes(); }

// The rebuild over either kind of cache (`PlaintextCache` or a
// `SharedCacheView`): `get` borrows until the next `get`, `put` and
// `putOwned` remember.
template <class Cache>
Result<std::string> rebuildWith(storage::StorageFile& via, uint64_t offset, unsigned depth_budget,
                                std::optional<std::string_view> expected, Cache* cache, uint64_t span_hint) {
  auto fv = readFrame(via, offset, span_hint);
  if (!fv) return std::unexpected(fv.error());
  if (expected && fv->digest() != *expected) return corrupt();
  switch (fv->kind) {
    case FrameKind::raw:
      return std::move(fv->payload);
    case FrameKind::zlib: {
      auto plain = decodePayload(fv->payload);
      if (!plain) return corrupt();
      return std::move(*plain);
    }
    case FrameKind::delta:
      break;
    default:
      return corrupt();
  }
  // A delta chain: its deltas are gathered from this frame down to a frame
  // stored whole or a base the cache holds, then applied from there up.
  // Two buffers serve every level, however long the chain: each level's
  // artifact is written into the buffer its base's base used.
  struct Link {
    uint64_t base_offset;
    std::string delta;
  };
  std::vector<Link> chain;
  uint64_t at = offset;
  const std::string* hit = nullptr;
  std::string cur;  // the bottom of the chain, when not the cache's
  for (;;) {
    if (depth_budget == 0 || fv->delta_of < kFileHeaderSize || fv->delta_of >= at) return corrupt();
    auto d = decodePayload(fv->payload);
    if (!d) return corrupt();
    const uint64_t base_at = fv->delta_of;
    chain.push_back({base_at, std::move(*d)});
    --depth_budget;
    hit = cache ? cache->get(base_at) : nullptr;
    if (hit) break;
    fv = readFrame(via, base_at);
    if (!fv) return std::unexpected(fv.error());
    if (fv->kind == FrameKind::raw) {
      cur = std::move(fv->payload);
      break;
    }
    if (fv->kind == FrameKind::zlib) {
      auto plain = decodePayload(fv->payload);
      if (!plain) return corrupt();
      cur = std::move(*plain);
      break;
    }
    if (fv->kind != FrameKind::delta) return corrupt();
    at = base_at;
  }
  fv = std::unexpected(Error::Corrupt);  // the last frame's buffer goes
  // The levels are resolved as spans of the bottom and of the deltas, and
  // only the top and the bases the cache is to keep are written out.
  const std::string_view bottom = hit ? std::string_view(*hit) : std::string_view(cur);
  delta::ChainApply levels(bottom);
  // Bases to remember, put only once the spans no longer look at `hit`
  // (a put may evict the node it points at). A base large beside the
  // cache's budget is not kept: a long chain of large artifacts would
  // otherwise copy each level in and push out everything else (the
  // artifact asked for is still remembered by `contentOfEntry`), unless the
  // caller wants it next.
  std::vector<std::pair<uint64_t, std::string>> keep;
  const auto remember = [&] {
    for (auto& [at, bytes] : keep) cache->putOwned(at, std::move(bytes));
  };
  for (size_t i = chain.size(); i-- > 0;) {
    const Link& link = chain[i];
    const bool from_cache = hit && i + 1 == chain.size();
    if (!from_cache && cache && (levels.size() <= maxBytesOf(*cache) / 16 || cache->isWanted(link.base_offset))) {
      keep.emplace_back(link.base_offset, std::string());
      levels.materialize(keep.back().second);
    }
    if (!levels.apply(link.delta)) {
      remember();
      return corrupt();
    }
  }
  std::string out;
  levels.materialize(out);
  if (cache) remember();
  return out;
}

template <class Cache>
Result<std::optional<std::string>> entryContentWith(const LogStore& log, storage::StorageFile& via,
                                                    const LogStore::Entry& e, LogStore::ReadMask mask,
                                                    Cache* cache) {
  if (e.phantom) return std::optional<std::string>{};
  if (mask == LogStore::ReadMask::masked && log.shunned(e.hash())) return std::optional<std::string>{};
  if (cache) {
    if (const std::string* hit = cache->get(e.offset)) return std::optional<std::string>(*hit);
  }
  auto r = rebuildWith(via, e.offset, kReadDepthBudget, e.hash(), cache, frameSpan(e.hash_len, e.payload_len));
  if (!r) return std::unexpected(r.error());
  if (cache && (e.kind == FrameKind::delta || cache->memoize_undeltaed)) cache->put(e.offset, *r);
  return std::optional<std::string>(std::move(*r));
}

}  // namespace

Result<std::string> rebuildVia(storage::StorageFile& via, uint64_t offset, unsigned depth_budget,
                               std::optional<std::string_view> expected, PlaintextCache* cache,
                               uint64_t span_hint) {
  return rebuildWith(via, offset, depth_budget, expected, cache, span_hint);
}

Result<std::optional<std::string>> entryContentVia(const LogStore& log, storage::StorageFile& via,
                                                   const LogStore::Entry& e, LogStore::ReadMask mask,
                                                   PlaintextCache* cache) {
  return entryContentWith(log, via, e, mask, cache);
}

Result<std::optional<std::string>> entryContentVia(const LogStore& log, storage::StorageFile& via,
                                                   const LogStore::Entry& e, LogStore::ReadMask mask,
                                                   SharedCacheView* cache) {
  return entryContentWith(log, via, e, mask, cache);
}

SharedPlaintextCache::SharedPlaintextCache(uint64_t max_bytes, size_t max_entries) : max_bytes_(max_bytes) {
  for (Shard& s : shards_) {
    s.cache.max_bytes = max_bytes / kShards;
    s.cache.max_entries = std::max<size_t>(max_entries / kShards, 1);
  }
}

bool SharedPlaintextCache::copyOut(uint64_t offset, std::string& out) {
  Shard& s = shardOf(offset);
  std::lock_guard lock(s.mu);
  const std::string* hit = s.cache.get(offset);
  if (!hit) return false;
  out.assign(*hit);
  return true;
}

void SharedPlaintextCache::put(uint64_t offset, std::string_view bytes) {
  Shard& s = shardOf(offset);
  std::lock_guard lock(s.mu);
  s.cache.put(offset, bytes);
}

void SharedPlaintextCache::putOwned(uint64_t offset, std::string&& bytes) {
  Shard& s = shardOf(offset);
  std::lock_guard lock(s.mu);
  s.cache.putOwned(offset, std::move(bytes));
}

}  // namespace yot::logstore
