// Remembered conflict resolutions: the local file `.yot-precedent` at the
// checkout root. A precedent pairs the exact bytes a merge wrote for a
// conflicted file (markers included) with the bytes the user committed
// after resolving it; a later merge that produces the same conflicted bytes
// at the same path takes the resolution instead. The file is never synced
// or stored as an artifact, and losing it costs only the memory: a damaged
// file reads as an empty list.
//
// File (little-endian, no padding):
//   "YOTPREC" | u16 version 1 | u16 reserved 0 | u32 count n (<= 256) |
//   n entries, oldest first, each
//     32-byte key | u16 path length, path | u32 conflicted length, bytes |
//     u32 resolved length, bytes | u8 pending (0 resolved, 1 pending) |
//   u32 CRC-32 of every byte before it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yot::precedent {

enum class Error : uint8_t {
  Storage,  // the file could not be created, written or renamed
};

template <typename T>
using Result = std::expected<T, Error>;

inline constexpr std::string_view kFileName = ".yot-precedent";
inline constexpr std::string_view kMagic = "YOTPREC";
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kMinFile = 19;
inline constexpr size_t kMaxEntries = 256;
// The most bytes of path, conflicted and resolved text over all entries;
// binding only while more than one entry remains.
inline constexpr uint64_t kMaxTotalBytes = 8'388'608;
inline constexpr uint64_t kMaxFile = uint64_t(1) << 30;

using Key = std::array<uint8_t, 32>;

// SHA-256 of the path's length (u64 little-endian), the path and the
// conflicted bytes.
Key key(std::string_view path, std::string_view conflicted);
// The 64 lower-case hexadecimal digits of a key: a precedent's id.
std::string idOf(const Key& k);

struct Entry {
  std::string path;
  std::string conflicted;  // the whole file as the merge wrote it
  std::string resolved;    // empty while pending
  Key key{};
  bool pending = false;
  bool operator==(const Entry&) const = default;
};

struct Precedents {
  std::vector<Entry> entries;  // age order, oldest first

  // The first resolved entry with this key.
  const Entry* find(const Key& k) const;
  // The first pending entry with this key takes `bytes` as its resolution;
  // whether there was one.
  bool resolve(const Key& k, std::string_view bytes);
  // Records a pending precedent: an older entry with the same key is
  // dropped, the new one goes to the end, and the oldest entries are
  // evicted past the limits. A path or a text the file cannot hold is not
  // recorded (false).
  bool recordPending(std::string_view path, std::string_view conflicted);
  // Removes the first entry with this key; whether one was removed.
  bool forget(const Key& k);
  // Removes every entry; how many there were.
  size_t forgetAll();
  // Removes every pending entry whose path is one of `paths`; how many.
  size_t forgetPending(std::span<const std::string_view> paths);

  bool operator==(const Precedents&) const = default;
};

struct Loaded {
  Precedents precedents;
  bool damaged = false;  // the file existed but did not read or parse
};

// The file's bytes for a non-empty list.
std::string encode(const Precedents& list);
// The list a file holds, or nothing when any check fails.
std::optional<Precedents> parse(std::string_view bytes);

// The precedents of the checkout at `root`. A missing file is an empty list;
// an unreadable, oversized or malformed one an empty list marked damaged.
// Running out of memory throws std::bad_alloc.
Loaded load(int root);
// Replaces the file whole with the list, or deletes it for an empty list (a
// failed delete is ignored).
Result<void> store(const Precedents& list, int root);

}  // namespace yot::precedent
