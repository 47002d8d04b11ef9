// Opening a store (with torn-tail recovery), the in-memory index, lookups,
// reading artifacts back through delta chains, the wire form, log keys and
// the plaintext cache.
#include <algorithm>
#include <cstring>

#include "store/container.hpp"
#include "store/delta.hpp"
#include "base/digest.hpp"
#include "store/logstore.hpp"
#include "store/logstore/reads.hpp"
#include "store/logstore/wire_sized.hpp"
#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "base/wyhash.hpp"

namespace yot::logstore {
namespace {

std::unexpected<Error> corrupt() { return std::unexpected(Error::Corrupt); }
std::unexpected<Error> storageFault() { return std::unexpected(Error::Storage); }

bool isArtifactKind(FrameKind k) {
  return k == FrameKind::raw || k == FrameKind::zlib || k == FrameKind::delta;
}


}  // namespace

// ---- digest keys and the plaintext cache ------------------------------------------

DigestKey::DigestKey(std::string_view d) {
  len = static_cast<uint8_t>(std::min(d.size(), kMaxDigestLen));
  std::memcpy(bytes.data(), d.data(), len);
}

size_t DigestKeyHash::operator()(const DigestKey& k) const { return wyhash::hash(k.view()); }

const std::string* PlaintextCache::get(uint64_t offset) {
  auto it = map_.find(offset);
  if (it == map_.end()) {
    ++misses;
    return nullptr;
  }
  ++hits;
  mru_.splice(mru_.begin(), mru_, it->second);
  return &it->second->bytes;
}

bool PlaintextCache::admit(uint64_t offset, size_t size, std::list<Node>& spare) {
  if (map_.contains(offset)) return false;
  if (size > max_bytes) {
    ++oversized;
    return false;
  }
  while (!mru_.empty() && (bytes_used + size > max_bytes || map_.size() >= max_entries)) {
    const bool bytes_fit = bytes_used + size <= max_bytes;
    Node& last = mru_.back();
    bytes_used -= last.bytes.size();
    map_.erase(last.offset);
    spare.clear();
    spare.splice(spare.begin(), mru_, std::prev(mru_.end()));
    ++evicted;
    if (bytes_fit)
      ++evicted_for_entries;
    else
      ++evicted_for_bytes;
  }
  return max_entries != 0;
}

void PlaintextCache::put(uint64_t offset, std::string_view bytes) {
  // The node evicted last, kept for the new bytes when its buffer suits
  // them, so that a full cache does not free and allocate for every put.
  std::list<Node> spare;
  if (!admit(offset, bytes.size(), spare)) return;
  const size_t cap = spare.empty() ? 0 : spare.front().bytes.capacity();
  if (!spare.empty() && cap >= bytes.size() && cap / 2 <= bytes.size()) {
    spare.front().offset = offset;
    spare.front().bytes.assign(bytes);
    mru_.splice(mru_.begin(), spare, spare.begin());
  } else {
    mru_.push_front(Node{offset, std::string(bytes)});
  }
  map_[offset] = mru_.begin();
  bytes_used += bytes.size();
}

void PlaintextCache::putOwned(uint64_t offset, std::string&& bytes) {
  std::list<Node> spare;
  if (!admit(offset, bytes.size(), spare)) return;
  const size_t size = bytes.size();
  mru_.push_front(Node{offset, std::move(bytes)});
  map_[offset] = mru_.begin();
  bytes_used += size;
}

bool PlaintextCache::isWanted(uint64_t offset) const {
  return std::find(wanted.begin(), wanted.end(), offset) != wanted.end();
}

void PlaintextCache::clear() {
  mru_.clear();
  map_.clear();
  bytes_used = 0;
}

// ---- opening ----------------------------------------------------------------------

Result<LogStore> LogStore::open(storage::StorageFile& file, uint8_t hash_kind) {
  LogStore s;
  s.file = &file;
  s.hash_kind = hash_kind;
  auto size = file.size();
  if (!size) return storageFault();
  uint64_t len = *size;
  if (len > 0 && len < kFileHeaderSize) {
    // Too short to hold a header. Only the start of a header is a header
    // write that never finished and may be redone; anything else is some
    // other file, left as it is.
    char h[kFileHeaderSize];
    auto n = file.pread(0, std::span<char>(h, static_cast<size_t>(len)));
    if (!n) return storageFault();
    if (*n != len) return corrupt();
    const uint8_t torn_kind = len > 6 ? static_cast<uint8_t>(h[6]) : hash_kind;
    if (encodeFileHeader(torn_kind).compare(0, len, h, len) != 0) return corrupt();
    if (!file.truncate(0)) return storageFault();
    len = 0;
  }
  if (len == 0) {
    if (auto w = writeHeader(file, hash_kind); !w) return std::unexpected(w.error());
    s.markCommitted();
    return s;
  }
  auto kind = validateHeader(file);
  if (!kind) return std::unexpected(kind.error());
  s.hash_kind = *kind;
  if (auto r = s.scanRange(kFileHeaderSize, TornRule::repair); !r) return std::unexpected(r.error());
  s.markCommitted();
  return s;
}

Result<LogStore> LogStore::openReadOnly(storage::StorageFile& file) {
  auto size = file.size();
  if (!size) return storageFault();
  if (*size < kFileHeaderSize) return corrupt();
  auto kind = validateHeader(file);
  if (!kind) return std::unexpected(kind.error());
  // Readers run beside appenders and take no lock, so a frame being
  // written right now, or one a crash cut short, shows as a torn final
  // frame. That is the end of the log as far as this reader goes; the next
  // appender repairs the file.
  //
  // One race remains: an appender that cuts a crashed tail and writes a new
  // frame in its place while this walk reads that frame's header can hand
  // the walk the first bytes of one frame and the rest of the other, which
  // fails the header CRC. Damage stays where it is; that mix does not, so
  // a walk that finds corruption is run once more before it is believed.
  Result<void> walked;
  for (int attempt = 0; attempt < 2; ++attempt) {
    LogStore s;
    s.file = &file;
    s.hash_kind = *kind;
    walked = s.scanRange(kFileHeaderSize, TornRule::stop);
    if (walked) {
      s.markCommitted();
      return s;
    }
    if (walked.error() != Error::Corrupt) break;
  }
  return std::unexpected(walked.error());
}

Result<void> LogStore::walkAppended() {
  if (auto r = scanRange(end, TornRule::stop); !r) return r;
  markCommitted();
  return {};
}

Result<std::optional<LogStore>> LogStore::carriedReadOnly(storage::StorageFile& file) const {
  return carriedTo(file, TornRule::stop);
}

Result<std::optional<LogStore>> LogStore::carriedForAppend(storage::StorageFile& file) const {
  return carriedTo(file, TornRule::repair);
}

Result<std::optional<LogStore>> LogStore::carriedTo(storage::StorageFile& target, TornRule torn) const {
  using Out = std::optional<LogStore>;
  if (poisoned || end != committed_.end || !filled_since_commit_.empty()) return Out{};
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].phantom()) return Out{};
  auto key = logKey();
  if (!key) return Out{};
  auto size = target.size();
  if (!size) return storageFault();
  if (*size < kFileHeaderSize) return Out{};
  auto kind = validateHeader(target);
  if (!kind || *kind != hash_kind || !validatePrefix(target, *key)) return Out{};

  LogStore s;
  s.file = &target;
  s.end = end;
  s.frame_count = frame_count;
  s.last_frame_offset = last_frame_offset;
  s.config_offset = config_offset;
  s.shun_entries = shun_entries;
  s.shun_index = shun_index;
  s.user_entries = user_entries;
  s.user_base = user_base;
  s.hash_kind = hash_kind;
  s.borrowed_entries = borrowed_entries;
  s.index_owner_ = index_owner_;
  s.distinct_digests_ = distinct_digests_;
  s.index_blob_ = index_blob_;
  s.in_place_ = in_place_;
  s.in_place_stride_ = in_place_stride_;
  s.entries_ = entries_.clone();
  s.sorted_dir_at_ = sorted_dir_at_;
  s.index_ = index_;
  if (auto r = s.scanRange(end, torn); !r) return std::unexpected(r.error());
  s.markCommitted();
  return Out(std::move(s));
}

Result<void> LogStore::scanRange(uint64_t start, TornRule torn) {
  auto size = file->size();
  if (!size) return storageFault();
  // Frame headers are small and follow one another: they are read through
  // windows of the file instead of two reads each.
  storage::ReadAhead ahead(*file);
  uint64_t off = start;
  while (off < *size) {
    auto scan = scanFrame(ahead, off, *size, ScanMode::headers_only);
    if (!scan) return std::unexpected(scan.error());
    if (scan->tag == ScanOutcome::Tag::torn) {
      switch (torn) {
        case TornRule::repair:
          if (!file->truncate(off)) return storageFault();
          break;
        case TornRule::stop:
          break;
        case TornRule::fail:
          return corrupt();
      }
      end = off;
      own_frames_from_ = end;
      return {};
    }
    // An entry keeps only so many bits of an offset.
    if (off >= kMaxLogBytes) return corrupt();
    if (auto r = registerFrame(off, scan->header); !r) return r;
    ++frame_count;
    last_frame_offset = off;
    off += scan->span;
  }
  end = off;
  own_frames_from_ = end;
  return {};
}

Result<void> LogStore::registerFrame(uint64_t offset, const FrameHeader& h) {
  switch (h.kind) {
    case FrameKind::raw:
    case FrameKind::zlib:
      registerArtifact(h.digest(), offset, h.payload_len, h.kind, 0);
      return {};
    case FrameKind::delta: {
      // Entries are in file order during the walk: find the base by
      // bisection on frame offset. A base that matches no entry counts as a
      // chain of one.
      uint8_t depth = 1;
      if (auto base = ridAtOffset(h.delta_of); base && !isPhantom(*base))
        depth = static_cast<uint8_t>(std::min<unsigned>(depthOf(*base) + 1u, 255u));
      registerArtifact(h.digest(), offset, h.payload_len, h.kind, depth);
      return {};
    }
    case FrameKind::config:
      config_offset = offset;
      return {};
    case FrameKind::shun: {
      if (h.payload_len >= 211 || (h.hash_len != 20 && h.hash_len != 32) || h.payload_len < 10)
        return corrupt();
      auto p = readRecordPayload(offset, h);
      if (!p) return std::unexpected(p.error());
      if (!*p) {
        // The payload is damaged but the digest comes from the checked
        // header: keep refusing that artifact, with the time and reason
        // lost.
        internShun(h.digest(), 0, {});
        return {};
      }
      const std::string_view body = **p;
      const uint16_t rlen = bytes::get16(body, 8);
      if (rlen > kMaxShunReason || body.size() != 10u + rlen) return corrupt();
      internShun(h.digest(), static_cast<int64_t>(bytes::get64(body, 0)), body.substr(10));
      return {};
    }
    case FrameKind::user: {
      if (h.payload_len >= 781 || h.payload_len < 9) return corrupt();
      auto read = readRecordPayload(offset, h);
      if (!read) return std::unexpected(read.error());
      if (!*read) {
        // The header is checked, so its digest field still says what the
        // frame was. A damaged reset is still a reset: skipping it would
        // bring back every user it removed. A damaged row stands for its
        // login as a damaged row, so that no older row of that login
        // comes back in its place. The verifier reports the frame.
        if (h.hash_len == 1 && h.hash[0] == 0) {
          user_base = user_entries.size();
          return {};
        }
        UserRecord row;
        row.login = std::string(h.digest());
        row.damaged = true;
        user_entries.push_back(std::move(row));
        return {};
      }
      const std::string& p = **read;
      if (static_cast<uint8_t>(p[0]) == static_cast<uint8_t>(UserFrameTag::reset)) {
        if (p.size() != 9) return corrupt();
        user_base = user_entries.size();
        return {};
      }
      UserRecord row;
      row.login = std::string(h.digest());
      row.mtime = static_cast<int64_t>(bytes::get64(p, 1));
      size_t pos = 9;
      for (std::string* field : {&row.pw, &row.cap, &row.info}) {
        if (p.size() - pos < 2) return corrupt();
        const uint16_t l = bytes::get16(p, pos);
        pos += 2;
        if (l > kMaxUserField || p.size() - pos < l) return corrupt();
        field->assign(p, pos, l);
        pos += l;
      }
      if (pos != p.size()) return corrupt();
      user_entries.push_back(std::move(row));
      return {};
    }
  }
  return corrupt();
}

std::optional<Rid> LogStore::ridAtOffset(uint64_t offset) const {
  // The first rid whose frame does not start before `offset`.
  size_t lo = 1, hi = entryCount() + 1;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (offsetOf(static_cast<Rid>(mid)) < offset)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo > entryCount() || offsetOf(static_cast<Rid>(lo)) != offset) return std::nullopt;
  return static_cast<Rid>(lo);
}

Result<std::optional<std::string>> LogStore::readRecordPayload(uint64_t offset,
                                                               const FrameHeader& h) const {
  // Payload and trailing CRC in one read, checked as every frame read whole.
  std::string p(size_t{h.payload_len} + 4, '\0');
  auto n = file->pread(offset + h.fixed_and_crc_len, p);
  if (!n) return storageFault();
  if (*n < p.size()) return corrupt();
  const uint32_t stored = bytes::get32(p, h.payload_len);
  p.resize(h.payload_len);
  crc32::Crc32 crc;
  crc.update(h.headerBytes());
  crc.update(p);
  if (crc.final() != stored) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(p));
}

Rid LogStore::registerArtifact(std::string_view digest, uint64_t offset,
                                       uint32_t payload_len, FrameKind kind, uint8_t depth) {
  Entry e;
  e.hash_len = static_cast<uint8_t>(digest.size());
  std::memcpy(e.hash_buf.data(), digest.data(), digest.size());
  e.offset = offset;
  e.payload_len = payload_len;
  e.kind = kind;
  e.depth = depth;
  const bool borrowed_too = borrowed_entries != 0 && sidecarLookup(digest).has_value();
  entries_.push_back(PackedEntry::of(e));
  const Rid rid = static_cast<Rid>(entryCount());
  // Two frames with one digest both get entries; the index names the later.
  if (!index_.assign(hashOf(rid), rid, digests()) || borrowed_too) distinct_digests_ = false;
  return rid;
}

// ---- looking up ---------------------------------------------------------------------

static_assert(sizeof(LogStore::Entry) == 48 && sizeof(LogStore::PackedEntry) == 44);

DigestTable::DigestOf LogStore::digests() const {
  return {this, [](const void* s, Rid rid) { return static_cast<const LogStore*>(s)->hashOf(rid); }};
}

std::optional<Rid> LogStore::lookup(std::string_view digest) const {
  if (digest.empty() || digest.size() > kMaxDigestLen) return std::nullopt;
  if (const Rid rid = index_.find(digest, digests())) return rid;
  // Entries that came from a log-index sidecar are not in the digest index.
  return sidecarLookup(digest);
}

std::optional<Rid> LogStore::nonPhantom(std::string_view digest) const {
  auto rid = lookup(digest);
  if (rid && !isPhantom(*rid)) return rid;
  return std::nullopt;
}

bool LogStore::shunned(std::string_view digest) const {
  return !shun_index.empty() && digest.size() <= kMaxDigestLen &&
         shun_index.contains(DigestKey(digest));
}

Result<std::optional<Rid>> LogStore::resolveHexPrefix(std::string_view prefix) const {
  if (prefix.empty() || prefix.size() > 2 * kMaxDigestLen) return Result<std::optional<Rid>>(std::in_place, std::nullopt);
  const bool even = prefix.size() % 2 == 0;
  std::string want;  // even: the prefix as bytes
  if (even) {
    auto bytes = digest::fromHex(prefix);
    if (!bytes) return Result<std::optional<Rid>>(std::in_place, std::nullopt);
    want = std::move(*bytes);
  }
  Rid found = 0;  // 0: none yet
  size_t first = 0;
  if (even && borrowed_entries > 0) {
    // Entries from a sidecar: bisect its rid directory for the first
    // candidate and walk on while names match; then scan the later entries.
    for (size_t i = sidecarLowerBound(want); i < borrowed_entries; ++i) {
      const std::string_view h = hashOf(sidecarRidAt(i));
      if (!h.starts_with(want)) break;
      if (found && hashOf(found) != h) return std::unexpected(Error::Ambiguous);
      if (!found) found = lookup(h).value_or(sidecarRidAt(i));
    }
    first = borrowed_entries;
  }
  for (size_t i = first; i < entryCount(); ++i) {
    const Rid rid = static_cast<Rid>(i + 1);
    if (isPhantom(rid)) continue;
    const std::string_view h = hashOf(rid);
    bool match;
    if (even) {
      match = h.substr(0, want.size()) == want && h.size() >= want.size();
    } else {
      // Odd length: compare as lower-case text, so only lower-case letters
      // match.
      match = h.size() * 2 >= prefix.size();
      for (size_t j = 0; match && j < prefix.size(); ++j) {
        const auto b = static_cast<unsigned char>(h[j / 2]);
        match = digest::hexDigit(j % 2 == 0 ? b >> 4 : b & 15) == prefix[j];
      }
    }
    if (!match) continue;
    // Two frames of one digest are one name, not an ambiguity.
    if (found && hashOf(found) != h) return std::unexpected(Error::Ambiguous);
    if (!found) found = lookup(h).value_or(static_cast<Rid>(i + 1));
  }
  if (!found) return Result<std::optional<Rid>>(std::in_place, std::nullopt);
  return Result<std::optional<Rid>>(std::in_place, found);
}

std::vector<Rid> LogStore::ridsInPersistedOrder() const {
  std::vector<Rid> rids;
  rids.reserve(entryCount());
  for (size_t i = 0; i < entryCount(); ++i)
    if (!isPhantom(static_cast<Rid>(i + 1))) rids.push_back(static_cast<Rid>(i + 1));
  // Rids are given in file order except where a phantom was filled after
  // later frames: the usual log is in order already, and one pass says so.
  auto by_offset = [this](Rid a, Rid b) { return offsetOf(a) < offsetOf(b); };
  if (!std::is_sorted(rids.begin(), rids.end(), by_offset)) std::stable_sort(rids.begin(), rids.end(), by_offset);
  return rids;
}

Rid LogStore::intern(std::string_view digest) {
  if (auto rid = lookup(digest)) return *rid;
  Entry e;
  e.hash_len = static_cast<uint8_t>(std::min(digest.size(), kMaxDigestLen));
  std::memcpy(e.hash_buf.data(), digest.data(), e.hash_len);
  e.phantom = true;
  entries_.push_back(PackedEntry::of(e));
  const Rid rid = static_cast<Rid>(entryCount());
  try {
    index_.insertNew(hashOf(rid), rid, digests());
  } catch (...) {
    entries_.pop_back();
    throw;
  }
  return rid;
}

// ---- reading --------------------------------------------------------------------------

Result<FrameView> LogStore::readFrameAt(uint64_t offset, uint64_t span_hint) const {
  return readFrame(*file, offset, span_hint);
}

Result<std::string> LogStore::contentAtOffset(uint64_t offset, unsigned depth_budget,
                                              std::optional<std::string_view> expected,
                                              PlaintextCache* cache, uint64_t span_hint) const {
  return rebuildVia(*file, offset, depth_budget, expected, cache, span_hint);
}

Result<std::optional<std::string>> LogStore::content(Rid rid) const {
  if (!validRid(rid)) return corrupt();
  const Entry& e = entry(rid);
  if (e.phantom || shunned(e.hash())) return std::optional<std::string>{};
  auto r = contentAtOffset(e.offset, kReadDepthBudget, e.hash(), nullptr,
                           frameSpan(e.hash_len, e.payload_len));
  if (!r) return std::unexpected(r.error());
  return std::optional<std::string>(std::move(*r));
}

Result<std::optional<std::string>> LogStore::contentOfEntry(const Entry& e, ReadMask mask,
                                                            PlaintextCache* cache) const {
  return entryContentVia(*this, *file, e, mask, cache);
}

Result<std::optional<std::string>> LogStore::contentCached(Rid rid, PlaintextCache& cache) const {
  if (!validRid(rid)) return corrupt();
  return contentOfEntry(entry(rid), ReadMask::masked, &cache);
}

Result<std::optional<std::string>> LogStore::contentUnmasked(Rid rid, PlaintextCache* cache) const {
  if (!validRid(rid)) return corrupt();
  return contentOfEntry(entry(rid), ReadMask::maintenance, cache);
}

std::optional<std::string> LogStore::contentPrefixUnmasked(Rid rid, size_t n) const {
  if (!validRid(rid) || isPhantom(rid)) return std::nullopt;
  const Entry& e = entry(rid);
  auto fv = readFrameAt(e.offset);
  if (!fv || fv->digest() != e.hash()) return std::nullopt;
  if (fv->kind == FrameKind::raw) return fv->payload.substr(0, n);
  if (fv->kind == FrameKind::zlib) {
    auto p = container::decodePrefix(fv->payload, n);
    if (!p) return std::nullopt;
    return std::move(*p);
  }
  if (fv->kind != FrameKind::delta) return std::nullopt;
  // A delta's first bytes depend on its whole chain: rebuild the artifact.
  fv->payload.clear();
  auto whole = contentAtOffset(e.offset, kReadDepthBudget, e.hash(), nullptr);
  if (!whole) return std::nullopt;
  if (whole->size() > n) whole->resize(n);
  return std::move(*whole);
}

std::optional<uint64_t> LogStore::plaintextSize(Rid rid) const {
  if (!validRid(rid) || isPhantom(rid) || shunned(hashOf(rid))) return std::nullopt;
  // The header, and at most the start of a delta's container: a length
  // needs no payload read whole.
  const uint64_t offset = offsetOf(rid);
  auto scan = readFrameHeader(*file, offset);
  if (!scan || scan->torn) return std::nullopt;
  const FrameHeader& h = scan->header;
  switch (h.kind) {
    case FrameKind::raw:
      return h.payload_len;
    case FrameKind::zlib:
      return declaredPayloadLenOf(rid);
    case FrameKind::delta: {
      // The delta's first line (at most 6 digits and "\n") inflates from
      // the stream's first bytes; a stream whose start does not fit in the
      // first piece is read whole.
      constexpr size_t kPiece = 512;
      for (size_t want = std::min<size_t>(kPiece, h.payload_len);; want = h.payload_len) {
        std::string c(want, '\0');
        auto n = file->pread(offset + h.fixed_and_crc_len, c);
        if (!n || *n < want) return std::nullopt;
        auto head = container::decodePrefix(c, 16);
        if (head) {
          auto size = delta::targetSize(*head);
          if (!size) return std::nullopt;
          return *size;
        }
        if (want == h.payload_len) return std::nullopt;
      }
    }
    default:
      return std::nullopt;
  }
}

std::optional<uint64_t> LogStore::plaintextSize(std::string_view hex_name) const {
  auto raw = digest::fromHex(hex_name, {digest::HexCase::either, digest::kNameLengths});
  if (!raw) return std::nullopt;
  auto rid = lookup(*raw);
  if (!rid) return std::nullopt;
  return plaintextSize(*rid);
}

std::optional<uint32_t> LogStore::declaredPayloadLenOf(Rid rid) const {
  if (!validRid(rid)) return std::nullopt;
  const Entry& e = entry(rid);
  if (e.phantom || (e.kind != FrameKind::zlib && e.kind != FrameKind::delta) || e.payload_len < 4)
    return std::nullopt;
  char b[4];
  auto n = file->pread(e.offset + 22 + e.hash_len, b);
  if (!n || *n < 4) return std::nullopt;
  return bytes::getBE32(std::string_view(b, 4), 0);
}

Result<std::optional<LogStore::WireRead>> LogStore::readWireInto(const Entry& e, ReadMask mask,
                                                                 storage::StorageFile& via, FrameView& frame,
                                                                 container::Decoder& decoder,
                                                                 std::string& scratch) const {
  return readWireSized(*this, e, mask, via, frame, decoder, scratch, std::nullopt);
}

Result<std::optional<LogStore::WireRead>> readWireSized(const LogStore& log, const LogStore::Entry& e,
                                                       LogStore::ReadMask mask, storage::StorageFile& via,
                                                       FrameView& frame, container::Decoder& decoder,
                                                       std::string& scratch, std::optional<uint64_t> target_size) {
  using Out = std::optional<LogStore::WireRead>;
  using WireRead = LogStore::WireRead;
  if (e.phantom || e.kind == FrameKind::raw) return Out{};
  if (mask == LogStore::ReadMask::masked && log.shunned(e.hash())) return Out{};
  if (auto r = readFrameInto(via, e.offset, frameSpan(e.hash_len, e.payload_len), frame); !r)
    return std::unexpected(r.error());
  if (frame.digest() != e.hash()) return corrupt();
  if (frame.kind == FrameKind::zlib) return Out(WireRead{});
  if (frame.kind != FrameKind::delta) return Out{};
  if (frame.delta_of < kFileHeaderSize || frame.delta_of >= e.offset) return corrupt();
  if (target_size) return Out(WireRead{true, *target_size, frame.delta_of});
  // The delta's first line (its target size) inflates from the stream's
  // first bytes.
  scratch.clear();
  if (!decoder.decodePrefixAppend(frame.payload, 16, scratch) || scratch.find('\n') == std::string::npos)
    return corrupt();
  auto size = delta::targetSize(scratch);
  if (!size) return corrupt();
  return Out(WireRead{true, *size, frame.delta_of});
}

Result<std::optional<LogStore::Wire>> LogStore::wireOfEntry(const Entry& e, ReadMask mask) const {
  using Out = std::optional<Wire>;
  FrameView fv;
  container::Decoder decoder;
  std::string scratch;
  auto read = readWireInto(e, mask, *file, fv, decoder, scratch);
  if (!read) return std::unexpected(read.error());
  if (!*read) return Out{};
  if (!(*read)->delta) return Out(Wire{Wire::Full{std::move(fv.payload)}});
  Wire::Delta d;
  d.target_size = (*read)->target_size;
  auto base = readFrameHeader(*file, (*read)->base_offset);
  if (!base) return std::unexpected(base.error());
  if (base->torn || !isArtifactKind(base->header.kind)) return corrupt();
  d.base_hash_buf = base->header.hash;
  d.base_hash_len = base->header.hash_len;
  d.container = std::move(fv.payload);
  return Out(Wire{std::move(d)});
}

std::optional<std::string> LogStore::deltaBaseHashOf(Rid rid) const {
  if (!validRid(rid)) return std::nullopt;
  const Entry& e = entry(rid);
  if (e.phantom || e.kind != FrameKind::delta) return std::nullopt;
  auto self = readFrameHeader(*file, e.offset);
  if (!self || self->torn) return std::nullopt;
  const uint64_t base_off = self->header.delta_of;
  if (base_off < kFileHeaderSize || base_off >= e.offset) return std::nullopt;
  auto base = readFrameHeader(*file, base_off);
  if (!base || base->torn || !isArtifactKind(base->header.kind)) return std::nullopt;
  return std::string(base->header.digest());
}

// ---- log keys ---------------------------------------------------------------------------

Result<LogStore::TailInfo> LogStore::tailHeaderInfo(storage::StorageFile& file, uint64_t offset) {
  auto scan = readFrameHeader(file, offset);
  if (!scan) return std::unexpected(scan.error());
  if (scan->torn) return corrupt();
  return TailInfo{offset + scan->header.span(), scan->header.headerCrc()};
}

Result<LogStore::LogKey> LogStore::logKey() const {
  if (frame_count == 0) return LogKey{end, 0, end, 0};
  auto tail = tailHeaderInfo(*file, last_frame_offset);
  if (!tail) return std::unexpected(tail.error());
  return LogKey{tail->frame_end, frame_count, last_frame_offset, tail->header_crc};
}

Result<LogStore::LogKey> LogStore::logKeyAt(Rid rid) const {
  if (!validRid(rid) || isPhantom(rid)) return corrupt();
  const Entry& e = entry(rid);
  const uint64_t target_end = e.offset + frameSpan(e.hash_len, e.payload_len);
  LogKey key;
  key.frame_count = 0;
  uint64_t off = kFileHeaderSize;
  bool seen = false;
  // Every header before the frame is read: through windows of the file,
  // not one read each.
  storage::ReadAhead ahead(*file, size_t(256) << 10, 1);
  while (off < target_end) {
    auto scan = readFrameHeader(ahead, off);
    if (!scan) return std::unexpected(scan.error());
    if (scan->torn) return corrupt();
    ++key.frame_count;
    if (off == e.offset) {
      seen = true;
      key.last_frame_offset = off;
      key.last_header_crc = scan->header.headerCrc();
    }
    off += scan->header.span();
  }
  if (off != target_end || !seen) return corrupt();
  key.end = off;
  return key;
}

namespace {

bool keyTailMatches(storage::StorageFile& file, const LogStore::LogKey& key) {
  if (key.frame_count == 0) return key.end == kFileHeaderSize;
  if (key.last_frame_offset < kFileHeaderSize || key.last_frame_offset >= key.end) return false;
  auto tail = LogStore::tailHeaderInfo(file, key.last_frame_offset);
  return tail && tail->frame_end == key.end && tail->header_crc == key.last_header_crc;
}

}  // namespace

bool LogStore::validateTail(storage::StorageFile& file, const LogKey& key) {
  auto size = file.size();
  return size && *size == key.end && keyTailMatches(file, key);
}

bool LogStore::validatePrefix(storage::StorageFile& file, const LogKey& key) {
  auto size = file.size();
  return size && *size >= key.end && keyTailMatches(file, key);
}

}  // namespace yot::logstore
