// The tracked set: the repository paths the working tree keeps under version
// control, with the renames that mv recorded and the next commit has not yet
// consumed. It lives in section 2 of `.yot-checkout`:
//   u32 path count | count x {u16 length, bytes}, strictly ascending |
//   zero or more renames {u16 old length, old, u16 new length, new} to the end.
// A verb reads it whole, changes it in memory and writes it back whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yot::managed {

enum class Error : uint8_t {
  Corrupt,      // a malformed payload or a damaged control file
  Storage,      // the control file cannot be read or written
  TooLong,      // a path over 4096 bytes
  TooMany,      // the count or the encoded size would pass its limit
  InvalidPath,  // a path with a NUL byte, or an empty rename name
  NotSorted,    // a list given as sorted is not strictly ascending
};

template <typename T>
using Result = std::expected<T, Error>;

inline constexpr size_t kMaxPath = 4096;
inline constexpr uint64_t kMaxCount = 0xFFFFFFFFull;
inline constexpr uint64_t kMaxBytes = 4 + kMaxCount * (2 + kMaxPath);

// A pending rename: the path a file had before mv moved it, and its new path.
struct Rename {
  std::string old;
  std::string new_;
  bool operator==(const Rename&) const = default;
};

// The encoded size of one rename.
inline uint64_t renameBytes(const Rename& r) { return 4 + r.old.size() + r.new_.size(); }

// The pending renames in the order recorded. Looking up the first entry with
// a given new name, retargeting it and dropping it each cost O(log n), so a
// verb that records or clears a rename per file of a large tree stays
// n log n: a dropped entry is left as a hole (an empty `old`, which no
// recorded rename has) and the holes are squeezed out when the list is next
// read, not on every drop. Not safe to read from two threads at once.
class RenameList {
 public:
  RenameList() = default;
  RenameList(std::initializer_list<Rename> items);

  // The list as it reads, holes squeezed out.
  std::span<const Rename> view() const;
  operator std::span<const Rename>() const { return view(); }
  auto begin() const { return view().begin(); }
  auto end() const { return view().end(); }
  size_t size() const { return items_.size() - holes_; }
  bool empty() const { return size() == 0; }

  void push_back(Rename r);
  // The position of the first entry whose new name is `name`, if any; valid
  // until the list is next read.
  std::optional<size_t> firstWithNew(std::string_view name) const;
  const Rename& at(size_t pos) const { return items_[pos]; }
  // Gives the entry at `pos` another new name, keeping its position.
  void retarget(size_t pos, std::string new_);
  // Drops the entry at `pos`; the others keep their order.
  void drop(size_t pos);

  bool operator==(const RenameList& o) const;
  bool operator==(const std::vector<Rename>& o) const;

 private:
  // (new name, position) of every live entry, ordered so that the first
  // entry with a name is the lowest position under that name.
  struct ByNew {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return std::string_view(a.first) < std::string_view(b.first) ||
             (std::string_view(a.first) == std::string_view(b.first) && a.second < b.second);
    }
  };
  void squeeze() const;
  void index() const;

  mutable std::vector<Rename> items_;
  mutable size_t holes_ = 0;
  // Built on the first lookup after a squeeze, then kept up to date.
  mutable std::set<std::pair<std::string, size_t>, ByNew> by_new_;
  mutable bool indexed_ = false;
};

// For test failure messages.
void PrintTo(const RenameList& l, std::ostream* os);

class ManagedSet {
 public:
  // Strictly ascending in unsigned byte order (a prefix sorts first), so
  // unique; each at most 4096 bytes.
  std::vector<std::string> paths;
  // The size of the set's encoding, kept up to date.
  uint64_t bytes = 4;
  // In the order recorded.
  RenameList renames;

  struct Location {
    size_t idx;  // the insertion position when not found
    bool found;
  };

  // The empty set.
  static ManagedSet init() { return ManagedSet(); }
  // The set of section 2; the empty set when the section is absent.
  static Result<ManagedSet> read(int root);
  static Result<ManagedSet> parse(std::string_view payload);
  // A set without renames from paths already strictly ascending; every path
  // obeys insert's rules and the limits hold, or nothing is built.
  static Result<ManagedSet> fromSortedPaths(std::span<const std::string_view> sorted);
  static Result<ManagedSet> fromSortedPaths(std::span<const std::string> sorted);

  // The section 2 payload, exactly `bytes` long.
  std::string encode() const;
  // Rewrites section 2 with the encoding; the section is written even for
  // the empty set.
  Result<void> write(int root) const;

  Location locate(std::string_view path) const;
  bool contains(std::string_view path) const { return locate(path).found; }
  // True when added, false when already present. A NUL byte is refused.
  Result<bool> insert(std::string_view path);
  // Adds many paths at once in O((n + m) log m) rather than m shifts of the
  // whole list; returns how many were new. On failure the set is unchanged.
  Result<size_t> insertAll(std::span<const std::string_view> paths);
  Result<size_t> insertAll(std::span<const std::string> paths);
  // True when the path was present. The renames are not touched.
  bool remove(std::string_view path);
  // Records old -> new, collapsing a chain through an earlier pending rename
  // and dropping it when the file returns to its earlier name.
  Result<void> recordRename(std::string_view old, std::string_view new_);
  // Drops the first pending rename whose new name is `path`.
  void clearRename(std::string_view path);
  bool sortedUnique() const;
};

}  // namespace yot::managed
