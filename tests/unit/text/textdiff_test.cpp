/*
 * Tests a line diff in three ways: tables of texts with their exact expected results, random texts
 * whose edit scripts are replayed, and random id sequences compared with a second, recursive
 * implementation. The tables pin down tie-breaking, while the replay accepts any consistent script
 * and so suits inputs whose exact script is not known beforehand. An edit is written {equal, del,
 * ins} and holds line counts, so a position in either text is the sum of the entries before it.
 * The random tests use fixed seeds and pass one generator by reference, so adding or reordering a
 * draw changes every later input of that test.
 */
#include "text/textdiff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace td = yot::textdiff;
using E = td::Edit;

namespace {

// Each line gets a line feed, the last one too, so cases that need an unterminated last line are
// written as plain literals instead.
std::string L(std::initializer_list<std::string_view> lines) {
  std::string s;
  for (auto l : lines) {
    s.append(l);
    s.push_back('\n');
  }
  return s;
}

std::string repeatLines(std::initializer_list<std::string_view> pattern, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i)
    for (auto l : pattern) {
      s.append(l);
      s.push_back('\n');
    }
  return s;
}

// lineEdits appends to its output lists, so they start empty here and the result is the script for
// this pair alone.
std::vector<E> script(std::string_view a, std::string_view b, bool ws = false) {
  std::vector<td::Line> al, bl;
  std::vector<E> edits;
  td::lineEdits(a, b, ws, al, bl, edits);
  return edits;
}

std::string unifiedOf(std::string_view a, std::string_view b, size_t context = 3, bool ws = false) {
  std::string out;
  td::unified(a, b, td::Options{context, ws}, out);
  return out;
}

// Lines carry one of up to eight letters, so an alphabet above 8 yields pairs such as "a" and "a "
// that differ exactly but match once whitespace is folded. The length range includes both 0 and
// max_lines.
std::string randomText(std::mt19937& rng, size_t max_lines, int alphabet) {
  std::uniform_int_distribution<size_t> len(0, max_lines);
  std::uniform_int_distribution<int> sym(0, alphabet - 1);
  std::string s;
  size_t n = len(rng);
  for (size_t i = 0; i < n; ++i) {
    int v = sym(rng);
    // With an alphabet of 15, v = 9 gives 'a' + 1 and then a space, the folded twin of the "b"
    // that v = 1 gives.
    s.push_back(static_cast<char>('a' + v % 8));
    if (v >= 8) s.push_back(' ');  // a whitespace variant of the same key
    s.push_back('\n');
  }
  // About a quarter of the non-empty texts lose their final line feed. Each line has a letter, so
  // what remains still ends in an unterminated line, not an empty one.
  if (!s.empty() && rng() % 4 == 0) s.pop_back();
  return s;
}

// Checks the script's shape and replays it: the old lines it keeps or
// deletes and the new lines it keeps or inserts must add up to both texts,
// and kept lines must be equal under the comparison in force.
void checkScript(std::string_view a, std::string_view b, bool ws) {
  std::vector<td::Line> al, bl;
  std::vector<E> edits;
  td::lineEdits(a, b, ws, al, bl, edits);
  // ai and bi are the next unread lines of the old and new text; every entry must move them on by
  // exactly the lines it covers.
  size_t ai = 0, bi = 0;
  std::string rebuilt;
  for (size_t k = 0; k < edits.size(); ++k) {
    const E& e = edits[k];
    if (e.equal > 0) {
      ASSERT_EQ(e.del, 0u);
      ASSERT_EQ(e.ins, 0u);
    } else {
      // An entry that covers nothing is rejected, since it would pass the replay unnoticed.
      ASSERT_TRUE(e.del > 0 || e.ins > 0);
    }
    if (k > 0) {
      // Two neighbouring entries of the same kind should have been merged into one, so the script
      // has a single form that tables can compare.
      ASSERT_NE(edits[k - 1].equal > 0, e.equal > 0) << "runs must alternate";
    }
    for (size_t i = 0; i < e.equal; ++i) {
      ASSERT_LT(ai, al.size());
      ASSERT_LT(bi, bl.size());
      const td::Line& x = al[ai++];
      const td::Line& y = bl[bi++];
      // Termination must agree even under folding: "a" with and without its line feed counts as a
      // change.
      ASSERT_EQ(x.terminated, y.terminated);
      if (ws) {
        ASSERT_EQ(td::whitespaceKey(x.bytes), td::whitespaceKey(y.bytes));
      } else {
        ASSERT_EQ(x.bytes, y.bytes);
      }
      rebuilt.append(y.bytes);  // kept lines are written as the new text has them
      if (y.terminated) rebuilt.push_back('\n');
    }
    // Deleted lines are only counted, so an overrun shows up in the next bounds check or in the
    // final comparison of ai with the old line count.
    ai += e.del;
    for (size_t i = 0; i < e.ins; ++i) {
      ASSERT_LT(bi, bl.size());
      rebuilt.append(bl[bi].bytes);
      if (bl[bi].terminated) rebuilt.push_back('\n');
      ++bi;
    }
  }
  ASSERT_EQ(ai, al.size());
  ASSERT_EQ(bi, bl.size());
  ASSERT_EQ(rebuilt, b);
}

// A direct, recursive transcription of the range diff, kept small and
// obvious; the engine's work-list version must give the identical script.
void refDiff(const std::vector<uint32_t>& a, size_t a0, size_t a1, const std::vector<uint32_t>& b, size_t b0,
             size_t b1, std::vector<E>& edits) {
  // Common prefix and suffix are taken off first, then the middle is split at anchors, solved with
  // an LCS table, or replaced whole. Edits are pushed strictly left to right, which is why the
  // suffix is only pushed at the very end.
  const size_t n = a1 - a0, m = b1 - b0;
  size_t p = 0;
  while (p < n && p < m && a[a0 + p] == b[b0 + p]) ++p;
  // The suffix may not reach into the prefix. For old {1} and new {1, 1} the prefix takes the
  // single old id, so s stays 0 and the script is keep one, insert one.
  size_t s = 0;
  while (n - s > p && m - s > p && a[a1 - 1 - s] == b[b1 - 1 - s]) ++s;
  if (p > 0) td::pushEqual(edits, p);
  const size_t ma = a0 + p, mb = b0 + p, na = n - p - s, nb = m - p - s;
  if (na == 0 || nb == 0) {
    if (na > 0 || nb > 0) td::pushEdit(edits, na, nb);
  } else {
    std::map<uint32_t, std::pair<size_t, int>> oa, ob;  // id -> (latest pos, count)
    // For an id that occurs once, the latest position is its only position, and only such ids are
    // used below.
    for (size_t i = 0; i < na; ++i) oa[a[ma + i]] = {i, oa[a[ma + i]].second + 1};
    for (size_t j = 0; j < nb; ++j) ob[b[mb + j]] = {j, ob[b[mb + j]].second + 1};
    std::vector<std::pair<size_t, size_t>> cand;
    for (size_t i = 0; i < na; ++i) {
      auto it = ob.find(a[ma + i]);
      // An anchor must occur exactly once in both middles. The counts cover this range alone, so
      // an id that repeats in the whole text can still become an anchor inside a smaller gap.
      if (oa[a[ma + i]].second == 1 && it != ob.end() && it->second.second == 1)
        cand.push_back({i, it->second.first});
    }
    if (!cand.empty()) {
      // Candidates are in old order, so the longest run with rising new positions is the largest
      // set of anchors that do not cross. tops[k] holds the candidate with the lowest new position
      // that ends a run of k + 1, and pred links back to the one before it.
      std::vector<size_t> tops, pred(cand.size(), SIZE_MAX);
      for (size_t c = 0; c < cand.size(); ++c) {
        size_t k = 0;
        while (k < tops.size() && cand[tops[k]].second < cand[c].second) ++k;
        if (k > 0) pred[c] = tops[k - 1];
        // New positions 2, 0, 1 leave tops at the second and third candidates, giving a run of
        // two. With 2, 1, 0 each candidate replaces the one before it, so the last wins; the
        // crossing-lines case in the edge table depends on this.
        if (k == tops.size()) tops.push_back(c);
        else tops[k] = c;
      }
      std::vector<std::pair<size_t, size_t>> anchors;
      // Links lead from the last anchor to the first, so each one is inserted at the front to
      // restore left-to-right order.
      for (size_t c = tops.back(); c != SIZE_MAX; c = pred[c]) anchors.insert(anchors.begin(), cand[c]);
      size_t ia = 0, ib = 0;
      for (auto [pa, pb] : anchors) {
        // The gap before an anchor is diffed before the anchor is pushed, and ia and ib then step
        // past it. The call after the loop handles the gap behind the last anchor.
        refDiff(a, ma + ia, ma + pa, b, mb + ib, mb + pb, edits);
        td::pushEqual(edits, 1);
        ia = pa + 1;
        ib = pb + 1;
      }
      refDiff(a, ma + ia, ma + na, b, mb + ib, mb + nb, edits);
    } else if (na * nb <= 65536) {
      // t[i][j] is the length of the longest common subsequence of the tails starting at i and j.
      // It is filled from the end so that the walk below can go forwards; the extra row and column
      // of zeros stand for an empty tail.
      std::vector<std::vector<int>> t(na + 1, std::vector<int>(nb + 1, 0));
      for (size_t i = na; i-- > 0;)
        for (size_t j = nb; j-- > 0;)
          t[i][j] = a[ma + i] == b[mb + j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
      // A tie deletes first. For x z x against z x z, dropping the old x or the new z both leave a
      // common length of 2, so x is deleted, z and x are kept, and the last z is inserted. The
      // engine must break ties the same way for the scripts to be equal.
      size_t i = 0, j = 0;
      while (i < na && j < nb) {
        if (a[ma + i] == b[mb + j]) {
          td::pushEqual(edits, 1);
          ++i;
          ++j;
        } else if (t[i + 1][j] >= t[i][j + 1]) {
          td::pushEdit(edits, 1, 0);
          ++i;
        } else {
          td::pushEdit(edits, 0, 1);
          ++j;
        }
      }
      // Once one side runs out, the rest of the other is a single deletion or insertion.
      if (na - i > 0 || nb - j > 0) td::pushEdit(edits, na - i, nb - j);
    } else {
      td::pushEdit(edits, na, nb);
    }
  }
  if (s > 0) td::pushEqual(edits, s);
}

std::vector<uint32_t> randomIds(std::mt19937& rng, size_t max_len, uint32_t alphabet) {
  std::vector<uint32_t> v(rng() % (max_len + 1));
  for (auto& x : v) x = static_cast<uint32_t>(rng() % alphabet);
  return v;
}

}  // namespace

TEST(TextdiffSplitLines, Table) {
  using V = std::vector<td::Line>;
  // An empty text has no lines, while a lone line feed is one empty, terminated line. A carriage
  // return stays in the line's bytes.
  EXPECT_EQ(td::splitLines(""), V{});
  EXPECT_EQ(td::splitLines("\n"), (V{{"", true}}));
  EXPECT_EQ(td::splitLines("a\r\nb"), (V{{"a\r", true}, {"b", false}}));
  EXPECT_EQ(td::splitLines("a\n\n"), (V{{"a", true}, {"", true}}));
}

TEST(TextdiffEdits, EdgeCaseTable) {
  struct Case {
    const char* name;
    std::string a, b;
    bool ws;
    std::vector<E> edits;
  };
  // The two large cases sit on either side of the table's limit: 256 x 256 is exactly 65536 pairs
  // and still fits, 257 x 256 is 65792 and does not.
  const std::vector<Case> cases = {
      {"two empty texts", "", "", false, {}},
      {"empty old text", "", L({"a", "b", "c"}), false, {{0, 0, 3}}},
      {"empty new text", L({"a", "b", "c"}), "", false, {{0, 3, 0}}},
      {"identical texts", L({"a", "b", "a"}), L({"a", "b", "a"}), false, {{3, 0, 0}}},
      {"missing final line feed", "a\n", "a", false, {{0, 1, 1}}},
      {"missing final line feed, folded", "a\n", "a", true, {{0, 1, 1}}},
      {"missing final line feed after equal lines", "x\na\n", "x\na", false, {{1, 0, 0}, {0, 1, 1}}},
      // An unterminated last line never pairs with a terminated line elsewhere.
      {"unterminated new line against an earlier old line", "b\nc\n", "b", false, {{0, 2, 1}}},
      {"unterminated old line against an earlier new line", "b", "b\nc\n", false, {{0, 1, 2}}},
      {"both unterminated, earlier twin", "b\nb", "b", false, {{0, 1, 0}, {1, 0, 0}}},
      {"unterminated, folded", "b \nd\n", "b", true, {{0, 2, 1}}},
      {"whitespace folded away", "a  b\n", "ab\n", true, {{1, 0, 0}}},
      {"whitespace significant", "a  b\n", "ab\n", false, {{0, 1, 1}}},
      {"blank line equals spaces and tabs", L({"x", "", "y"}), L({"x", " \t ", "y"}), true, {{3, 0, 0}}},
      {"carriage return is part of the line", "a\r\n", "a\n", false, {{0, 1, 1}}},
      {"carriage return folded", "a\r\n", "a\n", true, {{1, 0, 0}}},
      {"single anchor among crossing lines", L({"x", "A", "y"}), L({"y", "A", "x"}), false,
       {{0, 2, 0}, {1, 0, 0}, {0, 0, 2}}},
      {"LCS tie deletes first", L({"x", "z", "x"}), L({"z", "x", "z"}), false,
       {{0, 1, 0}, {2, 0, 0}, {0, 0, 1}}},
      {"256 x 256 middle uses the LCS table", repeatLines({"x", "y"}, 128), repeatLines({"y", "x"}, 128),
       false, {{0, 1, 0}, {255, 0, 0}, {0, 0, 1}}},
      // Past the table, the line matcher still finds the 255 shared lines.
      {"257 x 256 middle goes to the line matcher", "z\n" + repeatLines({"x", "y"}, 128),
       repeatLines({"y", "x"}, 128), false, {{0, 2, 0}, {255, 0, 0}, {0, 0, 1}}},
      {"prefix, change and suffix", L({"1", "2", "3", "4"}), L({"1", "X", "Y", "4"}), false,
       {{1, 0, 0}, {0, 2, 2}, {1, 0, 0}}},
      {"anchors split gaps", L({"a", "u", "b", "v", "c"}), L({"a2", "u", "v", "c2"}), false,
       {{0, 1, 1}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(script(c.a, c.b, c.ws), c.edits) << c.name;
}

TEST(TextdiffEdits, LinesAreAppendedToCallerLists) {
  // Both the old lines and the script start non-empty, which shows that existing content is kept:
  // the run of 7 grows to 8 because the new script begins with one equal line.
  std::vector<td::Line> al{{"keep", true}}, bl;
  std::vector<E> edits{{7, 0, 0}};
  td::lineEdits("a\nb", "a\n", false, al, bl, edits);
  EXPECT_EQ(al, (std::vector<td::Line>{{"keep", true}, {"a", true}, {"b", false}}));
  EXPECT_EQ(bl, (std::vector<td::Line>{{"a", true}}));
  // The script is appended (and merges with an equal run already there).
  EXPECT_EQ(edits, (std::vector<E>{{8, 0, 0}, {0, 1, 0}}));
}

TEST(TextdiffEdits, PushKeepsRunsAlternating) {
  std::vector<E> e;
  td::pushEqual(e, 2);
  td::pushEqual(e, 1);
  td::pushEdit(e, 1, 0);
  td::pushEdit(e, 0, 2);
  td::pushEqual(e, 1);
  // The two equal pushes add up to 3, and a deletion followed by an insertion becomes one change
  // entry.
  EXPECT_EQ(e, (std::vector<E>{{3, 0, 0}, {0, 1, 2}, {1, 0, 0}}));
}

TEST(TextdiffBinary, ZeroByte) {
  EXPECT_FALSE(td::isBinary(""));
  EXPECT_FALSE(td::isBinary("plain\ntext"));
  // The length is passed explicitly because a string built from the literal alone would stop at
  // the zero byte.
  EXPECT_TRUE(td::isBinary(std::string("x\0", 2)));
  EXPECT_TRUE(td::isBinary(std::string("\0", 1)));
}

TEST(TextdiffEdits, DifferentialReplayRandom) {
  std::mt19937 rng(2024);
  for (int iter = 0; iter < 2000; ++iter) {
    // The alphabet runs from 2 to 15. From 9 upwards, lines that differ only in a trailing space
    // appear, which is where the two comparison modes diverge.
    const int alphabet = 2 + iter % 14;
    std::string a = randomText(rng, 1 + iter % 60, alphabet);
    std::string b = randomText(rng, 1 + iter % 60, alphabet);
    checkScript(a, b, false);
    checkScript(a, b, true);
    // A fatal assertion leaves only checkScript, not the test, so the loop has to stop itself and
    // print the two texts that failed.
    if (HasFatalFailure()) {
      ADD_FAILURE() << "old:\n" << a << "\nnew:\n" << b;
      return;
    }
  }
}

// Nested anchors: every level's only anchor leaves the next level in the gap
// after it, because the deeper anchors also occur once more on the old side
// outside that gap. A recursive engine would go as deep as there are levels.
TEST(TextdiffEdits, DeeplyNestedAnchors) {
  const size_t levels = 1000;
  std::string a, b;
  std::vector<E> expected;
  for (size_t k = levels; k >= 1; --k) {
    a += "p" + std::to_string(k) + "\n";
    // With two levels the old text is p2 A1 A2 p1 A1 X and the new one q2 A2 q1 A1 Y. A1 occurs
    // twice in the old text, so A2 is the only anchor at first; A1 becomes unique in the gap after
    // it.
    if (k > 1) a += "A" + std::to_string(k - 1) + "\n";
    a += "A" + std::to_string(k) + "\n";
    b += "q" + std::to_string(k) + "\n";
    b += "A" + std::to_string(k) + "\n";
    // Before each anchor the old side loses its p line and the extra copy of the next anchor,
    // against one inserted q line. The last level has no such copy, hence 1.
    expected.push_back(E{0, k > 1 ? 2u : 1u, 1});
    expected.push_back(E{1, 0, 0});
  }
  // Differing last lines keep the final A1 from being trimmed as a common suffix before anchors
  // are sought.
  a += "X\n";
  b += "Y\n";
  expected.push_back(E{0, 1, 1});
  EXPECT_EQ(script(a, b), expected);
}

TEST(TextdiffEdits, LargeInputsFewAndManyChanges) {
  std::mt19937 rng(5);
  // About 2 in 5000 or 2 in 7 rows change: r = 0 replaces the row with a new line, r = 1 drops it.
  // Row texts repeat after 9000, so an unchanged row is not unique in the whole file.
  for (unsigned every : {5000u, 7u}) {
    std::string a, b;
    for (size_t i = 0; i < 50000; ++i) {
      std::string line = "row " + std::to_string(i % 9000) + "\n";
      a += line;
      unsigned r = static_cast<unsigned>(rng() % every);
      if (r == 0) b += "new " + std::to_string(i) + "\n";
      else if (r != 1) b += line;
    }
    checkScript(a, b, false);
  }
}

TEST(TextdiffUnified, Table) {
  const std::string ten = L({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
  const std::string ten_changed = L({"1", "2", "3", "4", "X", "6", "7", "8", "9", "10"});
  struct Case {
    const char* name;
    std::string a, b;
    size_t context;
    bool ws;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"identical", ten, ten, 3, false, ""},
      {"added file", "", L({"a", "b", "c"}), 3, false, "@@ -0,0 +1,3 @@\n+a\n+b\n+c\n"},
      {"deleted file", L({"a"}), "", 3, false, "@@ -1 +0,0 @@\n-a\n"},
      {"one change in ten lines", ten, ten_changed, 3, false,
       "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+X\n 6\n 7\n 8\n"},
      {"no newline on the new side", "a\nb\n", "a\nb", 3, false,
       "@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
      {"no newline on both sides", "a\nb", "a\nc", 3, false,
       "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No newline at end of file\n"},
      {"context 0, changes one line apart", L({"a", "b", "c"}), L({"A", "b", "C"}), 0, false,
       "@@ -1 +1 @@\n-a\n+A\n@@ -3 +3 @@\n-c\n+C\n"},
      {"context 0, pure insertion", L({"a", "b"}), L({"a", "n", "b"}), 0, false, "@@ -1,0 +2 @@\n+n\n"},
      {"2c unchanged lines share a hunk", L({"1", "2", "3", "4", "5", "6"}), L({"1", "X", "3", "4", "Y", "6"}),
       1, false, "@@ -1,6 +1,6 @@\n 1\n-2\n+X\n 3\n 4\n-5\n+Y\n 6\n"},
      {"2c+1 unchanged lines split hunks", L({"1", "2", "3", "4", "5", "6", "7"}),
       L({"1", "X", "3", "4", "5", "Y", "7"}), 1, false,
       "@@ -1,3 +1,3 @@\n 1\n-2\n+X\n 3\n@@ -5,3 +5,3 @@\n 5\n-6\n+Y\n 7\n"},
      {"unterminated line is not context for a terminated one", "b\nc\n", "b", 3, false,
       "@@ -1,2 +1 @@\n-b\n-c\n+b\n\\ No newline at end of file\n"},
      {"whitespace-only change vanishes", L({"a b", "c"}), L({"ab", "c"}), 3, true, ""},
      {"context comes from the old text", L({"a b", "c"}), L({"ab", "d"}), 3, true,
       "@@ -1,2 +1,2 @@\n a b\n-c\n+d\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(unifiedOf(c.a, c.b, c.context, c.ws), c.out) << c.name;
}

TEST(TextdiffHtml, Escape) {
  // The starting "x" shows that the escaped text is appended. The single quote passes through
  // unchanged.
  std::string out = "x";
  td::htmlEscape(out, "<a href=\"b\">&'</a>");
  EXPECT_EQ(out, "x&lt;a href=&quot;b&quot;&gt;&amp;'&lt;/a&gt;");
}

TEST(TextdiffEdits, WorkListMatchesRecursiveDefinition) {
  std::mt19937 rng(31337);
  for (int iter = 0; iter < 1000; ++iter) {
    // Small alphabets give repeats and LCS fallbacks; large ones many anchors.
    const uint32_t alphabet = iter % 3 == 0 ? 3 : (iter % 3 == 1 ? 12 : 200);
    // At most 80 old ids meet at most 80 + 79 new ones, or 12720 pairs, so the reference stays
    // within its table limit. Longer inputs could pass 65536, where it replaces the whole middle
    // while the engine turns to its line matcher.
    auto a = randomIds(rng, 80, alphabet);
    auto b = randomIds(rng, 80, alphabet);
    // Shared stretches make nested anchors and trimmed gaps likely.
    if (iter % 2 == 0 && !a.empty()) {
      // The extra 1 allows the stretch to be inserted at the very end of b, and also when b is
      // empty.
      const auto at = static_cast<long>(rng() % (b.size() + 1));
      const auto len = static_cast<long>(rng() % a.size());
      b.insert(b.begin() + at, a.begin(), a.begin() + len);
    }
    std::vector<E> got, want;
    td::diffRange(a, b, got);
    refDiff(a, 0, a.size(), b, 0, b.size(), want);
    ASSERT_EQ(got, want) << "iteration " << iter;
  }
}

// Long runs of repeated lines leave no anchor; the script must still show
// only what changed.
TEST(TextdiffEdits, RepetitiveFilesGiveSmallScripts) {
  auto changedLines = [](const std::vector<E>& edits) {
    size_t n = 0;
    for (const E& e : edits) n += e.del + e.ins;
    return n;
  };
  auto changeRuns = [](const std::vector<E>& edits) {
    return size_t(std::count_if(edits.begin(), edits.end(), [](const E& e) { return e.equal == 0; }));
  };
  // Repeated blocks with two lines changed far apart.
  std::string blocks, blocks_changed;
  for (size_t i = 0; i < 20000; ++i) {
    const std::string line = "block line " + std::to_string(i % 10) + "\n";
    blocks += line;
    blocks_changed += i == 5003 || i == 15007 ? "changed\n" : line;
  }
  auto e1 = script(blocks, blocks_changed);
  EXPECT_EQ(changedLines(e1), 4u);
  EXPECT_EQ(changeRuns(e1), 2u);
  checkScript(blocks, blocks_changed, false);

  // Alternating lines with sparse deletions.
  std::string alt, alt_deleted;
  size_t deleted = 0;
  for (size_t i = 0; i < 20000; ++i) {
    const std::string line = i % 2 ? "y\n" : "x\n";
    alt += line;
    if (i % 97 == 50) ++deleted;
    else alt_deleted += line;
  }
  auto e2 = script(alt, alt_deleted);
  // The new text is the old one with lines removed, so no script can change fewer lines than were
  // deleted; equality therefore demands a minimal script.
  EXPECT_EQ(changedLines(e2), deleted);
  checkScript(alt, alt_deleted, false);
}

// Middles too large for the table and without anchors go to the line
// matcher; its scripts must replay both texts, also when a last line lacks
// its line feed and under whitespace folding.
TEST(TextdiffEdits, MatcherFallbackReplaysRandom) {
  std::mt19937 rng(8080);
  for (int iter = 0; iter < 60; ++iter) {
    const int alphabet = 2 + iter % 3;  // every key repeats: no anchors
    // The maximum length grows from 300 to 595 lines, but actual lengths start at 0, so shorter
    // pairs may still fit the table.
    std::string a = randomText(rng, 300 + iter * 5, alphabet);
    std::string b = randomText(rng, 300 + iter * 5, alphabet);
    checkScript(a, b, false);
    checkScript(a, b, true);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "old:\n" << a << "\nnew:\n" << b;
      return;
    }
  }
}
