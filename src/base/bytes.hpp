// The one little-endian integer codec of the program's binary formats (the
// store's frames and records, the sidecars, the checkout file's sections):
// appenders to a byte string, readers at an offset the caller has checked,
// and the same over raw buffers. The compressed container's length is the
// one big-endian field, and has its own pair.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>

namespace yot::bytes {

// Appends the low `width` bytes of `v` (at most 8), least significant first.
inline void putLe(std::string& out, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
inline void put8(std::string& out, uint8_t v) { out.push_back(static_cast<char>(v)); }
inline void put16(std::string& out, uint16_t v) { putLe(out, v, 2); }
inline void put32(std::string& out, uint32_t v) { putLe(out, v, 4); }
inline void put64(std::string& out, uint64_t v) { putLe(out, v, 8); }

// Writes the low `width` bytes of `v` at `p`.
inline void storeLe(char* p, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
inline void store16(char* p, uint16_t v) { storeLe(p, v, 2); }
inline void store32(char* p, uint32_t v) { storeLe(p, v, 4); }
inline void store64(char* p, uint64_t v) { storeLe(p, v, 8); }

// Reads `width` bytes (at most 8) at `p` as a little-endian number. The
// widths of the formats' fields (2, 4, 8) are one unaligned load on a
// little-endian machine, so that validating a large mapped column costs a
// pass over memory, not a loop a byte.
inline uint64_t loadLe(const char* p, size_t width) {
  if constexpr (std::endian::native == std::endian::little) {
    if (width == 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
    if (width == 4) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    if (width == 2) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
  }
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}
inline uint16_t load16(const char* p) { return static_cast<uint16_t>(loadLe(p, 2)); }
inline uint32_t load32(const char* p) { return static_cast<uint32_t>(loadLe(p, 4)); }
inline uint64_t load64(const char* p) { return loadLe(p, 8); }

// The same at offset `at` of `s`; the caller has checked that the bytes are
// there.
inline uint64_t getLe(std::string_view s, size_t at, size_t width) { return loadLe(s.data() + at, width); }
inline uint16_t get16(std::string_view s, size_t at) { return load16(s.data() + at); }
inline uint32_t get32(std::string_view s, size_t at) { return load32(s.data() + at); }
inline uint64_t get64(std::string_view s, size_t at) { return load64(s.data() + at); }

// A reading position over bytes. Every take checks that the bytes are there
// and, when they are not, fails and takes nothing.
struct Cursor {
  std::string_view bytes;
  size_t pos = 0;

  size_t left() const { return bytes.size() - pos; }
  bool take(size_t n, std::string_view& out) {
    if (left() < n) return false;
    out = bytes.substr(pos, n);
    pos += n;
    return true;
  }
  // A little-endian number of `width` bytes (at most 8).
  bool takeLe(size_t width, uint64_t& v) {
    if (left() < width) return false;
    v = getLe(bytes, pos, width);
    pos += width;
    return true;
  }
};

// Big-endian 32-bit fields.
inline void storeBE32(char* p, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * (3 - i)));
}
inline uint32_t getBE32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

}  // namespace yot::bytes
