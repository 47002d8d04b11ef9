// The log-index sidecar: a snapshot of what the header walk of an open
// builds (entries with their rids, the configuration offset, the shun and
// user rows, and the rids ordered by digest), so that a reader can open a
// large store without walking every frame header.
//
// Layout, integers little-endian:
//    0  8  magic "YOTLGIDX"
//    8  2  version, 3
//   10  1  the store header's hash kind
//   11  1  zero
//   12 28  log key: end u64, frame count u64, last frame offset u64,
//          last header CRC u32
//   40  8  offset of the current configuration frame, 0 for none
//   48  8  entry count E
//   56  4  shun row count S
//   60  4  user row count U
//   64  4  user_base
//   68     E entries in rid order: u8 digest length h, u8 kind, u8 depth,
//          u32 payload length, u64 frame offset, h digest bytes
//          S shun rows: i64 epoch, u16 reason length r, 32 digest bytes,
//          r reason bytes
//          U user rows: i64 mtime, u8 login length, u16 lengths of pw, cap
//          and info, then the login, pw, cap and info bytes
//          4E rid directory: the rids 1..E ordered by digest bytes (a
//          proper prefix first), equal digests by rid
//  end-4 4  CRC-32 of every byte before it
#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "base/crc32.hpp"
#include "store/logstore.hpp"
#include "base/bytes.hpp"
#include "base/sidecar.hpp"

namespace yot::logstore {
namespace {

constexpr std::string_view kIndexMagic = "YOTLGIDX";
constexpr uint16_t kIndexVersion = 3;
constexpr size_t kFixedPart = 68;
constexpr size_t kMinIndex = kFixedPart + 4;
constexpr size_t kEntryFixed = 15;
constexpr size_t kShunDigest = 32;
constexpr size_t kShunFixed = 10 + kShunDigest;
constexpr size_t kUserFixed = 15;

using bytes::put32;
using bytes::put8;

// A cursor for the structural pass; every take checks that the bytes are
// there.
struct Cursor {
  std::string_view b;
  size_t pos = 0;
  size_t left() const { return b.size() - pos; }
  bool has(size_t n) const { return left() >= n; }
};

// The order of two digests as std::string_view compares them (a proper
// prefix first). Most pairs differ in their first eight bytes, which are
// compared as one number.
int compareDigests(std::string_view a, std::string_view b) {
  if constexpr (std::endian::native == std::endian::little) {
    if (a.size() >= 8 && b.size() >= 8) {
      uint64_t x, y;
      std::memcpy(&x, a.data(), 8);
      std::memcpy(&y, b.data(), 8);
      if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
  }
  return a.compare(b);
}

}  // namespace

Result<std::string> LogStore::serializeIndex() const {
  // The format keeps no length for a shun digest; a 20-byte one would come
  // back as some other 32-byte name, and the artifact it shuns would be
  // readable again after an open from the sidecar.
  for (const auto& row : shun_entries)
    if (row.hash.size() != kShunDigest) return std::unexpected(Error::BadKey);
  auto key = logKey();
  if (!key) return std::unexpected(key.error());

  const size_t n_entries = entryCount();
  // The entries read in place stand in the sidecar as this writes them,
  // in order and with ascending offsets (the open checked both): their
  // bytes are copied as they are.
  const size_t copied = in_place_ <= n_entries ? in_place_ : 0;
  size_t total = kMinIndex + 4 * n_entries + copied * in_place_stride_;
  // A reader takes the entries only as an open of the file numbers them:
  // each holds a frame, in the order of the frames. A store that interned
  // a name it does not hold, or filled such an entry after later frames,
  // numbers them otherwise; every reader would refuse its sidecar, so it
  // has none.
  uint64_t prev_offset = copied != 0 ? offsetOf(static_cast<Rid>(copied)) : 0;
  for (Rid r = static_cast<Rid>(copied + 1); r <= n_entries; ++r) {
    const uint64_t off = offsetOf(r);
    if (isPhantom(r) || off <= prev_offset) return std::unexpected(Error::BadKey);
    prev_offset = off;
    total += kEntryFixed + hashOf(r).size();
  }
  for (const auto& r : shun_entries) total += kShunFixed + r.reason.size();
  // The sidecar has no room to mark a damaged user row, and a reader must
  // not take it for an ordinary one: such a log has no sidecar.
  for (const auto& u : user_entries)
    if (u.damaged) return std::unexpected(Error::Corrupt);
  for (const auto& u : user_entries)
    total += kUserFixed + u.login.size() + u.pw.size() + u.cap.size() + u.info.size();

  std::string out;
  out.reserve(total);
  sidecar::begin(out, kIndexMagic, kIndexVersion);
  put8(out, hash_kind);
  put8(out, 0);
  putLogKey(out, *key);
  bytes::put64(out, config_offset.value_or(0));
  bytes::put64(out, n_entries);
  put32(out, static_cast<uint32_t>(shun_entries.size()));
  put32(out, static_cast<uint32_t>(user_entries.size()));
  put32(out, static_cast<uint32_t>(user_base));
  if (copied != 0) out.append(index_blob_.substr(kInPlaceFirst, copied * in_place_stride_));
  for (Rid r = static_cast<Rid>(copied + 1); r <= n_entries; ++r) {
    const Entry e = entry(r);
    put8(out, e.hash_len);
    put8(out, static_cast<uint8_t>(e.kind));
    put8(out, e.depth);
    put32(out, e.payload_len);
    bytes::put64(out, e.offset);
    out.append(e.hash());
  }
  for (const auto& r : shun_entries) {
    bytes::put64(out, static_cast<uint64_t>(r.epoch));
    bytes::put16(out, static_cast<uint16_t>(r.reason.size()));
    out.append(r.hash);
    out.append(r.reason);
  }
  for (const auto& u : user_entries) {
    bytes::put64(out, static_cast<uint64_t>(u.mtime));
    put8(out, static_cast<uint8_t>(u.login.size()));
    bytes::put16(out, static_cast<uint16_t>(u.pw.size()));
    bytes::put16(out, static_cast<uint16_t>(u.cap.size()));
    bytes::put16(out, static_cast<uint16_t>(u.info.size()));
    out.append(u.login);
    out.append(u.pw);
    out.append(u.cap);
    out.append(u.info);
  }
  const auto before = [this](Rid a, Rid b) {
    const auto ha = hashOf(a), hb = hashOf(b);
    return ha != hb ? ha < hb : a < b;
  };
  // A store opened from a sidecar has the directory of its first entries
  // already (in this order: the open checked it): only the later ones are
  // sorted, and each is put where a bisection of the old directory places
  // it, the old runs between them copied as they stand. A later rid sorts
  // after every borrowed one of the same digest.
  const size_t from = borrowed_entries <= n_entries ? borrowed_entries : 0;
  if (from == 0) {
    std::vector<Rid> dir(n_entries);
    for (size_t i = 0; i < dir.size(); ++i) dir[i] = static_cast<Rid>(i + 1);
    std::sort(dir.begin(), dir.end(), before);
    for (Rid r : dir) put32(out, r);
  } else {
    std::vector<Rid> later(n_entries - from);
    for (size_t i = 0; i < later.size(); ++i) later[i] = static_cast<Rid>(from + i + 1);
    std::sort(later.begin(), later.end(), before);
    const std::string_view old_dir = index_blob_.substr(sorted_dir_at_, 4 * from);
    size_t copied_to = 0;
    for (const Rid r : later) {
      const std::string_view h = hashOf(r);
      size_t lo = copied_to, hi = from;
      while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (hashOf(sidecarRidAt(mid)) <= h)
          lo = mid + 1;
        else
          hi = mid;
      }
      out.append(old_dir.substr(4 * copied_to, 4 * (lo - copied_to)));
      copied_to = lo;
      put32(out, r);
    }
    out.append(old_dir.substr(4 * copied_to));
  }
  sidecar::seal(out);
  return out;
}

namespace {

// Sidecar bytes held for the store that reads them.
std::pair<std::shared_ptr<const void>, std::string_view> own(std::string bytes) {
  auto held = std::make_shared<const std::string>(std::move(bytes));
  return {held, *held};
}
std::pair<std::shared_ptr<const void>, std::string_view> own(io::Mapping bytes) {
  auto held = std::make_shared<const io::Mapping>(std::move(bytes));
  return {held, held->bytes()};
}

}  // namespace

Result<std::optional<LogStore>> LogStore::openReadOnlyIndexed(storage::StorageFile& file,
                                                              std::string bytes, bool& extended) {
  auto [owner, view] = own(std::move(bytes));
  return fromIndexBlob(file, std::move(owner), view, TornRule::stop, extended, nullptr);
}

Result<std::optional<LogStore>> LogStore::openReadOnlyIndexed(storage::StorageFile& file,
                                                              io::Mapping bytes, bool& extended,
                                                              const io::Stat* settled) {
  auto [owner, view] = own(std::move(bytes));
  return fromIndexBlob(file, std::move(owner), view, TornRule::stop, extended, settled);
}

Result<LogStore> LogStore::openIndexed(storage::StorageFile& file, uint8_t hash_kind,
                                       std::string bytes) {
  // A file without a whole header is the full open's to mend.
  auto size = file.size();
  if (size && *size >= kFileHeaderSize && !bytes.empty()) {
    bool extended = false;
    auto [owner, view] = own(std::move(bytes));
    auto indexed = fromIndexBlob(file, std::move(owner), view, TornRule::repair, extended, nullptr);
    // A sidecar that does not fit, or frames after it that cannot be
    // walked, cost only the full walk, which reports what it finds.
    if (indexed && *indexed) return std::move(**indexed);
  }
  return open(file, hash_kind);
}

Result<LogStore> LogStore::openIndexed(storage::StorageFile& file, uint8_t hash_kind,
                                       io::Mapping bytes, const io::Stat* settled) {
  // A file without a whole header is the full open's to mend.
  auto size = file.size();
  if (size && *size >= kFileHeaderSize && !bytes.bytes().empty()) {
    bool extended = false;
    auto [owner, view] = own(std::move(bytes));
    auto indexed = fromIndexBlob(file, std::move(owner), view, TornRule::repair, extended, settled);
    // A sidecar that does not fit, or frames after it that cannot be
    // walked, cost only the full walk, which reports what it finds.
    if (indexed && *indexed) return std::move(**indexed);
  }
  return open(file, hash_kind);
}

namespace {

// What the checks of a sidecar's own bytes found, remembered for the file
// they were mapped from. Each verb a command runs opens the store again;
// the sidecar is replaced whole, never written in place, so while its file
// shows the same identity and times its bytes are those that passed. Only
// a status taken once the file's last change lay safely in the past is
// remembered (see `openReadOnlyIndexed`), so that an edit in place within
// the same clock tick cannot hide behind unchanged times.
struct Passed {
  io::Stat from;
  size_t run = 0;      // entries from the first on that share its digest length
  size_t shun_at = 0;  // where the shun rows, the user rows and the
  size_t user_at = 0;  // rid directory start
  size_t dir_at = 0;
  bool distinct = true;  // no digest twice
};

bool sameFile(const io::Stat& a, const io::Stat& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_sec == b.mtime_sec &&
         a.mtime_nsec == b.mtime_nsec && a.ctime_sec == b.ctime_sec && a.ctime_nsec == b.ctime_nsec;
}

// A few entries: a command reads the sidecars of one store, or of a few.
constexpr size_t kPassedSlots = 4;
std::mutex passed_mutex;
std::array<std::optional<Passed>, kPassedSlots> passed_slots;
size_t passed_next = 0;

std::optional<Passed> passedBefore(const io::Stat* from, size_t len) {
  if (!from || from->size != len) return std::nullopt;
  std::lock_guard lock(passed_mutex);
  for (const auto& p : passed_slots)
    if (p && sameFile(p->from, *from)) return p;
  return std::nullopt;
}

void rememberPassed(const Passed& p) {
  std::lock_guard lock(passed_mutex);
  for (auto& slot : passed_slots)
    if (slot && sameFile(slot->from, p.from)) return;
  passed_slots[passed_next] = p;
  passed_next = (passed_next + 1) % kPassedSlots;
}

}  // namespace

Result<std::optional<LogStore>> LogStore::fromIndexBlob(storage::StorageFile& file,
                                                        std::shared_ptr<const void> owner,
                                                        std::string_view b, TornRule torn,
                                                        bool& extended, const io::Stat* settled) {
  using Out = std::optional<LogStore>;
  extended = false;
  const std::optional<Passed> before = passedBefore(settled, b.size());
  // The frame: magic, version, the CRC over everything, the zero byte.
  if (!before && !sidecar::open(b, kIndexMagic, kIndexVersion, kMinIndex)) return Out{};
  if (b[11] != 0) return Out{};
  const uint8_t kind = static_cast<uint8_t>(b[10]);
  const LogKey key = getLogKey(b, 12);
  const uint64_t config_at = bytes::get64(b, 40);
  const uint64_t n_entries = bytes::get64(b, 48);
  const uint32_t n_shun = bytes::get32(b, 56);
  const uint32_t n_user = bytes::get32(b, 60);
  const uint32_t user_base = bytes::get32(b, 64);
  if (n_user < user_base) return Out{};
  if (config_at != 0 && (config_at < kFileHeaderSize || config_at >= key.end)) return Out{};

  // The file: its header, then the key's tail.
  auto size = file.size();
  if (!size) return std::unexpected(Error::Storage);
  if (*size < kFileHeaderSize) return Out{};
  auto header_kind = validateHeader(file);
  if (!header_kind || *header_kind != kind) return Out{};
  const bool whole = validateTail(file, key);
  if (!whole && !validatePrefix(file, key)) return Out{};

  // The records, checked before anything is built.
  const std::string_view body = b.substr(0, b.size() - 4);
  if ((b.size() - kMinIndex) / kEntryFixed < n_entries) return Out{};
  Cursor c{body, kFixedPart};
  uint64_t prev_offset = 0;
  // The digest length of the first entry, and how many entries from the
  // first on share it.
  const size_t first_len = n_entries > 0 ? static_cast<uint8_t>(body[kFixedPart]) : 0;
  size_t run = 0;
  // Where the shun rows, the user rows and the rid directory start.
  size_t shun_at = 0, user_at = 0, dir_at = 0;
  const auto walk = [&]() -> bool {
    for (uint64_t i = 0; i < n_entries; ++i) {
      if (!c.has(kEntryFixed)) return false;
      const uint8_t h = static_cast<uint8_t>(body[c.pos]);
      const uint8_t k = static_cast<uint8_t>(body[c.pos + 1]);
      const uint64_t off = bytes::get64(body, c.pos + 7);
      if (h < 1 || h > kMaxDigestLen || k > static_cast<uint8_t>(FrameKind::delta) ||
          off < kFileHeaderSize || off >= key.end || off >= kMaxLogBytes || !c.has(kEntryFixed + h))
        return false;
      // Rids follow the frames' order in the file, as a full walk gives
      // them; the walk over later frames relies on it to find delta bases.
      if (off <= prev_offset) return false;
      prev_offset = off;
      if (run == i && h == first_len) ++run;
      c.pos += kEntryFixed + h;
    }
    shun_at = c.pos;
    for (uint32_t i = 0; i < n_shun; ++i) {
      if (!c.has(kShunFixed)) return false;
      const uint16_t r = bytes::get16(body, c.pos + 8);
      if (r > kMaxShunReason || !c.has(kShunFixed + r)) return false;
      c.pos += kShunFixed + r;
    }
    user_at = c.pos;
    for (uint32_t i = 0; i < n_user; ++i) {
      if (!c.has(kUserFixed)) return false;
      const uint8_t l = static_cast<uint8_t>(body[c.pos + 8]);
      const uint16_t pw = bytes::get16(body, c.pos + 9), cap = bytes::get16(body, c.pos + 11),
                     info = bytes::get16(body, c.pos + 13);
      if (l < 1 || l > kMaxLogin || pw > kMaxUserField || cap > kMaxUserField ||
          info > kMaxUserField || !c.has(kUserFixed + size_t{l} + pw + cap + info))
        return false;
      c.pos += kUserFixed + size_t{l} + pw + cap + info;
    }
    if (c.left() != 4 * n_entries) return false;
    dir_at = c.pos;
    return true;
  };
  if (before) {
    run = before->run;
    shun_at = before->shun_at;
    user_at = before->user_at;
    dir_at = before->dir_at;
  } else if (!walk()) {
    return Out{};
  }

  // Build the store. The entries from the first on that share its digest
  // length are read where they stand in the sidecar; the rest (none in a
  // store of one digest kind) are copied into the entry list. Either
  // way the digest index stays empty for them.
  LogStore s;
  s.file = &file;
  s.hash_kind = kind;
  s.end = key.end;
  s.own_frames_from_ = key.end;
  s.frame_count = key.frame_count;
  s.last_frame_offset = key.last_frame_offset;
  if (config_at != 0) s.config_offset = config_at;
  s.index_owner_ = std::move(owner);
  s.index_blob_ = b;
  static_assert(kInPlaceFirst == kFixedPart && kInPlaceFixed == kEntryFixed);
  s.in_place_ = run;
  s.in_place_stride_ = kEntryFixed + first_len;
  if (run < n_entries) {
    const size_t copied = n_entries - run;
    s.entries_.resize(copied);
    size_t pos = kFixedPart + run * s.in_place_stride_;
    for (size_t i = 0; i < copied; ++i) {
      LogStore::Entry e;
      e.hash_len = static_cast<uint8_t>(body[pos]);
      e.kind = static_cast<FrameKind>(body[pos + 1]);
      e.depth = static_cast<uint8_t>(body[pos + 2]);
      e.payload_len = bytes::get32(body, pos + 3);
      e.offset = bytes::get64(body, pos + 7);
      std::memcpy(e.hash_buf.data(), body.data() + pos + kEntryFixed, e.hash_len);
      s.entries_[i] = LogStore::PackedEntry::of(e);
      pos += kEntryFixed + e.hash_len;
    }
  }
  s.sorted_dir_at_ = dir_at;
  s.borrowed_entries = n_entries;
  // The directory must hold every rid once in digest order, or a bisection
  // would miss names; strictly ascending (digest, rid) pairs out of E
  // values from 1 to E are exactly that. In digest order the entries lie
  // scattered over the whole sidecar: each digest is read once, and the
  // ones a few steps ahead are fetched early, so that the check is not one
  // wait on memory a rid.
  constexpr size_t kAhead = 16;
  Rid prev = 0;
  std::string_view prev_hash;
  if (before) s.distinct_digests_ = before->distinct;
  for (size_t i = 0; !before && i < n_entries; ++i) {
    if (i + kAhead < n_entries) {
      const Rid ahead = s.sidecarRidAt(i + kAhead);
      if (ahead >= 1 && ahead <= n_entries) __builtin_prefetch(s.hashOf(ahead).data());
    }
    const Rid r = s.sidecarRidAt(i);
    if (r < 1 || r > n_entries) return Out{};
    const std::string_view hr = s.hashOf(r);
    if (i > 0) {
      const int order = compareDigests(prev_hash, hr);
      if (order > 0 || (order == 0 && prev >= r)) return Out{};
      if (order == 0) s.distinct_digests_ = false;
    }
    prev = r;
    prev_hash = hr;
  }
  if (settled && !before)
    rememberPassed(Passed{*settled, run, shun_at, user_at, dir_at, s.distinct_digests_});
  const std::string_view blob = s.index_blob_;
  size_t pos = shun_at;
  for (uint32_t i = 0; i < n_shun; ++i) {
    const uint16_t r = bytes::get16(blob, pos + 8);
    s.internShun(blob.substr(pos + 10, kShunDigest), static_cast<int64_t>(bytes::get64(blob, pos)),
                 blob.substr(pos + kShunFixed, r));
    pos += kShunFixed + r;
  }
  pos = user_at;
  s.user_entries.reserve(n_user);
  for (uint32_t i = 0; i < n_user; ++i) {
    UserRecord u;
    u.mtime = static_cast<int64_t>(bytes::get64(blob, pos));
    const size_t l = static_cast<uint8_t>(blob[pos + 8]);
    const size_t pw = bytes::get16(blob, pos + 9), cap = bytes::get16(blob, pos + 11),
                 info = bytes::get16(blob, pos + 13);
    size_t at = pos + kUserFixed;
    u.login.assign(blob.substr(at, l));
    u.pw.assign(blob.substr(at += l, pw));
    u.cap.assign(blob.substr(at += pw, cap));
    u.info.assign(blob.substr(at += cap, info));
    s.user_entries.push_back(std::move(u));
    pos += kUserFixed + l + pw + cap + info;
  }
  s.user_base = user_base;

  if (!whole) {
    // Frames written after the sidecar, walked as the open without a
    // sidecar walks them: a torn tail there ends the log for a reader and
    // is cut by an appender.
    const uint64_t before = s.frame_count;
    if (auto r = s.scanRange(key.end, torn); !r) return std::unexpected(r.error());
    extended = s.frame_count != before;
  }
  s.markCommitted();
  return Out(std::move(s));
}

LogStore::Entry LogStore::inPlaceEntry(Rid rid) const {
  const size_t at = inPlaceAt(rid);
  Entry e;
  e.hash_len = static_cast<uint8_t>(in_place_stride_ - kInPlaceFixed);
  e.kind = static_cast<FrameKind>(index_blob_[at + 1]);
  e.depth = static_cast<uint8_t>(index_blob_[at + 2]);
  e.payload_len = bytes::get32(index_blob_, at + 3);
  e.offset = bytes::get64(index_blob_, at + 7);
  std::memcpy(e.hash_buf.data(), index_blob_.data() + at + kInPlaceFixed, e.hash_len);
  return e;
}

// ---- lookups through the rid directory ------------------------------------------------

Rid LogStore::sidecarRidAt(size_t i) const {
  return bytes::get32(index_blob_, sorted_dir_at_ + 4 * i);
}

size_t LogStore::sidecarLowerBound(std::string_view want) const {
  size_t lo = 0, hi = borrowed_entries;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (hashOf(sidecarRidAt(mid)) < want)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

namespace {

// The first eight bytes of a digest as a number (zeros past a shorter one):
// digests spread evenly, so this tells about where one sorts.
uint64_t leadingBits(std::string_view d) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i)
    v = v << 8 | (i < d.size() ? static_cast<uint8_t>(d[i]) : 0u);
  return v;
}

}  // namespace

std::optional<Rid> LogStore::sidecarLookup(std::string_view digest) const {
  if (borrowed_entries == 0) return std::nullopt;
  // Past the last position holding `digest`: equal digests are ordered by
  // rid, and the later frame names the digest, as in the walk's index.
  // Everything before `lo` sorts at or below `digest`, everything from `hi`
  // on above it. Digests are spread evenly, so the first probes go where
  // the digest's leading bits say it stands, which narrows a directory of
  // any size to a few positions; the rest is bisected, as is any stretch
  // the guesses do not shrink well (digests that are not spread evenly).
  size_t lo = 0, hi = borrowed_entries;
  const uint64_t want = leadingBits(digest);
  uint64_t below = 0, above = ~uint64_t{0};  // leading bits just outside [lo, hi)
  for (int guesses = 0; guesses < 8 && hi - lo > 8; ++guesses) {
    if (want < below || want > above || above == below) break;
    const auto span = static_cast<unsigned __int128>(hi - lo);
    size_t mid = lo + static_cast<size_t>(span * (want - below) / (static_cast<unsigned __int128>(above - below) + 1));
    mid = std::min(mid, hi - 1);
    const std::string_view at = hashOf(sidecarRidAt(mid));
    if (at <= digest) {
      lo = mid + 1;
      below = leadingBits(at);
    } else {
      hi = mid;
      above = leadingBits(at);
    }
  }
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (hashOf(sidecarRidAt(mid)) <= digest)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return std::nullopt;
  const Rid r = sidecarRidAt(lo - 1);
  if (hashOf(r) != digest) return std::nullopt;
  return r;
}

}  // namespace yot::logstore
