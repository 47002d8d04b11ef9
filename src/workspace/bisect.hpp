// The bisect session record, section 4 of `.yot-checkout`: the check-in the
// tree was on when the bisection began (a reset returns there) and the
// check-ins marked bad, good and skipped, in the order marked.
//
// Payload (little-endian): "YOTBSCT\0", u8 version 1, start {u16 length
// <= 256, bytes}, then bad, good and skipped, each u32 count <= 1,048,576
// and that many {u16 length <= 256, bytes}, then u32 CRC-32 of all before.
// A payload is read only up to 53,915 bytes, and the writer refuses to go
// past any of the reader's bounds, so a session is never written that the
// next read would refuse.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"

namespace yot::bisect {

enum class Error : uint8_t {
  Corrupt,   // a malformed record or a damaged control file
  Storage,   // the control file cannot be read or written
  TooLarge,  // the record to write would pass the reader's bounds
};

template <typename T>
using Result = std::expected<T, Error>;

inline constexpr std::string_view kMagic{"YOTBSCT\0", 8};
inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kMaxName = 256;
inline constexpr uint32_t kMaxNames = 1048576;
inline constexpr size_t kMaxPayload = 53915;

struct Session {
  std::string start;
  std::vector<std::string> bad;
  std::vector<std::string> good;
  std::vector<std::string> skipped;
  bool operator==(const Session&) const = default;
};

// The reading position of a parse.
using Cursor = bytes::Cursor;

// The session of section 4, or nothing when the section is absent.
Result<std::optional<Session>> read(int root);
// Replaces section 4. A session past the reader's bounds is refused with
// `TooLarge` and the stored record stays as it was.
Result<void> write(int root, std::string_view start, std::span<const std::string> bad,
                   std::span<const std::string> good, std::span<const std::string> skipped);
Result<void> write(int root, const Session& s);
// Removes section 4, ignoring every failure.
void clear(int root);

Result<std::string> encode(const Session& s);
Result<Session> parse(std::string_view payload);

}  // namespace yot::bisect
