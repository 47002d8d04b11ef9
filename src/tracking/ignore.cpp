/*
 * Tests a path against a list of glob patterns, working only with views and indexes into the
 * caller's text. listMatches draws patterns one by one from PatternIter and stops at the first
 * that globMatch accepts. globMatch measures each pattern element with elementEnd and leaves the
 * body of a bracket set to classMatch. The yielded patterns point into the list, so its text must
 * outlive them.
 */
#include "tracking/ignore.hpp"

namespace yot::ignore {

static bool isSeparator(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 9 && u <= 13) || c == ' ' || c == ',';
}

std::optional<std::string_view> PatternIter::next() {
  for (;;) {
    while (i < list.size() && isSeparator(list[i])) ++i;
    if (i >= list.size()) return std::nullopt;
    char q = list[i];
    std::string_view pat;
    if (q == '"' || q == '\'') {
      size_t start = i + 1;
      size_t end = list.find(q, start);
      if (end == std::string_view::npos) {
        // A quote that is never closed takes the rest of the list as one pattern, separators
        // included.
        pat = list.substr(start);
        i = list.size();
      } else {
        pat = list.substr(start, end - start);
        i = end + 1;
      }
    } else {
      size_t start = i;
      while (i < list.size() && !isSeparator(list[i])) ++i;
      pat = list.substr(start, i - start);
    }
    // Empty quotes give an empty pattern, which is skipped; `i` is already past them, so the loop
    // moves on.
    if (!pat.empty()) return pat;
  }
}

bool classMatch(std::string_view set, unsigned char b) {
  bool negate = false;
  if (!set.empty() && set.front() == '^') {
    negate = true;
    set.remove_prefix(1);
  }
  bool member = false;
  for (size_t k = 0; k < set.size(); ++k) {
    auto lo = static_cast<unsigned char>(set[k]);
    // A dash forms a range only with a byte on both sides, so "a-" admits 'a' and '-' themselves.
    // The ends are inclusive, and a reversed range such as "z-a" admits nothing.
    if (k + 2 < set.size() && set[k + 1] == '-') {
      auto hi = static_cast<unsigned char>(set[k + 2]);
      if (b >= lo && b <= hi) member = true;
      k += 2;
    } else if (b == lo) {
      member = true;
    }
  }
  // Negation flips the result, so a body of "^" alone admits every byte.
  return member != negate;
}

// The length of the pattern element at `p` and whether it is a set; a "["
// without a closing "]" (or directly followed by one) is an ordinary byte.
static size_t elementEnd(std::string_view pat, size_t p, bool& is_set) {
  is_set = false;
  if (pat[p] == '[' && p + 1 < pat.size() && pat[p + 1] != ']') {
    size_t close = pat.find(']', p + 1);
    if (close != std::string_view::npos) {
      is_set = true;
      return close + 1;
    }
  }
  return p + 1;
}

// Keeps one backtrack point, the latest "*", and so needs no recursion. For "*.c" against "a.c.c",
// the first ".c" uses up the pattern with bytes left over, so the star grows until the last ".c"
// ends both together. "*", "?" and sets may also match '/'.
bool globMatch(std::string_view pat, std::string_view path) {
  size_t p = 0, s = 0;
  size_t star_p = std::string_view::npos, star_s = 0;
  while (s < path.size()) {
    if (p < pat.size()) {
      if (pat[p] == '*') {
        star_p = ++p;
        star_s = s;
        continue;
      }
      bool is_set;
      size_t end = elementEnd(pat, p, is_set);
      auto b = static_cast<unsigned char>(path[s]);
      bool ok;
      // The length leaves out both brackets: for "[ab]" at 0, `end` is 4 and the body is the 2
      // bytes from 1.
      if (is_set)
        ok = classMatch(pat.substr(p + 1, end - p - 2), b);
      else if (pat[p] == '?')
        ok = true;
      else
        ok = static_cast<unsigned char>(pat[p]) == b;
      if (ok) {
        p = end;
        ++s;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    // The most recent "*" absorbs one more byte.
    p = star_p;
    s = ++star_s;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

bool listMatches(std::string_view list, std::string_view path) {
  PatternIter it{list};
  while (auto pat = it.next())
    if (globMatch(*pat, path)) return true;
  return false;
}

}  // namespace yot::ignore
