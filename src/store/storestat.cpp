/*
 * Tallies a store file's frames by kind, hopping from one frame start to the next: the payload
 * length and digest length in each head give the distance. A start that cannot be a frame is
 * either the zero tail that ends the walk or `Corrupt`; a failed read is `Storage`.
 */
#include "store/storestat.hpp"

#include <algorithm>
#include <string>

#include "base/bytes.hpp"
#include "store/logstore/frame.hpp"

namespace yot::storestat {

Result<Breakdown> walk(storage::StorageFile& file, uint64_t file_size) {
  constexpr uint64_t kWindow = 65536;
  constexpr uint64_t kStart = logstore::kFileHeaderSize;
  if (file_size < kStart) return std::unexpected(Error::Corrupt);
  Breakdown b;
  std::string window;
  uint64_t window_at = 0;
  uint64_t off = kStart;
  uint64_t frames = 0;
  // Bounds the loop whatever the heads claim: a 6,400-byte file allows 801 frames.
  const uint64_t max_frames = file_size / 8 + 1;
  // Zeros from a frame's start to the end of the file are a torn tail (a
  // power loss after the file grew), the end of the log as the open sees it.
  auto zeroTail = [&]() -> Result<bool> {
    auto z = logstore::isZeroTail(file, off, file_size);
    if (!z) return std::unexpected(Error::Storage);
    return *z;
  };
  while (off < file_size) {
    if (file_size - off < logstore::kFixedLen) {
      auto z = zeroTail();
      if (!z) return std::unexpected(z.error());
      if (*z) break;
      return std::unexpected(Error::Corrupt);
    }
    // A head is never split across windows: one not held whole makes a new window start at its
    // frame. With 65,536 bytes held from 64, a 10-byte head at 65,595 would end past 65,600, so
    // the file is read again from 65,595.
    if (off < window_at || off + logstore::kFixedLen > window_at + window.size()) {
      window.resize(static_cast<size_t>(std::min(kWindow, file_size - off)));
      auto n = file.pread(off, window);
      if (!n) return std::unexpected(Error::Storage);
      window.resize(*n);
      window_at = off;
      if (window.size() < logstore::kFixedLen) return std::unexpected(Error::Corrupt);
    }
    const char* p = window.data() + (off - window_at);
    const uint32_t n = bytes::load32(p);
    const uint8_t kind = static_cast<uint8_t>(p[4]);
    const uint8_t h = static_cast<uint8_t>(p[5]);
    if (kind >= logstore::kFrameKindCount || h < 1 || h > logstore::kMaxDigestLen) {
      auto z = zeroTail();
      if (!z) return std::unexpected(z.error());
      if (*z) break;
      return std::unexpected(Error::Corrupt);
    }
    const uint64_t span = logstore::frameSpan(h, n);
    // Compared with what is left, so `off` cannot pass `file_size` and the last frame must end
    // exactly there.
    if (++frames > max_frames || span > file_size - off) return std::unexpected(Error::Corrupt);
    b.count[kind] += 1;
    b.on_disk[kind] += span;
    b.payload[kind] += n;
    b.overhead[kind] += span - n;
    off += span;
  }
  return b;
}

}  // namespace yot::storestat
