// The frame every sidecar file shares: a magic string, a little-endian
// format version (two bytes; one in the checkout file's sections), the
// file's own fields, and a trailing CRC-32 of all bytes before it. A reader that finds any of these wrong treats the file as
// absent and rebuilds it; nothing here is ever repaired.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/crc32.hpp"

namespace yot::sidecar {

// How many bytes the format version takes.
enum class VersionWidth : uint8_t { one = 1, two = 2 };

// Appends the magic and the format version that open a sidecar.
inline void begin(std::string& out, std::string_view magic, uint16_t version,
                  VersionWidth width = VersionWidth::two) {
  out.append(magic);
  bytes::putLe(out, version, size_t(width));
}

// Appends the CRC-32 of everything in `out`: the trailer that closes it.
inline void seal(std::string& out) { bytes::put32(out, crc32::Crc32::hash(out)); }

// Checks the frame of `blob`: at least `min_size` bytes (trailer included),
// the magic, the version and the trailer's CRC. Returns the bytes before the
// trailer, so that readers keep the file's own offsets; none when any check
// fails.
inline std::optional<std::string_view> open(std::string_view blob, std::string_view magic,
                                            uint16_t version, size_t min_size,
                                            VersionWidth width = VersionWidth::two) {
  const size_t fixed = magic.size() + size_t(width) + 4;
  if (blob.size() < min_size || blob.size() < fixed) return std::nullopt;
  if (blob.substr(0, magic.size()) != magic ||
      bytes::getLe(blob, magic.size(), size_t(width)) != version)
    return std::nullopt;
  const std::string_view body = blob.substr(0, blob.size() - 4);
  if (bytes::get32(blob, body.size()) != crc32::Crc32::hash(body)) return std::nullopt;
  return body;
}

}  // namespace yot::sidecar
