// A sparse cone: member paths (each taking everything below it) with
// exclusions carved out of them and members re-included inside exclusions.
// The longest covering entry decides whether a path is in the cone.
//
// Canonical bytes (little-endian), which a checkout keeps as section 5 of
// `.yot-checkout` and a sparse store as `.yot-cache/store-cone`:
//   without exclusions: u8 member count (1..255), then {u16 length, path}
//   with exclusions:    0, 2, u8 entry count (2..255), then
//                       {u8 kind (0 member, 1 exclusion), u16 length, path}
// entries in ascending byte order. The SHA3-256 of these bytes names a cone.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yot::cone {

enum class Error : uint8_t {
  Bounds,          // no member, more than 255 entries, or a long form of zero entries
  InvalidMember,   // not a valid repository path, or malformed / non-canonical bytes
  ReservedMember,  // reaches into a reserved control name
  Contradiction,   // one path both member and exclusion
  DeadExclusion,   // an exclusion that no member covers
};

template <typename T>
using Result = std::expected<T, Error>;

inline constexpr size_t kMaxEntries = 255;
inline constexpr size_t kMaxPath = 4096;

// One member (exclude false) or exclusion (true).
struct Entry {
  std::string_view path;
  bool exclude = false;
};

// Whether `entry` covers `path`: equal, or `path` continues `entry` with "/".
bool memberCovers(std::string_view entry, std::string_view path);

// The entry that decides a path and its verdict.
struct Decision {
  std::optional<Entry> entry;  // views into the cone
  bool covered = false;        // the deciding entry exists and is a member
};

class Cone {
 public:
  // Both sorted ascending by unsigned bytes; canonical (see `init`).
  std::vector<std::string> members;
  std::vector<std::string> not_members;

  // The canonical cone of the given paths, in any order and possibly
  // redundant: duplicates dropped, entries that an enclosing entry already
  // decides dropped.
  static Result<Cone> init(std::span<const std::string_view> members,
                           std::span<const std::string_view> exclusions);
  // Accepts only canonical bytes.
  static Result<Cone> parse(std::string_view bytes);

  std::string serialize() const;
  std::array<uint8_t, 32> digest() const;

  Decision decide(std::string_view path) const;
  bool covers(std::string_view path) const { return decide(path).covered; }
  // Whether anything at or below the directory can be in the cone.
  bool intersectsSubtree(std::string_view dir) const;

  bool operator==(const Cone&) const = default;
};

// The normalisation step of `init` over entries sorted by path (a member
// before an exclusion of the same path).
std::expected<void, Error> normalize(std::span<const Entry> sorted,
                                     std::vector<std::string>& kept_members,
                                     std::vector<std::string>& kept_exclusions);

}  // namespace yot::cone
