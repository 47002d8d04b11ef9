// The stash file `.yot-stash` at the checkout root: sets of uncommitted
// working-tree changes kept aside by the stash verb. It is local user data of
// one checkout: never synced, never an artifact, and a reserved control name,
// so it can never be tracked.
//
// File (little-endian, no padding):
//   "YOTSTASH" | u16 version 1 | u16 reserved 0 | u32 next id |
//   u32 entry count (<= 100,000) | entries, oldest first | u32 CRC-32 of
//   every byte before it.
// Entry: u32 id (< next id) | u8 name length (40 or 64) | check-in name
//   (lower-case hexadecimal) | u16 message length, message |
//   u32 file count (<= 1,000,000) | files in capture order.
// File: u16 path length (>= 1), path | u8 disposition (0 modified, 1 added,
//   2 deleted) | u8 mode (0 regular, 1 executable, 2 link) |
//   u32 content length (0 for a deleted file), content.
//
// A stash file travels with a copied or unpacked checkout, so its paths are
// outside input: every path must be a well-formed repository path outside
// the reserved control names, or the whole file is damaged.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yot::stash {

enum class Error : uint8_t {
  Corrupt,      // the file breaks the format (or holds a path no working file may have)
  OutOfMemory,
  Storage,      // the file cannot be read, written or replaced, or would pass the reader's bounds
};

template <typename T>
using Result = std::expected<T, Error>;

inline constexpr std::string_view kFileName = ".yot-stash";
inline constexpr std::string_view kMagic = "YOTSTASH";
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kMinFile = 24;
inline constexpr uint64_t kMaxFile = uint64_t(1) << 30;
inline constexpr uint32_t kMaxEntries = 100'000;
inline constexpr uint32_t kMaxFiles = 1'000'000;
inline constexpr size_t kMaxMessage = 65'535;
inline constexpr size_t kMaxPath = 65'535;

enum class Mode : uint8_t { regular = 0, executable = 1, symlink = 2 };
enum class Disposition : uint8_t { modified = 0, added = 1, deleted = 2 };

// One stashed file. The strings are views: into the loaded file, or into
// the stash's own copies for an appended entry.
struct File {
  std::string_view path;
  std::string_view content;  // a link's target for `symlink`; empty when deleted
  Disposition disposition = Disposition::modified;
  Mode mode = Mode::regular;  // `regular` for a deleted file
  bool operator==(const File&) const = default;
};

struct Entry {
  std::string_view checkin;  // 40 or 64 lower-case hexadecimal digits
  std::string_view message;  // empty when none was given
  std::vector<File> files;   // capture order
  uint32_t id = 0;
};

// A stash as loaded: oldest entry first, so the last is the newest. Every
// id is below `next_id`; ids grow in entry order. Lives for one verb.
class Stash {
 public:
  std::vector<Entry> entries;
  uint32_t next_id = 1;

  // Copies every string given; the new entry gets `next_id`, which then
  // rises by one. Returns its id.
  uint32_t append(std::string_view checkin, std::string_view message, std::span<const File> files);
  // Removes the first entry with `id`, keeping the order of the rest;
  // whether one was found. `next_id` never goes down.
  bool drop(uint32_t id);
  const Entry* byId(uint32_t id) const;
  const Entry* newest() const { return entries.empty() ? nullptr : &entries.back(); }

  // The stash of a file's bytes (taken over; views of the entries point
  // into them). `Corrupt` for any breach of the format.
  static Result<Stash> parse(std::string bytes);
  // The file's bytes; `Storage` when the reader would refuse them.
  Result<std::string> encode() const;

 private:
  // Owned behind a pointer, so that the views stay valid when the stash moves.
  std::unique_ptr<std::string> backing_;
  std::deque<std::string> copies_;  // the strings of appended entries
};

// Reads `.yot-stash` in the open checkout root (at most 1 GiB). A missing
// file is an empty stash whose next id is 1.
Result<Stash> load(int root_dir);
// Replaces `.yot-stash` whole and durably, or removes it when the stash
// holds no entry (whatever the removal reports). On failure the old file
// stands.
Result<void> store(const Stash& stash, int root_dir);

}  // namespace yot::stash
