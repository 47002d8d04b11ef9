#include "text/ignore.hpp"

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
    if (k + 2 < set.size() && set[k + 1] == '-') {
      auto hi = static_cast<unsigned char>(set[k + 2]);
      if (b >= lo && b <= hi) member = true;
      k += 2;
    } else if (b == lo) {
      member = true;
    }
  }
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

// ---- the ".yotignore" dialect ---------------------------------------------------

// Whether the byte class whose body lies between "[" and its "]" admits `b`.
// A class never matches "/"; a negated class without members matches any
// other byte.
static bool wildClass(std::string_view body, unsigned char b) {
  if (b == '/') return false;
  bool negate = false;
  if (!body.empty() && (body.front() == '!' || body.front() == '^')) {
    negate = true;
    body.remove_prefix(1);
  }
  bool member = false;
  for (size_t k = 0; k < body.size(); ++k) {
    auto lo = static_cast<unsigned char>(body[k]);
    if (k + 2 < body.size() && body[k + 1] == '-') {
      auto hi = static_cast<unsigned char>(body[k + 2]);
      if (b >= lo && b <= hi) member = true;
      k += 2;
    } else if (b == lo) {
      member = true;
    }
  }
  return member != negate;
}

bool wildPath(std::string_view pat, std::string_view text) {
  size_t p = 0, t = 0;
  // The most recent star: where the pattern resumes after it, the text
  // position it has swallowed up to, and whether it may swallow "/".
  bool have_star = false, star_crosses = false;
  size_t star_p = 0, star_t = 0;
  while (t < text.size()) {
    if (p < pat.size()) {
      const char c = pat[p];
      if (c == '*') {
        star_crosses = p + 1 < pat.size() && pat[p + 1] == '*';
        p += star_crosses ? 2 : 1;
        have_star = true;
        star_p = p;
        star_t = t;
        continue;
      }
      const auto b = static_cast<unsigned char>(text[t]);
      bool ok = false;
      size_t next = p + 1;
      if (c == '?') {
        ok = b != '/';
      } else if (c == '[') {
        const size_t close = pat.find(']', p + 1);
        if (close == std::string_view::npos || close == p + 1) {
          ok = b == '[';
        } else {
          ok = wildClass(pat.substr(p + 1, close - p - 1), b);
          next = close + 1;
        }
      } else {
        ok = static_cast<unsigned char>(c) == b;
      }
      if (ok) {
        p = next;
        ++t;
        continue;
      }
    }
    if (!have_star) return false;
    if (!star_crosses && text[star_t] == '/') return false;
    t = ++star_t;
    p = star_p;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

Set::Set(std::string text, std::string git_text) : text_(std::move(text)), git_text_(std::move(git_text)) {
  std::string_view all = git_text_;
  size_t start = 0;
  for (;;) {
    const size_t nl = all.find('\n', start);
    const size_t end = nl == std::string_view::npos ? all.size() : nl;
    size_t a = start, e = end;
    while (e > a && (all[e - 1] == ' ' || all[e - 1] == '\t' || all[e - 1] == '\r')) --e;
    Rule r;
    bool keep = e > a && all[a] != '#';
    if (keep && all[a] == '!') {
      r.negated = true;
      ++a;
    }
    if (keep && e > a && all[e - 1] == '/') {
      r.dir_only = true;
      --e;
    }
    if (keep && e > a && all[a] == '/') {
      r.anchored = true;
      ++a;
    }
    keep = keep && e > a;
    if (keep) {
      if (all.substr(a, e - a).find('/') != std::string_view::npos) r.anchored = true;
      r.at = static_cast<uint32_t>(a);
      r.len = static_cast<uint32_t>(e - a);
      rules_.push_back(r);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

bool Set::ruleMatches(const Rule& r, std::string_view path) const {
  const std::string_view pat = pattern(r);
  if (r.anchored) {
    if (!r.dir_only && wildPath(pat, path)) return true;
    for (size_t s = path.find('/'); s != std::string_view::npos; s = path.find('/', s + 1))
      if (wildPath(pat, path.substr(0, s))) return true;
    return false;
  }
  size_t start = 0;
  for (;;) {
    const size_t s = path.find('/', start);
    if (s == std::string_view::npos) return !r.dir_only && wildPath(pat, path.substr(start));
    if (wildPath(pat, path.substr(start, s - start))) return true;
    start = s + 1;
  }
}

bool Set::matches(std::string_view path) const {
  if (listMatches(text_, path)) return true;
  bool ignored = false;
  for (const Rule& r : rules_)
    if (ruleMatches(r, path)) ignored = !r.negated;
  return ignored;
}

// A rule covers a directory when it matches the directory itself or one of
// its leading directories as a leading directory of a path: then it matches
// every path below.
bool Set::ruleCoversDir(const Rule& r, std::string_view dir) const {
  const std::string_view pat = pattern(r);
  size_t start = 0;
  for (;;) {
    const size_t s = dir.find('/', start);
    const size_t end = s == std::string_view::npos ? dir.size() : s;
    if (r.anchored ? wildPath(pat, dir.substr(0, end)) : wildPath(pat, dir.substr(start, end - start)))
      return true;
    if (s == std::string_view::npos) return false;
    start = s + 1;
  }
}

bool Set::coversDir(std::string_view dir) const {
  if (dir.empty()) return false;
  // A glob pattern "P*" covers the directory when P matches some leading
  // part of "DIR/": its last star then takes any rest.
  PatternIter it{text_};
  std::string with_slash = std::string(dir) + "/";
  while (auto pat = it.next()) {
    if (pat->back() != '*') continue;
    const std::string_view head = pat->substr(0, pat->size() - 1);
    for (size_t q = 0; q <= with_slash.size(); ++q)
      if (globMatch(head, std::string_view(with_slash).substr(0, q))) return true;
  }
  // In ".yotignore" the last line that decides wins: the directory stays
  // covered only when a covering line is followed by no negated line.
  bool covered = false;
  for (const Rule& r : rules_) {
    if (r.negated) covered = false;
    else if (ruleCoversDir(r, dir)) covered = true;
  }
  return covered;
}

}  // namespace yot::ignore
