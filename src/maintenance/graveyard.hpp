// The graveyard ".yot-graveyard" beside the store file: for every purge not
// yet undone or obliterated, the exact bytes of every artifact it removed.
// Local and disposable; read and replaced whole.
//
// Layout, integers little-endian, no padding:
//   "yotgrave", version u8 = 1, event count u32 (at most 256), the events,
//   then the CRC-32 of every byte before it.
//   event:    id u32, when i64, reason length u16 (at most 256), reason,
//             artifact count u32 (at most 1,048,576), the artifacts
//   artifact: name length u8 (1..255), raw digest, content length u32,
//             content
// A file of no events is never written: the file is deleted instead.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yot::graveyard {

inline constexpr std::string_view filename = ".yot-graveyard";
inline constexpr std::string_view magic = "yotgrave";
inline constexpr uint8_t fmt_version = 1;
inline constexpr size_t max_events = 256;
inline constexpr size_t max_reason_len = 256;
inline constexpr size_t max_artifacts_per_event = 1048576;
inline constexpr uint64_t max_file_bytes = uint64_t{2147483648};

enum class Error : uint8_t { Corrupt, Full, OutOfMemory, Storage };
// "Corrupt", "Full", "OutOfMemory" or "Storage".
std::string_view errorName(Error e);

template <typename T>
using Result = std::expected<T, Error>;

struct Artifact {
  std::string_view hash;   // raw digest, the store's own form
  std::string_view bytes;  // the full content
};

struct Event {
  uint32_t id = 0;
  int64_t when = 0;
  std::string_view reason;
  std::vector<Artifact> artifacts;

  // The sum of the content lengths.
  uint64_t size() const;
};

// Events read from a file, viewing into the one buffer that holds it.
struct Contents {
  std::string buffer;
  std::vector<Event> events;
};

// The events of a file image; Corrupt when it breaks the layout.
Result<std::vector<Event>> parse(std::string_view image);
// The file image of events (reasons cut to 256 bytes); Full past the
// reader's limits.
Result<std::string> encode(std::span<const Event> events);

// Reads ".yot-graveyard" in `dir`: a missing or empty file is no events.
// Storage for a file that cannot be read (or is over 2 GiB).
Result<Contents> read(int dir);

// Who the new file belongs to: the store's permission bits and, when set,
// its owner (for a run as root on a store another user owns).
struct Access {
  uint32_t mode = 0600;
  std::optional<std::pair<uint32_t, uint32_t>> owner;  // uid, gid
};

// Replaces the file with exactly these events (none: the file is deleted,
// a failure to delete ignored), atomically and durably, directory synced.
Result<void> write(int dir, std::span<const Event> events, const Access& access);

// One more than the largest id, 1 for none.
uint32_t nextId(std::span<const Event> events);

}  // namespace yot::graveyard
