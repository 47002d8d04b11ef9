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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yot::tracking {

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

  // The entry of a path, or none. The entry stays valid until the next
  // lookup or note. Lookups in ascending path order (a walk's) are the
  // cheapest.
  const Entry* lookup(std::string_view path) const;
  // Where a caller's lookups in ascending path order stand.
  struct Cursor {
    size_t next = 0;
  };
  // The same for a caller that keeps its own cursor, returning the entry by
  // value: several threads may look up at once, each with its own cursor,
  // as long as nothing notes meanwhile.
  std::optional<Entry> lookup(std::string_view path, Cursor& at) const;
  // Whether the entry can stand for a file of this size and time, checked
  // against a card name of `hash_len` digits.
  bool trusted(const Entry& e, uint64_t size, Nanos mtime_ns, size_t hash_len) const;
  // Records a freshly computed name; nothing for a file changed within the
  // margin before the load (or after it) or a path of 65,536 bytes or more.
  void note(std::string_view path, Nanos mtime_ns, uint64_t size, std::string_view hash);
  // The file's bytes for the current entries, rows in ascending path order.
  std::string encode() const;
  // The same bytes handed to `out` piece by piece (runs of unchanged rows
  // straight from the loaded file), in order, the first 8 bytes (the magic
  // and the CRC) last: `out(offset, bytes)`; stops at the first false.
  // False when `out` was.
  bool encodeTo(const std::function<bool(uint64_t, std::string_view)>& out) const;
  // Writes the file when an entry was added or changed, or when the loaded
  // rows were not in ascending path order; silent.
  void persist(int root) const;

  Nanos now() const { return now_ns_; }
  bool dirty() const { return dirty_; }
  size_t size() const { return rows_.size() + added_; }

 private:
  // A name recorded by `note`; `entry.hash` views `hash`.
  struct Noted {
    std::string hash;
    Entry entry;
  };

  // The row of `path` among the loaded rows, or none.
  std::optional<size_t> findRow(std::string_view path) const { return findRow(path, hint_); }
  std::optional<size_t> findRow(std::string_view path, size_t& hint) const;
  std::string_view pathAt(size_t offset) const;
  std::string_view rowPath(size_t i) const;
  Entry rowEntry(size_t i) const;
  size_t rowEnd(size_t i) const;

  Nanos now_ns_ = 0;
  // Builds the cache over bytes held by `owner`.
  static TreeStat over(std::shared_ptr<const void> owner, std::string_view bytes, Nanos now_ns);

  // The loaded file (held by `owner_`: a string or a mapping, which moving
  // the cache leaves where they are), and the offset of each of its rows,
  // ordered by path with one row per path (the last one the file held).
  std::shared_ptr<const void> owner_;
  std::string_view backing_;
  std::vector<uint32_t> rows_;
  // What `note` recorded; it takes precedence over a loaded row.
  std::map<std::string, Noted, std::less<>> noted_;
  size_t added_ = 0;  // noted paths without a loaded row
  mutable size_t hint_ = 0;
  mutable Entry found_;
  bool dirty_ = false;
  bool reorder_ = false;  // the loaded rows were not in path order
};
}  // namespace yot::tracking
