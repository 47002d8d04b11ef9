// Line diff engine: turns two texts into a line edit script.
//
// Lines are opaque byte strings (no character set, no line-ending
// conversion), interned to dense 32-bit ids before any comparison. The script
// comes from a patience diff: common prefix and suffix are trimmed, lines
// unique on both sides become anchors, the longest order-keeping run of
// anchors is matched and the gaps are diffed the same way; a gap without
// anchors falls back to an exact LCS table when small and otherwise to the
// line matcher of merge3 (an O(ND) search with a cost cut-off), so that long
// runs of repeated lines still give a small script at a bounded cost. The
// same two texts always give the same script.
//
// The only failure is exhausted memory (std::bad_alloc, caught at the verb
// boundary). What was appended to a caller's list before it stays there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yot::textdiff {

// One line: its bytes without the line feed (a carriage return stays part of
// them) and whether a line feed followed it.
struct Line {
  std::string_view bytes;
  bool terminated = false;
  bool operator==(const Line&) const = default;
};

// One run of an edit script: either an equal run (`equal` > 0, nothing else)
// or a change run (`equal` = 0: `del` old lines replaced by `ins` new lines,
// never both 0). Adjacent runs are never of the same kind.
struct Edit {
  size_t equal = 0;
  size_t del = 0;
  size_t ins = 0;
  bool operator==(const Edit&) const = default;
};

struct Options {
  size_t context = 3;              // context lines around a hunk
  bool ignore_whitespace = false;  // compare lines with whitespace removed
};

// Map from line keys to dense ids in order of first appearance. It points
// into the keys it is given and owns only its table (open addressing: a slot
// holds id + 1, or 0 when empty; keys and hashes are kept per id).
class Interner {
 public:
  // Sizes the table for about `expected` distinct keys.
  explicit Interner(size_t expected = 0);
  // The id stored for `key`, or a new one (`next`, which then advances).
  uint32_t idOf(std::string_view key);
  // The id the next new key would receive; no line has it yet.
  uint32_t next() const { return next_; }

 private:
  void grow();
  std::vector<uint32_t> slots_;
  std::vector<std::string_view> keys_;
  std::vector<uint64_t> hashes_;
  uint32_t next_ = 0;
};

// A candidate anchor: a line's position in the old and in the new range.
struct Pair {
  size_t a = 0;
  size_t b = 0;
  bool operator==(const Pair&) const = default;
};

// The longest run of candidates (given in ascending `a` order with distinct
// `b` values) whose `b` values ascend too, by patience sorting; among runs of
// equal length, the one that ends at the top of the last pile. Empty for no
// candidates.
std::vector<Pair> longestAscendingRun(std::span<const Pair> cand);

// Every line feed ends a line; bytes after the last one form an unterminated
// last line. The empty text has no lines.
std::vector<Line> splitLines(std::string_view text);

// The key of a line under whitespace folding: its bytes with every tab, line
// feed, vertical tab, form feed, carriage return and space removed.
std::string whitespaceKey(std::string_view bytes);

// Splits both texts (appending to `a_lines` and `b_lines`) and appends the
// edit script to `edits`. The lines point into the texts, which must outlive
// the lists.
void lineEdits(std::string_view old_text, std::string_view new_text, bool ignore_whitespace,
               std::vector<Line>& a_lines, std::vector<Line>& b_lines, std::vector<Edit>& edits);

// Appends the script of two id sequences to `edits`.
void diffRange(std::span<const uint32_t> a, std::span<const uint32_t> b, std::vector<Edit>& edits);

// Append runs while keeping the script alternating: an equal run extends a
// trailing equal run, a change extends a trailing change run.
void pushEqual(std::vector<Edit>& edits, size_t k);
void pushEdit(std::vector<Edit>& edits, size_t d, size_t i);

// True when the text holds a zero byte anywhere.
bool isBinary(std::string_view text);

// Appends the unified hunks of two texts to `out`: hunk header lines, then
// lines starting with " ", "-" or "+", each unterminated line followed by
// "\ No newline at end of file". No file header lines. Appends nothing when
// the texts do not differ under the comparison in force.
void unified(std::string_view old_text, std::string_view new_text, const Options& opts,
             std::string& out);

// Appends `text` with "&", "<", ">" and the double quote replaced by their
// HTML entities; every other byte unchanged.
void htmlEscape(std::string& out, std::string_view text);

// One row of a side-by-side table: class CLASS, the old line's number
// (empty when 0) and text, the new line's number (empty when 0) and text.
void sbsRow(std::string& out, std::string_view cls, size_t old_no, std::string_view old_text, size_t new_no,
            std::string_view new_text);
// The side-by-side table of two whole texts: equal lines as "eq" rows, the
// paired lines of a change as "chg", the rest as "del" or "ins".
void sideBySideHtml(std::string_view old_text, std::string_view new_text, bool ignore_whitespace,
                    std::string& out);

}  // namespace yot::textdiff
