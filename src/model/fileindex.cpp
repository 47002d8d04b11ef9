#include "model/fileindex.hpp"

#include <algorithm>

#include "artifact/artifact.hpp"
#include "base/sidecar.hpp"

namespace yot::fileindex {

namespace {

constexpr std::string_view kMagic{"YOTFIDX\0", 8};
constexpr uint16_t kVersion = 4;
constexpr size_t kHeader = 66;  // through key_entries
constexpr size_t kMinBlob = kHeader + 4;

using bytes::getLe;
using bytes::putLe;

}  // namespace

std::vector<uint32_t>& Builder::slot(std::string_view path) {
  auto it = by_path_.find(std::string(path));
  if (it != by_path_.end()) return paths[it->second].rids;
  by_path_.emplace(std::string(path), paths.size());
  paths.push_back(Path{std::string(path), {}});
  return paths.back().rids;
}

void Builder::emit(uint64_t rid, const std::vector<repoview::ChangedFile>* files) {
  if (rid > UINT32_MAX) {
    overflow = true;
    return;
  }
  const auto r = static_cast<uint32_t>(rid);
  if (!files) {
    unknown.push_back(r);
    return;
  }
  for (const auto& f : *files) slot(f.path).push_back(r);
}

void Builder::absorb(const Index& idx) {
  for (uint32_t r : idx.unknownRids()) unknown.push_back(r);
  idx.eachPath([&](std::string_view path, std::span<const uint32_t> rids) {
    auto& s = slot(path);
    s.insert(s.end(), rids.begin(), rids.end());
  });
}

std::optional<std::string> serialize(const logstore::LogStore& log, const Builder& b, uint64_t n_rids) {
  if (b.overflow) return std::nullopt;
  std::vector<const Builder::Path*> order;
  order.reserve(b.paths.size());
  size_t size = kMinBlob + 4 * b.unknown.size();
  for (const auto& p : b.paths) {
    if (p.path.size() >= 65536) return std::nullopt;
    order.push_back(&p);
    size += 6 + p.path.size() + 4 * p.rids.size();
  }
  if (order.size() > UINT32_MAX || b.unknown.size() > UINT32_MAX) return std::nullopt;
  std::sort(order.begin(), order.end(), [](const Builder::Path* a, const Builder::Path* c) {
    return artifact::compareBytes(a->path, c->path) < 0;
  });
  auto key = log.logKey();
  if (!key) return std::nullopt;
  std::string out;
  out.reserve(size);
  sidecar::begin(out, kMagic, kVersion);
  logstore::putLogKey(out, *key);
  putLe(out, logstore::shunFingerprint(log.shun_entries), 4);
  putLe(out, order.size(), 4);
  putLe(out, b.unknown.size(), 4);
  putLe(out, n_rids, 8);
  putLe(out, log.entryCount(), 8);
  for (uint32_t r : b.unknown) putLe(out, r, 4);
  for (const auto* p : order) {
    putLe(out, p->path.size(), 2);
    out.append(p->path);
    putLe(out, p->rids.size(), 4);
    for (uint32_t r : p->rids) putLe(out, r, 4);
  }
  sidecar::seal(out);
  return out;
}

std::optional<Index> parse(std::string_view blob, const logstore::LogStore& log) {
  auto framed = sidecar::open(blob, kMagic, kVersion, kMinBlob);
  if (!framed) return std::nullopt;
  const size_t body = framed->size();
  const logstore::LogStore::LogKey key = logstore::getLogKey(blob, 10);
  if (!log.file || !logstore::LogStore::validatePrefix(*log.file, key)) return std::nullopt;
  if (getLe(blob, 38, 4) != logstore::shunFingerprint(log.shun_entries)) return std::nullopt;
  Index idx;
  idx.blob = blob;
  idx.n_paths = static_cast<uint32_t>(getLe(blob, 42, 4));
  const uint64_t n_unknown = getLe(blob, 46, 4);
  idx.n_rids = getLe(blob, 50, 8);
  idx.key_frame_count = key.frame_count;
  idx.key_entries = getLe(blob, 58, 8);
  if (n_unknown > (body - kHeader) / 4) return std::nullopt;
  idx.unknown = blob.substr(kHeader, 4 * n_unknown);
  idx.first = kHeader + 4 * n_unknown;
  // The per-path section must fill the space up to the trailer exactly, so
  // that its readers never step outside the blob.
  size_t at = idx.first;
  for (uint32_t i = 0; i < idx.n_paths; ++i) {
    if (body - at < 2) return std::nullopt;
    const size_t len = getLe(blob, at, 2);
    at += 2;
    if (body - at < len + 4) return std::nullopt;
    at += len;
    const uint64_t n = getLe(blob, at, 4);
    at += 4;
    if ((body - at) / 4 < n) return std::nullopt;
    at += 4 * n;
  }
  if (at != body) return std::nullopt;
  return idx;
}

std::vector<uint32_t> Index::unknownRids() const {
  std::vector<uint32_t> out;
  out.reserve(unknown.size() / 4);
  for (size_t i = 0; i + 4 <= unknown.size(); i += 4) out.push_back(static_cast<uint32_t>(getLe(unknown, i, 4)));
  return out;
}

std::optional<std::vector<uint32_t>> Index::changedBy(std::string_view path) const {
  std::optional<std::vector<uint32_t>> found;
  eachPath([&](std::string_view p, std::span<const uint32_t> rids) {
    if (!found && p == path) found.emplace(rids.begin(), rids.end());
  });
  return found;
}

}  // namespace yot::fileindex
