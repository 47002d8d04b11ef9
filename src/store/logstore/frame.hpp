// The byte layout of the store file `.yot` and the routines that work on it
// frame by frame: the 64-byte file header, writing one frame, reading one
// frame or one frame header, the header walk that opening a store runs, and
// the frame-by-frame verifier. The open store (index, reading, appending)
// builds on these.
//
// File header, 64 bytes at offset 0 (integers little-endian):
//   0  4  magic "yotL"
//   4  2  version, always 1
//   6  1  hash kind (kept and returned, not interpreted)
//   7 53  zero (not checked on reading, but covered by the CRC)
//  60  4  CRC-32 of bytes 0..59
//
// Frame, at offset 64 and then wherever the previous frame's span ends
// (h = digest field length 1..32, n = payload length):
//   0     4  n, u32
//   4     1  kind (FrameKind)
//   5     1  h
//   6     4  CRC-32 of frame bytes 0..5
//  10     h  digest field
//  10+h   8  delta_of, u64 (offset of the base frame of a delta, else 0)
//  18+h   4  CRC-32 of frame bytes 0..17+h (the header CRC)
//  22+h   n  payload
//  22+h+n 4  CRC-32 of frame bytes 0..21+h+n (header and payload)
//  then zero bytes up to the span, 26+h+n rounded up to a multiple of 8.
//
// The three CRCs let a reader tell a frame cut short by a crash (a torn tail:
// the file ends inside the last frame, repaired by cutting it off) from
// damage (corruption, reported and never repaired). A frame whose header
// checks out and whose span fits in the file is never torn.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "store/storage.hpp"

namespace yot::logstore {

// The store's errors. `Storage`: a read, write, size, truncate or sync of
// the store file failed. `Corrupt`: stored bytes fail a check.
enum class Error : uint8_t {
  Storage,
  Corrupt,
  Ambiguous,      // a hexadecimal prefix names two or more artifacts
  InputTooLarge,  // an artifact or payload over 1 GiB, which no reader takes back, or a log past kMaxLogBytes
  BadKey,         // a shun digest that is not 20 or 32 bytes
  ReasonTooLong,  // a shun reason over 200 bytes
  LoginTooLong,   // a user login outside 1 to 32 bytes
  FieldTooLong,   // a user row's pw, cap or info over 255 bytes
  ConfigTooLong,  // a configuration record longer than a reader accepts
};

template <typename T>
using Result = std::expected<T, Error>;

inline constexpr uint64_t kFileHeaderSize = 64;
inline constexpr std::string_view kMagic = "yotL";
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kMaxDigestLen = 32;
// The largest payload a frame read whole may have (1 GiB).
inline constexpr uint64_t kMaxPayload = uint64_t{1} << 30;
// A log is at most this long: no frame starts or ends beyond it.
inline constexpr uint64_t kMaxLogBytes = uint64_t{1} << 47;
// How many delta levels a read rebuilds at most: a chain of more deltas
// cannot be read, so none is ever written.
inline constexpr unsigned kReadDepthBudget = 32;
// Fixed header bytes before the digest field, and the smallest span.
inline constexpr size_t kFixedLen = 10;
inline constexpr uint64_t kMinSpan = 32;
// The verifier reads payloads in pieces of at most this many bytes.
inline constexpr size_t kVerifyPiece = 64 * 1024;

enum class FrameKind : uint8_t {
  raw = 0,     // digest: the artifact's; payload: its bytes as they are
  zlib = 1,    // payload: a compressed container of the bytes
  delta = 2,   // payload: a container of a delta from the frame at delta_of
  config = 3,  // digest: one zero byte; payload: a configuration record
  shun = 4,    // digest: the shunned digest; payload: a shun row
  user = 5,    // digest: the login, or one zero byte for a reset
};
inline constexpr uint8_t kFrameKindCount = 6;

// Bytes a frame occupies: 26 + h + n rounded up to a multiple of 8.
constexpr uint64_t frameSpan(size_t hash_len, uint64_t payload_len) {
  return (uint64_t(hash_len) + payload_len + 33) & ~uint64_t{7};
}

// One frame header as read and checked.
struct FrameHeader {
  uint64_t delta_of = 0;
  uint32_t fixed_and_crc_len = 0;  // header length, 22 + h
  uint32_t payload_len = 0;
  FrameKind kind = FrameKind::raw;
  std::array<uint8_t, kMaxDigestLen> hash{};
  uint8_t hash_len = 0;
  // The header as read, kept so that the whole-frame CRC can go on over the
  // payload without reading the header again.
  std::array<char, 22 + kMaxDigestLen> header_bytes{};

  std::string_view digest() const {
    return {reinterpret_cast<const char*>(hash.data()), hash_len};
  }
  std::string_view headerBytes() const { return {header_bytes.data(), fixed_and_crc_len}; }
  // The CRC stored at 18 + h, over the header before it.
  uint32_t headerCrc() const;
  uint64_t span() const { return frameSpan(hash_len, payload_len); }
};

// What reading a frame header found: the file ends inside it (`torn`), or a
// checked header.
struct HeaderScan {
  bool torn = false;
  FrameHeader header;  // meaningful when not torn
};

// One frame read whole; the payload is owned by the caller.
struct FrameView {
  uint64_t delta_of = 0;
  std::string payload;
  FrameKind kind = FrameKind::raw;
  std::array<uint8_t, kMaxDigestLen> hash{};
  uint8_t hash_len = 0;

  std::string_view digest() const {
    return {reinterpret_cast<const char*>(hash.data()), hash_len};
  }
};

// Where an appended frame went and its payload length.
struct AppendResult {
  uint64_t offset = 0;
  uint32_t len = 0;
};

// ---- file header ---------------------------------------------------------

// The 64 header bytes for a new store.
std::string encodeFileHeader(uint8_t hash_kind);
// Appends a new file header; Storage when the append fails.
Result<void> writeHeader(storage::StorageFile& file, uint8_t hash_kind);
// Reads the header at offset 0 and returns its hash kind. Storage on a read
// failure; Corrupt when fewer than 64 bytes come back or the magic, the
// version or the CRC is wrong.
Result<uint8_t> validateHeader(storage::StorageFile& file);

// ---- writing a frame -----------------------------------------------------

// The complete frame, span bytes long: header, the three CRCs, payload and
// zero fill. The caller bounds the digest to 1..32 bytes and the payload
// below 4 GiB.
std::string encodeFrame(std::string_view digest, std::string_view payload, FrameKind kind,
                        uint64_t delta_of);

// Makes a frame in place: `f` holds 22 + digest length bytes (their
// contents do not matter) followed by the payload. The header and its CRCs
// are written over those first bytes, and the whole-frame CRC and the zero
// fill are appended, so that the payload is never copied. The caller bounds
// the digest to 1..32 bytes and the payload below 4 GiB.
void sealFrame(std::string& f, std::string_view digest, FrameKind kind, uint64_t delta_of);

// Writes one frame sealed by `sealFrame` at `end` (the file's current end)
// with a single append; failures as `appendFrame` below.
Result<AppendResult> appendSealedFrame(storage::StorageFile& file, uint64_t end,
                                       std::string_view frame, bool& poisoned);

// Writes one frame at `end` (the file's current end) with a single append.
// On a failed append the file is truncated back to `end`; when that fails
// too, `poisoned` is set and the file may end in a partial frame. Either way
// the result is Storage. Counters are the caller's.
Result<AppendResult> appendFrame(storage::StorageFile& file, uint64_t end, std::string_view digest,
                                 std::string_view payload, FrameKind kind, uint64_t delta_of,
                                 bool& poisoned);

// ---- reading ---------------------------------------------------------------

// Reads and checks the header of the frame at `offset`: the first 10 bytes
// (fewer is torn), then the digest length must be 1..32, the CRC of bytes
// 0..5 must match and the kind must be below 6 (each Corrupt); then the
// whole header (fewer bytes is torn) and its CRC (Corrupt). A read failure
// is Storage. The payload length is not bounded here.
Result<HeaderScan> readFrameHeader(storage::StorageFile& file, uint64_t offset);

// Reads the frame at `offset` whole. A caller that reads at an offset it
// knows expects a whole frame, so a torn header is Corrupt here, as are a
// payload over 1 GiB, fewer bytes than the frame needs and a wrong
// whole-frame CRC. A read failure is Storage. A caller that knows the
// frame's span (from the index) passes it, and the frame is read in one go.
Result<FrameView> readFrame(storage::StorageFile& file, uint64_t offset, uint64_t span_hint = 0);
// The same into `view`, whose payload buffer is reused (a reader of many
// frames keeps one). On failure `view` holds nothing meaningful.
Result<void> readFrameInto(storage::StorageFile& file, uint64_t offset, uint64_t span_hint,
                           FrameView& view);

// ---- checking one frame in place -------------------------------------------

enum class ScanMode : uint8_t {
  verify_payloads,  // also run the whole-frame CRC over the payload
  headers_only,
};

// One frame looked at in place. `torn`: the file ends inside the header or
// before the span's end. `corrupt` / `storage_fault`: the header is good but
// the payload fails its CRC or cannot be read (verify_payloads only).
// `frame`: the frame is good (as far as the mode checks).
struct ScanOutcome {
  enum class Tag : uint8_t { torn, corrupt, storage_fault, frame };
  Tag tag = Tag::torn;
  FrameHeader header;  // meaningful unless torn
  uint64_t span = 0;   // meaningful unless torn
};

// True when every byte from `offset` to `total` is zero (false for an empty
// range). Zeros where a frame header should start and up to the end of the
// file are what a power loss leaves after a write that extended the file;
// they are a torn tail like a frame cut short.
Result<bool> isZeroTail(storage::StorageFile& file, uint64_t offset, uint64_t total);

// Checks the frame at `offset` of a file `total` bytes long. A header that
// fails its checks or cannot be read is the error (Corrupt or Storage): the
// next frame cannot be found after it. A header that fails its checks
// because the rest of the file is zeros is `torn`.
Result<ScanOutcome> scanFrame(storage::StorageFile& file, uint64_t offset, uint64_t total,
                              ScanMode mode);

// ---- the header walk ---------------------------------------------------------

// What a header walk covered: the frames it counted and where the log ends.
struct WalkResult {
  uint64_t end = 0;                      // where the next frame goes
  uint64_t frames = 0;                   // frames counted by this walk
  std::optional<uint64_t> last_frame;    // offset of the last frame counted
  std::optional<uint64_t> torn_cut_at;   // the repair cut the file here
};

// Called for every frame that counts, in file order; an error stops the walk
// and is returned.
using FrameVisitor = std::function<Result<void>(uint64_t offset, const FrameHeader& header)>;

// Walks frame headers from `start` (64 for a whole log) to the end of the
// file. Payloads are not read. A torn header, or a header whose span would
// pass the end of the file, is a torn tail: with `repair` the file is
// truncated to that frame's offset (Storage when that fails) and the walk
// ends there successfully; without it the walk fails with Corrupt. A start
// at or beyond the file's size is an empty walk that ends at `start`.
Result<WalkResult> walkHeaders(storage::StorageFile& file, uint64_t start, bool repair,
                               const FrameVisitor& visit);

// ---- the verifier ------------------------------------------------------------

// A frame that failed a check. `in_header`: the header itself failed, so the
// walk cannot go on; otherwise the payload failed and the walk moved past
// the frame.
struct FrameFault {
  uint64_t offset = 0;
  Error cause = Error::Corrupt;
  std::array<uint8_t, kMaxDigestLen> hash{};
  uint8_t hash_len = 0;
  std::optional<FrameKind> kind;
  bool in_header = false;

  std::string_view digest() const {
    return {reinterpret_cast<const char*>(hash.data()), hash_len};
  }
};

// A frame that passed every check.
struct GoodFrame {
  uint64_t offset = 0;
  FrameHeader header;
  uint64_t span = 0;
};

// The file ends inside the frame at `offset`: an interrupted write, not
// corruption. The walk stops.
struct TornFrame {
  uint64_t offset = 0;
};

using VerifyStep = std::variant<GoodFrame, FrameFault, TornFrame>;

struct VerifyTotals {
  uint64_t frames = 0;         // frames examined, damaged payloads included
  uint64_t bytes_checked = 0;  // the offset the walk reached
  uint64_t total = 0;          // file size
  std::optional<uint64_t> torn_tail_at;
  bool complete = false;       // the walk reached the end of the file
};

// Walks every frame of a store file checking all three CRCs, for the verify
// verb. It reads through `file` only and never writes.
class FrameVerifier {
 public:
  // Takes the file's size (Storage on failure), refuses a file under 64
  // bytes (Corrupt) and validates the header (its errors pass through).
  static Result<FrameVerifier> init(storage::StorageFile& file);

  // The next finding, or nothing once the walk is over. A payload fault
  // moves on to the next frame like a good frame; a header fault or a torn
  // frame ends the walk.
  std::optional<VerifyStep> next();
  VerifyTotals totals() const;

  storage::StorageFile* file = nullptr;
  uint64_t total = 0;
  uint64_t offset = kFileHeaderSize;
  uint64_t frames = 0;
  std::optional<uint64_t> torn_tail_at;
  // The most frames the file can hold; bounds the walk.
  uint64_t max_frames = 0;
  bool complete = false;
  bool done = false;
};

}  // namespace yot::logstore
