/*
 * Gathers which check-ins changed each path, writes that as a full base or as a segment continuing
 * one, and reads both back as views over the bytes. A Builder collects rids and facts in step;
 * `serialize` writes all of it, while `segment` writes only what was added after a parsed index's
 * state. `parse` checks each entry once with `walkPaths`, and the lookups then decode without
 * checking again, so they rely on an Index made by `parse` whose bytes are still alive. Writers
 * and readers share fixed byte offsets, so a layout change has to touch both sides and `kVersion`.
 */
#include "model/fileindex.hpp"

#include <algorithm>
#include <array>

#include "artifact/artifact.hpp"
#include "artifact/wirename.hpp"
#include "base/crc32.hpp"
#include "base/sidecar.hpp"

namespace yot::fileindex {

namespace {

constexpr std::string_view kMagic{"YOTFIDX\0", 8};
constexpr uint16_t kVersion = 6;
// 8 magic + 2 version + 28 log key + 4 shun fingerprint + 4 path count + 4 unknown count + 8
// n_rids + 8 key_entries + 8 base length = 74. The literal offsets in `serialize`, `baseLength`
// and `parse` follow from this sum.
constexpr size_t kHeader = 74;  // through the base length
constexpr size_t kMinBlob = kHeader + 4;
constexpr std::string_view kSegMagic = "FIS1";
// 4 magic + 4 payload length + 8 start + 28 log key + 8 n_rids + 8 key_entries + 4 CRC; the CRC
// thus sits at offset 60.
constexpr size_t kSegHeader = 64;

using bytes::getLe;
using bytes::putLe;
using LogKey = logstore::LogStore::LogKey;

// The paths of a builder in ascending byte order; nothing when one is too
// long to record.
std::optional<std::vector<const Builder::Path*>> sortedPaths(const Builder& b) {
  // The result points into `b.paths`, so the builder must not gain paths while it is in use.
  std::vector<const Builder::Path*> order;
  order.reserve(b.paths.size());
  for (const auto& p : b.paths) {
    // The path length is stored in a u16, so 65,535 bytes is the longest that fits.
    if (p.path.size() >= 65536) return std::nullopt;
    order.push_back(&p);
  }
  if (order.size() > UINT32_MAX || b.unknown.size() > UINT32_MAX) return std::nullopt;
  std::sort(order.begin(), order.end(), [](const Builder::Path* a, const Builder::Path* c) {
    return artifact::compareBytes(a->path, c->path) < 0;
  });
  return order;
}

// The rids of a path come first and its facts after them, so a reader needs the count to find
// where the facts start.
void putPaths(std::string& out, const std::vector<const Builder::Path*>& order) {
  for (const auto* p : order) {
    putLe(out, p->path.size(), 2);
    out.append(p->path);
    putLe(out, p->rids.size(), 4);
    for (uint32_t r : p->rids) putLe(out, r, 4);
    out.append(p->facts);
  }
}

// Walks `n_paths` entries of a per-path section from `at`; the offset after
// them, or nothing when one does not fit below `end` or the paths do not
// strictly ascend (a lookup stops at the first path past the one it wants).
std::optional<size_t> walkPaths(std::string_view blob, size_t at, size_t end, uint64_t n_paths) {
  std::string_view previous;
  for (uint64_t i = 0; i < n_paths; ++i) {
    // `at` stays at or below `end` throughout, so comparing against `end - at` cannot wrap,
    // whatever lengths the bytes claim.
    if (end - at < 2) return std::nullopt;
    const size_t len = getLe(blob, at, 2);
    at += 2;
    if (end - at < len + 4) return std::nullopt;
    const std::string_view path = blob.substr(at, len);
    // Equal neighbours fail too, so a path occurs at most once within a part.
    if (i > 0 && previous.compare(path) >= 0) return std::nullopt;
    previous = path;
    at += len;
    const uint64_t n = getLe(blob, at, 4);
    at += 4;
    // Dividing the room by 4 avoids multiplying a count that has not been checked yet.
    if ((end - at) / 4 < n) return std::nullopt;
    at += 4 * n;
    // Cutting the view at `end` makes `factLength` refuse a fact that would run into the trailer
    // or the next segment.
    const std::string_view facts = blob.substr(0, end);
    for (uint64_t k = 0; k < n; ++k) {
      auto len = factLength(facts, at);
      if (!len) return std::nullopt;
      at += *len;
    }
  }
  return at;
}

// Starting the sum with the base's CRC ties a segment to its base: the same segment bytes behind a
// rewritten base no longer match.
uint32_t segmentCrc(uint32_t base_crc, std::string_view head60, std::string_view payload) {
  std::string chain;
  bytes::put32(chain, base_crc);
  crc32::Crc32 c;
  c.update(chain);
  c.update(head60);
  c.update(payload);
  return c.final();
}

// The part a segment's payload holds, when it fills the payload exactly.
std::optional<Part> segmentPart(std::string_view blob, size_t at, size_t end) {
  if (end - at < 4) return std::nullopt;
  const uint64_t n_unknown = getLe(blob, at, 4);
  at += 4;
  if ((end - at) / 4 < n_unknown) return std::nullopt;
  Part part;
  part.unknown = blob.substr(at, 4 * n_unknown);
  at += 4 * n_unknown;
  if (end - at < 4) return std::nullopt;
  const uint64_t n_paths = getLe(blob, at, 4);
  at += 4;
  part.paths = blob.substr(at, end - at);
  part.n_paths = static_cast<uint32_t>(n_paths);
  auto after = walkPaths(blob, at, end, n_paths);
  // Leftover bytes are refused as well as missing ones. An empty payload is still 8 bytes, two
  // zero counts.
  if (!after || *after != end) return std::nullopt;
  return part;
}

}  // namespace

// A removal becomes the single byte 0, a 20-byte digest becomes 21 bytes starting with 20, and a
// name that does not decode to 20 or 32 bytes becomes the single byte 255.
void putFact(std::string& out, const std::optional<std::string>& hash) {
  if (!hash) {
    out.push_back('\0');
    return;
  }
  std::array<char, 32> buffer;
  const auto digest = artifact::decodeWireName(*hash, buffer);
  if (!digest || (digest->size() != 20 && digest->size() != 32)) {
    out.push_back(static_cast<char>(255));
    return;
  }
  out.push_back(static_cast<char>(digest->size()));
  out.append(*digest);
}

// The map holds positions rather than pointers because `paths` moves when it grows. For the same
// reason the returned reference holds only until the next new path.
Builder::Path& Builder::slot(std::string_view path) {
  auto it = by_path_.find(path);
  if (it != by_path_.end()) return paths[it->second];
  by_path_.emplace(std::string(path), paths.size());
  paths.push_back(Path{std::string(path), {}, {}});
  return paths.back();
}

void Builder::reserveFor(size_t more) {
  // A check-in that adds a whole tree names every path at once: the table
  // and the list take their room in one step rather than growing through it.
  const size_t want = paths.size() + more;
  if (want <= paths.capacity()) return;
  // Reserving exactly `want` would reallocate on nearly every small check-in. With 100 paths at
  // capacity 100 and 3 more files, the room goes to 200 rather than 103.
  paths.reserve(std::max(want, 2 * paths.capacity()));
  by_path_.reserve(paths.capacity());
}

void Builder::emit(uint64_t rid, const std::vector<repoview::ChangedFile>* files) {
  if (rid > UINT32_MAX) {
    // The rid is dropped, but the flag stays set and makes `serialize` and `segment` return
    // nothing, so no incomplete index gets written.
    overflow = true;
    return;
  }
  const auto r = static_cast<uint32_t>(rid);
  // A null list means the change set is undetermined; an empty list means nothing changed and
  // leaves no trace.
  if (!files) {
    unknown.push_back(r);
    return;
  }
  reserveFor(files->size());
  for (const auto& f : *files) {
    Path& p = slot(f.path);
    // The rid and its fact are appended together; readers pair the two by position alone.
    p.rids.push_back(r);
    putFact(p.facts, f.hash);
  }
}

// Rids are appended in the order absorbed, neither sorted nor deduplicated, so absorb the older
// state first to keep older rids in front.
void Builder::absorb(const Index& idx) {
  for (uint32_t r : idx.unknownRids()) unknown.push_back(r);
  idx.eachEntry([&](std::string_view path, std::span<const uint32_t> rids, std::string_view facts) {
    Path& p = slot(path);
    p.rids.insert(p.rids.end(), rids.begin(), rids.end());
    p.facts.append(facts);
  });
}

void Builder::absorb(const Builder& other) {
  overflow = overflow || other.overflow;
  unknown.insert(unknown.end(), other.unknown.begin(), other.unknown.end());
  for (const auto& p : other.paths) {
    Path& s = slot(p.path);
    s.rids.insert(s.rids.end(), p.rids.begin(), p.rids.end());
    s.facts.append(p.facts);
  }
}

std::optional<std::string> serialize(const logstore::LogStore& log, const Builder& b, uint64_t n_rids) {
  if (b.overflow || !repoview::ridsFollowFrames(log)) return std::nullopt;
  auto order = sortedPaths(b);
  if (!order) return std::nullopt;
  // `kMinBlob` already counts the header and the CRC; the 6 per path are its u16 length and u32
  // count.
  size_t size = kMinBlob + 4 * b.unknown.size();
  for (const auto* p : *order) size += 6 + p->path.size() + 4 * p->rids.size() + p->facts.size();
  auto key = log.logKey();
  if (!key) return std::nullopt;
  std::string out;
  out.reserve(size);
  sidecar::begin(out, kMagic, kVersion);
  logstore::putLogKey(out, *key);
  putLe(out, logstore::shunFingerprint(log.shun_entries), 4);
  putLe(out, order->size(), 4);
  putLe(out, b.unknown.size(), 4);
  putLe(out, n_rids, 8);
  putLe(out, log.entryCount(), 8);
  putLe(out, 0, 8);  // the base length, filled in below
  for (uint32_t r : b.unknown) putLe(out, r, 4);
  putPaths(out, *order);
  // The 4 added bytes are the CRC that `seal` appends. The length has to be stored before sealing,
  // since the CRC covers it.
  bytes::store64(out.data() + 66, out.size() + 4);
  sidecar::seal(out);
  return out;
}

std::optional<std::string> segment(const Index& idx, const logstore::LogStore& log, const Builder& added,
                                   uint64_t n_rids) {
  // Rids up to the index's were those of the file when it was written.
  if (added.overflow || !repoview::ridsFollowFrames(log, idx.n_rids + 1)) return std::nullopt;
  auto order = sortedPaths(added);
  if (!order) return std::nullopt;
  auto key = log.logKey();
  // The log must have grown in both bytes and frames, the same condition `parse` sets for
  // accepting a segment; an unchanged log yields nothing.
  if (!key || key->end <= idx.key.end || key->frame_count <= idx.key_frame_count) return std::nullopt;
  std::string payload;
  putLe(payload, added.unknown.size(), 4);
  for (uint32_t r : added.unknown) putLe(payload, r, 4);
  putLe(payload, order->size(), 4);
  putPaths(payload, *order);
  if (payload.size() > UINT32_MAX) return std::nullopt;
  std::string out;
  out.reserve(kSegHeader + payload.size());
  out.append(kSegMagic);
  putLe(out, payload.size(), 4);
  putLe(out, idx.key.end, 8);
  logstore::putLogKey(out, *key);
  putLe(out, n_rids, 8);
  putLe(out, log.entryCount(), 8);
  // At this point `out` holds exactly the first 60 header bytes, which is what the CRC is to
  // cover.
  putLe(out, segmentCrc(idx.base_crc, out, payload), 4);
  out.append(payload);
  return out;
}

// Only the magic and version are checked here; the length is returned as read, and `parse` later
// compares it with the size of the base it is given.
std::optional<uint64_t> baseLength(std::string_view head) {
  if (head.size() < kHeader) return std::nullopt;
  if (head.substr(0, kMagic.size()) != kMagic || getLe(head, kMagic.size(), 2) != kVersion) return std::nullopt;
  return getLe(head, 66, 8);
}

std::optional<Index> parse(std::string_view blob, const logstore::LogStore& log) {
  if (blob.size() < kMinBlob) return std::nullopt;
  const uint64_t base_len = getLe(blob, 66, 8);
  if (base_len < kMinBlob || base_len > blob.size()) return std::nullopt;
  return parse(blob.substr(0, base_len), blob.substr(base_len), log);
}

std::optional<Index> parse(std::string_view base, std::string_view rest, const logstore::LogStore& log) {
  if (base.size() < kMinBlob || getLe(base, 66, 8) != base.size()) return std::nullopt;
  auto framed = sidecar::open(base, kMagic, kVersion, kMinBlob);
  if (!framed) return std::nullopt;
  // `body` is the offset of the CRC trailer, and so the end of the per-path section.
  const size_t body = framed->size();
  Index idx;
  idx.base_len = base.size();
  idx.base_crc = static_cast<uint32_t>(getLe(base, body, 4));
  idx.key = logstore::getLogKey(base, 10);
  const uint32_t shun_fp = static_cast<uint32_t>(getLe(base, 38, 4));
  Part part;
  part.n_paths = static_cast<uint32_t>(getLe(base, 42, 4));
  const uint64_t n_unknown = getLe(base, 46, 4);
  idx.n_rids = getLe(base, 50, 8);
  idx.key_entries = getLe(base, 58, 8);
  if (n_unknown > (body - kHeader) / 4) return std::nullopt;
  part.unknown = base.substr(kHeader, 4 * n_unknown);
  const size_t first = kHeader + 4 * n_unknown;
  part.paths = base.substr(first, body - first);
  // The per-path section must fill the space up to the trailer exactly, so
  // that its readers never step outside the bytes.
  auto after = walkPaths(base, first, body, part.n_paths);
  if (!after || *after != body) return std::nullopt;
  idx.parts.push_back(part);

  // The segments that continue the state before them.
  size_t at = 0;
  // A segment that fails a check ends the loop but does not reject the index: the state reached so
  // far stands.
  while (rest.size() - at >= kSegHeader) {
    const std::string_view h = rest.substr(at, kSegHeader);
    if (h.substr(0, kSegMagic.size()) != kSegMagic) break;
    const uint64_t r = getLe(h, 4, 4), from = getLe(h, 8, 8);
    const LogKey to = logstore::getLogKey(h, 16);
    const uint64_t n_rids = getLe(h, 44, 8), entries = getLe(h, 52, 8);
    if (r > rest.size() - at - kSegHeader) break;
    // Each segment must start where the state before it ends. After a base ending at 1000 and a
    // segment going from 1000 to 1400, the next must start at 1400 and end beyond it.
    if (from != idx.key.end || to.end <= from || to.frame_count <= idx.key.frame_count || n_rids < idx.n_rids)
      break;
    const std::string_view payload = rest.substr(at + kSegHeader, r);
    if (segmentCrc(idx.base_crc, h.substr(0, 60), payload) != getLe(h, 60, 4)) break;
    auto seg = segmentPart(rest, at + kSegHeader, at + kSegHeader + r);
    if (!seg) break;
    // The state moves on only after every check has passed, so a refused segment leaves no part of
    // itself behind.
    idx.parts.push_back(*seg);
    idx.key = to;
    idx.n_rids = n_rids;
    idx.key_entries = entries;
    at += kSegHeader + r;
  }
  idx.valid_end = idx.base_len + at;
  for (const Part& p : idx.parts) idx.n_paths += p.n_paths;
  idx.key_frame_count = idx.key.frame_count;
  // Only the final key is checked against the log. If it does not hold, the whole index is
  // refused, with no fallback to an earlier segment.
  if (!log.file || !logstore::LogStore::validatePrefix(*log.file, idx.key)) return std::nullopt;
  // The fingerprint is stored in the base alone, so a differing one discards the segments as well.
  if (shun_fp != logstore::shunFingerprint(log.shun_entries)) return std::nullopt;
  return idx;
}

std::vector<uint32_t> Index::unknownRids() const {
  std::vector<uint32_t> out;
  for (const Part& part : parts) {
    for (size_t i = 0; i + 4 <= part.unknown.size(); i += 4)
      out.push_back(static_cast<uint32_t>(getLe(part.unknown, i, 4)));
  }
  return out;
}

std::optional<std::vector<Touch>> Index::touchesOf(std::string_view path) const {
  std::optional<std::vector<Touch>> found;
  eachEntryOf(path, [&](std::string_view rids, std::string_view facts) {
    // Set on the first match, so a recorded path with no rids gives an empty list, distinct from
    // nothing.
    if (!found) found.emplace();
    size_t at = 0;
    for (size_t i = 0; i < rids.size(); i += 4) {
      found->push_back(factAt(facts, at, static_cast<uint32_t>(getLe(rids, i, 4))));
      // Facts vary in length, so the offset advances fact by fact: for a named 20-byte digest
      // followed by a removal, they start at 0 and 21.
      at += *factLength(facts, at);
    }
  });
  return found;
}

std::optional<std::vector<uint32_t>> Index::changedBy(std::string_view path) const {
  std::optional<std::vector<uint32_t>> found;
  eachEntryOf(path, [&](std::string_view rids, std::string_view) {
    if (!found) found.emplace();
    for (size_t i = 0; i < rids.size(); i += 4) found->push_back(static_cast<uint32_t>(getLe(rids, i, 4)));
  });
  return found;
}

// Defined here rather than in the header because its only callers are the two lookups above; use
// from another source file would need it moved.
template <typename Fn>
void Index::eachEntryOf(std::string_view path, Fn&& fn) const {
  for (const Part& part : parts) {
    // Within a part the paths ascend in byte order: the walk ends at the
    // first one past `path`.
    const std::string_view blob = part.paths;
    size_t at = 0;
    for (uint32_t i = 0; i < part.n_paths; ++i) {
      const size_t len = getLe(blob, at, 2);
      const std::string_view p = blob.substr(at + 2, len);
      at += 2 + len;
      const size_t n = getLe(blob, at, 4);
      at += 4;
      const size_t rids = at;
      at += 4 * n;
      const size_t facts = at;
      const int order = p.compare(path);
      // This ends the search of the current part only; later segments may still hold the path.
      if (order > 0) break;
      // Entries that do not match have their facts walked too, since no stored size says where the
      // next entry begins.
      for (size_t k = 0; k < n; ++k) at += *factLength(blob, at);
      if (order == 0) fn(blob.substr(rids, 4 * n), blob.substr(facts, at - facts));
    }
  }
}

}  // namespace yot::fileindex
