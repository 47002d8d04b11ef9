// Three-way merge of the versions of one file, line by line.
//
// Everything here is a pure function over byte strings: no files, no store,
// no output. Lines are compared as exact byte strings including their line
// feed; a last line without a line feed differs from the same bytes with one.
//
// The only failure of these functions is exhausted memory, which surfaces as
// std::bad_alloc and is turned into the verb's "out of memory" message at the
// verb boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yot::merge3 {

// One line of a text as byte offsets: [start, end). `end` lies just past the
// line's line feed when it has one.
struct Line {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const Line&) const = default;
};

// How a region that both sides changed differently is resolved.
enum class Strategy : uint8_t {
  conflict = 0,  // write the conflict envelope
  ours = 1,      // keep the current side's region
  theirs = 2,    // take the other side's region
};

// One conflict envelope in merged bytes: offset of its first marker line and
// the byte length through the line feed of its last marker line.
struct Span {
  size_t start = 0;
  size_t len = 0;
  bool operator==(const Span&) const = default;
};

struct Result {
  std::string bytes;            // the merged text
  std::vector<Span> conflicts;  // in output order; empty when no envelope was written
};

// The per-file verdict of a three-way merge.
struct FileOutcome {
  enum class Tag : uint8_t {
    unchanged = 0,            // the current version stays
    take_other = 1,           // the other version replaces the current one, or is added
    delete_ = 2,              // the path is removed
    clean_merge = 3,          // `result` holds the merged text, no conflicts
    text_conflict = 4,        // `result` holds the merged text with at least one span
    whole_file_conflict = 5,  // no line merge possible; see writeEnvelope
  };
  Tag tag = Tag::unchanged;
  Result result;  // meaningful for clean_merge and text_conflict only
};

// A sync point of the line merge: base line `io` matched to current line
// `ia` and other line `ib`.
struct Sync {
  size_t io = 0;
  size_t ia = 0;
  size_t ib = 0;
};

// A rectangle of the matcher's work list: lines [x0, x1) of the first list
// against lines [y0, y1) of the second.
struct Range {
  size_t x0 = 0;
  size_t x1 = 0;
  size_t y0 = 0;
  size_t y1 = 0;
};

// Splits `text` into lines; every line feed ends a line (and belongs to it),
// trailing bytes after the last line feed form a last line of their own. The
// empty text has no lines.
std::vector<Line> splitLines(std::string_view text);

// The bytes of one line, its line feed included.
inline std::string_view lineBytes(std::string_view text, Line line) {
  return text.substr(line.start, line.end - line.start);
}

// Where the matcher stops searching exactly. Up to `max_differences` lines
// deleted plus inserted between the two lists, the match is a longest common
// subsequence chosen by the matcher's fixed tie rules. Past it the exact
// search would cost time in proportion to the product of size and
// differences, so the matcher anchors on lines that occur once in each list
// (the longest run of them in order on both sides) and searches the gaps
// between anchors the same way; a gap without such lines is matched by a
// search whose cost per split is capped (at least `min_cost` steps), which
// stays a common subsequence but need not be a longest one.
struct MatchLimits {
  size_t max_differences = 8192;
  size_t min_cost = 256;
};

// Matches the lines of the first text against those of the second so that
// the matched pairs form a common subsequence (indexes increase on both
// sides, matched lines are byte-equal), a longest one within the limits.
// `match` holds one entry per line of the first list: the index of the
// matched line of the second list, or nothing. The result is a function of
// the two line lists alone, so it is reproducible.
void lcsMatch(std::string_view a_text, std::span<const Line> a_lines, std::string_view b_text,
              std::span<const Line> b_lines, std::span<std::optional<size_t>> match,
              const MatchLimits& limits = {});

// The same matcher over two lists of line ids (equal ids are equal lines).
void matchIds(std::span<const uint32_t> a, std::span<const uint32_t> b,
              std::span<std::optional<size_t>> match, const MatchLimits& limits = {});

// Splits both texts and matches them with lcsMatch; one entry per line of `a`.
std::vector<std::optional<size_t>> matchLines(std::string_view a, std::string_view b,
                                              const MatchLimits& limits = {});

// The line merge of `current` and `other` against their common `base`. A
// side equal to the base gives the other side, equal sides give that side.
Result merge3(std::string_view base, std::string_view current, std::string_view other,
              Strategy strategy, const MatchLimits& limits = {});

// Decides what a merge does with one path. An absent content means the path
// does not exist in that version. Only when both sides changed a text file is
// the line merge run.
FileOutcome classifyFile(std::optional<std::string_view> base, std::optional<std::string_view> current,
                         std::optional<std::string_view> other, Strategy strategy);

// Appends one conflict envelope to `out`. Argument order: current, base, other.
// A non-empty side that does not end in a line feed gets one, so every marker
// starts a line; the base marker and its section are always written.
void appendEnvelope(std::string& out, std::string_view current, std::string_view base,
                    std::string_view other);

// One envelope around the whole file; an absent side is written as empty.
std::string writeEnvelope(std::optional<std::string_view> current, std::optional<std::string_view> base,
                          std::optional<std::string_view> other);

// True when `bytes` holds a zero byte anywhere.
bool isBinary(std::string_view bytes);

// Equality of optional contents: both absent equal, exactly one absent
// unequal, otherwise byte-wise equality.
bool sideEql(std::optional<std::string_view> a, std::optional<std::string_view> b);

}  // namespace yot::merge3
