#include "text/textdiff.hpp"

#include "text/merge3.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

namespace yot::textdiff {

namespace {

// Middles without anchors are searched with the exact table only up to this
// product of line counts; the table then holds at most 257 × 257 two-byte
// cells and its values (at most 256) fit them. Larger ones go to the line
// matcher, whose cost is bounded.
constexpr size_t kLcsCellLimit = 65536;

// The bytes whitespace folding removes: tab, line feed, vertical tab, form
// feed, carriage return and space.
bool isFoldedSpace(char ch) { return (ch >= 0x09 && ch <= 0x0D) || ch == ' '; }

// Occurrence record of one id within one side of a range.
struct Occ {
  size_t pos = 0;      // position of the latest occurrence, relative to the range
  uint32_t count = 0;  // occurrences in the range
};

// Per-id occurrence tables, sized once for the whole diff and reset after
// every patience step (only the touched entries), so a step costs time in
// proportion to its range, not to the number of distinct lines.
struct OccTables {
  std::vector<Occ> old_occ;
  std::vector<Occ> new_occ;

  void count(std::vector<Occ>& tab, std::span<const uint32_t> ids) {
    for (size_t i = 0; i < ids.size(); ++i) {
      Occ& o = tab[ids[i]];
      o.pos = i;
      ++o.count;
    }
  }
  void clear(std::vector<Occ>& tab, std::span<const uint32_t> ids) {
    for (uint32_t id : ids) tab[id] = Occ{};
  }
};

// Patience step over one middle: the anchors (lines unique on both sides,
// longest run in order on both), or none.
std::vector<Pair> patienceAnchors(OccTables& occ, std::span<const uint32_t> a,
                                  std::span<const uint32_t> b) {
  occ.count(occ.old_occ, a);
  occ.count(occ.new_occ, b);
  std::vector<Pair> cand;
  for (size_t i = 0; i < a.size(); ++i) {
    if (occ.old_occ[a[i]].count != 1) continue;
    const Occ& o = occ.new_occ[a[i]];
    if (o.count == 1) cand.push_back(Pair{i, o.pos});
  }
  occ.clear(occ.old_occ, a);
  occ.clear(occ.new_occ, b);
  return longestAscendingRun(cand);
}

// Exact LCS over a small middle without anchors; on a tie the deletion comes
// first.
void lcsFallback(std::span<const uint32_t> a, std::span<const uint32_t> b, std::vector<Edit>& edits) {
  const size_t na = a.size(), nb = b.size(), w = nb + 1;
  std::vector<uint16_t> t((na + 1) * w, 0);
  auto T = [&](size_t i, size_t j) -> uint16_t& { return t[i * w + j]; };
  for (size_t i = na; i-- > 0;)
    for (size_t j = nb; j-- > 0;)
      T(i, j) = a[i] == b[j] ? static_cast<uint16_t>(T(i + 1, j + 1) + 1) : std::max(T(i + 1, j), T(i, j + 1));
  size_t i = 0, j = 0;
  while (i < na && j < nb) {
    if (a[i] == b[j]) {
      pushEqual(edits, 1);
      ++i;
      ++j;
    } else if (T(i + 1, j) >= T(i, j + 1)) {
      pushEdit(edits, 1, 0);
      ++i;
    } else {
      pushEdit(edits, 0, 1);
      ++j;
    }
  }
  if (na - i > 0 || nb - j > 0) pushEdit(edits, na - i, nb - j);
}

// A large middle without anchors (typically long runs of repeated lines):
// the line matcher's search, whose cost is bounded, turned into runs.
void matchedFallback(std::span<const uint32_t> a, std::span<const uint32_t> b, std::vector<Edit>& edits) {
  std::vector<std::optional<size_t>> match(a.size());
  merge3::matchIds(a, b, match);
  size_t ia = 0, ib = 0;  // the first old and new lines not yet in the script
  for (size_t i = 0; i < a.size(); ++i) {
    if (!match[i]) continue;
    if (i > ia || *match[i] > ib) pushEdit(edits, i - ia, *match[i] - ib);
    pushEqual(edits, 1);
    ia = i + 1;
    ib = *match[i] + 1;
  }
  if (a.size() > ia || b.size() > ib) pushEdit(edits, a.size() - ia, b.size() - ib);
}

// A pending piece of the script, on the work list that replaces recursion:
// - `range`: old ids [a0, a1) against new ids [b0, b1), still to diff;
// - `equal`: an equal run of `count` lines (a range's suffix), pushed once
//   everything before it is in the script;
// - `anchors`: the walk over the anchors of the middle starting at (a0, b0)
//   and ending at (a1, b1); `list` names its anchor list, `step` 2k means
//   "the gap before anchor k is next", 2k + 1 "anchor k itself is next".
struct Task {
  enum class Kind : uint8_t { range, equal, anchors };
  Kind kind = Kind::range;
  size_t a0 = 0, a1 = 0;
  size_t b0 = 0, b1 = 0;
  size_t count = 0;
  size_t list = 0;
  size_t step = 0;
};

Task rangeTask(size_t a0, size_t a1, size_t b0, size_t b1) {
  return Task{Task::Kind::range, a0, a1, b0, b1, 0, 0, 0};
}
Task equalTask(size_t k) { return Task{Task::Kind::equal, 0, 0, 0, 0, k, 0, 0}; }

enum class Op : uint8_t { equal = 0, del = 1, ins = 2 };

void appendDecimal(std::string& out, size_t v) {
  char buf[24];
  size_t n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out.push_back(buf[--n]);
}

void appendHunkHeader(std::string& out, size_t a_start, size_t a_count, size_t b_start, size_t b_count) {
  out.append("@@ -");
  appendDecimal(out, a_count == 0 ? a_start : a_start + 1);
  if (a_count != 1) {
    out.push_back(',');
    appendDecimal(out, a_count);
  }
  out.append(" +");
  appendDecimal(out, b_count == 0 ? b_start : b_start + 1);
  if (b_count != 1) {
    out.push_back(',');
    appendDecimal(out, b_count);
  }
  out.append(" @@\n");
}

void appendDiffLine(std::string& out, char sign, const Line& line) {
  out.push_back(sign);
  out.append(line.bytes);
  out.push_back('\n');
  if (!line.terminated) out.append("\\ No newline at end of file\n");
}

void renderHunks(const std::vector<Line>& a_lines, const std::vector<Line>& b_lines,
                 const std::vector<Edit>& edits, size_t c, std::string& out) {
  std::vector<Op> ops;
  size_t total = 0;
  for (const Edit& e : edits) total += e.equal + e.del + e.ins;
  ops.reserve(total);
  for (const Edit& e : edits) {
    ops.insert(ops.end(), e.equal, Op::equal);
    ops.insert(ops.end(), e.del, Op::del);
    ops.insert(ops.end(), e.ins, Op::ins);
  }
  size_t i = 0, a_at = 0, b_at = 0;
  while (i < ops.size()) {
    if (ops[i] == Op::equal) {
      ++i;
      ++a_at;
      ++b_at;
      continue;
    }
    const size_t lead = std::min(c, a_at);
    const size_t start = i - lead;
    // The hunk ends c lines into the first run of 2c + 1 unchanged lines.
    size_t end = ops.size();
    size_t run = 0;
    for (size_t j = i; j < ops.size(); ++j) {
      if (ops[j] != Op::equal) {
        run = 0;
        continue;
      }
      if (++run == 2 * c + 1) {
        end = j - c;
        break;
      }
    }
    if (end == ops.size() && run > c) end -= run - c;

    const size_t a_start = a_at - lead, b_start = b_at - lead;
    size_t a_count = 0, b_count = 0;
    for (size_t j = start; j < end; ++j) {
      if (ops[j] != Op::ins) ++a_count;
      if (ops[j] != Op::del) ++b_count;
    }
    appendHunkHeader(out, a_start, a_count, b_start, b_count);
    size_t ai = a_start, bi = b_start;
    for (size_t j = start; j < end; ++j) {
      switch (ops[j]) {
        case Op::equal:
          appendDiffLine(out, ' ', a_lines[ai++]);
          ++bi;
          break;
        case Op::del: appendDiffLine(out, '-', a_lines[ai++]); break;
        case Op::ins: appendDiffLine(out, '+', b_lines[bi++]); break;
      }
    }
    i = end;
    a_at = ai;
    b_at = bi;
  }
}

// Appends the lines of `text` to `lines`, sized in one step.
void appendLines(std::vector<Line>& lines, std::string_view text) {
  const size_t feeds = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  lines.reserve(lines.size() + feeds + 1);
  size_t start = 0;
  while (start < text.size()) {
    const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
    if (nl == nullptr) {
      lines.push_back(Line{text.substr(start), false});
      break;
    }
    const size_t at = static_cast<size_t>(static_cast<const char*>(nl) - text.data());
    lines.push_back(Line{text.substr(start, at - start), true});
    start = at + 1;
  }
}

// Whether an equal run of the script pairs a line with a line of different
// termination. Only last lines can be unterminated, so it suffices to find
// what each side's last line is paired with.
bool pairsUnterminated(std::span<const Line> al, std::span<const Line> bl,
                       std::span<const Edit> edits) {
  if (al.empty() || bl.empty() || (al.back().terminated && bl.back().terminated)) return false;
  const size_t n = al.size(), m = bl.size();
  size_t ai = 0, bi = 0;
  for (const Edit& e : edits) {
    if (e.equal > 0) {
      if (ai <= n - 1 && n - 1 < ai + e.equal && bl[bi + (n - 1 - ai)].terminated != al[n - 1].terminated)
        return true;
      if (bi <= m - 1 && m - 1 < bi + e.equal && al[ai + (m - 1 - bi)].terminated != bl[m - 1].terminated)
        return true;
    }
    ai += e.equal + e.del;
    bi += e.equal + e.ins;
  }
  return false;
}

}  // namespace

std::vector<Pair> longestAscendingRun(std::span<const Pair> cand) {
  if (cand.empty()) return {};
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  std::vector<size_t> tops;
  std::vector<size_t> pred(cand.size(), kNone);
  for (size_t c = 0; c < cand.size(); ++c) {
    auto it = std::lower_bound(tops.begin(), tops.end(), cand[c].b,
                               [&](size_t top, size_t bv) { return cand[top].b < bv; });
    const size_t k = static_cast<size_t>(it - tops.begin());
    if (k > 0) pred[c] = tops[k - 1];
    if (k == tops.size()) tops.push_back(c);
    else tops[k] = c;
  }
  std::vector<Pair> run;
  for (size_t c = tops.back(); c != kNone; c = pred[c]) run.push_back(cand[c]);
  std::reverse(run.begin(), run.end());
  return run;
}

Interner::Interner(size_t expected) {
  size_t cap = 16;
  while (cap < expected * 2) cap *= 2;
  slots_.assign(cap, 0);
  keys_.reserve(expected);
  hashes_.reserve(expected);
}

uint32_t Interner::idOf(std::string_view key) {
  if (slots_.empty()) slots_.assign(16, 0);
  const uint64_t h = std::hash<std::string_view>{}(key);
  const size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const uint32_t s = slots_[i];
    if (s == 0) {
      const uint32_t id = next_++;
      slots_[i] = id + 1;
      keys_.push_back(key);
      hashes_.push_back(h);
      if (keys_.size() * 2 > slots_.size()) grow();
      return id;
    }
    if (hashes_[s - 1] == h && keys_[s - 1] == key) return s - 1;
  }
}

void Interner::grow() {
  std::vector<uint32_t> bigger(slots_.size() * 2, 0);
  const size_t mask = bigger.size() - 1;
  for (size_t id = 0; id < keys_.size(); ++id) {
    size_t i = hashes_[id] & mask;
    while (bigger[i] != 0) i = (i + 1) & mask;
    bigger[i] = static_cast<uint32_t>(id + 1);
  }
  slots_ = std::move(bigger);
}

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  appendLines(lines, text);
  return lines;
}

std::string whitespaceKey(std::string_view bytes) {
  std::string key;
  key.reserve(bytes.size());
  for (char ch : bytes)
    if (!isFoldedSpace(ch)) key.push_back(ch);
  return key;
}

void pushEqual(std::vector<Edit>& edits, size_t k) {
  if (!edits.empty() && edits.back().del == 0 && edits.back().ins == 0) {
    edits.back().equal += k;
    return;
  }
  edits.push_back(Edit{k, 0, 0});
}

void pushEdit(std::vector<Edit>& edits, size_t d, size_t i) {
  if (!edits.empty() && edits.back().equal == 0) {
    edits.back().del += d;
    edits.back().ins += i;
    return;
  }
  edits.push_back(Edit{0, d, i});
}

void diffRange(std::span<const uint32_t> a, std::span<const uint32_t> b, std::vector<Edit>& edits) {
  uint32_t max_id = 0;
  for (uint32_t id : a) max_id = std::max(max_id, id);
  for (uint32_t id : b) max_id = std::max(max_id, id);
  OccTables occ;
  if (!a.empty() && !b.empty()) {
    occ.old_occ.resize(static_cast<size_t>(max_id) + 1);
    occ.new_occ.resize(static_cast<size_t>(max_id) + 1);
  }

  // The patience diff recurses once per gap between anchors. An explicit
  // stack of tasks replaces the recursion. The task on top is always the
  // next piece of the script in order, so a task may push runs to `edits`
  // directly; whatever must come after a deeper piece is pushed below it.
  std::vector<Task> work;
  std::vector<std::vector<Pair>> lists;  // anchor lists of the walks in progress
  work.push_back(rangeTask(0, a.size(), 0, b.size()));
  while (!work.empty()) {
    Task t = work.back();
    work.pop_back();
    switch (t.kind) {
      case Task::Kind::equal: pushEqual(edits, t.count); continue;

      case Task::Kind::anchors: {
        std::vector<Pair>& an = lists[t.list];
        for (;;) {
          const size_t k = t.step / 2;
          if (t.step % 2 == 1) {
            pushEqual(edits, 1);  // the anchor line
            ++t.step;
            continue;
          }
          const size_t ia = k == 0 ? t.a0 : t.a0 + an[k - 1].a + 1;
          const size_t ib = k == 0 ? t.b0 : t.b0 + an[k - 1].b + 1;
          const bool last = k == an.size();
          const size_t pa = last ? t.a1 : t.a0 + an[k].a;
          const size_t pb = last ? t.b1 : t.b0 + an[k].b;
          if (last) {
            an = {};
            if (!lists.empty() && t.list == lists.size() - 1) lists.pop_back();
          } else {
            ++t.step;
          }
          if (pa > ia && pb > ib) {
            // A gap with lines on both sides is diffed before the walk goes on.
            if (!last) work.push_back(t);
            work.push_back(rangeTask(ia, pa, ib, pb));
            break;
          }
          if (pa > ia || pb > ib) pushEdit(edits, pa - ia, pb - ib);
          if (last) break;
        }
        continue;
      }

      case Task::Kind::range: break;
    }

    const size_t n = t.a1 - t.a0, m = t.b1 - t.b0;
    size_t p = 0;
    while (p < n && p < m && a[t.a0 + p] == b[t.b0 + p]) ++p;
    size_t s = 0;
    while (n - s > p && m - s > p && a[t.a1 - 1 - s] == b[t.b1 - 1 - s]) ++s;
    if (p > 0) pushEqual(edits, p);
    if (s > 0) work.push_back(equalTask(s));

    const size_t ma = t.a0 + p, mb = t.b0 + p;  // middle starts
    const size_t na = n - p - s, nb = m - p - s;
    if (na == 0 || nb == 0) {
      if (na > 0 || nb > 0) pushEdit(edits, na, nb);
      continue;
    }
    const auto mid_a = a.subspan(ma, na), mid_b = b.subspan(mb, nb);
    std::vector<Pair> anchors = patienceAnchors(occ, mid_a, mid_b);
    if (!anchors.empty()) {
      lists.push_back(std::move(anchors));
      work.push_back(Task{Task::Kind::anchors, ma, ma + na, mb, mb + nb, 0, lists.size() - 1, 0});
      continue;
    }
    if (na <= kLcsCellLimit / nb) lcsFallback(mid_a, mid_b, edits);
    else matchedFallback(mid_a, mid_b, edits);
  }
}

void lineEdits(std::string_view old_text, std::string_view new_text, bool ignore_whitespace,
               std::vector<Line>& a_lines, std::vector<Line>& b_lines, std::vector<Edit>& edits) {
  const size_t a_first = a_lines.size();
  appendLines(a_lines, old_text);
  const size_t b_first = b_lines.size();
  appendLines(b_lines, new_text);
  const std::span<const Line> al = std::span<const Line>(a_lines).subspan(a_first);
  const std::span<const Line> bl = std::span<const Line>(b_lines).subspan(b_first);

  std::vector<uint32_t> a_ids(al.size()), b_ids(bl.size());
  Interner interner(al.size() + bl.size());
  // Folded keys live in one buffer reserved up front: a key is never longer
  // than its line, so the buffer never moves and the map's views stay valid.
  std::string arena;
  if (ignore_whitespace) arena.reserve(old_text.size() + new_text.size());
  auto keyOf = [&](const Line& l) -> std::string_view {
    if (!ignore_whitespace) return l.bytes;
    const size_t at = arena.size();
    for (char ch : l.bytes)
      if (!isFoldedSpace(ch)) arena.push_back(ch);
    return std::string_view(arena).substr(at);
  };
  for (size_t i = 0; i < al.size(); ++i) a_ids[i] = interner.idOf(keyOf(al[i]));
  for (size_t i = 0; i < bl.size(); ++i) b_ids[i] = interner.idOf(keyOf(bl[i]));

  // A missing final line feed always shows as a change of the last line.
  const bool both = !al.empty() && !bl.empty();
  const bool same_last = both && a_ids.back() == b_ids.back();
  const uint32_t b_last = both ? b_ids.back() : 0;
  if (same_last && al.back().terminated != bl.back().terminated) b_ids.back() = interner.next();

  const size_t first = edits.size();
  diffRange(a_ids, b_ids, edits);

  // The rule above only keeps the two last lines apart. An unterminated last
  // line can still be paired with a terminated line elsewhere on the other
  // side ("b" against "b\nc\n"), and the script would then claim a line feed
  // that one text lacks. Only in that case is the diff redone with the
  // unterminated last lines in an id space of their own: two unterminated
  // last lines may still match each other, but never a terminated line.
  if (pairsUnterminated(al, bl, std::span<const Edit>(edits).subspan(first))) {
    edits.resize(first);
    const uint32_t fresh = interner.next();
    if (!al.back().terminated) a_ids.back() = fresh;
    if (!bl.back().terminated)
      b_ids.back() = !al.back().terminated && same_last ? fresh : fresh + 1;
    else if (same_last)
      b_ids.back() = b_last;  // a terminated new last line keeps its own id now
    diffRange(a_ids, b_ids, edits);
  }
}

bool isBinary(std::string_view text) {
  return std::memchr(text.data(), '\0', text.size()) != nullptr;
}

void unified(std::string_view old_text, std::string_view new_text, const Options& opts,
             std::string& out) {
  std::vector<Line> a_lines, b_lines;
  std::vector<Edit> edits;
  lineEdits(old_text, new_text, opts.ignore_whitespace, a_lines, b_lines, edits);
  renderHunks(a_lines, b_lines, edits, opts.context, out);
}

void htmlEscape(std::string& out, std::string_view text) {
  for (char ch : text) {
    switch (ch) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      default: out.push_back(ch);
    }
  }
}

static void appendNumber(std::string& out, size_t n) {
  if (n != 0) out.append(std::to_string(n));
}

void sbsRow(std::string& out, std::string_view cls, size_t old_no, std::string_view old_text, size_t new_no,
            std::string_view new_text) {
  out.append("<tr class=\"");
  out.append(cls);
  out.append("\"><td class=\"n\">");
  appendNumber(out, old_no);
  out.append("</td><td>");
  htmlEscape(out, old_text);
  out.append("</td><td class=\"n\">");
  appendNumber(out, new_no);
  out.append("</td><td>");
  htmlEscape(out, new_text);
  out.append("</td></tr>\n");
}

void sideBySideHtml(std::string_view old_text, std::string_view new_text, bool ignore_whitespace,
                    std::string& out) {
  std::vector<Line> a, b;
  std::vector<Edit> edits;
  lineEdits(old_text, new_text, ignore_whitespace, a, b, edits);
  out.append("<table class=\"sbs\">\n");
  size_t ai = 0, bi = 0;
  for (const Edit& e : edits) {
    for (size_t k = 0; k < e.equal; ++k, ++ai, ++bi) sbsRow(out, "eq", ai + 1, a[ai].bytes, bi + 1, b[bi].bytes);
    const size_t pairs = std::min(e.del, e.ins);
    for (size_t k = 0; k < pairs; ++k, ++ai, ++bi) sbsRow(out, "chg", ai + 1, a[ai].bytes, bi + 1, b[bi].bytes);
    for (size_t k = pairs; k < e.del; ++k, ++ai) sbsRow(out, "del", ai + 1, a[ai].bytes, 0, {});
    for (size_t k = pairs; k < e.ins; ++k, ++bi) sbsRow(out, "ins", 0, {}, bi + 1, b[bi].bytes);
  }
  out.append("</table>\n");
}

}  // namespace yot::textdiff
