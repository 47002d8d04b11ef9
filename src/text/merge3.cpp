#include "text/merge3.hpp"

#include "text/textdiff.hpp"

#include <algorithm>
#include <cmath>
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
using LineIds = textdiff::Interner;

constexpr ptrdiff_t kFar = std::numeric_limits<ptrdiff_t>::max();

// How a range of the work list is searched.
enum class Mode : uint8_t {
  exact,    // inside a range whose exact search succeeded: no limit can be reached
  bounded,  // exact, unless the range has more differences than the limit
  capped,   // each split's search stops at the cost cap and splits where it got furthest
};

struct Task {
  Range r;
  Mode mode = Mode::exact;
};

// The matcher over dense ids (every id below `id_count`). Its diagonal
// vectors are indexed by diagonal number k (x - y) plus `offset`; matched
// pairs are written to `match` with `b_base` added to the second index.
struct Myers {
  std::span<const uint32_t> a;
  std::span<const uint32_t> b;
  size_t id_count = 0;
  std::vector<ptrdiff_t> kvdf;  // furthest x reached forward, per diagonal
  std::vector<ptrdiff_t> kvdb;  // furthest x reached backward, per diagonal
  ptrdiff_t offset = 0;
  std::span<std::optional<size_t>> match;
  size_t b_base = 0;
  MatchLimits limits;
  // Per-id scratch of the anchor and counting steps; all zero between uses.
  std::vector<uint32_t> cnt_a, cnt_b;
  std::vector<size_t> pos_b;

  Myers(std::span<const uint32_t> a_ids, std::span<const uint32_t> b_ids, size_t ids,
        std::span<std::optional<size_t>> out, size_t b_offset, const MatchLimits& lim)
      : a(a_ids), b(b_ids), id_count(ids), match(out), b_base(b_offset), limits(lim) {
    // Diagonals run from -(m + 1) to n + 1, sentinels included.
    kvdf.assign(a.size() + b.size() + 3, 0);
    kvdb.assign(a.size() + b.size() + 3, 0);
    offset = static_cast<ptrdiff_t>(b.size()) + 1;
  }

  ptrdiff_t& F(ptrdiff_t k) { return kvdf[static_cast<size_t>(k + offset)]; }
  ptrdiff_t& B(ptrdiff_t k) { return kvdb[static_cast<size_t>(k + offset)]; }
  void pair(size_t x, size_t y) { match[x] = y + b_base; }

  // The middle snake's split point of a range whose first and last lines
  // already differ on both sides (prefix and suffix are trimmed). Forward and
  // backward passes alternate until the two searches meet; after `passes`
  // rounds of both (a range with more than 2 × `passes` differences) the
  // search gives up: with `capped` it then splits where either direction got
  // furthest, otherwise it returns nothing.
  std::optional<std::pair<size_t, size_t>> midpoint(const Range& r, size_t passes, bool capped) {
    const auto x0 = static_cast<ptrdiff_t>(r.x0), x1 = static_cast<ptrdiff_t>(r.x1);
    const auto y0 = static_cast<ptrdiff_t>(r.y0), y1 = static_cast<ptrdiff_t>(r.y1);
    const ptrdiff_t fmid = x0 - y0, bmid = x1 - y1;
    const ptrdiff_t dmin = x0 - y1, dmax = x1 - y0;
    const bool odd = ((fmid - bmid) & 1) != 0;
    F(fmid) = x0;
    B(bmid) = x1;
    ptrdiff_t fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    for (size_t round = 0; round < passes; ++round) {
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
          return std::pair{static_cast<size_t>(x), static_cast<size_t>(y)};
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
          return std::pair{static_cast<size_t>(x), static_cast<size_t>(y)};
      }
    }
    if (!capped) return std::nullopt;

    // The point each direction pushed furthest along its diagonals (x + y
    // largest going forward, smallest going backward), clipped to the range.
    ptrdiff_t fx = x0, fy = y0, bx = x1, by = y1;
    for (ptrdiff_t d = fmax; d >= fmin; d -= 2) {
      ptrdiff_t x = std::min(F(d), x1), y = x - d;
      if (y > y1) {
        x = y1 + d;
        y = y1;
      }
      if (x + y > fx + fy) {
        fx = x;
        fy = y;
      }
    }
    for (ptrdiff_t d = bmax; d >= bmin; d -= 2) {
      ptrdiff_t x = std::max(B(d), x0), y = x - d;
      if (y < y0) {
        x = y0 + d;
        y = y0;
      }
      if (x + y < bx + by) {
        bx = x;
        by = y;
      }
    }
    const bool forward = (fx + fy) - (x0 + y0) >= (x1 + y1) - (bx + by);
    const ptrdiff_t sx = forward ? fx : bx, sy = forward ? fy : by;
    if (sx < x0 || sy < y0 || sx > x1 || sy > y1) return std::nullopt;
    if ((sx == x0 && sy == y0) || (sx == x1 && sy == y1)) return std::nullopt;  // no progress
    return std::pair{static_cast<size_t>(sx), static_cast<size_t>(sy)};
  }

  // A lower bound on the differences of a range: every line beyond the
  // lines both sides could share is deleted or inserted.
  size_t minDifferences(const Range& r) {
    for (size_t x = r.x0; x < r.x1; ++x) ++cnt_a[a[x]];
    size_t common = 0;
    for (size_t y = r.y0; y < r.y1; ++y) {
      uint32_t& c = cnt_a[b[y]];
      if (c > 0) {
        --c;
        ++common;
      }
    }
    for (size_t x = r.x0; x < r.x1; ++x) cnt_a[a[x]] = 0;
    return (r.x1 - r.x0) + (r.y1 - r.y0) - 2 * common;
  }

  // Lines that occur exactly once on each side of a range, in ascending
  // order of the first side, reduced to the longest run that also ascends on
  // the second side.
  std::vector<textdiff::Pair> uniqueAnchors(const Range& r) {
    for (size_t x = r.x0; x < r.x1; ++x) ++cnt_a[a[x]];
    for (size_t y = r.y0; y < r.y1; ++y) {
      ++cnt_b[b[y]];
      pos_b[b[y]] = y;
    }
    std::vector<textdiff::Pair> cand;
    for (size_t x = r.x0; x < r.x1; ++x)
      if (cnt_a[a[x]] == 1 && cnt_b[a[x]] == 1) cand.push_back(textdiff::Pair{x, pos_b[a[x]]});
    for (size_t x = r.x0; x < r.x1; ++x) cnt_a[a[x]] = 0;
    for (size_t y = r.y0; y < r.y1; ++y) cnt_b[b[y]] = 0;
    return textdiff::longestAscendingRun(cand);
  }

  // A range without anchors past the limit: the lines that have no equal on
  // the other side are set aside (they can never be matched), and what is
  // left is searched with the capped cost.
  void cappedSearch(const Range& r) {
    for (size_t x = r.x0; x < r.x1; ++x) ++cnt_a[a[x]];
    for (size_t y = r.y0; y < r.y1; ++y) ++cnt_b[b[y]];
    std::vector<uint32_t> ka, kb;
    std::vector<size_t> xa, yb;  // original indexes of the kept lines
    for (size_t x = r.x0; x < r.x1; ++x)
      if (cnt_b[a[x]] > 0) {
        ka.push_back(a[x]);
        xa.push_back(x);
      }
    for (size_t y = r.y0; y < r.y1; ++y)
      if (cnt_a[b[y]] > 0) {
        kb.push_back(b[y]);
        yb.push_back(y);
      }
    for (size_t x = r.x0; x < r.x1; ++x) cnt_a[a[x]] = 0;
    for (size_t y = r.y0; y < r.y1; ++y) cnt_b[b[y]] = 0;
    if (ka.empty() || kb.empty()) return;

    std::vector<std::optional<size_t>> sub(ka.size());
    Myers inner(ka, kb, id_count, sub, 0, limits);
    const size_t root = static_cast<size_t>(std::sqrt(static_cast<double>(ka.size() + kb.size())));
    inner.run(Task{Range{0, ka.size(), 0, kb.size()}, Mode::capped}, std::max(limits.min_cost, root));
    for (size_t i = 0; i < sub.size(); ++i)
      if (sub[i]) pair(xa[i], yb[*sub[i]]);
  }

  // Divide and conquer over an explicit stack, so the depth of the division
  // never reaches the call stack. The halves of a split are independent, so
  // the order in which ranges are taken does not change the result.
  void run(Task first, size_t cap = 0) {
    std::vector<Task> work;
    work.reserve(64);
    work.push_back(first);
    while (!work.empty()) {
      Task t = work.back();
      work.pop_back();
      Range& r = t.r;
      while (r.x0 < r.x1 && r.y0 < r.y1 && a[r.x0] == b[r.y0]) {
        pair(r.x0, r.y0);
        ++r.x0;
        ++r.y0;
      }
      while (r.x1 > r.x0 && r.y1 > r.y0 && a[r.x1 - 1] == b[r.y1 - 1]) {
        pair(r.x1 - 1, r.y1 - 1);
        --r.x1;
        --r.y1;
      }
      if (r.x0 == r.x1 || r.y0 == r.y1) continue;

      std::optional<std::pair<size_t, size_t>> mid;
      Mode halves = t.mode;
      switch (t.mode) {
        case Mode::exact: mid = midpoint(r, std::numeric_limits<size_t>::max(), false); break;
        case Mode::capped: mid = midpoint(r, cap, true); break;
        case Mode::bounded: {
          // Within the limit the exact search of the whole range finishes,
          // and so do those of its parts: each has at most its differences.
          const size_t passes = limits.max_differences / 2;
          if (minDifferences(r) <= limits.max_differences) mid = midpoint(r, passes, false);
          if (mid) {
            halves = Mode::exact;
            break;
          }
          auto anchors = uniqueAnchors(r);
          if (anchors.empty()) {
            cappedSearch(r);
            continue;
          }
          size_t ia = r.x0, ib = r.y0;
          for (auto [x, y] : anchors) {
            pair(x, y);
            if (x > ia && y > ib) work.push_back(Task{Range{ia, x, ib, y}, Mode::bounded});
            ia = x + 1;
            ib = y + 1;
          }
          if (r.x1 > ia && r.y1 > ib) work.push_back(Task{Range{ia, r.x1, ib, r.y1}, Mode::bounded});
          continue;
        }
      }
      if (!mid) continue;  // a capped search that cannot split leaves the range unmatched
      work.push_back(Task{Range{r.x0, mid->first, r.y0, mid->second}, halves});
      work.push_back(Task{Range{mid->first, r.x1, mid->second, r.y1}, halves});
    }
  }
};

// Matches dense ids; only the anchor and counting steps need the tables.
void matchDense(std::span<const uint32_t> a, std::span<const uint32_t> b, size_t ids,
                std::span<std::optional<size_t>> match, size_t b_base, const MatchLimits& limits) {
  if (a.empty() || b.empty()) return;
  Myers my(a, b, ids, match, b_base, limits);
  my.cnt_a.assign(ids, 0);
  my.cnt_b.assign(ids, 0);
  my.pos_b.assign(ids, 0);
  my.run(Task{Range{0, a.size(), 0, b.size()}, Mode::bounded});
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
              std::span<const Line> b_lines, std::span<std::optional<size_t>> match,
              const MatchLimits& limits) {
  std::fill(match.begin(), match.end(), std::nullopt);
  const size_t n = a_lines.size(), m = b_lines.size();
  // The common prefix and suffix are matched line by line before anything is
  // interned, as the search of the whole range would match them first.
  size_t p = 0;
  while (p < n && p < m && lineBytes(a_text, a_lines[p]) == lineBytes(b_text, b_lines[p])) {
    match[p] = p;
    ++p;
  }
  size_t s = 0;
  while (n - s > p && m - s > p &&
         lineBytes(a_text, a_lines[n - 1 - s]) == lineBytes(b_text, b_lines[m - 1 - s])) {
    match[n - 1 - s] = m - 1 - s;
    ++s;
  }
  if (n - s == p || m - s == p) return;

  const auto al = a_lines.subspan(p, n - s - p), bl = b_lines.subspan(p, m - s - p);
  std::vector<uint32_t> a_ids(al.size()), b_ids(bl.size());
  size_t ids = 0;
  {
    LineIds interner(al.size() + bl.size());
    for (size_t i = 0; i < al.size(); ++i) a_ids[i] = interner.idOf(lineBytes(a_text, al[i]));
    for (size_t i = 0; i < bl.size(); ++i) b_ids[i] = interner.idOf(lineBytes(b_text, bl[i]));
    ids = interner.next();
  }
  matchDense(a_ids, b_ids, ids, match.subspan(p, al.size()), p, limits);
}

void matchIds(std::span<const uint32_t> a, std::span<const uint32_t> b,
              std::span<std::optional<size_t>> match, const MatchLimits& limits) {
  std::fill(match.begin(), match.end(), std::nullopt);
  if (a.empty() || b.empty()) return;
  // The caller's ids may be sparse: number them densely first.
  std::unordered_map<uint32_t, uint32_t> dense;
  dense.reserve(a.size() + b.size());
  std::vector<uint32_t> da(a.size()), db(b.size());
  auto idOf = [&](uint32_t id) {
    return dense.try_emplace(id, static_cast<uint32_t>(dense.size())).first->second;
  };
  for (size_t i = 0; i < a.size(); ++i) da[i] = idOf(a[i]);
  for (size_t i = 0; i < b.size(); ++i) db[i] = idOf(b[i]);
  matchDense(da, db, dense.size(), match, 0, limits);
}

std::vector<std::optional<size_t>> matchLines(std::string_view a, std::string_view b,
                                              const MatchLimits& limits) {
  std::vector<std::optional<size_t>> match;
  {
    std::vector<Line> al = splitLines(a);
    std::vector<Line> bl = splitLines(b);
    match.resize(al.size());
    lcsMatch(a, al, b, bl, match, limits);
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
              Strategy strategy, const MatchLimits& limits) {
  // The line merge gives exactly these results, at the cost of two matchings.
  if (current == base || current == other) return Result{std::string(other), {}};
  if (other == base) return Result{std::string(current), {}};

  const std::vector<Line> ol = splitLines(base);
  const std::vector<Line> al = splitLines(current);
  const std::vector<Line> bl = splitLines(other);

  std::vector<std::optional<size_t>> match_a(ol.size()), match_b(ol.size());
  lcsMatch(base, ol, current, al, match_a, limits);
  lcsMatch(base, ol, other, bl, match_b, limits);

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
