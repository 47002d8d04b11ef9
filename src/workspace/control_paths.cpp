/*
 * Decides whether a path may name a file in the repository. Characters are checked first, then
 * every component against the table of reserved names, then the form of each component. The order
 * settles which error is reported when a path breaks several rules.
 */
#include "workspace/control_paths.hpp"

#include <array>

namespace yot::control_paths {

namespace {

// Names must be written in lower case, since matching folds only the letters of the path.
constexpr std::array<Reserved, 12> kTable = {{
    {".yot", Tier::authoritative, false},
    {".yot-checkout", Tier::authoritative, false},
    {".yot-stash", Tier::authoritative, false},
    // Files the system itself writes in a checkout root.
    {".yot-graveyard", Tier::authoritative, false},
    {".yot-ci-comment", Tier::authoritative, false},
    {".yot-import-map.jsonl", Tier::authoritative, false},
    // The older separate files of the checkout control file.
    {".yot-managed", Tier::authoritative, false},
    {".yot-undo", Tier::authoritative, false},
    {".yot-bisect", Tier::authoritative, false},
    {".yot-cache", Tier::advisory, false},
    {".yot-precedent", Tier::advisory, false},
    {".yot-tmp-", Tier::scratch, true},
}};

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// `text` begins with the lower-case `name`, ASCII letters folded.
bool startsFolded(std::string_view text, std::string_view name) {
  if (text.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (lowerAscii(text[i]) != name[i]) return false;
  return true;
}

}  // namespace

std::span<const Reserved> table() { return kTable; }

bool isReservedName(std::string_view c) {
  if (c.empty()) return false;
  for (const Reserved& r : kTable) {
    // `.YOT` matches `.yot`, and `.yot-tmp-12` matches the prefix row, but `.yotx` is free because
    // a whole name must agree in length.
    if (r.prefix ? startsFolded(c, r.name) : (c.size() == r.name.size() && startsFolded(c, r.name)))
      return true;
  }
  return false;
}

bool isReservedRoot(std::string_view path) {
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    // When no slash is left, `npos` is passed as the length and takes the rest of the path.
    if (isReservedName(path.substr(start, slash == std::string_view::npos ? slash : slash - start)))
      return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

std::expected<void, Error> validateWorktreePath(std::string_view path) {
  auto invalid = std::unexpected(Error::InvalidPath);
  if (path.empty() || path[0] == '/') return invalid;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos)
    return invalid;
  // Checked ahead of the reserved names, so `../.yot` is an invalid path while `a/../.yot` is a
  // reserved one.
  std::string_view first = path.substr(0, path.find('/'));
  if (first == "." || first == "..") return invalid;
  if (isReservedRoot(path)) return std::unexpected(Error::ReservedPath);
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view c =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // The empty case catches doubled and trailing slashes, as in `a//b` and `a/`.
    if (c.empty() || c == "." || c == "..") return invalid;
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

}  // namespace yot::control_paths
