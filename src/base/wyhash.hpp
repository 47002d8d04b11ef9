// Wyhash, final version 4.2, with its default secret. The delta encoder
// hashes 16-byte base blocks with it (seed 0), so the bytes of every delta
// this program writes depend on it: it must never change.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/bytes.hpp"

namespace yot::wyhash {

namespace detail {

inline constexpr uint64_t kSecret[4] = {0xa0761d6478bd642full, 0xe7037ed1a0b428dbull,
                                        0x8ebc6af09c88c6e3ull, 0x589965cc75374cc3ull};

// 64x64 -> 128 multiply, low half into a, high half into b.
inline void mum(uint64_t& a, uint64_t& b) {
  unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  a = static_cast<uint64_t>(r);
  b = static_cast<uint64_t>(r >> 64);
}

inline uint64_t mix(uint64_t a, uint64_t b) {
  mum(a, b);
  return a ^ b;
}

// Little-endian loads, whatever the host order.
inline uint64_t r8(const unsigned char* p) { return bytes::load64(reinterpret_cast<const char*>(p)); }
inline uint64_t r4(const unsigned char* p) { return bytes::load32(reinterpret_cast<const char*>(p)); }

}  // namespace detail

inline uint64_t hash(std::string_view key, uint64_t seed = 0) {
  using namespace detail;
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const size_t len = key.size();
  seed ^= mix(seed ^ kSecret[0], kSecret[1]);
  uint64_t a = 0, b = 0;
  if (len <= 16) {
    if (len >= 4) {
      const size_t q = (len >> 3) << 2;
      a = r4(p) << 32 | r4(p + q);
      b = r4(p + len - 4) << 32 | r4(p + len - 4 - q);
    } else if (len > 0) {
      a = uint64_t(p[0]) << 16 | uint64_t(p[len >> 1]) << 8 | p[len - 1];
    }
  } else {
    size_t i = len;
    if (i > 48) {
      uint64_t see1 = seed, see2 = seed;
      do {
        seed = mix(r8(p) ^ kSecret[1], r8(p + 8) ^ seed);
        see1 = mix(r8(p + 16) ^ kSecret[2], r8(p + 24) ^ see1);
        see2 = mix(r8(p + 32) ^ kSecret[3], r8(p + 40) ^ see2);
        p += 48;
        i -= 48;
      } while (i > 48);
      seed ^= see1 ^ see2;
    }
    while (i > 16) {
      seed = mix(r8(p) ^ kSecret[1], r8(p + 8) ^ seed);
      i -= 16;
      p += 16;
    }
    // The last 16 bytes of the key, which may overlap bytes already mixed.
    a = r8(p + i - 16);
    b = r8(p + i - 8);
  }
  a ^= kSecret[1];
  b ^= seed;
  mum(a, b);
  return mix(a ^ kSecret[0] ^ len, b ^ kSecret[1]);
}

}  // namespace yot::wyhash
