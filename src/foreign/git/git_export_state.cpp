/*
 * Keeps the record of what an export sent: a binary file holding the log key, two flags, the
 * records, the refs and a closing CRC-32. `load` maps or reads the file, and `parseHeld` checks it
 * and leaves the records where they lie, reached through offsets and a hash table. New records
 * collect in a second buffer, and a store writes header, old records, new records and refs in that
 * order, reusing the CRC taken at load. Views handed out point into those buffers, so they depend
 * on the state staying alive. The text of git's marks file is parsed here too.
 */
#include "foreign/git/git_export_state.hpp"

#include <algorithm>
#include <charconv>
#include <new>

#include "base/crc32.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"

namespace yot::git::git_export_state {

namespace {

// Magic, version, the four key fields and the two flags.
constexpr size_t kFixedHeader = 8 + 2 + 8 + 8 + 8 + 4 + 1 + 1;

// Lowest byte first whatever the machine's own order, as `Cursor::read` expects: the u16 0x1234 is
// written as 34 12.
template <typename T>
void appendInt(std::string& out, T v) {
  char b[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
  out.append(b, sizeof(T));
}

// A u8 (or u16) length, then the bytes; the caller keeps within the width.
template <typename Len>
void appendLenPrefixed(std::string& out, std::string_view bytes) {
  // A longer value would have its count cut to the width while its bytes went in whole, and a
  // reader would then misread what follows.
  appendInt<Len>(out, static_cast<Len>(bytes.size()));
  out.append(bytes);
}

// A reader that checks bounds before it takes bytes. It needs pos to be at most the size, or the
// subtraction wraps round. A failed length-prefixed read may already have passed the length, so
// after a false the cursor is not fit to go on with.
struct Cursor {
  std::string_view bytes;
  size_t pos = 0;

  template <typename T>
  bool read(T& v) {
    if (bytes.size() - pos < sizeof(T)) return false;
    uint64_t x = 0;
    for (size_t i = 0; i < sizeof(T); ++i) x |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[pos + i])) << (8 * i);
    v = static_cast<T>(x);
    pos += sizeof(T);
    return true;
  }
  // The view points into `bytes` and copies nothing; the overload below copies, for fields that
  // must outlive the buffer.
  template <typename Len>
  bool readLenPrefixed(std::string_view& s) {
    Len n = 0;
    if (!read(n) || bytes.size() - pos < n) return false;
    s = bytes.substr(pos, n);
    pos += n;
    return true;
  }
  template <typename Len>
  bool readLenPrefixed(std::string& s) {
    std::string_view v;
    if (!readLenPrefixed<Len>(v)) return false;
    s.assign(v);
    return true;
  }
};

// Takes 40 or 64 lowercase hex digits. One spelling per name matters, as names are compared byte
// by byte.
bool isArtifactName(std::string_view s) {
  return (s.size() == 40 || s.size() == 64) && digest::hexDigitsOnly(s, digest::HexCase::lower);
}

// Everything before the first record: magic, version, key, flags, project
// code and the record count.
void appendHeader(std::string& out, const LogKey& key, std::string_view project_code, bool provisional,
                  bool refs_applied, uint64_t record_count) {
  // The order and widths here are those `parseFields` reads back. `refs_applied` has to stay the
  // last fixed field: the fixed part is 40 bytes, and `setRefsApplied` changes byte 39 in place.
  out.append(kMagic);
  appendInt<uint16_t>(out, kVersion);
  appendInt<uint64_t>(out, key.end);
  appendInt<uint64_t>(out, key.frame_count);
  appendInt<uint64_t>(out, key.last_frame_offset);
  appendInt<uint32_t>(out, key.last_header_crc);
  out.push_back(provisional ? 1 : 0);
  out.push_back(refs_applied ? 1 : 0);
  appendLenPrefixed<uint8_t>(out, project_code.substr(0, 255));
  appendInt<uint64_t>(out, record_count);
}

// With 40-digit names a record takes 1 + 40 + 8 + 1 + 40 + 1 = 91 bytes. The hash comes first so
// that `hashAt` can stop after one field.
void appendRecord(std::string& out, const Record& r) {
  appendLenPrefixed<uint8_t>(out, r.hash);
  appendInt<uint64_t>(out, r.mark);
  appendLenPrefixed<uint8_t>(out, r.oid);
  out.push_back(static_cast<char>(r.kind));
}

// The ref count, the refs, and the checksum of everything before it.
void appendRefsAndChecksum(std::string& out, const std::vector<Ref>& refs) {
  appendInt<uint64_t>(out, refs.size());
  for (const Ref& r : refs) {
    appendLenPrefixed<uint16_t>(out, r.name);
    appendLenPrefixed<uint8_t>(out, r.previous_oid);
    appendLenPrefixed<uint8_t>(out, r.oid);
  }
  // The checksum covers what `out` holds at this moment, so `out` must start at the file's first
  // byte and nothing may be added after this.
  appendInt<uint32_t>(out, crc32::Crc32::hash(out));
}

// Has to follow `appendHeader`, including the cut at 255: a 40-byte project code gives 40 + 1 + 40
// + 8 = 89.
size_t headerSize(std::string_view project_code) {
  return kFixedHeader + 1 + std::min<size_t>(project_code.size(), 255) + 8;
}

// The 8 is the ref count and the 4 the checksum. One ref "refs/heads/trunk" with no previous id
// and a 40-digit id adds 2 + 16 + 1 + 0 + 1 + 40 = 60, making 72.
size_t refsSize(const std::vector<Ref>& refs) {
  size_t size = 8 + 4;
  for (const Ref& r : refs) size += 2 + r.name.size() + 1 + r.previous_oid.size() + 1 + r.oid.size();
  return size;
}

// A ref name's length is stored in 16 bits, so the stores refuse a longer one instead of writing a
// count that has wrapped.
bool refNamesFit(const std::vector<Ref>& refs) {
  for (const Ref& r : refs)
    if (r.name.size() > 65535) return false;
  return true;
}

// The state file is replaced whole and durably.
const io::ReplaceOptions kReplaceOptions{0644, true, false, {}};

// Replaces the state file with what `write` writes, atomically and
// durably, making the directory when it is missing.
bool storeWith(int dest_dir, const io::ReplaceWriter& write) {
  auto state_dir = stateDir(dest_dir);
  if (!state_dir) return false;
  io::ReplaceOps ops;
  return io::atomicReplace(state_dir->get(), std::string(kStateName), write, kReplaceOptions, ops).has_value();
}

}  // namespace

// No default in the switch: a value outside the list falls to the name of the type.
std::string_view loadErrorName(LoadError e) {
  switch (e) {
    case LoadError::Absent: return "Absent";
    case LoadError::TooLarge: return "TooLarge";
    case LoadError::Truncated: return "Truncated";
    case LoadError::WrongMagic: return "WrongMagic";
    case LoadError::WrongVersion: return "WrongVersion";
    case LoadError::ChecksumMismatch: return "ChecksumMismatch";
    case LoadError::LyingLength: return "LyingLength";
    case LoadError::InvalidContent: return "InvalidContent";
    case LoadError::OutOfMemory: return "OutOfMemory";
  }
  return "LoadError";
}

// Object ids and check-in names share one form, so one test serves both.
bool isObjectId(std::string_view hex) { return isArtifactName(hex); }

// Applies git's rules for ref names to a name read from the file: first the whole-name rules and
// forbidden pairs, then single bytes, then the components between slashes. "refs/heads/a.lock/b"
// passes the first two and fails the third.
bool isValidRefName(std::string_view name) {
  if (name.empty() || name == "@" || name.back() == '.' || name.back() == '/' || name.front() == '/') return false;
  if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos ||
      name.find("//") != std::string_view::npos)
    return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == ' ' || c == '~' || c == '^' || c == ':' || c == '?' || c == '*' ||
        c == '[' || c == '\\')
      return false;
  // The last component ends at the name's end, which sets `start` one past the size and stops the
  // loop.
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    if (part.empty() || part.front() == '.' || part.ends_with(".lock")) return false;
    start = slash + 1;
  }
  return true;
}

// Tells whether the live log can be the recorded one with frames added. If both end at the same
// place nothing was added, so the whole key must match: ends 100 and 100 with different header
// CRCs give false. Ends 100 and 160 give true as long as the frame count has not dropped; the
// other two fields are not compared then.
bool isPrefixExtensionOf(const LogKey& recorded, const LogKey& live) {
  if (recorded.end > live.end || recorded.frame_count > live.frame_count) return false;
  if (recorded.end == live.end) return recorded == live;
  return true;
}

// Does not check ref name lengths itself; `storable` does that before calling it.
std::string serialize(const LogKey& key, std::string_view project_code, bool provisional, bool refs_applied,
                      const std::vector<Record>& records, const std::vector<Ref>& refs) {
  // The exact size, so that the bytes are laid down once.
  size_t size = headerSize(project_code) + refsSize(refs);
  for (const Record& r : records) size += 1 + r.hash.size() + 8 + 1 + r.oid.size() + 1;
  std::string out;
  out.reserve(size);
  appendHeader(out, key, project_code, provisional, refs_applied, records.size());
  for (const Record& r : records) appendRecord(out, r);
  appendRefsAndChecksum(out, refs);
  return out;
}

// The string moves into shared ownership first, and the view is taken from its final place. A view
// taken before the move could be left pointing at the old object when the string is short.
std::expected<MirrorState, LoadError> parse(std::string bytes) {
  auto held = std::make_shared<const std::string>(std::move(bytes));
  return MirrorState::parseHeld(held, *held);
}

// Checks in the order that gives the most telling error: magic, version, size, then the checksum
// together with the fields. The version comes before the checksum because another version need not
// keep its checksum in the same place. `owner` keeps `bytes` alive for as long as the returned
// state refers to them.
std::expected<MirrorState, LoadError> MirrorState::parseHeld(std::shared_ptr<const void> owner,
                                                             std::string_view bytes) {
  using E = LoadError;
  const size_t size = bytes.size();
  if (size < 8) return std::unexpected(E::Truncated);
  if (bytes.substr(0, 8) != kMagic) return std::unexpected(E::WrongMagic);
  Cursor c{bytes, 8};
  uint16_t version = 0;
  if (!c.read(version)) return std::unexpected(E::Truncated);
  if (version != kVersion) return std::unexpected(E::WrongVersion);
  // The least a file can be is 40 + 1 + 8 + 8 + 4 = 61 bytes: an empty project code, no records
  // and no refs. Past this point size - 4 cannot wrap.
  if (size < kFixedHeader + 1 + 8 + 8 + 4) return std::unexpected(E::Truncated);
  uint32_t crc = 0;
  Cursor tail{bytes, size - 4};
  tail.read(crc);
  // The fields are read before the checksum is checked, and a damaged
  // file is refused for its checksum before any field's fault, as if the
  // checksum came first. A sound file is checksummed in three parts, so
  // that the records' own CRC is known to the next file written from them.
  using crc32::Crc32;
  auto st = parseFields(bytes);
  if (!st) {
    // If the checksum is right, the field's own error stands.
    if (Crc32::hash(bytes.substr(0, size - 4)) != crc) return std::unexpected(E::ChecksumMismatch);
    return st;
  }
  // `parseFields` cut `bytes_` off at the end of the records, so its size is where the refs begin.
  const size_t records_end = st->bytes_.size();
  const std::string_view head = bytes.substr(0, st->records_at_);
  const std::string_view records = bytes.substr(st->records_at_, records_end - st->records_at_);
  const std::string_view rest = bytes.substr(records_end, size - 4 - records_end);
  const uint32_t records_crc = Crc32::hash(records);
  const uint32_t whole =
      Crc32::combine(Crc32::combine(Crc32::hash(head), records_crc, records.size()), Crc32::hash(rest), rest.size());
  if (whole != crc) return std::unexpected(E::ChecksumMismatch);
  // Set after the checksum has matched, so the CRC that later stores build on belongs to verified
  // bytes.
  st->records_crc_ = records_crc;
  st->owner_ = std::move(owner);
  return st;
}

std::expected<MirrorState, LoadError> MirrorState::parseFields(std::string_view bytes) {
  using E = LoadError;
  const size_t size = bytes.size();
  // Starts after the magic and the version, which `parseHeld` has already checked.
  Cursor c{bytes, 8 + 2};
  MirrorState st;
  uint8_t flag = 0, applied = 0;
  uint64_t nrec = 0;
  if (!c.read(st.source_key.end) || !c.read(st.source_key.frame_count) || !c.read(st.source_key.last_frame_offset) ||
      !c.read(st.source_key.last_header_crc) || !c.read(flag) || !c.read(applied) || !c.readLenPrefixed<uint8_t>(st.project_code) ||
      !c.read(nrec))
    return std::unexpected(E::Truncated);
  // Any value other than 0 counts as set.
  st.provisional_fixture = flag != 0;
  st.refs_applied = applied != 0;
  // The smallest record: a one-byte hash, the mark, a one-byte id, the kind.
  if (nrec > (size - c.pos) / 12 + 1) return std::unexpected(E::LyingLength);
  // The count has just been held against the bytes left, so the reservations below are bounded by
  // the file's size, whatever number the file claims.
  st.records_at_ = c.pos;
  // Room for a run's new records.
  const size_t room = nrec + nrec / 16 + 64;
  // For 1600 records the room is 1600 + 100 + 64 = 1764 entries.
  st.offsets_.reserve(room);
  for (uint64_t i = 0; i < nrec; ++i) {
    const size_t at = c.pos;
    std::string_view hash, oid;
    uint64_t mark = 0;
    uint8_t kind = 0;
    if (!c.readLenPrefixed<uint8_t>(hash) || !c.read(mark) || !c.readLenPrefixed<uint8_t>(oid) || !c.read(kind))
      return std::unexpected(E::Truncated);
    // Kinds 0 and 1 exist. `record` casts this byte to the enum without looking again, so other
    // values must stop here.
    if (kind >= 2) return std::unexpected(E::LyingLength);
    // Lengths have passed by now, but an empty or non-hex name would still fit the layout.
    if (!isArtifactName(hash) || !isObjectId(oid)) return std::unexpected(E::InvalidContent);
    st.offsets_.push_back(at);
  }
  const size_t records_end = c.pos;
  uint64_t nref = 0;
  if (!c.read(nref)) return std::unexpected(E::Truncated);
  // A ref takes at least 4 bytes, its three length fields, which bounds the reservation below.
  if (nref > (size - c.pos) / 4 + 1) return std::unexpected(E::LyingLength);
  st.refs.reserve(nref);
  for (uint64_t i = 0; i < nref; ++i) {
    Ref r;
    if (!c.readLenPrefixed<uint16_t>(r.name) || !c.readLenPrefixed<uint8_t>(r.previous_oid) ||
        !c.readLenPrefixed<uint8_t>(r.oid))
      return std::unexpected(E::Truncated);
    // Names outside refs/heads/ are refused, so a loaded state holds branch refs alone. The
    // previous id may be empty; the current one may not.
    if (!r.name.starts_with("refs/heads/") || !isValidRefName(r.name) || !isObjectId(r.oid) ||
        (!r.previous_oid.empty() && !isObjectId(r.previous_oid)))
      return std::unexpected(E::InvalidContent);
    st.refs.push_back(std::move(r));
  }
  // The cursor can see the last four bytes too, so this catches both bytes left over before the
  // checksum and a field that ran into it.
  if (c.pos != size - 4) return std::unexpected(E::LyingLength);
  // From here on, an offset below this size means the file's bytes and one at or above it means
  // `added_`. The table is built after this line because hashing a record reads it through
  // `bytes_`.
  st.bytes_ = bytes.substr(0, records_end);
  st.grow(room);
  return st;
}

// Offsets number the file's bytes and the added ones as a single row: with `bytes_` 500 long, the
// first added record is at 500 and is read from `added_` at 0. Its views are good until the next
// `addRecord`, which may move that buffer; those into the file's bytes last as long as their
// owner. `i` must be below the record count.
RecordView MirrorState::record(size_t i) const {
  const size_t at = offsets_[i];
  Cursor c = at < bytes_.size() ? Cursor{bytes_, at} : Cursor{added_, at - bytes_.size()};
  RecordView r;
  uint8_t kind = 0;
  // Checked when read or added: every read succeeds.
  (void)c.readLenPrefixed<uint8_t>(r.hash);
  (void)c.read(r.mark);
  (void)c.readLenPrefixed<uint8_t>(r.oid);
  (void)c.read(kind);
  r.kind = static_cast<RecordKind>(kind);
  return r;
}

// Copies the text, so the result stays good when the state changes or goes away.
std::vector<Record> MirrorState::records() const {
  std::vector<Record> out;
  out.reserve(recordCount());
  for (size_t i = 0; i < recordCount(); ++i) {
    const RecordView r = record(i);
    out.push_back({std::string(r.hash), r.mark, std::string(r.oid), r.kind});
  }
  return out;
}

// Reads the first field alone, since the table's lookups call it while probing.
std::string_view MirrorState::hashAt(size_t i) const {
  const size_t at = offsets_[i];
  Cursor c = at < bytes_.size() ? Cursor{bytes_, at} : Cursor{added_, at - bytes_.size()};
  std::string_view hash;
  // Checked when read or added.
  (void)c.readLenPrefixed<uint8_t>(hash);
  return hash;
}

namespace {

// A slot: the high half of the name's hash, then the record number plus one.
uint64_t slotOf(uint64_t hash, size_t i) { return (hash & 0xFFFFFFFF00000000ull) | static_cast<uint32_t>(i + 1); }
// A quick filter: differing halves mean differing names, without touching the record. Equal halves
// prove nothing, so the callers compare the names as well.
bool sameHigh(uint64_t slot, uint64_t hash) { return (slot ^ hash) >> 32 == 0; }
// The stored number is one too high so that record 0 gives a low half of 1 and 0 can mean an empty
// slot. An empty slot must be ruled out before calling this.
size_t recordOf(uint64_t slot) { return static_cast<uint32_t>(slot) - size_t{1}; }

}  // namespace

// Linear probing from the hash's low bits; the mask works because the table's size is a power of
// two. It ends only if a slot is free, which the half-full limit in `addRecord` and `grow`
// provides.
void MirrorState::place(size_t i) {
  const std::string_view hash = hashAt(i);
  const uint64_t h = std::hash<std::string_view>{}(hash);
  const size_t mask = slots_.size() - 1;
  for (size_t s = h & mask;; s = (s + 1) & mask) {
    if (slots_[s] == 0) {
      slots_[s] = slotOf(h, i);
      return;
    }
    // A name seen before gives its slot to the newer record, so lookups find the last one.
    // Clearing the flag turns off the shortcut in `lastIndexOf`.
    if (sameHigh(slots_[s], h) && hashAt(recordOf(slots_[s])) == hash) {
      unique_names_ = false;
      slots_[s] = slotOf(h, i);
      return;
    }
  }
}

// Rebuilds the table with at least two slots per wanted record: 100 wanted gives 64, 128, then 256
// slots. The flag starts again as true because placing the records anew finds repeated names
// again.
void MirrorState::grow(size_t want) {
  size_t n = 64;
  while (n < 2 * want) n *= 2;
  slots_.assign(n, 0);
  unique_names_ = true;
  // In file order, so that a later record of a name takes its slot.
  for (size_t i = 0; i < offsets_.size(); ++i) place(i);
}

// The offset is taken before the bytes go in, so it marks the record's first byte. The hash and id
// are stored under one-byte lengths and are not checked here.
void MirrorState::addRecord(const Record& r) {
  offsets_.push_back(bytes_.size() + added_.size());
  appendRecord(added_, r);
  // Keeps the table at most half full. With 64 slots, the 33rd record makes 66 > 64 and asks for
  // 33 + 2 + 64 = 99, giving 256 slots. `grow` places the new record too, as its offset is already
  // listed. A state with no table yet gets one by the same test.
  if (2 * offsets_.size() > slots_.size()) grow(offsets_.size() + offsets_.size() / 16 + 64);
  else place(offsets_.size() - 1);
}

std::optional<size_t> MirrorState::lastIndexOf(std::string_view hash) const {
  if (slots_.empty()) return std::nullopt;
  // Lookups that follow record order hit the guess and skip the hashing. With repeated names the
  // guess could land on an earlier record than the last, so it is used while names are unique.
  if (unique_names_ && next_guess_ < offsets_.size() && hashAt(next_guess_) == hash) return next_guess_++;
  const uint64_t h = std::hash<std::string_view>{}(hash);
  const size_t mask = slots_.size() - 1;
  for (size_t s = h & mask;; s = (s + 1) & mask) {
    // An empty slot ends the search: `place` would have filled it before going further.
    if (slots_[s] == 0) return std::nullopt;
    if (sameHigh(slots_[s], h) && hashAt(recordOf(slots_[s])) == hash) {
      next_guess_ = recordOf(slots_[s]) + 1;
      return recordOf(slots_[s]);
    }
  }
}

// None means no commit record for the name, even if a record of the other kind exists. The view
// has the lifetime described at `record`.
std::optional<std::string_view> MirrorState::commitOid(std::string_view hash) const {
  const std::optional<size_t> last = lastIndexOf(hash);
  if (!last) return std::nullopt;
  // The last record for the hash is mostly the commit; a later tag of the
  // same name sends the search back.
  for (size_t i = *last + 1; i-- > 0;) {
    const RecordView r = record(i);
    if (r.hash == hash && r.kind == RecordKind::commit) return r.oid;
  }
  return std::nullopt;
}

// Makes the parts of the file before and after the records and works out the CRC of the whole
// without joining them. None means a ref name too long or no memory.
std::optional<MirrorState::Pieces> MirrorState::pieces(const LogKey& key, std::string_view project_code,
                                                       bool provisional, bool refs_applied,
                                                       const std::vector<Ref>& refs) const {
  if (!refNamesFit(refs)) return std::nullopt;
  try {
    Pieces p;
    p.head.reserve(headerSize(project_code));
    // The count covers the records read and those added, which the writers put between the two
    // pieces.
    appendHeader(p.head, key, project_code, provisional, refs_applied, recordCount());
    p.tail.reserve(refsSize(refs));
    // Laid out by hand rather than through `appendRefsAndChecksum`, whose checksum would cover
    // this piece alone.
    appendInt<uint64_t>(p.tail, refs.size());
    for (const Ref& r : refs) {
      appendLenPrefixed<uint16_t>(p.tail, r.name);
      appendLenPrefixed<uint8_t>(p.tail, r.previous_oid);
      appendLenPrefixed<uint8_t>(p.tail, r.oid);
    }
    // The records read are not read again: their CRC was taken as they
    // were checked.
    using crc32::Crc32;
    // The parts must be combined in file order, each with its own length. The tail's CRC is taken
    // before the checksum is appended to it.
    uint32_t crc = Crc32::combine(Crc32::hash(p.head), records_crc_, readRecords().size());
    crc = Crc32::combine(crc, Crc32::hash(added_), added_.size());
    crc = Crc32::combine(crc, Crc32::hash(p.tail), p.tail.size());
    appendInt<uint32_t>(p.tail, crc);
    return p;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Joins the pieces into one string, in the order `prepareStore` writes them.
std::optional<std::string> MirrorState::storable(const LogKey& key, std::string_view project_code, bool provisional,
                                                 bool refs_applied, const std::vector<Ref>& refs) const {
  const std::optional<Pieces> p = pieces(key, project_code, provisional, refs_applied, refs);
  if (!p) return std::nullopt;
  try {
    std::string out;
    out.reserve(p->head.size() + readRecords().size() + added_.size() + p->tail.size());
    out.append(p->head).append(readRecords()).append(added_).append(p->tail);
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool MirrorState::store(int dest_dir, const LogKey& key, std::string_view project_code, bool provisional,
                        bool refs_applied, const std::vector<Ref>& refs) const {
  std::optional<PreparedStore> prepared = prepareStore(dest_dir, key, project_code, provisional, refs_applied, refs);
  return prepared && commitStore(*prepared);
}

// Does the slow part of a store, writing the bytes out for a replacement, and leaves the switch to
// `commitStore`. None at any step means there is nothing to commit.
std::optional<MirrorState::PreparedStore> MirrorState::prepareStore(int dest_dir, const LogKey& key,
                                                                    std::string_view project_code, bool provisional,
                                                                    bool refs_applied,
                                                                    const std::vector<Ref>& refs) const {
  const std::optional<Pieces> p = pieces(key, project_code, provisional, refs_applied, refs);
  if (!p) return std::nullopt;
  PreparedStore out;
  auto dir = stateDir(dest_dir);
  if (!dir) return std::nullopt;
  // The directory handle stays in the result because the replacement is prepared against its
  // descriptor.
  out.dir_ = std::move(*dir);
  // Held by pointer, so its address stays the same when `out` is moved to the caller.
  out.ops_ = std::make_unique<io::ReplaceOps>();
  auto replace = io::prepareReplace(out.dir_.get(), std::string(kStateName), kReplaceOptions, *out.ops_);
  if (!replace) return std::nullopt;
  out.replace_ = std::move(*replace);
  auto written = io::writePrepared(out.replace_, [&](int fd) -> io::Result<void> {
    // Four writes in file order spare building a copy of the whole file; the first that fails ends
    // the write with its error.
    for (std::string_view piece :
         {std::string_view(p->head), readRecords(), std::string_view(added_), std::string_view(p->tail)})
      if (auto w = io::writeAll(fd, piece); !w) return std::unexpected(w.error());
    return {};
  });
  if (!written) return std::nullopt;
  return out;
}

bool MirrorState::commitStore(PreparedStore& prepared) { return io::commitPrepared(prepared.replace_).has_value(); }

// Changes stored bytes in place instead of serializing again: byte 39 becomes 1 and the last four
// bytes get the new checksum, lowest byte first as `appendInt` writes it. Anything shorter than 44
// bytes is left as it is.
void setRefsApplied(std::string& bytes) {
  if (bytes.size() < kFixedHeader + 4) return;
  bytes[kFixedHeader - 1] = 1;
  // The flag must be set first, as the checksum covers it.
  const uint32_t crc = crc32::Crc32::hash(std::string_view(bytes).substr(0, bytes.size() - 4));
  for (size_t i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
}

std::optional<std::string> storable(const LogKey& key, std::string_view project_code, bool provisional,
                                    bool refs_applied, const std::vector<Record>& records,
                                    const std::vector<Ref>& refs) {
  if (!refNamesFit(refs)) return std::nullopt;
  try {
    return serialize(key, project_code, provisional, refs_applied, records, refs);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool store(int dest_dir, const LogKey& key, std::string_view project_code, bool provisional, bool refs_applied,
           const std::vector<Record>& records, const std::vector<Ref>& refs) {
  const std::optional<std::string> bytes = storable(key, project_code, provisional, refs_applied, records, refs);
  return bytes && storeBytes(dest_dir, *bytes);
}

bool storeBytes(int dest_dir, std::string_view bytes) {
  return storeWith(dest_dir, [&](int fd) { return io::writeAll(fd, bytes); });
}

// The result of making the directory is dropped because it mostly exists already; whether it can
// be opened decides. A symbolic link in its place is refused.
io::Result<io::Fd> stateDir(int dest_dir) {
  const std::string dir(kDirName);
  (void)io::mkdirAt(dest_dir, dir, 0777);
  return io::openAt(dest_dir, dir, io::directory | io::no_follow);
}

std::expected<MirrorState, LoadError> load(int dest_dir) {
  // Opened without being made, unlike `stateDir`, so that loading does not write to the
  // destination. A failure to open, for whatever reason, reads as Absent.
  auto state_dir = io::openAt(dest_dir, std::string(kDirName), io::directory | io::no_follow);
  if (!state_dir) return std::unexpected(LoadError::Absent);
  // Mapped rather than read: the pages come straight from the page cache,
  // which costs a long state far less than a buffer filled with a copy.
  // The file is only ever replaced whole, never rewritten in place.
  auto fd = io::openRegularAt(state_dir->get(), std::string(kStateName), io::no_follow);
  if (!fd) return std::unexpected(LoadError::Absent);
  auto stat = io::fstat(fd->get());
  if (!stat) return std::unexpected(LoadError::Absent);
  // Checked before mapping, so that an oversized file is not parsed at all.
  if (stat->size > kMaxFileSize) return std::unexpected(LoadError::TooLarge);
  if (auto map = io::mapReadOnly(fd->get(), stat->size)) {
    // The state shares ownership of the mapping, since its records are views into the mapped
    // pages.
    auto held = std::make_shared<const io::Mapping>(std::move(*map));
    return MirrorState::parseHeld(held, held->bytes());
  }
  // A file system that cannot map the file: read it.
  auto bytes = io::readRegularAt(state_dir->get(), std::string(kStateName), kMaxFileSize);
  if (!bytes) {
    // This read goes by name again and applies the limit itself, so the size can be refused here
    // as well as above.
    if (bytes.error().kind == io::ErrorKind::too_large) return std::unexpected(LoadError::TooLarge);
    return std::unexpected(LoadError::Absent);
  }
  return parse(std::move(*bytes));
}

// Reads lines of the form ":5 <id>" into a map from 5 to the id. Empty lines are skipped, the last
// line needs no newline, and a repeated mark keeps its last id. The first line that does not fit
// ends the parse and is returned as the error.
std::expected<std::unordered_map<uint64_t, std::string>, MalformedMarks> parseMarks(std::string_view bytes) {
  std::unordered_map<uint64_t, std::string> marks;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t nl = bytes.find('\n', at);
    if (nl == std::string_view::npos) nl = bytes.size();
    const std::string_view line = bytes.substr(at, nl - at);
    at = nl + 1;
    if (line.empty()) continue;
    const size_t blank = line.find(' ');
    uint64_t mark = 0;
    // A blank at index 1 would leave no digits after the colon.
    bool ok = line.front() == ':' && blank != std::string_view::npos && blank > 1;
    if (ok) {
      const char* b = line.data() + 1;
      const char* e = line.data() + blank;
      auto r = std::from_chars(b, e, mark);
      // The number must run right up to the blank, so ":5x id" is refused, as is a number too
      // large for 64 bits.
      ok = r.ec == std::errc{} && r.ptr == e;
    }
    std::string_view oid;
    if (ok) {
      oid = line.substr(blank + 1);
      while (!oid.empty() && (oid.front() == ' ' || oid.front() == '\r' || oid.front() == '\t')) oid.remove_prefix(1);
      while (!oid.empty() && (oid.back() == ' ' || oid.back() == '\r' || oid.back() == '\t')) oid.remove_suffix(1);
      ok = !oid.empty() && oid.size() <= 64;
    }
    if (!ok) return std::unexpected(MalformedMarks{std::string(line)});
    marks[mark] = std::string(oid);
  }
  return marks;
}

}  // namespace yot::git::git_export_state
