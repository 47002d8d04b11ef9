// The untracked sweep: the files under a checkout root that are neither
// tracked, nor control files, nor hidden, nor ignored. The walk is bounded
// in entries and depth, never follows a symbolic link and yields regular
// files and links only, sorted by path.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/ignore.hpp"
#include "workspace/managed.hpp"

namespace yot::extras {

enum class Error : uint8_t {
  Storage,  // a directory cannot be listed or opened, an entry cannot be examined
  TooDeep,  // a directory 1,024 levels below the root
  TooMany,  // more directory entries than the ceiling
};

template <typename T>
using Result = std::expected<T, Error>;

// One extra: a repository-relative path ("/"-separated) and whether the
// entry is a symbolic link rather than a regular file.
struct Entry {
  std::string path;
  bool is_symlink = false;
  bool operator==(const Entry&) const = default;
};

// The result of a sweep, sorted by path bytewise.
struct Extras {
  std::vector<Entry> entries;
};

// What steers a sweep (borrowed).
struct Filter {
  const ignore::Set* ignored = nullptr;       // files and links it matches are not extras
  std::optional<std::string_view> dot_exempt;  // dot names on the way to this path are entered
  std::vector<std::string_view> hidden_roots;  // names hidden at the root only
  bool show_dotfiles = false;
};

inline constexpr uint64_t kEntryCeiling = 10'000'000;
inline constexpr unsigned kDepthCeiling = 1024;

// The state of one sweep.
struct Context {
  const managed::ManagedSet& tracked;
  const Filter& filter;
  std::vector<Entry> list;
  uint64_t visited = 0;
  uint64_t entry_ceiling = kEntryCeiling;
  unsigned depth_ceiling = kDepthCeiling;
};

// True for the names of this system's control files at the root, a Fossil
// checkout's control files anywhere, and ".fos", ".fos-wal", ".fos-shm",
// ".fos-journal" as the first component.
bool isControlName(std::string_view path);

// Sweeps the tree below `dir`, the checkout root opened for listing.
// The ceilings may be lowered (for tests).
struct Limits {
  uint64_t entries = kEntryCeiling;
  unsigned depth = kDepthCeiling;
};
Result<Extras> sweepIgnoring(int dir, const managed::ManagedSet& tracked, const Filter& filter,
                             Limits limits = {});
// The recursive step: the entries of `dir`, whose relative path is `prefix`
// ("" at the root), at `depth`.
Result<void> sweepDir(Context& cx, int dir, const std::string& prefix, unsigned depth);

}  // namespace yot::extras
