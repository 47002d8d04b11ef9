/*
 * Finds the length of a whole-stored artifact and streams its bytes to a sink. The length comes
 * from the index entry and at most a four-byte prefix, while streaming rereads the frame header
 * and checks it against the entry. One reader then feeds both the raw loop and the zlib decoder,
 * advancing the shared file position, remaining length and running CRC. The CRC is compared last,
 * after the sink has had its bytes.
 */
#include "store/logstore/chunks.hpp"

#include <algorithm>
#include <string>

#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "store/container_chunks.hpp"

namespace yot::logstore {

namespace {
std::unexpected<Error> corrupt() { return std::unexpected(Error::Corrupt); }
}  // namespace

Result<std::optional<uint64_t>> wholeLength(const LogStore& log, const LogStore::Entry& e) {
  if (e.kind == FrameKind::delta) return std::optional<uint64_t>{};
  if (e.kind == FrameKind::raw) return std::optional<uint64_t>(e.payload_len);
  if (e.kind != FrameKind::zlib) return corrupt();
  char head[4];
  auto n = log.file->pread(e.offset + 22 + e.hash_len, std::span<char>(head, sizeof head));
  if (!n) return std::unexpected(Error::Storage);
  // In a payload under four bytes, the prefix would include bytes from beyond it.
  if (*n != sizeof head || e.payload_len < sizeof head) return corrupt();
  return std::optional<uint64_t>(bytes::getBE32(std::string_view(head, sizeof head), 0));
}

Result<bool> streamWhole(const LogStore& log, const LogStore::Entry& e, size_t piece,
                         const std::function<bool(std::string_view)>& sink) {
  auto scan = readFrameHeader(*log.file, e.offset);
  if (!scan) return std::unexpected(scan.error());
  const FrameHeader& h = scan->header;
  if (scan->torn || h.digest() != e.hash()) return corrupt();
  if (h.kind == FrameKind::delta) return false;
  if (h.kind != FrameKind::raw && h.kind != FrameKind::zlib) return corrupt();
  if (h.payload_len > kMaxPayload) return corrupt();
  // The frame's CRC runs over its header and payload, read here in pieces.
  crc32::Crc32 crc;
  crc.update(h.headerBytes());
  // With an empty buffer, `next` would return an empty view, which means the end, while payload
  // was still left.
  std::string buf(std::max<size_t>(piece, 1), '\0');
  uint64_t at = e.offset + h.fixed_and_crc_len;
  uint64_t left = h.payload_len;
  bool read_failed = false, cut_short = false;
  // At the payload's end this returns true with an empty view. With 10 bytes left and a 4-byte
  // buffer it yields 4, 4, 2, then empty. Each view lasts until the next call overwrites `buf`.
  auto next = [&](std::string_view& out) {
    out = {};
    if (left == 0) return true;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
    auto n = log.file->pread(at, std::span<char>(buf.data(), want));
    if (!n || *n != want) {
      (n ? cut_short : read_failed) = true;
      return false;
    }
    crc.update(std::string_view(buf.data(), want));
    at += want;
    left -= want;
    out = std::string_view(buf.data(), want);
    return true;
  };
  bool refused = false;
  auto pass = [&](std::string_view bytes) {
    if (!sink(bytes)) refused = true;
    return !refused;
  };
  if (h.kind == FrameKind::raw) {
    for (std::string_view p; next(p) && !p.empty();)
      if (!pass(p)) return corrupt();
  } else {
    auto plain = container::decodeInPieces(next, kMaxPayload, piece, pass);
    if (!plain) return read_failed ? std::unexpected(Error::Storage) : corrupt();
    // Bytes after the end of the stream still count for the CRC.
    for (std::string_view p; next(p) && !p.empty();) {
    }
  }
  // The loops above stop alike at the payload's end and on a failed `next`; only these flags tell
  // them apart.
  if (read_failed) return std::unexpected(Error::Storage);
  if (cut_short) return corrupt();
  char stored[4];
  auto n = log.file->pread(at, std::span<char>(stored, sizeof stored));
  if (!n) return std::unexpected(Error::Storage);
  if (*n != sizeof stored || bytes::load32(stored) != crc.final()) return corrupt();
  return true;
}

}  // namespace yot::logstore
