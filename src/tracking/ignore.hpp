// The glob-list matcher of pattern-list settings: whether a
// repository-relative path is named by a list of glob patterns. Matching is
// on bytes, without case folding; nothing is allocated.
#pragma once

#include <optional>
#include <string_view>

namespace yot::ignore {

// Yields the patterns of a list: separated by bytes 9 to 13, blanks and
// commas; a pattern may be quoted with " or ' to hold those.
struct PatternIter {
  std::string_view list;
  size_t i = 0;
  std::optional<std::string_view> next();
};

// Whether one pattern matches the whole path.
bool globMatch(std::string_view pattern, std::string_view path);
// Whether a bracket set's body (the bytes between "[" and "]") admits `b`.
bool classMatch(std::string_view set, unsigned char b);
// Whether at least one pattern of `list` matches the whole path.
bool listMatches(std::string_view list, std::string_view path);

}  // namespace yot::ignore
