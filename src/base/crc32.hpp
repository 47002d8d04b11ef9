// CRC-32 of IEEE 802.3 as zlib computes it: reflected polynomial 0xEDB88320,
// register starts all ones, final inversion. Check value of "123456789" is
// 0xCBF43926. It guards the store header, every frame, the log-index sidecar
// and the other file formats that carry a CRC.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace yot::crc32 {

struct Crc32 {
  uint32_t crc = 0xFFFFFFFFu;  // the running register

  // Feeding a buffer in several calls gives the same result as one call.
  void update(std::string_view bytes);
  void update(std::span<const uint8_t> bytes) {
    update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  uint32_t final() const { return crc ^ 0xFFFFFFFFu; }

  static uint32_t hash(std::string_view bytes) {
    Crc32 c;
    c.update(bytes);
    return c.final();
  }

  // The same value as `hash`, computed by up to `threads` threads over
  // consecutive parts of a long buffer and combined: for the sidecars of
  // hundreds of megabytes checked whole at an open, where one core cannot
  // read memory as fast as several. Short buffers, or a thread that cannot
  // be started, are hashed on the calling thread.
  static uint32_t hashParallel(std::string_view bytes, unsigned threads = 4);

  // The CRC of A followed by B from the CRC of A, the CRC of B and B's
  // length: a file written from parts whose CRCs are known is checksummed
  // without reading the parts again.
  static uint32_t combine(uint32_t first, uint32_t second, uint64_t second_length);
};

}  // namespace yot::crc32
