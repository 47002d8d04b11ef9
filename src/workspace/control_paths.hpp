// The names the system keeps its own files under, beside the user's files in
// a working tree: the store, the checkout control file, the stash, the
// caches, the purge graveyard and the transient working directories. No
// repository path may reach into them: a check-in never carries them into a
// working tree, an update never writes over them, an archive never includes
// them and the untracked-file sweep never reports or deletes them.
//
// A path is reserved when any of its components is a reserved name, not only
// its first: a check-in could otherwise carry `sub/.yot` and
// `sub/.yot-checkout`, and a colleague working in `sub/` after an update
// would silently use that planted store and its configuration (whose
// before-commit command, editor and signing command run through the shell).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace yot::control_paths {

enum class Tier : uint8_t { authoritative = 0, advisory = 1, scratch = 2 };

struct Reserved {
  std::string_view name;
  Tier tier;
  bool prefix;  // the name is a prefix rather than a whole name
};

// The table of reserved names. The tier is recorded; the checks treat every
// row alike.
std::span<const Reserved> table();

enum class Error : uint8_t {
  InvalidPath,   // not a well-formed repository-relative path
  ReservedPath,  // reaches into a reserved control name
};

// Whether one path component is a reserved name: equal to a whole name, or
// for a prefix row at least as long as the prefix and beginning with it.
// ASCII letters compare without case; every other byte exactly. The empty
// component is never reserved.
bool isReservedName(std::string_view component);

// Whether any component of the path is a reserved name.
bool isReservedRoot(std::string_view path);

// Accepts only a well-formed repository-relative path outside the reserved
// names: non-empty, not absolute, no backslash and no NUL byte, no empty,
// "." or ".." component. A reserved component is reported as `ReservedPath`
// even when a later component is malformed.
std::expected<void, Error> validateWorktreePath(std::string_view path);

}  // namespace yot::control_paths
