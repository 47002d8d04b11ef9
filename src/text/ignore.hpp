// Ignore rules: the glob-list matcher of pattern-list settings, and the
// ignore set of a checkout, which joins a glob list (the ignore-glob setting,
// optionally clean-glob) with the gitignore-like lines of ".yotignore".
// Matching is on bytes, without case folding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The wildcard test of the ".yotignore" dialect, over the whole text: "*"
// matches a run of bytes without "/", "**" a run that may hold "/", "?" one
// byte but "/", "[...]" a byte class ("!" or "^" negates; never "/").
bool wildPath(std::string_view pattern, std::string_view text);

// The ignore rules of a checkout. A path the glob list matches is ignored
// whatever ".yotignore" says; otherwise the last ".yotignore" line that
// matches decides (a "!" line un-ignores).
class Set {
 public:
  Set() = default;
  // `text`: the glob list; `git_text`: the bytes of ".yotignore" (empty
  // when there is none).
  Set(std::string text, std::string git_text);

  const std::string& text() const { return text_; }

  bool matches(std::string_view path) const;
  // True when every file that could lie below the directory `dir` (a
  // repository-relative path) is ignored by these rules, whatever its name:
  // a glob pattern or a ".yotignore" line covers the directory as a whole and
  // no negated line after it could bring a file back. A sweep need not enter
  // such a directory.
  bool coversDir(std::string_view dir) const;

 private:
  // One prepared ".yotignore" line, as offsets into `git_text_` (a moved
  // string may move its bytes, so no views are kept).
  struct Rule {
    uint32_t at = 0, len = 0;
    bool negated = false;
    bool dir_only = false;
    bool anchored = false;
  };
  std::string_view pattern(const Rule& r) const { return std::string_view(git_text_).substr(r.at, r.len); }
  bool ruleMatches(const Rule& r, std::string_view path) const;
  bool ruleCoversDir(const Rule& r, std::string_view dir) const;

  std::string text_;
  std::string git_text_;
  std::vector<Rule> rules_;
};

}  // namespace yot::ignore
