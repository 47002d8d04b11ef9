// The two plain members kept beside the store: its sparse cone and the
// registry of the working trees that use it.
#include <new>

#include "base/io.hpp"
#include "model/repocache.hpp"

namespace yot::repocache {

namespace {

// Reads and replaces the cone and the list of absolute working-tree paths, one path per line. Both
// are stored with the sync that derived members go without. Having nothing to keep is written as a
// removal, and a missing, empty or oversized file reads as no cone or no paths.
constexpr uint64_t kMaxConeBytes = 1044991;
constexpr uint64_t kMaxRegistryBytes = 4ull << 20;

std::string memberPath(std::string_view name) { return std::string(kCacheDir) + "/" + std::string(name); }

// The whole member when its size is 1 to `max` bytes and it reads
// completely; nothing otherwise.
std::optional<std::string> loadBounded(int dir, std::string_view name, uint64_t max) {
  auto bytes = tryLoadMember(dir, name, max);
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

void removeMember(int dir, std::string_view name) { (void)io::unlinkAt(dir, memberPath(name)); }

}  // namespace

std::optional<cone::Cone> readStoreCone(int dir) {
  auto bytes = loadBounded(dir, "store-cone", kMaxConeBytes);
  if (!bytes) return std::nullopt;
  auto c = cone::Cone::parse(*bytes);
  if (!c) return std::nullopt;
  return std::move(*c);
}

void writeStoreCone(int dir, const cone::Cone* c) {
  if (!c) {
    removeMember(dir, "store-cone");
    return;
  }
  storeMember(dir, "store-cone", c->serialize(), true);
}

std::vector<std::string> readWorktrees(int dir) {
  std::vector<std::string> out;
  auto text = loadBounded(dir, "worktrees", kMaxRegistryBytes);
  if (!text) return out;
  try {
    std::string_view rest(*text);
    while (!rest.empty() && out.size() < kMaxWorktrees) {
      const size_t nl = rest.find('\n');
      // Without a further newline `nl` is npos and the whole rest is taken, so an unterminated
      // last line still counts.
      const std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      // Lines that are not absolute paths are skipped: "/a\n\nb\n/c" gives "/a" and "/c".
      if (!line.empty() && line[0] == '/') out.emplace_back(line);
    }
  } catch (const std::bad_alloc&) {
    // Keep what was gathered.
  }
  return out;
}

void writeWorktrees(int dir, std::span<const std::string> paths) {
  if (paths.empty()) {
    removeMember(dir, "worktrees");
    return;
  }
  std::string text;
  // Paths past the limit are dropped, the earliest ones kept.
  for (size_t i = 0; i < paths.size() && i < kMaxWorktrees; ++i) {
    text += paths[i];
    text += '\n';
  }
  storeMember(dir, "worktrees", text, true);
}

void stampWorktree(int dir, std::string_view path) {
  if (path.empty() || path[0] != '/') return;
  std::vector<std::string> paths = readWorktrees(dir);
  // A full registry stays as it is, since writeWorktrees would drop the appended path anyway.
  if (paths.size() >= kMaxWorktrees) return;
  for (const auto& p : paths)
    if (p == path) return;
  paths.emplace_back(path);
  writeWorktrees(dir, paths);
}

}  // namespace yot::repocache
