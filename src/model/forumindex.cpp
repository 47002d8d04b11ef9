#include "model/forumindex.hpp"

#include <algorithm>
#include <new>

#include "base/bytes.hpp"
#include "base/sidecar.hpp"
#include "model/repocache.hpp"

namespace yot::forumindex {

namespace {

using bytes::getLe;
using bytes::putLe;
using logstore::LogStore;

constexpr std::string_view kMagic = "yotF";
constexpr uint16_t kVersion = 1;
constexpr size_t kHeader = 46;
// Far above any store's posts (a frame takes more than 8 bytes): a larger
// file is no member of ours and is not read.
constexpr uint64_t kMaxBytes = uint64_t{1} << 30;

uint32_t shunFp(const LogStore& log) { return logstore::shunFingerprint(log.shun_entries); }

}  // namespace

bool Index::mayHoldPost(uint64_t offset) const {
  return offset >= key.end || std::binary_search(offsets.begin(), offsets.end(), offset);
}

std::optional<std::string> serialize(const LogStore& log, std::vector<uint64_t> offsets) {
  auto key = log.logKey();
  if (!key) return std::nullopt;
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  if (!offsets.empty() && offsets.back() >= key->end) return std::nullopt;
  std::string out;
  out.reserve(kHeader + 8 * offsets.size() + 4);
  sidecar::begin(out, kMagic, kVersion);
  logstore::putLogKey(out, *key);
  putLe(out, shunFp(log), 4);
  putLe(out, offsets.size(), 8);
  for (uint64_t o : offsets) putLe(out, o, 8);
  sidecar::seal(out);
  return out;
}

std::optional<Index> parse(std::string_view bytes, storage::StorageFile& file, uint32_t shun_fp) {
  auto framed = sidecar::open(bytes, kMagic, kVersion, kHeader + 4);
  if (!framed) return std::nullopt;
  const size_t body = framed->size();
  Index idx;
  idx.key = logstore::getLogKey(bytes, 6);
  if (getLe(bytes, 34, 4) != shun_fp) return std::nullopt;
  const uint64_t count = getLe(bytes, 38, 8);
  if (count > idx.key.frame_count || count > (body - kHeader) / 8 || body - kHeader != 8 * count)
    return std::nullopt;
  idx.offsets.reserve(count);
  uint64_t prev = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t o = getLe(bytes, kHeader + 8 * i, 8);
    if ((i > 0 && o <= prev) || o >= idx.key.end) return std::nullopt;
    idx.offsets.push_back(o);
    prev = o;
  }
  if (!LogStore::validatePrefix(file, idx.key)) return std::nullopt;
  return idx;
}

std::optional<Index> load(int dir, const LogStore& log) {
  if (!log.file) return std::nullopt;
  auto bytes = repocache::tryLoadMember(dir, kMember, kMaxBytes);
  if (!bytes) return std::nullopt;
  return parse(*bytes, *log.file, shunFp(log));
}

void store(int dir, const LogStore& log, std::vector<uint64_t> offsets) {
  try {
    auto bytes = serialize(log, std::move(offsets));
    if (!bytes) return;
    // Another command may have noted a longer state of this file since the
    // log was read; replacing it would only make readers read more.
    if (auto theirs = load(dir, log); theirs && theirs->key.end > logstore::getLogKey(*bytes, 6).end) return;
    repocache::storeMember(dir, kMember, *bytes);
  } catch (const std::bad_alloc&) {
  }
}

void markNonPosts(const Index& idx, const LogStore& log, std::vector<bool>& skip) {
  const size_t n = log.entryCount();
  if (skip.size() < n + 1) skip.resize(n + 1);
  // Entries usually come in the order of their offsets, like the noted
  // ones: one pass over both then answers `mayHoldPost`. An entry out of
  // that order is looked up.
  auto next = idx.offsets.begin();
  uint64_t last = 0;
  for (size_t rid = 1; rid <= n; ++rid) {
    const auto r = static_cast<logstore::Rid>(rid);
    if (log.isPhantom(r)) continue;
    const uint64_t at = log.offsetOf(r);
    bool may;
    if (at >= last) {
      last = at;
      while (next != idx.offsets.end() && *next < at) ++next;
      may = at >= idx.key.end || (next != idx.offsets.end() && *next == at);
    } else {
      may = idx.mayHoldPost(at);
    }
    if (!may) skip[rid] = true;
  }
}

void Extension::adopt(int dir, const LogStore& log, const LogStore::LogKey& from) {
  idx = load(dir, log);
  if (idx && idx->key != from) idx.reset();
}

void Extension::store(int dir, const LogStore& log) {
  if (!idx) return;
  try {
    std::vector<uint64_t> all = std::move(idx->offsets);
    all.insert(all.end(), added.begin(), added.end());
    forumindex::store(dir, log, std::move(all));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace yot::forumindex
