/*
 * Encodes and decodes the saved list of delta target sizes and moves it between the cache beside
 * the store and a store view. adopt maps the member, decode checks its shape, and the view decides
 * which sizes it takes. storeIfDue goes the other way: it asks the view for the bytes, writes
 * them, then has the view count its sizes as saved.
 */
#include "sync/delta_sizes.hpp"

#include <new>

#include "base/sidecar.hpp"
#include "model/repocache.hpp"
#include "sync/logindex_store.hpp"

namespace yot::deltasizes {

namespace {

constexpr std::string_view kMagic = "YOTDSIZE";
constexpr uint16_t kVersion = 1;
constexpr size_t kMinSize = kFixed + 4;

}  // namespace

std::string encode(const logstore::LogStore::LogKey& key, std::span<const uint32_t> sizes) {
  std::string out;
  out.reserve(kMinSize + 4 * sizes.size());
  sidecar::begin(out, kMagic, kVersion);
  logstore::putLogKey(out, key);
  bytes::put64(out, sizes.size());
  for (const uint32_t v : sizes) bytes::put32(out, v);
  sidecar::seal(out);
  return out;
}

std::optional<Member> decode(std::string_view blob) {
  auto body = sidecar::open(blob, kMagic, kVersion, kMinSize);
  if (!body) return std::nullopt;
  Member m;
  m.key = logstore::getLogKey(*body, 10);
  m.count = bytes::get64(*body, 38);
  // Dividing first keeps a huge count from overflowing 4 * m.count. A 54-byte body, for example,
  // takes a count of 2 and no other.
  if (m.count > (body->size() - kFixed) / 4 || body->size() != kFixed + 4 * m.count) return std::nullopt;
  m.sizes = body->substr(kFixed);
  return m;
}

uint64_t adopt(int store_dir, logindex::LogIndexStore& view) {
  // A member is never longer than one size for every delta of the log:
  // anything longer is not read.
  if (view.logDeltas() == 0) return 0;
  try {
    auto blob = repocache::tryMapMember(store_dir, kMember, kMinSize + 4 * view.logDeltas());
    if (!blob) return 0;
    auto m = decode(blob->bytes());
    return m ? view.adoptTargetSizes(*m) : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

void storeIfDue(int store_dir, logindex::LogIndexStore& view, bool final) {
  const uint64_t unsaved = view.targetSizesUnsaved();
  // With 100 sizes saved, 99 new ones wait and the 100th makes the write due; with none saved, the
  // first does.
  if (unsaved == 0 || (!final && unsaved < view.targetSizesSaved())) return;
  try {
    auto bytes = view.targetSizesMember();
    if (!bytes) return;
    repocache::storeMember(store_dir, kMember, *bytes);
    view.markTargetSizesSaved();
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace yot::deltasizes
