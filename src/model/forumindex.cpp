#include "model/forumindex.hpp"

#include <algorithm>
#include <new>

#include "base/bytes.hpp"
#include "base/digest.hpp"
#include "base/sidecar.hpp"
#include "model/repocache.hpp"

namespace yot::forumindex {

namespace {

using bytes::getLe;
using bytes::putLe;
using logstore::LogStore;

constexpr std::string_view kMagic = "yotF";
constexpr uint16_t kVersion = 2;
constexpr size_t kHeader = 46;
constexpr size_t kRecord = 8 + 1 + sizeof(Root);
constexpr std::string_view kOpenerLine = "yot-landing: 1\n";
constexpr std::string_view kMarkedStart = "yot-landing-";
// Far above any store's posts (a frame takes more than 8 bytes): a larger
// file is no member of ours and is not read.
constexpr uint64_t kMaxBytes = uint64_t{1} << 30;

uint32_t shunFp(const LogStore& log) { return logstore::shunFingerprint(log.shun_entries); }

}  // namespace

std::string Noted::rootHex() const { return digest::toHex(std::string_view(root.data(), root.size())); }

Noted noteOf(uint64_t offset, std::optional<std::string_view> g, std::string_view body) {
  Noted n;
  n.offset = offset;
  if (!g) {
    if (body.starts_with(kOpenerLine)) n.kind = PostKind::opener;
    return n;
  }
  const digest::HexRules sha3{.letters = digest::HexCase::either, .lengths = digest::HexLengths::exactly(64)};
  if (!digest::fromHexInto(*g, sha3, std::span<char>(n.root))) {
    n.root = {};
    return n;
  }
  n.kind = body.starts_with(kMarkedStart) ? PostKind::marked : PostKind::reply;
  return n;
}

bool Index::mayHoldPost(uint64_t offset) const { return offset >= key.end || find(offset); }

const Noted* Index::find(uint64_t offset) const {
  const auto it = std::lower_bound(posts.begin(), posts.end(), offset,
                                   [](const Noted& n, uint64_t o) { return n.offset < o; });
  return it != posts.end() && it->offset == offset ? &*it : nullptr;
}

std::optional<std::string> serialize(const LogStore& log, std::vector<Noted> posts) {
  auto key = log.logKey();
  if (!key) return std::nullopt;
  const auto by_offset = [](const Noted& a, const Noted& b) { return a.offset < b.offset; };
  std::stable_sort(posts.begin(), posts.end(), by_offset);
  posts.erase(std::unique(posts.begin(), posts.end(), [](const Noted& a, const Noted& b) { return a.offset == b.offset; }),
              posts.end());
  if (!posts.empty() && posts.back().offset >= key->end) return std::nullopt;
  std::string out;
  out.reserve(kHeader + kRecord * posts.size() + 4);
  sidecar::begin(out, kMagic, kVersion);
  logstore::putLogKey(out, *key);
  putLe(out, shunFp(log), 4);
  putLe(out, posts.size(), 8);
  for (const Noted& n : posts) {
    putLe(out, n.offset, 8);
    out.push_back(static_cast<char>(n.kind));
    if (n.isReply()) out.append(n.root.data(), n.root.size());
    else out.append(sizeof(Root), '\0');
  }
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
  if (count > idx.key.frame_count || count > (body - kHeader) / kRecord || body - kHeader != kRecord * count)
    return std::nullopt;
  // The key is checked against the log before the posts are allocated:
  // each lies at its own offset below the key's end, which the file holds.
  if (count > idx.key.end || !LogStore::validatePrefix(file, idx.key)) return std::nullopt;
  idx.posts.resize(count);
  const Root zero{};
  uint64_t prev = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t at = kHeader + kRecord * i;
    Noted& n = idx.posts[i];
    n.offset = getLe(bytes, at, 8);
    if ((i > 0 && n.offset <= prev) || n.offset >= idx.key.end) return std::nullopt;
    const auto kind = static_cast<uint8_t>(bytes[at + 8]);
    if (kind > static_cast<uint8_t>(PostKind::marked)) return std::nullopt;
    n.kind = static_cast<PostKind>(kind);
    std::copy_n(bytes.data() + at + 9, n.root.size(), n.root.data());
    // A root belongs to replies only: any other bytes are no member of ours.
    if (!n.isReply() && n.root != zero) return std::nullopt;
    prev = n.offset;
  }
  return idx;
}

std::optional<Index> load(int dir, const LogStore& log) {
  if (!log.file) return std::nullopt;
  auto bytes = repocache::tryLoadMember(dir, kMember, kMaxBytes);
  if (!bytes) return std::nullopt;
  return parse(*bytes, *log.file, shunFp(log));
}

void store(int dir, const LogStore& log, std::vector<Noted> posts) {
  try {
    auto bytes = serialize(log, std::move(posts));
    if (!bytes) return;
    // Another command may have noted a longer state of this file since the
    // log was read; replacing it would only make readers read more.
    if (auto theirs = load(dir, log); theirs && theirs->key.end > logstore::getLogKey(*bytes, 6).end) return;
    repocache::storeMember(dir, kMember, *bytes);
  } catch (const std::bad_alloc&) {
  }
}

void markNonPosts(const Index& idx, const LogStore& log, std::vector<bool>& skip, const Wanted& wanted) {
  const size_t n = log.entryCount();
  if (skip.size() < n + 1) skip.resize(n + 1);
  // Entries usually come in the order of their offsets, like the noted
  // ones: one pass over both then answers `mayHoldPost`. An entry out of
  // that order is looked up.
  auto next = idx.posts.begin();
  uint64_t last = 0;
  for (size_t rid = 1; rid <= n; ++rid) {
    const auto r = static_cast<logstore::Rid>(rid);
    if (log.isPhantom(r)) continue;
    const uint64_t at = log.offsetOf(r);
    if (at >= idx.key.end) continue;
    const Noted* noted;
    if (at >= last) {
      last = at;
      while (next != idx.posts.end() && next->offset < at) ++next;
      noted = next != idx.posts.end() && next->offset == at ? &*next : nullptr;
    } else {
      noted = idx.find(at);
    }
    if (!noted || (wanted && !wanted(*noted))) skip[rid] = true;
  }
}

void Extension::adopt(int dir, const LogStore& log, const LogStore::LogKey& from) {
  idx = load(dir, log);
  if (idx && idx->key != from) idx.reset();
}

void Extension::store(int dir, const LogStore& log) {
  if (!idx) return;
  try {
    std::vector<Noted> all = std::move(idx->posts);
    all.insert(all.end(), added.begin(), added.end());
    forumindex::store(dir, log, std::move(all));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace yot::forumindex
