// Reading a cone file: one member per line, "!" before an exclusion, "#"
// before a comment.
#include "cli/cone_file.hpp"

#include "base/io.hpp"
#include "base/textutil.hpp"

namespace yot::cli {

// The two counts come in as starting offsets and go back advanced, so entries stored earlier from
// the command line stay in front: with members_len 2 and three member lines the result says 5.
std::optional<ConeFileLens> appendConeFile(Arena& arena, std::string_view path,
                                           std::span<std::string_view, kMaxCone> members,
                                           size_t members_len,
                                           std::span<std::string_view, kMaxCone> not_members,
                                           size_t not_members_len) {
  static constexpr uint64_t kLimit = 1048576;
  auto bytes = io::readFileAt(io::cwd, std::string(path), kLimit);
  if (!bytes) return std::nullopt;
  // The views stored below point into these bytes, so the arena takes them over before a line is
  // cut.
  std::string_view text = arena.keep(std::move(*bytes));
  ConeFileLens lens{members_len, not_members_len};
  for (textutil::Lines lines(text); auto raw = lines.next();) {
    const std::string_view line = textutil::trimBlanks(*raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '!') {
      auto rest = line.substr(1);
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      // A bare "!" excludes nothing and fails the read, as does the 256th exclusion.
      if (rest.empty() || lens.not_members >= kMaxCone) return std::nullopt;
      not_members[lens.not_members++] = rest;
    } else {
      if (lens.members >= kMaxCone) return std::nullopt;
      members[lens.members++] = line;
    }
  }
  return lens;
}

}  // namespace yot::cli
