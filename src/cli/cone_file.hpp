// The cone lists of the verbs that take cone options (clone, open, update
// and cone): their bound, and the cone file that adds to them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "cli/vocab.hpp"

namespace yot::cli {

// The most members, and the most exclusions, a cone holds.
inline constexpr size_t kMaxCone = 255;

struct ConeFileLens {
  size_t members = 0;
  size_t not_members = 0;
};

// Reads a cone file (at most 1 MiB) and appends its members and exclusions
// to the caller's arrays. The arena keeps the file's bytes alive for the
// views appended. Absent on any failure; entries appended before it stay.
std::optional<ConeFileLens> appendConeFile(Arena& arena, std::string_view path,
                                           std::span<std::string_view, kMaxCone> members,
                                           size_t members_len,
                                           std::span<std::string_view, kMaxCone> not_members,
                                           size_t not_members_len);

}  // namespace yot::cli
