/*
 * Keeps the state of a checkout in one control file: a header, a table of section lengths, the
 * sections and a closing CRC-32. Readers parse the table and check the whole file before returning
 * a section, unless this process already found the same file whole. Writers take the directory's
 * lock, check the old file, choose a source for each section and replace the file in one step. The
 * older layout, a bare record with sibling files, is still read, and the next write folds it into
 * the new form.
 */
#include "workspace/checkout.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "base/bytes.hpp"
#include "base/crc32.hpp"

namespace yot::checkout {

namespace {

constexpr size_t kChunk = 4096;
// Reads that check the whole file go through one fixed buffer this large:
// a file holding a large tracked set is read in a few dozen calls instead of
// hundreds.
constexpr size_t kVerifyChunk = 65536;
// Eight bytes of magic, two of version, one section count and one zero byte; after that, each
// table entry is a tag byte and an eight-byte length.
constexpr size_t kHeader = 12;
constexpr size_t kEntry = 9;

std::unexpected<Error> fail(Error e) { return std::unexpected(e); }

using bytes::getLe;
using bytes::putLe;

class SystemFs final : public RewriteFs {};

// The control file opened for reading, with its length and prefix.
struct Opened {
  io::Fd fd;
  io::Stat st;
  uint64_t len = 0;
  std::string prefix;  // the first min(len, 75) bytes
  // A file that is not a container: shorter than 2 bytes, or whose second
  // byte is not the magic's (a record's second byte is a length's high byte,
  // always 0).
  bool bare() const { return prefix.size() < 2 || prefix[1] != kMagic[1]; }
};

// Reads exactly `n` bytes at `off`; a short read is `Storage`.
Result<void> readExact(RewriteFs& fs, int fd, char* dest, size_t n, uint64_t off) {
  auto r = fs.pread(fd, std::span<char>(dest, n), off);
  if (!r || *r != n) return fail(Error::Storage);
  return {};
}

// Opens a file of the checkout for reading without following a link and
// without blocking on a FIFO: anything but a regular file in its place is
// damage, not an I/O failure.
io::Result<io::Fd> openPlain(int root, std::string_view name) {
  return io::openRegularAt(root, std::string(name), io::read_only | io::no_follow);
}

Error openFailure(const io::Error& e) {
  return e.kind == io::ErrorKind::not_regular || e.kind == io::ErrorKind::symlink ? Error::Corrupt
                                                                                  : Error::Storage;
}

Result<std::optional<Opened>> openControl(int root, RewriteFs& fs) {
  auto fd = openPlain(root, kFileName);
  if (!fd) {
    // No file is an empty result, not an error, so callers can tell a directory that is no
    // checkout from a damaged one.
    if (fd.error().kind == io::ErrorKind::not_found) return std::optional<Opened>{};
    return fail(openFailure(fd.error()));
  }
  // Taken from the open descriptor, so length and identity describe the file being read even if
  // another one replaces it by name meanwhile.
  auto st = io::fstat(fd->get());
  if (!st) return fail(Error::Storage);
  Opened o;
  o.fd = std::move(*fd);
  o.st = *st;
  o.len = st->size;
  // 75 bytes hold the header and the longest table: 12 + 7 × 9.
  o.prefix.resize(size_t(std::min<uint64_t>(o.len, kMaxPrefix)));
  if (auto r = readExact(fs, o.fd.get(), o.prefix.data(), o.prefix.size(), 0); !r)
    return fail(r.error());
  return std::optional<Opened>(std::move(o));
}

// The control file this process last found whole, by identity: a command
// reads several sections, and the file it checked once need not be read
// and checked again while it stands unchanged. Every writer replaces the
// file (a new inode), and a change in place shows in its times or size.
struct FileIdentity {
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
  explicit FileIdentity(const io::Stat& st)
      : dev(st.dev), ino(st.ino), size(st.size), mtime_sec(st.mtime_sec), mtime_nsec(st.mtime_nsec),
        ctime_sec(st.ctime_sec), ctime_nsec(st.ctime_nsec) {}
  bool operator==(const FileIdentity&) const = default;
};
std::mutex verified_mu;
std::optional<FileIdentity> verified;

bool knownWhole(const io::Stat& st) {
  std::lock_guard lock(verified_mu);
  return verified && *verified == FileIdentity(st);
}
// Only a file whose last change is a second old is remembered: a change in
// place within the same tick of the file system's clock could leave its
// times as they were, one made later cannot.
constexpr int64_t kSettledNs = 1'000'000'000;
void noteWhole(const io::Stat& st) {
  const io::Timespec now = io::realtime();
  // Widened so that an extreme time stamp cannot overflow the product. A change at 9.5 s seen at
  // 10.2 s gives 1,000,000,000 - 300,000,000 = 700,000,000 ns, too young to be remembered.
  const __int128 age = (__int128(now.sec) - st.ctime_sec) * 1'000'000'000 + (now.nsec - st.ctime_nsec);
  if (age < kSettledNs) return;
  std::lock_guard lock(verified_mu);
  verified.emplace(st);
}
void forgetWhole() {
  std::lock_guard lock(verified_mu);
  verified.reset();
}

// Checks the CRC over everything but the last four bytes and, in the same pass, copies the
// `wanted` range to `dest`. The checksum is known only at the end, so after a failure `dest` may
// hold bytes that must not be used.
Result<void> verifyWith(RewriteFs& fs, int fd, uint64_t file_len, std::optional<Extent> wanted,
                        char* dest) {
  // Also keeps the subtraction of the checksum's length below from wrapping.
  if (file_len < 4) return fail(Error::Corrupt);
  std::array<char, kVerifyChunk> buf;
  crc32::Crc32 crc;
  const uint64_t body = file_len - 4;
  for (uint64_t pos = 0; pos < body;) {
    size_t n = size_t(std::min<uint64_t>(kVerifyChunk, body - pos));
    if (auto r = readExact(fs, fd, buf.data(), n, pos); !r) return r;
    crc.update(std::string_view(buf.data(), n));
    if (wanted && wanted->len > 0) {
      // The part of the wanted range inside this chunk. For offset 65,000 and length 1,000, the
      // first chunk gives 536 bytes at `dest` and the second the other 464 at `dest + 536`.
      uint64_t lo = std::max(pos, wanted->offset);
      uint64_t hi = std::min(pos + n, wanted->offset + wanted->len);
      if (lo < hi) std::copy_n(buf.data() + (lo - pos), hi - lo, dest + (lo - wanted->offset));
    }
    pos += n;
  }
  char tail[4];
  if (auto r = readExact(fs, fd, tail, 4, body); !r) return r;
  if (uint32_t(getLe(std::string_view(tail, 4), 0, 4)) != crc.final()) return fail(Error::Corrupt);
  return {};
}

// The new file being written: positional writes at a running position, each
// chunk fed to the running CRC.
struct Appender {
  RewriteFs& fs;
  int fd;
  crc32::Crc32 crc{};
  uint64_t pos = 0;
  io::Error cause{};  // the failed write's, when one failed

  Result<void> appendChunk(std::string_view bytes) {
    if (auto w = fs.pwriteAll(fd, bytes, pos); !w) {
      cause = w.error();
      return fail(Error::Storage);
    }
    // Checksum and position move only after the write succeeded, so they describe what the file
    // holds.
    crc.update(bytes);
    pos += bytes.size();
    return {};
  }

  // Copies `len` bytes of `src` from `off` in chunks of at most 4096 bytes.
  Result<void> appendCopy(int src, uint64_t off, uint64_t len) {
    std::array<char, kChunk> buf;
    while (len > 0) {
      size_t n = size_t(std::min<uint64_t>(kChunk, len));
      if (auto r = readExact(fs, src, buf.data(), n, off); !r) return r;
      if (auto r = appendChunk(std::string_view(buf.data(), n)); !r) return r;
      off += n;
      len -= n;
    }
    return {};
  }
};

// Where a rewrite takes one section of the new file from.
enum class CarrySource : uint8_t { omit, payload, old, sibling };

// One per tag, stored at index tag - 1. `payload` is a view, so the bytes behind it must live
// until the new file is written.
struct Carry {
  CarrySource kind = CarrySource::omit;
  std::string_view payload;  // `payload`
  Extent old;                // `old`
  io::Fd sibling;            // `sibling`, read from offset 0
  uint64_t len = 0;          // length of the section in the new file
};

constexpr std::array<std::string_view, 3> kLegacyNames = {".yot-managed", ".yot-undo",
                                                          ".yot-bisect"};

}  // namespace

io::Result<void> RewriteFs::pwriteAll(int fd, std::string_view bytes, uint64_t off) {
  return io::pwriteAll(fd, bytes, off);
}
io::Result<size_t> RewriteFs::pread(int fd, std::span<char> buf, uint64_t off) {
  return io::pread(fd, buf, off);
}

RewriteFs& systemFs() {
  static SystemFs fs;
  return fs;
}

// The highest tag a format version may use; 0 means the version is not accepted.
uint8_t tagLimit(uint16_t version) {
  switch (version) {
    case 2: return 4;
    case 3: return 6;
    case 4: return 7;
    default: return 0;
  }
}

std::optional<std::string_view> legacyName(SectionTag tag) {
  auto t = uint8_t(tag);
  if (t >= 2 && t <= 4) return kLegacyNames[t - 2];
  return std::nullopt;
}

// Sections lie back to back in tag order, and an absent one has length 0. With payloads starting
// at 30, a first section of 100 bytes and no second, the third starts at 130.
Extent Table::extent(SectionTag tag) const {
  auto t = uint8_t(tag);
  Extent e{payload_start, lens[t - 1]};
  for (uint8_t i = 1; i < t; ++i) e.offset += lens[i - 1];
  return e;
}

// Accepts the table only if it accounts for the whole file; the checksum is left to `verifyWith`.
Result<Table> parsePrefix(std::string_view p, uint64_t file_len) {
  if (p.size() < kHeader || p.substr(0, 8) != kMagic) return fail(Error::Corrupt);
  uint16_t version = uint16_t(getLe(p, 8, 2));
  uint8_t limit = tagLimit(version);
  uint8_t n = uint8_t(p[10]);
  if (limit == 0 || n == 0 || n > limit || p[11] != 0) return fail(Error::Corrupt);
  if (p.size() < kHeader + kEntry * n) return fail(Error::Corrupt);
  Table t;
  t.total_len = file_len;
  t.payload_start = kHeader + kEntry * n;
  uint64_t sum = 0;
  uint8_t prev = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t at = kHeader + kEntry * i;
    uint8_t tag = uint8_t(p[at]);
    uint64_t len = getLe(p, at + 1, 8);
    // Strictly rising tags rule out duplicates, and starting from 0 also rules out tag 0, which
    // would index before `lens`.
    if (tag <= prev || tag > limit) return fail(Error::Corrupt);
    // `sum` never passes `file_len`, so the subtraction cannot wrap and the sum cannot overflow.
    if (len == 0 || len > file_len || len > file_len - sum) return fail(Error::Corrupt);
    sum += len;
    t.lens[tag - 1] = len;
    prev = tag;
  }
  // What the sections leave must be header, table and checksum. Sections of 100 and 50 bytes make
  // a file of 184: 184 - 150 = 34 = 2 × 9 + 16.
  if (file_len - sum != kEntry * n + 16) return fail(Error::Corrupt);
  return t;
}

Result<void> verifyStream(int fd, uint64_t file_len, std::optional<Extent> wanted, char* dest) {
  return verifyWith(systemFs(), fd, file_len, wanted, dest);
}

// Only tags 2 to 4 have a file of their own; for another tag, or when the file is missing, the
// answer is nothing.
Result<std::optional<std::string>> legacyReadAlloc(int root, SectionTag tag) {
  auto name = legacyName(tag);
  if (!name) return std::optional<std::string>{};
  auto fd = openPlain(root, *name);
  if (!fd) {
    if (fd.error().kind == io::ErrorKind::not_found) return std::optional<std::string>{};
    return fail(openFailure(fd.error()));
  }
  auto st = io::fstat(fd->get());
  if (!st) return fail(Error::Storage);
  std::string out(size_t(st->size), '\0');
  if (auto r = readExact(systemFs(), fd->get(), out.data(), out.size(), 0); !r)
    return fail(r.error());
  return std::optional<std::string>(std::move(out));
}

Result<std::optional<std::string>> readSectionAlloc(int root, SectionTag tag) {
  auto opened = openControl(root, systemFs());
  if (!opened) return fail(opened.error());
  if (!*opened || (*opened)->bare()) return legacyReadAlloc(root, tag);
  Opened& o = **opened;
  auto table = parsePrefix(o.prefix, o.len);
  if (!table) return fail(table.error());
  Extent e = table->extent(tag);
  const bool whole = knownWhole(o.st);
  if (e.len == 0) {
    // The section's absence is believed only once the checksum shows the table to be undamaged.
    if (!whole) {
      if (auto r = verifyStream(o.fd.get(), o.len, std::nullopt, nullptr); !r) return fail(r.error());
      noteWhole(o.st);
    }
    return std::optional<std::string>{};
  }
  // Filled by the read below; not cleared first. (The size is returned as
  // asked: this library may offer a longer buffer.)
  std::string out;
  const size_t want = size_t(e.len);
  out.resize_and_overwrite(want, [want](char*, size_t) { return want; });
  // A file already found whole needs one read of the section; otherwise the whole file passes
  // through the checksum while the section is picked out.
  if (whole) {
    if (auto r = readExact(systemFs(), o.fd.get(), out.data(), out.size(), e.offset); !r) return fail(r.error());
  } else {
    if (auto r = verifyStream(o.fd.get(), o.len, e, out.data()); !r) return fail(r.error());
    noteWhole(o.st);
  }
  return std::optional<std::string>(std::move(out));
}

void deleteLegacySiblings(int root) {
  for (auto name : kLegacyNames) (void)io::unlinkAt(root, std::string(name));
}

Result<void> updateSections(int root, std::span<const SectionUpdate> updates) {
  return updateSections(root, updates, systemFs());
}

Result<void> updateSections(int root, std::initializer_list<SectionUpdate> updates, io::Error* cause) {
  return updateSections(root, std::span<const SectionUpdate>(updates.begin(), updates.size()),
                        systemFs(), cause);
}

namespace {
Result<void> rewrite(int root, std::span<const SectionUpdate> updates, RewriteFs& fs, PreparedRewrite* prepared,
                     io::Error* cause);
}  // namespace

Result<void> updateSections(int root, std::span<const SectionUpdate> updates, RewriteFs& fs,
                            io::Error* cause) {
  return rewrite(root, updates, fs, nullptr, cause);
}

std::expected<PreparedRewrite, io::Error> prepareRewrite(int root, uint64_t growth, RewriteFs& fs) {
  // The lock comes first: its first taker clears dead temporaries, which
  // must not include the one made here.
  auto locked = WriteLock::acquire(root);
  if (!locked) return std::unexpected(io::Error{io::ErrorKind::other, 0});
  uint64_t now = 0;
  if (auto st = io::statAt(root, std::string(kFileName), false); st && st->isRegular()) now = st->size;
  io::ReplaceOptions options{0666, true, false, std::string(kTempPrefix) + io::randomHex(16), now + growth};
  auto temp = io::prepareReplace(root, std::string(kFileName), options, fs);
  if (!temp) return std::unexpected(temp.error());
  // The lock moves into the result and is held as long as that lives, so no later taker of the
  // lock can clear the temporary as a dead one.
  return PreparedRewrite{std::move(*temp), &fs, {}, std::move(*locked)};
}

Result<void> updateSections(int root, std::span<const SectionUpdate> updates, PreparedRewrite& prepared) {
  auto r = rewrite(root, updates, *prepared.fs, &prepared, &prepared.cause);
  // The temporary serves one rewrite, whether or not it succeeded; the lock stays with `prepared`.
  prepared.temp = io::PreparedReplace();
  return r;
}

namespace {

// Carries over every section not named in `updates`. Errors found before the replacement leave the
// old file as it was; `cause` is filled only when the replacement itself fails.
Result<void> rewrite(int root, std::span<const SectionUpdate> updates, RewriteFs& fs, PreparedRewrite* prepared,
                     io::Error* cause) {
  auto locked = WriteLock::acquire(root);
  if (!locked) return fail(locked.error());
  forgetWhole();
  // 1-2: the old state, checked whole before anything is written.
  auto opened = openControl(root, fs);
  if (!opened) return fail(opened.error());
  std::optional<Table> table;
  std::string bare_record;
  bool has_bare = false;
  if (*opened && !(*opened)->bare()) {
    Opened& o = **opened;
    auto t = parsePrefix(o.prefix, o.len);
    if (!t) return fail(t.error());
    // Copying unchecked bytes would give damage a fresh, matching checksum and hide it from later
    // readers.
    if (auto r = verifyWith(fs, o.fd.get(), o.len, std::nullopt, nullptr); !r) return r;
    table = *t;
  } else if (*opened) {
    Opened& o = **opened;
    if (o.len > kMaxRecord) return fail(Error::Corrupt);
    bare_record.resize(size_t(o.len));
    if (auto r = readExact(fs, o.fd.get(), bare_record.data(), bare_record.size(), 0); !r)
      return r;
    if (!parseCk(bare_record)) return fail(Error::Corrupt);
    has_bare = true;
  }
  // Also true when there is no control file at all, so sibling files alone are still picked up.
  const bool legacy = !table.has_value();

  // 3: a source for every tag.
  std::array<Carry, kTagCount> carry;
  for (uint8_t t = 1; t <= kTagCount; ++t) {
    Carry& c = carry[t - 1];
    auto tag = SectionTag(t);
    // The first update for a tag wins. One without a payload leaves the carry at `omit`, which
    // drops the section.
    auto change = std::find_if(updates.begin(), updates.end(),
                               [&](const SectionUpdate& u) { return u.tag == tag; });
    if (change != updates.end()) {
      if (change->payload) {
        // No section encoding is empty; a zero-length entry would make the
        // file unreadable.
        if (change->payload->empty()) return fail(Error::Corrupt);
        c.kind = CarrySource::payload;
        c.payload = *change->payload;
        c.len = c.payload.size();
      }
    } else if (table) {
      if (table->lens[t - 1] > 0) {
        c.kind = CarrySource::old;
        c.old = table->extent(tag);
        c.len = c.old.len;
      }
    } else if (legacy && t == 1) {
      // The bare record becomes section 1; sections 2 to 4 come from the sibling files, and higher
      // tags have no older form to carry.
      if (has_bare) {
        c.kind = CarrySource::payload;
        c.payload = bare_record;
        c.len = bare_record.size();
      }
    } else if (legacy && t <= 4) {
      auto fd = openPlain(root, *legacyName(tag));
      if (!fd) {
        if (fd.error().kind != io::ErrorKind::not_found) return fail(openFailure(fd.error()));
        continue;
      }
      auto st = io::fstat(fd->get());
      if (!st) return fail(Error::Storage);
      if (st->size == 0) return fail(Error::Corrupt);
      c.kind = CarrySource::sibling;
      // The descriptor stays open until the new file is written, so the bytes copied come from the
      // file whose size was taken.
      c.sibling = std::move(*fd);
      c.len = st->size;
    }
  }

  uint8_t count = 0;
  for (const Carry& c : carry) count += c.kind != CarrySource::omit;

  // 4: nothing left, so the directory stops being a checkout.
  if (count == 0) {
    // The siblings go only after the control file is gone; a control file that was never there is
    // no failure.
    if (auto r = fs.unlink(root, std::string(kFileName));
        !r && r.error().kind != io::ErrorKind::not_found)
      return fail(Error::Storage);
    deleteLegacySiblings(root);
    return {};
  }

  // 5-6: the new file replaces the old one whole, its sections streamed in.
  // The ".yot-tmp-" prefix is a reserved control name, so the temporary can
  // never be a tracked path.
  auto write = [&](int out_fd) -> io::Result<void> {
    Appender out{fs, out_fd};
    std::string head(kMagic);
    // The current version is written whatever the old file had, so a rewrite also brings an older
    // container up to date.
    putLe(head, kVersion, 2);
    head.push_back(char(count));
    head.push_back('\0');
    // `parsePrefix` demands rising tags, and the payload loop below walks the same array, so table
    // and sections agree in order.
    for (uint8_t t = 1; t <= kTagCount; ++t) {
      if (carry[t - 1].kind == CarrySource::omit) continue;
      head.push_back(char(t));
      putLe(head, carry[t - 1].len, 8);
    }
    if (!out.appendChunk(head)) return std::unexpected(out.cause);
    for (Carry& c : carry) {
      Result<void> r;
      switch (c.kind) {
        case CarrySource::omit: continue;
        case CarrySource::payload: r = out.appendChunk(c.payload); break;
        case CarrySource::old: r = out.appendCopy((*opened)->fd.get(), c.old.offset, c.old.len); break;
        case CarrySource::sibling: r = out.appendCopy(c.sibling.get(), 0, c.len); break;
      }
      if (!r) return std::unexpected(out.cause);
    }
    std::string tail;
    putLe(tail, out.crc.final(), 4);
    // Written past the appender, because the checksum must not cover itself.
    return fs.pwriteAll(out_fd, tail, out.pos);
  };
  if (prepared) {
    if (auto r = io::finishReplace(prepared->temp, write); !r) {
      if (cause) *cause = r.error();
      return fail(Error::Storage);
    }
  } else {
    io::ReplaceOptions options{0666, true, false, std::string(kTempPrefix) + io::randomHex(16)};
    if (auto w = io::atomicReplace(root, std::string(kFileName), write, options, fs); !w) {
      if (cause) *cause = w.error();
      return fail(Error::Storage);
    }
  }

  // 7: the older files are folded in now.
  deleteLegacySiblings(root);
  return {};
}

}  // namespace

// ---- the write lock ---------------------------------------------------------

namespace {

struct HeldLock {
  std::pair<uint64_t, uint64_t> key;
  io::Fd fd;  // closing it drops the lock
  unsigned depth = 0;
};
std::mutex held_mu;
std::vector<HeldLock> held_locks;

// Exact length and lowercase digits only, so a name that merely starts with the prefix is not
// removed.
bool hexTail(std::string_view name, std::string_view prefix, size_t digits) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + digits) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// To be called with the lock newly taken: then no other holder is writing, and what matches was
// left by a writer that ended early. Failures to remove are ignored.
void removeDeadLeftovers(int root) {
  auto listing = io::listDirTyped(root);
  if (!listing) return;
  for (const io::DirEntry& e : *listing) {
    if (e.kind == io::EntryKind::regular && hexTail(e.name, kTempPrefix, 16))
      (void)io::unlinkAt(root, e.name);
    else if (e.kind == io::EntryKind::directory && hexTail(e.name, kTxnPrefix, 24))
      (void)io::removeTreeAt(root, e.name);
  }
}

// Keyed by device and inode, so different descriptors of one directory share an entry. A further
// call from this process just raises the count; the lock keeps out other processes, not other
// threads of this one.
Result<WriteLock> WriteLock::acquire(int root) {
  auto st = io::fstat(root);
  if (!st) return fail(Error::Storage);
  const std::pair<uint64_t, uint64_t> key{st->dev, st->ino};
  // Held through the wait for the lock, so two threads cannot both find no entry and lock the
  // directory separately.
  std::lock_guard guard(held_mu);
  for (HeldLock& h : held_locks) {
    if (h.key != key) continue;
    ++h.depth;
    return WriteLock(key);
  }
  // A descriptor of its own ties the lock's life to the entry, not to the caller's `root`.
  auto fd = io::openAt(root, ".", io::read_only | io::directory);
  if (!fd) return fail(Error::Storage);
  if (!io::lock(fd->get(), io::LockMode::exclusive_wait)) return fail(Error::Storage);
  // Runs for the first taker only: in a nested call a matching temporary may be in use.
  removeDeadLeftovers(root);
  held_locks.push_back(HeldLock{key, std::move(*fd), 1});
  return WriteLock(key);
}

WriteLock::~WriteLock() {
  if (!owns_) return;
  std::lock_guard guard(held_mu);
  for (auto it = held_locks.begin(); it != held_locks.end(); ++it) {
    if (it->key != key_) continue;
    if (--it->depth == 0) held_locks.erase(it);
    return;
  }
}

// ---- checkout record -------------------------------------------------------------

std::string encodeCk(const CheckoutState& s) {
  std::string out;
  out.reserve(kMaxRecord);
  auto field = [&](const std::string& f) {
    putLe(out, f.size(), 2);
    out += f;
  };
  field(s.version);
  field(s.branch);
  field(s.merge_parent);
  field(s.special_op);
  field(s.manifest_flags);
  // Fields are known by position, so an empty `integrate` is still written as a zero length when
  // `in_progress` follows; without that, the reader would take the one for the other.
  if (!s.integrate.empty() || !s.in_progress.empty()) field(s.integrate);
  if (!s.in_progress.empty()) field(s.in_progress);
  return out;
}

// The first two fields are required. The rest may be missing from the end, but the record must
// stop exactly between fields: a lone byte after `branch` is corrupt.
Result<CheckoutState> parseCk(std::string_view b) {
  CheckoutState s;
  size_t pos = 0;
  auto field = [&](std::string& dest) -> bool {
    if (b.size() - pos < 2) return false;
    size_t len = size_t(getLe(b, pos, 2));
    pos += 2;
    // A length below 256 keeps its high byte 0, on which `bare()` relies to tell a record from a
    // container.
    if (len >= 256 || b.size() - pos < len) return false;
    dest.assign(b.substr(pos, len));
    pos += len;
    return true;
  };
  if (!field(s.version) || !field(s.branch)) return fail(Error::Corrupt);
  for (std::string* f : {&s.merge_parent, &s.special_op, &s.manifest_flags, &s.integrate, &s.in_progress}) {
    if (pos == b.size()) return s;
    if (!field(*f)) return fail(Error::Corrupt);
  }
  if (pos != b.size()) return fail(Error::Corrupt);
  return s;
}

Result<std::optional<CheckoutState>> read(int root) {
  auto opened = openControl(root, systemFs());
  if (!opened) return fail(opened.error());
  if (!*opened) return std::optional<CheckoutState>{};
  Opened& o = **opened;
  // The extra byte shows a bare record that is too long: a full buffer means more than
  // `kMaxRecord` bytes.
  std::array<char, kMaxRecord + 1> buf;
  if (o.bare()) {
    auto n = io::pread(o.fd.get(), std::span<char>(buf.data(), buf.size()), 0);
    if (!n) return fail(Error::Storage);
    if (*n == buf.size()) return fail(Error::Corrupt);
    auto s = parseCk(std::string_view(buf.data(), *n));
    if (!s) return fail(s.error());
    return std::optional<CheckoutState>(std::move(*s));
  }
  auto table = parsePrefix(o.prefix, o.len);
  if (!table) return fail(table.error());
  Extent e = table->extent(SectionTag::checkout);
  const bool whole = knownWhole(o.st);
  if (e.len == 0) {
    if (!whole) {
      if (auto r = verifyStream(o.fd.get(), o.len, std::nullopt, nullptr); !r) return fail(r.error());
      noteWhole(o.st);
    }
    return std::optional<CheckoutState>{};
  }
  // The table's length is not bounded by `buf`, so this must come before either read.
  if (e.len > kMaxRecord) return fail(Error::Corrupt);
  if (whole) {
    if (auto r = readExact(systemFs(), o.fd.get(), buf.data(), size_t(e.len), e.offset); !r) return fail(r.error());
  } else {
    if (auto r = verifyStream(o.fd.get(), o.len, e, buf.data()); !r) return fail(r.error());
    noteWhole(o.st);
  }
  auto s = parseCk(std::string_view(buf.data(), size_t(e.len)));
  if (!s) return fail(s.error());
  return std::optional<CheckoutState>(std::move(*s));
}

// The record's payload, or `Corrupt` for a field no reader would accept.
static Result<std::string> encodeChecked(const CheckoutState& s) {
  // The limit must match `parseCk`, which refuses lengths of 256 and more.
  for (const std::string* f : {&s.version, &s.branch, &s.merge_parent, &s.special_op,
                               &s.manifest_flags, &s.integrate, &s.in_progress})
    if (f->size() > 255) return fail(Error::Corrupt);
  return encodeCk(s);
}

Result<void> write(int root, const CheckoutState& s) {
  auto payload = encodeChecked(s);
  if (!payload) return fail(payload.error());
  return updateSections(root, {SectionUpdate{*payload, SectionTag::checkout}});
}

// Names every tag and gives only the first a payload, so the other sections are dropped rather
// than carried over. The old file is still checked, and a damaged one makes this fail.
Result<void> writeFresh(int root, const CheckoutState& s) {
  auto payload = encodeChecked(s);
  if (!payload) return fail(payload.error());
  std::array<SectionUpdate, kTagCount> changes;
  for (uint8_t t = 1; t <= kTagCount; ++t) changes[t - 1].tag = SectionTag(t);
  changes[0].payload = *payload;
  return updateSections(root, changes);
}

Result<std::optional<std::string>> storeLocation(int root) {
  auto loc = readSectionAlloc(root, SectionTag::store_location);
  if (!loc) return fail(loc.error() == Error::Storage ? Error::Storage : Error::Corrupt);
  if (!*loc) return std::optional<std::string>{};
  const std::string& path = **loc;
  // An absolute path is required; a NUL byte would cut it short when it reaches the system call.
  if (path.size() > kMaxStoreLocation || path.empty() || path[0] != '/' ||
      path.find('\0') != std::string::npos)
    return fail(Error::Corrupt);
  return loc;
}

// Nothing is returned both for `StoreAt::here` and when no location is recorded. A recorded
// directory that cannot be opened is an error instead.
Result<std::optional<io::Fd>> storeDirOf(int root, StoreAt at) {
  if (at == StoreAt::here) return std::optional<io::Fd>{};
  auto loc = storeLocation(root);
  if (!loc) return fail(loc.error());
  if (!*loc) return std::optional<io::Fd>{};
  auto dir = io::openAt(io::cwd, **loc, io::read_only | io::directory);
  if (!dir) return fail(Error::Storage);
  return std::optional<io::Fd>(std::move(*dir));
}

// A single `-` stands for no selectors; other text comes back as a view of the caller's bytes.
std::string_view manifestSelectors(std::string_view flags) {
  return flags == "-" ? std::string_view() : flags;
}

}  // namespace yot::checkout
