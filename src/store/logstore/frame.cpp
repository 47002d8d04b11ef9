#include "store/logstore/frame.hpp"

#include <algorithm>
#include <cstring>

#include "base/bytes.hpp"
#include "base/crc32.hpp"

namespace yot::logstore {
namespace {

using bytes::load16;
using bytes::load32;
using bytes::load64;
using bytes::store16;
using bytes::store32;
using bytes::store64;

std::unexpected<Error> corrupt() { return std::unexpected(Error::Corrupt); }
std::unexpected<Error> storageFault() { return std::unexpected(Error::Storage); }

// Reads exactly as many bytes as `dest` holds unless the file ends first;
// returns the count.
// What a frame read asks for first when it does not know the frame's span:
// every header, and the whole of a small frame.
constexpr size_t kFirstFramePiece = 256;
// A span beyond this is read as header and rest: a buffer the size of the
// largest frame is never taken up front for a span that only says "long".
constexpr size_t kOneReadLimit = size_t{16} << 20;

Result<size_t> readAt(storage::StorageFile& file, uint64_t offset, std::span<char> dest) {
  auto n = file.pread(offset, dest);
  if (!n) return storageFault();
  return *n;
}

}  // namespace

uint32_t FrameHeader::headerCrc() const {
  if (fixed_and_crc_len < kFixedLen + 4) return 0;  // not a header that was read
  return load32(header_bytes.data() + fixed_and_crc_len - 4);
}

// ---- file header -------------------------------------------------------------

std::string encodeFileHeader(uint8_t hash_kind) {
  std::string h(kFileHeaderSize, '\0');
  std::memcpy(h.data(), kMagic.data(), 4);
  store16(h.data() + 4, kVersion);
  h[6] = static_cast<char>(hash_kind);
  store32(h.data() + 60, crc32::Crc32::hash(std::string_view(h.data(), 60)));
  return h;
}

Result<void> writeHeader(storage::StorageFile& file, uint8_t hash_kind) {
  if (!file.append(encodeFileHeader(hash_kind))) return storageFault();
  return {};
}

Result<uint8_t> validateHeader(storage::StorageFile& file) {
  char h[kFileHeaderSize];
  auto n = readAt(file, 0, h);
  if (!n) return std::unexpected(n.error());
  if (*n < kFileHeaderSize) return corrupt();
  if (std::string_view(h, 4) != kMagic || load16(h + 4) != kVersion ||
      load32(h + 60) != crc32::Crc32::hash(std::string_view(h, 60)))
    return corrupt();
  return static_cast<uint8_t>(h[6]);
}

// ---- writing a frame ---------------------------------------------------------

void sealFrame(std::string& f, std::string_view digest, FrameKind kind, uint64_t delta_of) {
  const size_t h = digest.size();
  const size_t n = f.size() - (22 + h);
  char* p = f.data();
  store32(p, static_cast<uint32_t>(n));
  p[4] = static_cast<char>(kind);
  p[5] = static_cast<char>(h);
  crc32::Crc32 crc;
  crc.update(std::string_view(p, 6));
  store32(p + 6, crc.final());
  std::memcpy(p + 10, digest.data(), h);
  store64(p + 10 + h, delta_of);
  // The header CRC and the whole-frame CRC both start at byte 0: keep one
  // running register and read it off twice.
  crc = {};
  crc.update(std::string_view(p, 18 + h));
  store32(p + 18 + h, crc.final());
  crc.update(std::string_view(p + 18 + h, 4 + n));
  char tail[4 + 7] = {};
  store32(tail, crc.final());
  f.append(tail, static_cast<size_t>(frameSpan(h, n)) - f.size());
}

std::string encodeFrame(std::string_view digest, std::string_view payload, FrameKind kind,
                        uint64_t delta_of) {
  std::string f;
  f.reserve(static_cast<size_t>(frameSpan(digest.size(), payload.size())));
  f.resize(22 + digest.size());
  f.append(payload);
  sealFrame(f, digest, kind, delta_of);
  return f;
}

Result<AppendResult> appendSealedFrame(storage::StorageFile& file, uint64_t end,
                                       std::string_view frame, bool& poisoned) {
  if (end > kMaxLogBytes || frame.size() > kMaxLogBytes - end) return std::unexpected(Error::InputTooLarge);
  if (!file.append(frame)) {
    // Cut off whatever part of the frame reached the file.
    if (!file.truncate(end)) poisoned = true;
    return storageFault();
  }
  return AppendResult{end, load32(frame.data())};
}

Result<AppendResult> appendFrame(storage::StorageFile& file, uint64_t end, std::string_view digest,
                                 std::string_view payload, FrameKind kind, uint64_t delta_of,
                                 bool& poisoned) {
  const std::string frame = encodeFrame(digest, payload, kind, delta_of);
  return appendSealedFrame(file, end, frame, poisoned);
}

// ---- reading -------------------------------------------------------------------

Result<HeaderScan> readFrameHeader(storage::StorageFile& file, uint64_t offset) {
  HeaderScan scan;
  FrameHeader& fh = scan.header;
  char* b = fh.header_bytes.data();
  auto n = readAt(file, offset, std::span<char>(b, kFixedLen));
  if (!n) return std::unexpected(n.error());
  if (*n < kFixedLen) {
    scan.torn = true;
    return scan;
  }
  const uint8_t h = static_cast<uint8_t>(b[5]);
  if (h < 1 || h > kMaxDigestLen) return corrupt();
  if (load32(b + 6) != crc32::Crc32::hash(std::string_view(b, 6))) return corrupt();
  if (static_cast<uint8_t>(b[4]) >= kFrameKindCount) return corrupt();
  const size_t len = 22 + h;
  n = readAt(file, offset, std::span<char>(b, len));
  if (!n) return std::unexpected(n.error());
  if (*n < len) {
    scan.torn = true;
    return scan;
  }
  // The first ten bytes are read again with the rest; if they changed
  // under us the header CRC below fails.
  if (load32(b + 18 + h) != crc32::Crc32::hash(std::string_view(b, 18 + h))) return corrupt();
  fh.payload_len = load32(b);
  fh.kind = static_cast<FrameKind>(b[4]);
  fh.hash_len = h;
  std::memcpy(fh.hash.data(), b + 10, h);
  fh.delta_of = load64(b + 10 + h);
  fh.fixed_and_crc_len = static_cast<uint32_t>(len);
  return scan;
}

Result<FrameView> readFrame(storage::StorageFile& file, uint64_t offset, uint64_t span_hint) {
  FrameView view;
  if (auto r = readFrameInto(file, offset, span_hint, view); !r) return std::unexpected(r.error());
  return view;
}

Result<void> readFrameInto(storage::StorageFile& file, uint64_t offset, uint64_t span_hint,
                           FrameView& view) {
  // The whole frame in one read when the caller knows its span, else the
  // header with the start of the payload in one read and the rest in a
  // second. The payload is then moved to the front of the buffer, which
  // it owns. A frame the file ends inside is refused, as a damaged one.
  std::string& buf = view.payload;
  const size_t first = static_cast<size_t>(
      std::clamp<uint64_t>(span_hint, kFirstFramePiece, kOneReadLimit));
  // Sized without clearing: only what the reads filled is looked at.
  // (The size is returned as asked: this library may offer a longer buffer.)
  buf.resize_and_overwrite(first, [first](char*, size_t) { return first; });
  auto n = readAt(file, offset, buf);
  if (!n) return std::unexpected(n.error());
  size_t got = *n;
  if (got < kFixedLen) return corrupt();
  const char* b = buf.data();
  const uint8_t h = static_cast<uint8_t>(b[5]);
  if (h < 1 || h > kMaxDigestLen) return corrupt();
  // The three CRCs start at the frame's first byte: one register runs on
  // from each to the next, so no byte is hashed twice.
  crc32::Crc32 crc;
  crc.update(std::string_view(b, 6));
  if (load32(b + 6) != crc.final()) return corrupt();
  if (static_cast<uint8_t>(b[4]) >= kFrameKindCount) return corrupt();
  const size_t len = 22 + h;
  if (got < len) return corrupt();
  crc.update(std::string_view(b + 6, 12 + h));
  if (load32(b + 18 + h) != crc.final()) return corrupt();
  const uint32_t payload_len = load32(b);
  if (payload_len > kMaxPayload) return corrupt();
  const size_t total = len + size_t{payload_len} + 4;
  if (got < total) {
    if (buf.size() < total) buf.resize_and_overwrite(total, [total](char*, size_t) { return total; });
    auto rest = readAt(file, offset + got, std::span<char>(buf.data() + got, total - got));
    if (!rest) return std::unexpected(rest.error());
    if (*rest < total - got) return corrupt();
    got = total;
  }
  b = buf.data();
  view.kind = static_cast<FrameKind>(b[4]);
  view.hash_len = h;
  std::memcpy(view.hash.data(), b + 10, h);
  view.delta_of = load64(b + 10 + h);
  const uint32_t stored = load32(b + len + payload_len);
  crc.update(std::string_view(b + 18 + h, 4 + size_t{payload_len}));
  if (crc.final() != stored) return corrupt();
  buf.erase(0, len);
  buf.resize(payload_len);
  return {};
}

// ---- checking one frame in place -------------------------------------------------

Result<bool> isZeroTail(storage::StorageFile& file, uint64_t offset, uint64_t total) {
  if (offset >= total) return false;
  // Small reads first: most ranges asked about end in a nonzero byte soon
  // (the next frame's header).
  std::string piece;
  size_t step = 64;
  for (uint64_t pos = offset; pos < total; step = std::min(step * 2, kVerifyPiece)) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(step, total - pos));
    if (piece.size() < want) piece.resize(want);
    auto n = readAt(file, pos, std::span<char>(piece.data(), want));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;  // the file is shorter than its size says: nothing more to look at
    if (std::any_of(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*n),
                    [](char c) { return c != 0; }))
      return false;
    pos += *n;
  }
  return true;
}

namespace {

// Where the bytes of a frame whose header failed its checks would end (the
// end of the CRC after its payload), as far as its first ten bytes can say:
// when they check out they give the digest and payload lengths; otherwise
// only those ten bytes are known to belong to the frame.
Result<uint64_t> wouldBeEnd(storage::StorageFile& file, uint64_t offset) {
  char b[kFixedLen];
  auto n = readAt(file, offset, std::span<char>(b, kFixedLen));
  if (!n) return std::unexpected(n.error());
  const uint8_t h = static_cast<uint8_t>(b[5]);
  if (*n == kFixedLen && h >= 1 && h <= kMaxDigestLen &&
      load32(b + 6) == crc32::Crc32::hash(std::string_view(b, 6)))
    return offset + 22 + h + load32(b) + 4;
  return offset + kFixedLen;
}

// True when the bytes from some point before `limit` (and at or after the
// frame's start) to the end of the file are all zeros: a write cut off at
// that point by a power loss after the file had grown. It is enough to
// look from the last byte before `limit` on.
Result<bool> zerosFromInside(storage::StorageFile& file, uint64_t limit, uint64_t total) {
  return isZeroTail(file, std::min(limit, total) - 1, total);
}

}  // namespace

Result<ScanOutcome> scanFrame(storage::StorageFile& file, uint64_t offset, uint64_t total,
                              ScanMode mode) {
  ScanOutcome out;
  auto scan = readFrameHeader(file, offset);
  if (!scan) {
    // A file that grew but whose new bytes never reached the disk (a power
    // loss on some file systems) ends in zeros, from the frame's first byte
    // or from anywhere inside it (a frame across a page boundary keeps the
    // page that reached the disk). A header that fails its checks with
    // nothing but zeros after the point where the write stopped is an
    // interrupted write, not damage; a nonzero byte after that point is
    // damage as before.
    if (scan.error() == Error::Corrupt) {
      auto limit = wouldBeEnd(file, offset);
      if (!limit) return std::unexpected(limit.error());
      auto zeros = zerosFromInside(file, *limit, total);
      if (!zeros) return std::unexpected(zeros.error());
      if (*zeros) return out;
    }
    return std::unexpected(scan.error());
  }
  if (scan->torn) return out;
  out.header = scan->header;
  out.span = out.header.span();
  if (out.span > total - offset) return out;  // the span runs past the end: torn
  out.tag = ScanOutcome::Tag::frame;
  const uint64_t frame_end = offset + out.header.fixed_and_crc_len + out.header.payload_len + 4;
  if (mode == ScanMode::headers_only) {
    // The same cut inside the payload or its CRC leaves a good header and
    // zeros from there on, the last byte of the whole-frame CRC among them.
    // A whole frame's CRC ends in a zero byte once in 256 frames, so only
    // then are the bytes after it looked at, and only when they are zeros
    // too is the payload read to tell the two apart.
    char stored[4];
    auto n = readAt(file, frame_end - 4, stored);
    if (!n) return std::unexpected(n.error());
    if (*n < 4 || stored[3] != 0) return out;
    auto zeros = zerosFromInside(file, frame_end, total);
    if (!zeros) return std::unexpected(zeros.error());
    if (!*zeros) return out;
  }

  // Whole-frame CRC over the header, then the payload in pieces, compared
  // with the four bytes after the payload.
  crc32::Crc32 crc;
  crc.update(out.header.headerBytes());
  std::string piece(static_cast<size_t>(std::min<uint64_t>(kVerifyPiece, out.header.payload_len + 4)),
                    '\0');
  uint64_t pos = offset + out.header.fixed_and_crc_len;
  uint64_t left = out.header.payload_len;
  char trailer[4];
  size_t trailer_have = 0;
  // The payload and its CRC are read as one range; the last four bytes of
  // the range are the stored CRC, whichever pieces they fall into.
  uint64_t range = left + 4;
  while (range > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), range));
    auto n = file.pread(pos, std::span<char>(piece.data(), want));
    if (!n) {
      out.tag = ScanOutcome::Tag::storage_fault;
      return out;
    }
    if (*n < want) {
      // The file ended inside a span that its size says is there.
      out.tag = ScanOutcome::Tag::corrupt;
      return out;
    }
    const size_t payload_part = static_cast<size_t>(std::min<uint64_t>(want, left));
    crc.update(std::string_view(piece.data(), payload_part));
    for (size_t i = payload_part; i < want; ++i) trailer[trailer_have++] = piece[i];
    left -= payload_part;
    pos += want;
    range -= want;
  }
  if (crc.final() == load32(trailer)) return out;
  // A payload that fails its CRC with zeros from inside it (or its CRC) to
  // the end of the file is the same interrupted write.
  auto zeros = zerosFromInside(file, frame_end, total);
  if (!zeros) return std::unexpected(zeros.error());
  out.tag = *zeros ? ScanOutcome::Tag::torn : ScanOutcome::Tag::corrupt;
  return out;
}

// ---- the header walk ---------------------------------------------------------------

Result<WalkResult> walkHeaders(storage::StorageFile& file, uint64_t start, bool repair,
                               const FrameVisitor& visit) {
  auto size = file.size();
  if (!size) return storageFault();
  WalkResult r;
  uint64_t offset = start;
  while (offset < *size) {
    auto step = scanFrame(file, offset, *size, ScanMode::headers_only);
    if (!step) return std::unexpected(step.error());
    if (step->tag == ScanOutcome::Tag::torn) {
      if (!repair) return corrupt();
      if (!file.truncate(offset)) return storageFault();
      r.torn_cut_at = offset;
      break;
    }
    if (visit) {
      auto v = visit(offset, step->header);
      if (!v) return std::unexpected(v.error());
    }
    ++r.frames;
    r.last_frame = offset;
    offset += step->span;
  }
  r.end = offset;
  return r;
}

// ---- the verifier --------------------------------------------------------------------

Result<FrameVerifier> FrameVerifier::init(storage::StorageFile& file) {
  auto size = file.size();
  if (!size) return storageFault();
  if (*size < kFileHeaderSize) return corrupt();
  auto kind = validateHeader(file);
  if (!kind) return std::unexpected(kind.error());
  FrameVerifier v;
  v.file = &file;
  v.total = *size;
  v.max_frames = (*size - kFileHeaderSize) / kMinSpan + 1;
  return v;
}

std::optional<VerifyStep> FrameVerifier::next() {
  if (done) return std::nullopt;
  if (offset >= total || frames >= max_frames) {
    complete = offset >= total;
    done = true;
    return std::nullopt;
  }
  auto step = scanFrame(*file, offset, total, ScanMode::verify_payloads);
  if (!step) {
    // The header itself is bad: the next frame cannot be found.
    done = true;
    FrameFault f;
    f.offset = offset;
    f.cause = step.error();
    f.in_header = true;
    return f;
  }
  if (step->tag == ScanOutcome::Tag::torn) {
    torn_tail_at = offset;
    done = true;
    return TornFrame{offset};
  }
  const uint64_t at = offset;
  ++frames;
  offset += step->span;
  if (step->tag == ScanOutcome::Tag::frame) return GoodFrame{at, step->header, step->span};
  FrameFault f;
  f.offset = at;
  f.cause = step->tag == ScanOutcome::Tag::corrupt ? Error::Corrupt : Error::Storage;
  f.hash = step->header.hash;
  f.hash_len = step->header.hash_len;
  f.kind = step->header.kind;
  return f;
}

VerifyTotals FrameVerifier::totals() const {
  VerifyTotals t;
  t.frames = frames;
  t.bytes_checked = offset;
  t.total = total;
  t.torn_tail_at = torn_tail_at;
  t.complete = complete;
  return t;
}

}  // namespace yot::logstore
