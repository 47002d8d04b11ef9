// The disposable sidecars under ".yot-cache/" beside the store: derived data
// that only makes commands faster. Every member is written whole and
// replaced atomically; one that is missing, unreadable, short, damaged or
// stale counts as absent and is rebuilt, never repaired. Nothing here
// reports an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yot::repocache {

inline constexpr std::string_view kCacheDir = ".yot-cache";

// How a valid repository cache builds the view: by replaying its crosslink
// records, or by reading the history model in place from its image.
enum class LoadMode : uint8_t { full = 0, fast_read = 1 };

// Makes sure ".yot-cache" is a directory inside the store directory `dir`;
// a regular file of that name is replaced. False when it cannot be.
bool ensureCacheDir(int dir);

// Writes the member `name` (e.g. "index", relative to ".yot-cache/") whole
// and atomically. A failure leaves the old member as it was.
void storeMember(int dir, std::string_view name, std::string_view bytes);

// The whole member, or nothing when it is absent, unreadable or shorter than
// its size at open time. An empty file gives an empty, present buffer.
std::optional<std::string> tryLoadMember(int dir, std::string_view name);

inline std::optional<std::string> tryLoadLogIndex(int dir) { return tryLoadMember(dir, "index"); }
inline void storeLogIndex(int dir, std::string_view b) { storeMember(dir, "index", b); }
inline std::optional<std::string> tryLoadFileIndex(int dir) { return tryLoadMember(dir, "finfo"); }
inline void storeFileIndex(int dir, std::string_view b) { storeMember(dir, "finfo", b); }
inline std::optional<std::string> tryLoadDispositions(int dir) {
  return tryLoadMember(dir, "dispositions");
}
inline void storeDispositions(int dir, std::string_view b) { storeMember(dir, "dispositions", b); }

}  // namespace yot::repocache
