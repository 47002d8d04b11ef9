#include "text/merge3.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

namespace yot::merge3 {

namespace {

constexpr std::string_view kCurrentMarker = "<<<<<<< current\n";
constexpr std::string_view kBaseMarker = "||||||| base\n";
constexpr std::string_view kSeparator = "=======\n";
constexpr std::string_view kOtherMarker = ">>>>>>> other\n";

// Interning map shared by both lists of one matching: line bytes (line feed
// included) to a dense id in order of first appearance. It points into the
// callers' texts and owns only its table.
using LineIds = std::unordered_map<std::string_view, uint32_t>;

// Working state of Myers' linear-space matcher. The two diagonal vectors are
// indexed by diagonal number k (x - y) plus `offset`.
struct Myers {
  std::vector<uint32_t> a;
  std::vector<uint32_t> b;
  std::vector<ptrdiff_t> kvdf;  // furthest x reached forward, per diagonal
  std::vector<ptrdiff_t> kvdb;  // furthest x reached backward, per diagonal
  ptrdiff_t offset = 0;
  std::span<std::optional<size_t>> match;

  ptrdiff_t& F(ptrdiff_t k) { return kvdf[static_cast<size_t>(k + offset)]; }
  ptrdiff_t& B(ptrdiff_t k) { return kvdb[static_cast<size_t>(k + offset)]; }

  // The middle snake's split point of a range whose first and last lines
  // already differ on both sides (prefix and suffix are trimmed). Forward and
  // backward passes alternate until the two searches meet.
  std::pair<size_t, size_t> midpoint(const Range& r) {
    const auto x0 = static_cast<ptrdiff_t>(r.x0), x1 = static_cast<ptrdiff_t>(r.x1);
    const auto y0 = static_cast<ptrdiff_t>(r.y0), y1 = static_cast<ptrdiff_t>(r.y1);
    const ptrdiff_t fmid = x0 - y0, bmid = x1 - y1;
    const ptrdiff_t dmin = x0 - y1, dmax = x1 - y0;
    const bool odd = ((fmid - bmid) & 1) != 0;
    constexpr ptrdiff_t kFar = std::numeric_limits<ptrdiff_t>::max();
    F(fmid) = x0;
    B(bmid) = x1;
    ptrdiff_t fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    for (;;) {
      if (fmin > dmin) {
        --fmin;
        F(fmin - 1) = -1;
      } else {
        ++fmin;
      }
      if (fmax < dmax) {
        ++fmax;
        F(fmax + 1) = -1;
      } else {
        --fmax;
      }
      for (ptrdiff_t d = fmax; d >= fmin; d -= 2) {
        ptrdiff_t x = std::max(F(d - 1) + 1, F(d + 1));
        ptrdiff_t y = x - d;
        while (x < x1 && y < y1 && a[static_cast<size_t>(x)] == b[static_cast<size_t>(y)]) {
          ++x;
          ++y;
        }
        F(d) = x;
        if (odd && bmin <= d && d <= bmax && B(d) <= x)
          return {static_cast<size_t>(x), static_cast<size_t>(y)};
      }

      if (bmin > dmin) {
        --bmin;
        B(bmin - 1) = kFar;
      } else {
        ++bmin;
      }
      if (bmax < dmax) {
        ++bmax;
        B(bmax + 1) = kFar;
      } else {
        --bmax;
      }
      for (ptrdiff_t d = bmax; d >= bmin; d -= 2) {
        ptrdiff_t x = std::min(B(d - 1), B(d + 1) - 1);
        ptrdiff_t y = x - d;
        while (x > x0 && y > y0 &&
               a[static_cast<size_t>(x - 1)] == b[static_cast<size_t>(y - 1)]) {
          --x;
          --y;
        }
        B(d) = x;
        if (!odd && fmin <= d && d <= fmax && x <= F(d))
          return {static_cast<size_t>(x), static_cast<size_t>(y)};
      }
    }
  }

  // Divide and conquer over an explicit stack, so the depth of the division
  // never reaches the call stack.
  void run() {
    const size_t n = a.size(), m = b.size();
    std::vector<Range> work;
    work.reserve(64);
    work.push_back(Range{0, n, 0, m});
    while (!work.empty()) {
      Range r = work.back();
      work.pop_back();
      while (r.x0 < r.x1 && r.y0 < r.y1 && a[r.x0] == b[r.y0]) {
        match[r.x0] = r.y0;
        ++r.x0;
        ++r.y0;
      }
      while (r.x1 > r.x0 && r.y1 > r.y0 && a[r.x1 - 1] == b[r.y1 - 1]) {
        match[r.x1 - 1] = r.y1 - 1;
        --r.x1;
        --r.y1;
      }
      if (r.x0 == r.x1 || r.y0 == r.y1) continue;
      auto [xmid, ymid] = midpoint(r);
      work.push_back(Range{r.x0, xmid, r.y0, ymid});
      work.push_back(Range{xmid, r.x1, ymid, r.y1});
    }
  }
};

uint32_t intern(LineIds& ids, std::string_view key) {
  auto [it, inserted] = ids.try_emplace(key, static_cast<uint32_t>(ids.size()));
  return it->second;
}

// The bytes of lines [lo, hi) of a text: from the first line's start to the
// last line's end; empty for an empty range.
std::string_view region(std::string_view text, const std::vector<Line>& lines, size_t lo, size_t hi) {
  if (lo >= hi) return {};
  return text.substr(lines[lo].start, lines[hi - 1].end - lines[lo].start);
}

void appendSide(std::string& out, std::string_view side) {
  if (side.empty()) return;
  out.append(side);
  if (side.back() != '\n') out.push_back('\n');
}

FileOutcome byStrategy(Strategy strategy) {
  FileOutcome o;
  switch (strategy) {
    case Strategy::conflict: o.tag = FileOutcome::Tag::whole_file_conflict; break;
    case Strategy::ours: o.tag = FileOutcome::Tag::unchanged; break;
    case Strategy::theirs: o.tag = FileOutcome::Tag::take_other; break;
  }
  return o;
}

}  // namespace

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  size_t start = 0;
  while (start < text.size()) {
    const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
    if (nl == nullptr) {
      lines.push_back(Line{start, text.size()});
      break;
    }
    size_t end = static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1;
    lines.push_back(Line{start, end});
    start = end;
  }
  return lines;
}

void lcsMatch(std::string_view a_text, std::span<const Line> a_lines, std::string_view b_text,
              std::span<const Line> b_lines, std::span<std::optional<size_t>> match) {
  std::fill(match.begin(), match.end(), std::nullopt);
  if (a_lines.empty() || b_lines.empty()) return;

  Myers my;
  my.match = match;
  {
    LineIds ids;
    ids.reserve(a_lines.size() + b_lines.size());
    my.a.reserve(a_lines.size());
    my.b.reserve(b_lines.size());
    for (const Line& l : a_lines) my.a.push_back(intern(ids, lineBytes(a_text, l)));
    for (const Line& l : b_lines) my.b.push_back(intern(ids, lineBytes(b_text, l)));
  }
  const size_t n = a_lines.size(), m = b_lines.size();
  // Diagonals run from -(m + 1) to n + 1, sentinels included.
  my.kvdf.assign(n + m + 3, 0);
  my.kvdb.assign(n + m + 3, 0);
  my.offset = static_cast<ptrdiff_t>(m) + 1;
  my.run();
}

std::vector<std::optional<size_t>> matchLines(std::string_view a, std::string_view b) {
  std::vector<std::optional<size_t>> match;
  {
    std::vector<Line> al = splitLines(a);
    std::vector<Line> bl = splitLines(b);
    match.resize(al.size());
    lcsMatch(a, al, b, bl, match);
  }
  return match;
}

void appendEnvelope(std::string& out, std::string_view current, std::string_view base,
                    std::string_view other) {
  out.append(kCurrentMarker);
  appendSide(out, current);
  out.append(kBaseMarker);
  appendSide(out, base);
  out.append(kSeparator);
  appendSide(out, other);
  out.append(kOtherMarker);
}

std::string writeEnvelope(std::optional<std::string_view> current, std::optional<std::string_view> base,
                          std::optional<std::string_view> other) {
  std::string out;
  appendEnvelope(out, current.value_or(std::string_view{}), base.value_or(std::string_view{}),
                 other.value_or(std::string_view{}));
  return out;
}

Result merge3(std::string_view base, std::string_view current, std::string_view other,
              Strategy strategy) {
  const std::vector<Line> ol = splitLines(base);
  const std::vector<Line> al = splitLines(current);
  const std::vector<Line> bl = splitLines(other);

  std::vector<std::optional<size_t>> match_a(ol.size()), match_b(ol.size());
  lcsMatch(base, ol, current, al, match_a);
  lcsMatch(base, ol, other, bl, match_b);

  std::vector<Sync> syncs;
  for (size_t i = 0; i < ol.size(); ++i)
    if (match_a[i] && match_b[i]) syncs.push_back(Sync{i, *match_a[i], *match_b[i]});

  Result res;
  res.bytes.reserve(std::max({base.size(), current.size(), other.size()}));
  const size_t s = syncs.size();
  for (size_t k = 0; k <= s; ++k) {
    const size_t o_lo = k == 0 ? 0 : syncs[k - 1].io + 1;
    const size_t a_lo = k == 0 ? 0 : syncs[k - 1].ia + 1;
    const size_t b_lo = k == 0 ? 0 : syncs[k - 1].ib + 1;
    const size_t o_hi = k == s ? ol.size() : syncs[k].io;
    const size_t a_hi = k == s ? al.size() : syncs[k].ia;
    const size_t b_hi = k == s ? bl.size() : syncs[k].ib;
    const std::string_view o_reg = region(base, ol, o_lo, o_hi);
    const std::string_view a_reg = region(current, al, a_lo, a_hi);
    const std::string_view b_reg = region(other, bl, b_lo, b_hi);

    const bool a_same = a_reg == o_reg, b_same = b_reg == o_reg;
    if (a_same && b_same) {
      res.bytes.append(o_reg);
    } else if (!a_same && b_same) {
      res.bytes.append(a_reg);
    } else if (a_same && !b_same) {
      res.bytes.append(b_reg);
    } else if (a_reg == b_reg) {
      res.bytes.append(a_reg);
    } else {
      switch (strategy) {
        case Strategy::conflict: {
          const size_t start = res.bytes.size();
          appendEnvelope(res.bytes, a_reg, o_reg, b_reg);
          res.conflicts.push_back(Span{start, res.bytes.size() - start});
          break;
        }
        case Strategy::ours: res.bytes.append(a_reg); break;
        case Strategy::theirs: res.bytes.append(b_reg); break;
      }
    }
    if (k < s) res.bytes.append(lineBytes(base, ol[syncs[k].io]));
  }
  return res;
}

bool isBinary(std::string_view bytes) {
  return std::memchr(bytes.data(), '\0', bytes.size()) != nullptr;
}

bool sideEql(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

FileOutcome classifyFile(std::optional<std::string_view> base, std::optional<std::string_view> current,
                         std::optional<std::string_view> other, Strategy strategy) {
  using Tag = FileOutcome::Tag;
  auto verdict = [](Tag t) {
    FileOutcome o;
    o.tag = t;
    return o;
  };
  if (sideEql(current, other)) return verdict(Tag::unchanged);
  if (!base) {
    if (current && !other) return verdict(Tag::unchanged);
    if (!current && other) return verdict(Tag::take_other);
    return byStrategy(strategy);  // both added, with different bytes
  }
  if (sideEql(current, base)) return verdict(other ? Tag::take_other : Tag::delete_);
  if (sideEql(other, base)) return verdict(Tag::unchanged);
  // One side deleted the file while the other changed it: no strategy can
  // pick a side without losing the other's intent.
  if (!current || !other) return verdict(Tag::whole_file_conflict);
  if (isBinary(*base) || isBinary(*current) || isBinary(*other)) return byStrategy(strategy);

  FileOutcome o;
  o.result = merge3(*base, *current, *other, strategy);
  o.tag = o.result.conflicts.empty() ? Tag::clean_merge : Tag::text_conflict;
  return o;
}

}  // namespace yot::merge3
