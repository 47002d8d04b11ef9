// Working-file primitives of the working-tree engine, and the codec of the
// pending-merge overlay.
//
// A working file is named by a repository-relative path. These operations
// never follow a symbolic link on the way to a file: the directory holding
// it is opened one component at a time from the checkout root, each
// component as a directory without following a link, so that a link planted
// inside the tree cannot redirect a write or a delete outside it. Paths that
// are malformed, hold a NUL byte or reach into a reserved control name are
// refused before anything is touched.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/io.hpp"

namespace yot::undo {
struct FileEntry;
}

namespace yot::update {

enum class Error : uint8_t {
  Storage,       // a file-system failure
  InvalidPath,   // not a well-formed repository path
  ReservedPath,  // reaches into a reserved control name
  Corrupt,       // an overlay payload that does not decode
  Overflow,      // an overlay entry or list past the format's limits
};

template <typename T>
using Result = std::expected<T, Error>;

// The directories an operation created in the working tree, in order of
// creation, as views into the paths written (which must outlive the record).
struct CreatedDirectories {
  std::vector<std::string_view> paths;
  // Reserves room for every directory the given paths could create, so that
  // recording never allocates.
  void reserveFor(std::span<const std::string_view> plan_paths);
  void record(std::string_view dir) { paths.push_back(dir); }
};

// A one-entry cache of the last parent directory opened, for runs over
// sorted paths. `prefix` is a view into the last caller's path.
struct ParentCache {
  std::string_view prefix;
  io::Fd dir;  // invalid when the cache holds nothing
};

// Writes one working file, creating missing parent directories (recorded in
// `created` when given). Regular and executable files are created with bits
// 0666 or 0777 before the umask, or truncated when they exist (failing then
// if `exclusive`), get the execute bits their mode asks for, are written
// whole and flushed when `sync`. A symbolic link found at the name is
// replaced, never followed, unless `exclusive`. For mode `symlink` the entry
// at the name is replaced (unless `exclusive`) by a link whose target is
// `bytes`.
Result<void> writePayload(int root, std::string_view path, std::string_view bytes,
                          artifact::FileMode mode, bool exclusive, CreatedDirectories* created,
                          bool sync, ParentCache* parents);

// Puts one file of an undo image back: not exclusive, synced.
Result<void> restoreFile(int root, const undo::FileEntry& file);

// Deletes one working file (not a directory) and then the directories above
// it that are left empty, deepest first. Nothing at the path, or a parent
// that is missing or is not a directory, is success.
Result<void> removeFile(int root, std::string_view path);

// ---- pending-merge overlay -------------------------------------------------------

inline constexpr std::string_view kOverlayMagic = "YOTOVLY1";

// One out-of-cone change of a pending merge: the content name the path takes
// in the next check-in, or none when the merge removes it, and its
// permission text.
struct OverlayEntry {
  std::string_view path;
  std::optional<std::string_view> hash;
  std::optional<std::string_view> perm;
  bool operator==(const OverlayEntry&) const = default;
};

// "YOTOVLY1", u16 count (1..65535), then per entry: u8 kind (0 remove,
// 1 set), u16 path length (1..65535), path, and for kind 1: u8 name length
// (1..255), name, u8 permission length (0 = none), permission.
Result<std::string> encodeOverlay(std::span<const OverlayEntry> entries);
// The entries, as views into `payload`.
Result<std::vector<OverlayEntry>> decodeOverlay(std::string_view payload);

}  // namespace yot::update
