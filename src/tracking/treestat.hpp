// The stat cache of the tracking verbs, ".yot-cache/treestat" under the
// checkout root: for each path the size, the modification time to the
// nanosecond and the content name last computed for it, so that an
// unchanged file is recognised without being read.
//
// File layout (little-endian): "yTS1" | u32 CRC-32 of bytes 8.. | rows to the
// end, each {u16 path length L, path, i96 mtime_ns (low 64 bits, then high
// 32), u64 size, u8 name length H (40 or 64), name}.
//
// A name is recorded only for a file at least two seconds older than the
// cache's load time, and an entry is trusted only when its time is earlier
// than that load time: a file changed in the same clock tick as the
// computation can never be taken for unchanged.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace yot::cmd::tracking {

using Nanos = __int128;

inline constexpr std::string_view kTreeStatMember = "treestat";
inline constexpr std::string_view kTreeStatMagic = "yTS1";
inline constexpr Nanos kTreeStatMargin = 2'000'000'000;

class TreeStat {
 public:
  struct Entry {
    Nanos mtime_ns = 0;
    uint64_t size = 0;
    std::string_view hash;  // 40 or 64 lower-case hexadecimal digits
  };

  // Reads the cache of the checkout root; a missing or damaged file gives an
  // empty cache. `now_ns` is the clock reading the trust rules use (the
  // real-time clock when absent).
  static TreeStat load(int root, std::optional<Nanos> now_ns = std::nullopt);
  // The same from a file's bytes (absent: no file).
  static TreeStat fromBytes(std::optional<std::string> bytes, Nanos now_ns);

  // The entry of a path, or none.
  const Entry* lookup(std::string_view path) const;
  // Whether the entry can stand for a file of this size and time, checked
  // against a card name of `hash_len` digits.
  bool trusted(const Entry& e, uint64_t size, Nanos mtime_ns, size_t hash_len) const;
  // Records a freshly computed name; nothing for a file changed within the
  // margin before the load (or after it) or a path of 65,536 bytes or more.
  void note(std::string_view path, Nanos mtime_ns, uint64_t size, std::string_view hash);
  // The file's bytes for the current entries.
  std::string encode() const;
  // Writes the file when an entry was added or changed; silent.
  void persist(int root) const;

  Nanos now() const { return now_ns_; }
  bool dirty() const { return dirty_; }
  size_t size() const { return map_.size(); }

 private:
  Nanos now_ns_ = 0;
  // Keys and names view `backing_` (the loaded file) or `arena_`.
  std::string backing_;
  std::deque<std::string> arena_;
  std::unordered_map<std::string_view, Entry> map_;
  bool dirty_ = false;
};

}  // namespace yot::cmd::tracking
