// Locating the checkout root or the store directory a verb works on, and
// resolving operands against it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.hpp"
#include "workspace/checkout.hpp"

namespace yot::cli {

// ---- locating the checkout and the store ----------------------------------------

// A located checkout root or store directory.
struct Root {
  std::string abs;  // absolute path, no trailing "/"
  io::Fd dir;       // open directory handle on it
  // `here` for a directory named with -R: its own ".yot" is the store.
  checkout::StoreAt store_at = checkout::StoreAt::location;
};

// An operand resolved against the root.
struct Resolved {
  enum class Kind : uint8_t { key, root, outside } kind = Kind::key;
  std::string key;  // repository-relative, "/"-separated, for `key`
};

// The absolute path of the working directory, or none.
std::optional<std::string> currentPathAlloc();
// `path` resolved lexically against `cwd`: "." and empty components drop
// out, ".." removes the one before (staying at "/"). No link is read.
std::string lexicalAbsolute(std::string_view cwd, std::string_view path);
// With no value, the nearest checkout root (discoverRoot); with a value, the
// directory it names when that directory holds ".yot", as a store directory
// (`StoreAt::here`).
std::optional<Root> resolveRoot(std::optional<std::string_view> repo_value);
Resolved repoRelative(std::string_view root, std::string_view cwd, std::string_view operand);
// Whether `dir` has an entry `name` of any kind (links not followed).
bool hasEntry(int dir, const std::string& name);
// The nearest checkout root at or above the working directory: the first
// directory with ".yot-checkout", whether or not its store can be opened
// (the verb that opens it says what is wrong). At most 256 directories are
// examined.
std::optional<Root> discoverRoot();
std::optional<Root> discoverRootFrom(std::string_view cwd);

}  // namespace yot::cli
