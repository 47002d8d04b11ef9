/*
 * Walks the tree below an open directory descriptor depth first and gathers the untracked files
 * and links into one sorted list. sweepIgnoring builds the Context that the recursive sweepDir
 * calls share, so the entry count, ceilings and result list span the whole tree, then sorts once
 * at the end. An entry must pass the name tests before its kind leads to the tracked and ignore
 * lookups or to a descent. The first failure ends the sweep and drops what was gathered.
 */
#include "tracking/extras.hpp"

#include <algorithm>

#include "artifact/artifact.hpp"
#include "base/io.hpp"
#include "workspace/control_paths.hpp"

namespace yot::extras {

bool isControlName(std::string_view path) {
  if (control_paths::isReservedRoot(path)) return true;
  if (artifact::isReservedFilename(path)) return true;
  // Only the first component is compared here, so ".fos/x" is caught while "a/.fos" is not caught
  // by this test.
  const std::string_view first = path.substr(0, path.find('/'));
  return first == ".fos" || first == ".fos-wal" || first == ".fos-shm" || first == ".fos-journal";
}

// The relative path is `dot_exempt` itself or a leading directory of it.
static bool onWayToExempt(std::string_view rel, std::optional<std::string_view> exempt) {
  if (!exempt || !exempt->starts_with(rel)) return false;
  // A bare prefix is not enough: for the exempt path ".ab/c", ".ab" is accepted because a slash
  // follows it, but ".a" is refused. Equal sizes are tested first, which keeps the index in range.
  return exempt->size() == rel.size() || (*exempt)[rel.size()] == '/';
}

Result<void> sweepDir(Context& cx, int dir, const std::string& prefix, unsigned depth) {
  // The root is depth 0, so a ceiling of 1 admits the root's own entries and fails at the first
  // directory entered.
  if (depth >= cx.depth_ceiling) return std::unexpected(Error::TooDeep);
  auto listing = io::listDirTyped(dir);
  if (!listing) return std::unexpected(Error::Storage);
  const Filter& f = cx.filter;
  std::string rel;
  for (auto& e : *listing) {
    // Every entry read counts, whatever becomes of it.
    if (cx.visited >= cx.entry_ceiling) return std::unexpected(Error::TooMany);
    ++cx.visited;
    rel.clear();
    if (depth > 0) {
      rel.append(prefix);
      rel.push_back('/');
    }
    rel.append(e.name);
    if (isControlName(rel)) continue;
    if (!f.show_dotfiles && e.name.front() == '.' && !onWayToExempt(rel, f.dot_exempt)) continue;
    if (depth == 0 && std::find(f.hidden_roots.begin(), f.hidden_roots.end(), e.name) != f.hidden_roots.end())
      continue;
    const io::EntryKind kind = e.kind;
    if (kind == io::EntryKind::regular || kind == io::EntryKind::symlink) {
      if (cx.tracked.contains(rel)) continue;
      if (f.ignored && f.ignored->matches(rel)) continue;
      cx.list.push_back(Entry{rel, kind == io::EntryKind::symlink});
    } else if (kind == io::EntryKind::directory) {
      // A directory the ignore rules exclude as a whole holds no extra.
      if (f.ignored && f.ignored->coversDir(rel)) continue;
      // Opening relative to the parent with no_follow means that a directory replaced by a link
      // since the listing ends the sweep with Storage instead of leading out of the tree.
      auto sub = io::openAt(dir, e.name, io::read_only | io::directory | io::no_follow);
      if (!sub) return std::unexpected(Error::Storage);
      if (auto r = sweepDir(cx, sub->get(), rel, depth + 1); !r) return r;
    }
  }
  return {};
}

Result<Extras> sweepIgnoring(int dir, const managed::ManagedSet& tracked, const Filter& filter,
                             Limits limits) {
  Context cx{tracked, filter, {}, 0, limits.entries, limits.depth};
  if (auto r = sweepDir(cx, dir, std::string(), 0); !r) return std::unexpected(r.error());
  // Walk order is not path order even for sorted listings: directory "a" would yield "a/c" before
  // its sibling "a.b", yet '.' sorts before '/'.
  std::sort(cx.list.begin(), cx.list.end(), [](const Entry& a, const Entry& b) {
    return artifact::compareBytes(a.path, b.path) < 0;
  });
  return Extras{std::move(cx.list)};
}

}  // namespace yot::extras
