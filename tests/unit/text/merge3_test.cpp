/*
 * Tests line splitting, matching, three-way merging and the choice of outcome per file, with
 * tables of exact results and with random texts held against simpler reference code. quadraticLcs
 * confirms that a match has the greatest possible length, while plainMatch and plainMerge define
 * which match and which merged bytes are expected. Within the matcher's limit the results must
 * equal these references exactly; past it, checkCommon asks only for a valid common subsequence.
 * The random tests use fixed seeds, so a failure comes back on the next run.
 */
#include "text/merge3.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace m3 = yot::merge3;
using Tag = m3::FileOutcome::Tag;

namespace {

// Joins lines, each followed by a line feed.
std::string L(std::initializer_list<std::string_view> lines) {
  std::string s;
  for (auto l : lines) {
    s.append(l);
    s.push_back('\n');
  }
  return s;
}

// The regions must be empty or already end in a line feed, as none is added here. The markers take
// 16 + 13 + 8 + 14 = 51 bytes, so three regions of two bytes each give the 57 used in the table
// below.
std::string env(std::string_view cur, std::string_view base, std::string_view oth) {
  return "<<<<<<< current\n" + std::string(cur) + "||||||| base\n" + std::string(base) + "=======\n" +
         std::string(oth) + ">>>>>>> other\n";
}

// Length of a longest common subsequence by the plain quadratic table.
size_t quadraticLcs(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // Cell [i][j] holds the length for the lines from i on in a and from j on in b. The extra row
  // and column stand for an exhausted side and stay 0; filling from the end has the cells that a
  // step reads ready.
  std::vector<std::vector<size_t>> t(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = a.size(); i-- > 0;)
    for (size_t j = b.size(); j-- > 0;)
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
  return t[0][0];
}

// The views point into `text`, which must outlive them. They include the line feed, so an
// unterminated last line differs from the same line terminated.
std::vector<std::string_view> lineViews(std::string_view text) {
  std::vector<std::string_view> v;
  for (const auto& l : m3::splitLines(text)) v.push_back(m3::lineBytes(text, l));
  return v;
}

// A random text over a small alphabet of lines, so that repeats and long
// common subsequences are frequent; the last line sometimes lacks its line feed.
std::string randomText(std::mt19937& rng, size_t max_lines, int alphabet) {
  std::uniform_int_distribution<size_t> len(0, max_lines);
  std::uniform_int_distribution<int> sym(0, alphabet - 1);
  std::string s;
  size_t n = len(rng);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(static_cast<char>('a' + sym(rng)));
    s.push_back('\n');
  }
  if (!s.empty() && rng() % 4 == 0) s.pop_back();
  return s;
}

}  // namespace

TEST(Merge3SplitLines, Table) {
  struct Case {
    std::string text;
    std::vector<m3::Line> lines;
  };
  // Spans are half-open and count the line feed: in "a\n\nb" the empty line is {2, 3} and the
  // unterminated b is {3, 4}. A final line feed opens no further line. The text with a zero byte
  // needs its explicit length, or it would end at that byte.
  const std::vector<Case> cases = {
      {"", {}},
      {"x", {{0, 1}}},
      {"x\n", {{0, 2}}},
      {"\n", {{0, 1}}},
      {"a\n\nb", {{0, 2}, {2, 3}, {3, 4}}},
      {"ab\ncd\n", {{0, 3}, {3, 6}}},
      {std::string("a\0b\nc", 5), {{0, 4}, {4, 5}}},
  };
  for (const auto& c : cases) EXPECT_EQ(m3::splitLines(c.text), c.lines) << c.text;
}

TEST(Merge3Merge, EdgeCaseTable) {
  struct Case {
    const char* name;
    std::string base, current, other;
    m3::Strategy strategy;
    std::string bytes;
    std::vector<m3::Span> spans;
  };
  const std::string abc_env = env("B\n", "b\n", "C\n");
  const std::string adjacent_env = env("X\n3\n", "2\n3\n", "2\nY\n");
  const std::string empty_base_env = env("x\n", "", "y\n");
  // Spans are byte offsets and lengths in the result. With two conflicts the first starts at 2,
  // after "a\n", and is 58 long, as b2 has one byte more than b; "c\n" follows, so the second
  // starts at 2 + 58 + 2 = 62.
  const std::vector<Case> cases = {
      {"separated changes merge cleanly", L({"1", "2", "3", "4", "5"}), L({"1", "X", "3", "4", "5"}),
       L({"1", "2", "3", "Y", "5"}), m3::Strategy::conflict, L({"1", "X", "3", "Y", "5"}), {}},
      {"adjacent changes form one region", L({"1", "2", "3"}), L({"1", "X", "3"}), L({"1", "2", "Y"}),
       m3::Strategy::conflict, "1\n" + adjacent_env, {{2, adjacent_env.size()}}},
      {"conflict envelope", L({"a", "b", "c"}), L({"a", "B", "c"}), L({"a", "C", "c"}),
       m3::Strategy::conflict, "a\n" + abc_env + "c\n", {{2, 57}}},
      {"ours", L({"a", "b", "c"}), L({"a", "B", "c"}), L({"a", "C", "c"}), m3::Strategy::ours,
       L({"a", "B", "c"}), {}},
      {"theirs", L({"a", "b", "c"}), L({"a", "B", "c"}), L({"a", "C", "c"}), m3::Strategy::theirs,
       L({"a", "C", "c"}), {}},
      {"identical change once", L({"a", "b", "c"}), L({"a", "X", "c"}), L({"a", "X", "c"}),
       m3::Strategy::conflict, L({"a", "X", "c"}), {}},
      {"both delete the same region", L({"a", "b", "c", "d", "e"}), L({"a", "c", "d", "e"}),
       L({"a", "c", "d", "E"}), m3::Strategy::conflict, L({"a", "c", "d", "E"}), {}},
      {"empty base, two different sides", "", "x\n", "y\n", m3::Strategy::conflict, empty_base_env,
       {{0, empty_base_env.size()}}},
      {"adding only the final line feed changes the last line", "a\nb", "a\nb\n", "a\nb",
       m3::Strategy::conflict, "a\nb\n", {}},
      {"final line feed against a change conflicts", "a\nb", "a\nb\n", "a\nc", m3::Strategy::conflict,
       "a\n" + env("b\n", "b\n", "c\n"), {{2, 57}}},
      {"unterminated regions get one line feed each", "a\nb", "a\nB", "a\nC", m3::Strategy::conflict,
       "a\n" + env("B\n", "b\n", "C\n"), {{2, 57}}},
      {"everything empty", "", "", "", m3::Strategy::conflict, "", {}},
      {"two conflicts", L({"a", "b", "c", "d", "e"}), L({"a", "B", "c", "D", "e"}),
       L({"a", "b2", "c", "d2", "e"}), m3::Strategy::conflict,
       "a\n" + env("B\n", "b\n", "b2\n") + "c\n" + env("D\n", "d\n", "d2\n") + "e\n",
       {{2, 58}, {2 + 58 + 2, 58}}},
  };
  for (const auto& c : cases) {
    m3::Result r = m3::merge3(c.base, c.current, c.other, c.strategy);
    EXPECT_EQ(r.bytes, c.bytes) << c.name;
    EXPECT_EQ(r.conflicts, c.spans) << c.name;
    for (const auto& sp : r.conflicts) {
      std::string_view region = std::string_view(r.bytes).substr(sp.start, sp.len);
      EXPECT_TRUE(region.starts_with("<<<<<<< current\n")) << c.name;
      EXPECT_TRUE(region.ends_with(">>>>>>> other\n")) << c.name;
    }
  }
}

TEST(Merge3Envelope, Table) {
  // An absent side leaves its region empty but keeps the marker lines, and "o" gets the line feed
  // it lacks so that the closing marker starts a line of its own.
  EXPECT_EQ(m3::writeEnvelope(std::nullopt, "b\n", "o"),
            "<<<<<<< current\n||||||| base\nb\n=======\no\n>>>>>>> other\n");
  EXPECT_EQ(m3::writeEnvelope(std::nullopt, std::nullopt, std::nullopt),
            "<<<<<<< current\n||||||| base\n=======\n>>>>>>> other\n");
  EXPECT_EQ(m3::writeEnvelope("c\n", "", "x\ny"),
            "<<<<<<< current\nc\n||||||| base\n=======\nx\ny\n>>>>>>> other\n");
  // Nothing is put between the existing text and the opening marker: a caller that wants the
  // marker at the start of a line must end the text with a line feed first.
  std::string out = "keep";
  m3::appendEnvelope(out, "cur", "base", "oth");
  EXPECT_EQ(out, "keep<<<<<<< current\ncur\n||||||| base\nbase\n=======\noth\n>>>>>>> other\n");
}

TEST(Merge3Classify, Table) {
  using O = std::optional<std::string_view>;
  const std::string nul("a\0b\n", 4);
  struct Case {
    const char* name;
    O base, current, other;
    m3::Strategy strategy;
    Tag tag;
  };
  const auto C = m3::Strategy::conflict, U = m3::Strategy::ours, T = m3::Strategy::theirs;
  // A deletion against a change stays a whole-file conflict even under ours and theirs, while two
  // different additions or a zero byte yield to these strategies. An absent base with two
  // different sides conflicts as a whole file; a base that is present but empty is merged by lines
  // and gives a text conflict.
  const std::vector<Case> cases = {
      {"both absent", O{}, O{}, O{}, C, Tag::unchanged},
      {"both add identical bytes", O{}, "x\n", "x\n", C, Tag::unchanged},
      {"identical sides over a base", "b\n", "x\n", "x\n", C, Tag::unchanged},
      {"added on current only", O{}, "x\n", O{}, C, Tag::unchanged},
      {"added on other only", O{}, O{}, "x\n", C, Tag::take_other},
      {"both add differently, conflict", O{}, "x\n", "y\n", C, Tag::whole_file_conflict},
      {"both add differently, ours", O{}, "x\n", "y\n", U, Tag::unchanged},
      {"both add differently, theirs", O{}, "x\n", "y\n", T, Tag::take_other},
      {"other changed", "b\n", "b\n", "y\n", C, Tag::take_other},
      {"other deleted", "b\n", "b\n", O{}, C, Tag::delete_},
      {"current changed", "b\n", "x\n", "b\n", C, Tag::unchanged},
      {"current deleted", "b\n", O{}, "b\n", C, Tag::unchanged},
      {"current deleted, other changed", "b\n", O{}, "y\n", C, Tag::whole_file_conflict},
      {"current deleted, other changed, ours", "b\n", O{}, "y\n", U, Tag::whole_file_conflict},
      {"current deleted, other changed, theirs", "b\n", O{}, "y\n", T, Tag::whole_file_conflict},
      {"other deleted, current changed, theirs", "b\n", "x\n", O{}, T, Tag::whole_file_conflict},
      {"zero byte in base", nul, "x\n", "y\n", C, Tag::whole_file_conflict},
      {"zero byte in current", "b\n", nul, "y\n", C, Tag::whole_file_conflict},
      {"zero byte in other", "b\n", "x\n", nul, C, Tag::whole_file_conflict},
      {"zero byte, ours", "b\n", nul, "y\n", U, Tag::unchanged},
      {"zero byte, theirs", "b\n", nul, "y\n", T, Tag::take_other},
      {"empty current equals empty other", "b\n", "", "", C, Tag::unchanged},
      {"empty current is not absent", "b\n", "", O{}, C, Tag::whole_file_conflict},
      {"clean line merge", "1\n2\n3\n", "X\n2\n3\n", "1\n2\nY\n", C, Tag::clean_merge},
      {"text conflict", "a\nb\nc\n", "a\nB\nc\n", "a\nC\nc\n", C, Tag::text_conflict},
      {"text conflict, ours", "a\nb\nc\n", "a\nB\nc\n", "a\nC\nc\n", U, Tag::clean_merge},
      {"empty base present", "", "x\n", "y\n", C, Tag::text_conflict},
  };
  for (const auto& c : cases) {
    m3::FileOutcome o = m3::classifyFile(c.base, c.current, c.other, c.strategy);
    EXPECT_EQ(o.tag, c.tag) << c.name;
    if (o.tag == Tag::clean_merge) {
      EXPECT_TRUE(o.result.conflicts.empty()) << c.name;
    }
    if (o.tag == Tag::text_conflict) {
      EXPECT_FALSE(o.result.conflicts.empty()) << c.name;
    }
  }
  // The table checks only tags and whether conflicts exist, so the bytes are checked here: X comes
  // from current, Y from other, and the 2 between them is matched on both sides and keeps the
  // changes apart.
  m3::FileOutcome clean = m3::classifyFile("1\n2\n3\n", "X\n2\n3\n", "1\n2\nY\n", C);
  EXPECT_EQ(clean.result.bytes, "X\n2\nY\n");
  m3::FileOutcome empty_base = m3::classifyFile("", "x\n", "y\n", C);
  EXPECT_EQ(empty_base.result.bytes, env("x\n", "", "y\n"));
}

TEST(Merge3Predicates, BinaryAndSideEql) {
  EXPECT_FALSE(m3::isBinary(""));
  EXPECT_FALSE(m3::isBinary("text\n"));
  EXPECT_TRUE(m3::isBinary(std::string("\0", 1)));
  EXPECT_TRUE(m3::isBinary(std::string("abc\0", 4)));
  EXPECT_TRUE(m3::sideEql(std::nullopt, std::nullopt));
  EXPECT_FALSE(m3::sideEql(std::nullopt, ""));
  EXPECT_FALSE(m3::sideEql("", std::nullopt));
  EXPECT_TRUE(m3::sideEql("", ""));
  EXPECT_FALSE(m3::sideEql("a", "b"));
}

TEST(Merge3Match, IdenticalAndDisjoint) {
  const std::string t = L({"a", "b", "a", "c"});
  auto same = m3::matchLines(t, t);
  ASSERT_EQ(same.size(), 4u);
  // The result has one entry per line of the first text: the index of its partner in the second,
  // or none. Matched against itself, the repeated a at 0 and 2 must keep its own place.
  for (size_t i = 0; i < same.size(); ++i) EXPECT_EQ(same[i], i);

  auto none = m3::matchLines(L({"a", "b"}), L({"c", "d", "e"}));
  ASSERT_EQ(none.size(), 2u);
  EXPECT_FALSE(none[0] || none[1]);

  EXPECT_TRUE(m3::matchLines("", "a\n").empty());
  auto against_empty = m3::matchLines("a\nb\n", "");
  ASSERT_EQ(against_empty.size(), 2u);
  EXPECT_FALSE(against_empty[0] || against_empty[1]);

  // The unterminated last line is a different line from the terminated one.
  auto lf = m3::matchLines("a\nb", "a\nb\n");
  EXPECT_EQ(lf[0], 0u);
  EXPECT_FALSE(lf[1]);
}

// The matcher must find a true longest common subsequence, made of equal
// lines at increasing indexes, for any pair of texts.
TEST(Merge3Match, DifferentialAgainstQuadraticLcs) {
  std::mt19937 rng(12345);
  for (int iter = 0; iter < 3000; ++iter) {
    const int alphabet = 2 + iter % 5;
    std::string a = randomText(rng, 1 + iter % 40, alphabet);
    std::string b = randomText(rng, 1 + iter % 40, alphabet);
    auto av = lineViews(a), bv = lineViews(b);
    auto match = m3::matchLines(a, b);
    ASSERT_EQ(match.size(), av.size());
    size_t count = 0;
    std::optional<size_t> prev;
    for (size_t i = 0; i < match.size(); ++i) {
      if (!match[i]) continue;
      ASSERT_LT(*match[i], bv.size());
      ASSERT_EQ(av[i], bv[*match[i]]) << a << "|" << b;
      if (prev) {
        ASSERT_GT(*match[i], *prev);
      }
      prev = match[i];
      ++count;
    }
    // Equal lines at rising indexes prove a common subsequence; only the count from the quadratic
    // table proves that none is longer.
    ASSERT_EQ(count, quadraticLcs(av, bv)) << a << "|" << b;
  }
}

TEST(Merge3Merge, DifferentialOneSideUnchanged) {
  std::mt19937 rng(777);
  for (int iter = 0; iter < 600; ++iter) {
    const int alphabet = 2 + iter % 4;
    std::string base = randomText(rng, 1 + iter % 30, alphabet);
    std::string side = randomText(rng, 1 + iter % 30, alphabet);
    // With one side equal to the base there is nothing to decide, so all three strategies must
    // give the changed side byte for byte, including a missing final line feed.
    for (auto strategy : {m3::Strategy::conflict, m3::Strategy::ours, m3::Strategy::theirs}) {
      m3::Result r1 = m3::merge3(base, base, side, strategy);
      ASSERT_EQ(r1.bytes, side) << base << "|" << side;
      ASSERT_TRUE(r1.conflicts.empty());
      m3::Result r2 = m3::merge3(base, side, base, strategy);
      ASSERT_EQ(r2.bytes, side) << base << "|" << side;
      ASSERT_TRUE(r2.conflicts.empty());
    }
    // Both sides equal: the result is that side.
    m3::Result r3 = m3::merge3(base, side, side, m3::Strategy::conflict);
    ASSERT_EQ(r3.bytes, side);
  }
}

// Spans always frame whole envelopes, and `ours`/`theirs` never record one.
TEST(Merge3Merge, RandomThreeWaySpansFrameEnvelopes) {
  std::mt19937 rng(4242);
  for (int iter = 0; iter < 800; ++iter) {
    std::string base = randomText(rng, 20, 3);
    std::string cur = randomText(rng, 20, 3);
    std::string oth = randomText(rng, 20, 3);
    m3::Result r = m3::merge3(base, cur, oth, m3::Strategy::conflict);
    size_t prev_end = 0;
    for (const auto& sp : r.conflicts) {
      ASSERT_GE(sp.start, prev_end);
      ASSERT_LE(sp.start + sp.len, r.bytes.size());
      std::string_view region = std::string_view(r.bytes).substr(sp.start, sp.len);
      ASSERT_TRUE(region.starts_with("<<<<<<< current\n"));
      ASSERT_TRUE(region.ends_with(">>>>>>> other\n"));
      ASSERT_TRUE(sp.start == 0 || r.bytes[sp.start - 1] == '\n');
      prev_end = sp.start + sp.len;
    }
    ASSERT_TRUE(m3::merge3(base, cur, oth, m3::Strategy::ours).conflicts.empty());
    ASSERT_TRUE(m3::merge3(base, cur, oth, m3::Strategy::theirs).conflicts.empty());
  }
}

// Large inputs with many scattered differences: the work list keeps the call
// stack flat and memory linear in the line counts.
TEST(Merge3Match, LargeInputs) {
  std::mt19937 rng(99);
  std::string a, b;
  const size_t n = 20000;
  for (size_t i = 0; i < n; ++i) {
    // The number wraps at 3000, so each line occurs six or seven times in a and none of them is
    // unique there.
    std::string line = "line " + std::to_string(i % 3000) + "\n";
    a += line;
    if (rng() % 100 == 0) b += "changed " + std::to_string(i) + "\n";
    else if (rng() % 200 != 0) b += line;
  }
  auto match = m3::matchLines(a, b);
  ASSERT_EQ(match.size(), n);
  auto av = lineViews(a), bv = lineViews(b);
  std::optional<size_t> prev;
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!match[i]) continue;
    ASSERT_EQ(av[i], bv[*match[i]]);
    if (prev) {
      ASSERT_GT(*match[i], *prev);
    }
    prev = match[i];
    ++count;
  }
  // On average about 300 of the 20000 lines are replaced or left out, so the bound of 19000 leaves
  // room for chance and still catches a matcher that gives up on large parts.
  EXPECT_GT(count, n * 95 / 100);
  m3::Result r = m3::merge3(a, a, b, m3::Strategy::conflict);
  EXPECT_EQ(r.bytes, b);
}

namespace {

// The matcher as plainly defined: every line interned, one range searched by
// the middle snake without any cut-off, no short-circuit. The engine must
// give the identical match on every input within its limit.
std::vector<std::optional<size_t>> plainMatch(std::string_view a, std::string_view b) {
  const auto al = lineViews(a), bl = lineViews(b);
  std::vector<std::optional<size_t>> match(al.size());
  if (al.empty() || bl.empty()) return match;
  // One map serves both sides, so equal lines get equal numbers and the search compares integers.
  // A new number is the map's size before the insertion: p, q against q, r becomes 0, 1 against 1,
  // 2.
  std::map<std::string_view, uint32_t> ids;
  std::vector<uint32_t> x, y;
  for (auto l : al) x.push_back(ids.try_emplace(l, uint32_t(ids.size())).first->second);
  for (auto l : bl) y.push_back(ids.try_emplace(l, uint32_t(ids.size())).first->second);
  const auto n = ptrdiff_t(x.size()), m = ptrdiff_t(y.size());
  // A diagonal is i - j and runs from -m to n. One extra cell at each end holds a sentinel, which
  // makes n + m + 3 cells, and the offset m + 1 brings diagonal -m - 1 to index 0.
  std::vector<ptrdiff_t> kf(size_t(n + m + 3)), kb(size_t(n + m + 3));
  auto F = [&](ptrdiff_t k) -> ptrdiff_t& { return kf[size_t(k + m + 1)]; };
  auto B = [&](ptrdiff_t k) -> ptrdiff_t& { return kb[size_t(k + m + 1)]; };
  auto eq = [&](ptrdiff_t i, ptrdiff_t j) { return x[size_t(i)] == y[size_t(j)]; };
  // Each entry is a box still to be matched, with half-open ranges x0 to x1 in a and y0 to y1 in
  // b. A work list in place of recursion keeps deep splits off the call stack.
  std::vector<std::array<ptrdiff_t, 4>> work{{0, n, 0, m}};
  while (!work.empty()) {
    auto [x0, x1, y0, y1] = work.back();
    work.pop_back();
    // Equal lines at both ends are matched at once. The search below relies on this: once neither
    // end matches, at least two edits remain, so the split point is never the first or last corner
    // of the box.
    for (; x0 < x1 && y0 < y1 && eq(x0, y0); ++x0, ++y0) match[size_t(x0)] = size_t(y0);
    for (; x1 > x0 && y1 > y0 && eq(x1 - 1, y1 - 1); --x1, --y1) match[size_t(x1 - 1)] = size_t(y1 - 1);
    if (x0 == x1 || y0 == y1) continue;
    const ptrdiff_t fmid = x0 - y0, bmid = x1 - y1, dmin = x0 - y1, dmax = x1 - y0;
    // This parity is also that of the total number of edits in the box. When it is odd the two
    // searches first meet in a forward round, when even in a backward round, so each round tests
    // just one case.
    const bool odd = ((fmid - bmid) & 1) != 0;
    F(fmid) = x0;
    B(bmid) = x1;
    ptrdiff_t fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid, mx = -1, my = -1;
    while (mx < 0) {
      // Each round widens the range of diagonals by one at both ends and puts a sentinel beyond
      // the new edge that cannot win the maximum below. At the border of the box the range shrinks
      // instead, which keeps the steps of two on diagonals of the right parity.
      fmin > dmin ? (F(--fmin - 1) = -1) : ++fmin;
      fmax < dmax ? (F(++fmax + 1) = -1) : --fmax;
      for (ptrdiff_t d = fmax; d >= fmin && mx < 0; d -= 2) {
        // F(d) is the furthest i reached on diagonal d. It comes from d - 1 by skipping a line of
        // a, or from d + 1 by skipping a line of b, and then runs on over equal lines.
        ptrdiff_t i = std::max(F(d - 1) + 1, F(d + 1)), j = i - d;
        for (; i < x1 && j < y1 && eq(i, j); ++i, ++j) {
        }
        F(d) = i;
        if (odd && bmin <= d && d <= bmax && B(d) <= i) mx = i, my = j;
      }
      if (mx >= 0) break;
      bmin > dmin ? (B(--bmin - 1) = PTRDIFF_MAX) : ++bmin;
      bmax < dmax ? (B(++bmax + 1) = PTRDIFF_MAX) : --bmax;
      for (ptrdiff_t d = bmax; d >= bmin && mx < 0; d -= 2) {
        ptrdiff_t i = std::min(B(d - 1), B(d + 1) - 1), j = i - d;
        for (; i > x0 && j > y0 && eq(i - 1, j - 1); --i, --j) {
        }
        B(d) = i;
        // For p, q against q, r, an even case, the forward round brings F(1) to 2 and the backward
        // round brings B(1) to 1. They overlap, so the split is at i = 1, j = 0.
        if (!odd && fmin <= d && d <= fmax && i <= F(d)) mx = i, my = j;
      }
    }
    work.push_back({x0, mx, y0, my});
    work.push_back({mx, x1, my, y1});
  }
  return match;
}

// The line merge as plainly defined, over the plain matcher.
std::string plainMerge(std::string_view o, std::string_view a, std::string_view b) {
  const auto ol = m3::splitLines(o), al = m3::splitLines(a), bl = m3::splitLines(b);
  const auto ma = plainMatch(o, a), mb = plainMatch(o, b);
  // Lines follow each other without gaps, so a range of them is one piece of the text. An empty
  // range is caught first, as it has no first and last line to take offsets from.
  auto reg = [](std::string_view t, const std::vector<m3::Line>& ls, size_t lo, size_t hi) {
    return lo >= hi ? std::string_view() : t.substr(ls[lo].start, ls[hi - 1].end - ls[lo].start);
  };
  std::string out;
  size_t po = 0, pa = 0, pb = 0;
  // One pass beyond the last base line treats the end as a meeting point and writes out what is
  // left, which also covers an empty base.
  for (size_t i = 0; i <= ol.size(); ++i) {
    const bool sync = i < ol.size() && ma[i] && mb[i];
    if (!sync && i < ol.size()) continue;
    const size_t ha = sync ? *ma[i] : al.size(), hb = sync ? *mb[i] : bl.size();
    const auto ro = reg(o, ol, po, i), ra = reg(a, al, pa, ha), rb = reg(b, bl, pb, hb);
    // A side equal to the base yields to the other, and equal changes on both sides appear once;
    // an envelope remains only for three regions that differ from one another.
    if (ra == ro) out += rb;
    else if (rb == ro || ra == rb) out += ra;
    else m3::appendEnvelope(out, ra, ro, rb);
    if (sync) out += m3::lineBytes(o, ol[i]);
    po = i + 1, pa = ha + 1, pb = hb + 1;
  }
  return out;
}

// A side made from the base by random edits: lines kept, dropped, replaced
// or inserted, so common prefixes, suffixes and long shared runs are usual.
std::string mutate(std::mt19937& rng, std::string_view base, int alphabet, unsigned rate) {
  std::string out;
  for (auto l : lineViews(base)) {
    // With rate 30, values below 10 drop the line, 10 to 19 put a small letter before it and 20 to
    // 29 a capital after it. Small letters may repeat a base line; randomText never makes
    // capitals. A capital after an unterminated last line joins it, so b becomes bA.
    const unsigned r = unsigned(rng() % 100);
    if (r < rate / 3) continue;
    if (r < rate * 2 / 3) out.push_back(char('a' + rng() % unsigned(alphabet))), out.push_back('\n');
    out.append(l);
    if (r >= rate * 2 / 3 && r < rate) out.push_back(char('A' + rng() % unsigned(alphabet))), out.push_back('\n');
  }
  return out;
}

// Checks that a match is a common subsequence: increasing on both sides,
// matched lines equal.
void checkCommon(std::string_view a, std::string_view b, const std::vector<std::optional<size_t>>& match) {
  // A failed ASSERT leaves only this function, so a caller in a loop has to ask HasFatalFailure to
  // stop.
  const auto av = lineViews(a), bv = lineViews(b);
  ASSERT_EQ(match.size(), av.size());
  std::optional<size_t> prev;
  for (size_t i = 0; i < match.size(); ++i) {
    if (!match[i]) continue;
    ASSERT_LT(*match[i], bv.size());
    ASSERT_EQ(av[i], bv[*match[i]]);
    if (prev) {
      ASSERT_GT(*match[i], *prev);
    }
    prev = match[i];
  }
}

}  // namespace

// Below the cut-off, the short-circuits (trimmed prefix and suffix, a side
// equal to the base, equal sides) and the bounded search change nothing:
// matches and merges equal the plain definitions.
TEST(Merge3Match, DifferentialAgainstPlainMatcher) {
  std::mt19937 rng(2718);
  for (int iter = 0; iter < 3000; ++iter) {
    const int alphabet = 2 + iter % 6;
    const std::string base = randomText(rng, 1 + iter % 50, alphabet);
    // Every third current text is unrelated to the base and the others are edited from it; every
    // fifth other text is the base itself, to exercise the shortcut for an unchanged side.
    const std::string cur = iter % 3 == 0 ? randomText(rng, 1 + iter % 50, alphabet) : mutate(rng, base, alphabet, 30);
    const std::string oth = iter % 5 == 0 ? base : mutate(rng, base, alphabet, 20);
    // The whole match is compared, not just its length: with repeated lines several longest
    // subsequences can exist, and a different choice can move the merge regions and change the
    // conflicts.
    ASSERT_EQ(m3::matchLines(base, cur), plainMatch(base, cur)) << base << "|" << cur;
    const auto merged = m3::merge3(base, cur, oth, m3::Strategy::conflict);
    ASSERT_EQ(merged.bytes, plainMerge(base, cur, oth)) << base << "|" << cur << "|" << oth;
    ASSERT_EQ(m3::merge3(base, cur, cur, m3::Strategy::conflict).bytes, plainMerge(base, cur, cur));
    // A limit the inputs stay within changes nothing either.
    const size_t d = base.size() + cur.size();  // more than the differences
    ASSERT_EQ(m3::matchLines(base, cur, m3::MatchLimits{d, 1}), plainMatch(base, cur));
  }
}

// Past the cut-off (a tiny limit here, to reach it on small inputs) every
// path of the matcher still yields a common subsequence.
TEST(Merge3Match, PastTheLimitStillCommonSubsequence) {
  std::mt19937 rng(1618);
  for (int iter = 0; iter < 3000; ++iter) {
    const int alphabet = 2 + iter % 12;
    const std::string a = randomText(rng, 1 + iter % 80, alphabet);
    const std::string b = iter % 2 ? randomText(rng, 1 + iter % 80, alphabet) : mutate(rng, a, alphabet, 40);
    // The first value runs through 0 to 4 and the second through 1 to 3; as 5 and 3 share no
    // factor, all 15 pairs occur.
    const m3::MatchLimits tiny{size_t(iter % 5), size_t(1 + iter % 3)};
    checkCommon(a, b, m3::matchLines(a, b, tiny));
    if (HasFatalFailure()) {
      ADD_FAILURE() << a << "|" << b;
      return;
    }
  }
}

// Inputs far past the limit, at a size that used to take seconds: a side
// rewritten, a side permuted, and scattered edits in a long text. Unique lines
// anchor the permutation; the scattered edits are found exactly between
// anchors.
TEST(Merge3Match, FarPastTheLimit) {
  std::mt19937 rng(7);
  const size_t n = 12000;
  std::vector<std::string> lines;
  for (size_t i = 0; i < n; ++i) lines.push_back(i % 7 == 0 ? "}\n" : "line " + std::to_string(i) + "\n");
  std::string base, rewritten, permuted, edited;
  for (const auto& l : lines) base += l;
  for (size_t i = 0; i < n; ++i) rewritten += i % 7 == 0 ? "}\n" : "new " + std::to_string(i) + "\n";
  auto shuffled = lines;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (const auto& l : shuffled) permuted += l;
  size_t edits = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i % 2 == 1 && lines[i] != "}\n") {
      edited += "edit " + std::to_string(i) + "\n";
      ++edits;
    } else {
      edited += lines[i];
    }
  }
  for (const std::string* side : {&rewritten, &permuted, &edited}) checkCommon(base, *side, m3::matchLines(base, *side));
  // Every unchanged line of the scattered edits (more differences than the
  // limit) is kept, as the exact search would.
  ASSERT_GT(2 * edits, m3::MatchLimits{}.max_differences);
  const auto m = m3::matchLines(base, edited);
  // The edited lines occur nowhere in the base, so 12000 - 5143 = 6857 matches are also the most
  // there can be.
  EXPECT_EQ(size_t(std::count_if(m.begin(), m.end(), [](auto& x) { return x.has_value(); })), n - edits);
  // Both sides' edits merge cleanly.
  const auto r = m3::merge3(base, edited, "head\n" + base, m3::Strategy::conflict);
  EXPECT_TRUE(r.conflicts.empty());
  // A plain truth test, as EXPECT_EQ would print both long texts on failure. The first base line
  // is an unedited brace, which keeps the inserted head apart from the edit of the line after it.
  EXPECT_TRUE(r.bytes == "head\n" + edited);
}
