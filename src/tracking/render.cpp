/*
 * Turns one file's old and new text into a piece of a diff report: unified hunks, an HTML section,
 * a count row or a status row. An absent side is compared as empty text, but whether it was
 * present is kept, since that alone tells an added or deleted empty file from one whose content
 * did not change. Each format that compares text catches binary content first. All output is
 * appended to the caller's string, so pieces follow one another in call order.
 */
#include "tracking/render.hpp"

#include "artifact/artifact.hpp"

namespace yot::tracking {

const std::string_view kPageHead =
    "<!doctype html>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>yot diff</title>\n"
    "<style>body{font:13px/1.35 ui-monospace,monospace;margin:1.5em}h2{font:600 15px "
    "system-ui,sans-serif}table.sbs{border-collapse:collapse;width:100%;table-layout:fixed;margin-bottom:1.5em}"
    "table.sbs td{padding:0 .4em;white-space:pre-wrap;word-break:break-all;vertical-align:top;border-left:1px "
    "solid #ddd}table.sbs td.n{width:3.5em;text-align:right;color:#888;user-select:none}tr.del "
    "td{background:#fde8e8}tr.ins td{background:#e6f5e6}tr.chg td{background:#fff6d6}</style>\n";

bool DiffRender::selects(const std::vector<std::string>& filters, std::string_view path) {
  if (filters.empty()) return true;
  for (const auto& f : filters) {
    if (f.empty() || f == path) return true;
    // The character after the filter must be a slash, so "src" selects "src/a.c" but not
    // "srcx/a.c". The size test keeps that index inside the path.
    if (path.size() > f.size() && path.starts_with(f) && path[f.size()] == '/') return true;
  }
  return false;
}

void appendFileHunks(std::string& report, std::string_view path, std::optional<std::string_view> old_text,
                     std::optional<std::string_view> new_text, size_t context, bool ignore_whitespace) {
  const std::string_view a = old_text.value_or(""), b = new_text.value_or("");
  if (textdiff::isBinary(a) || textdiff::isBinary(b)) {
    report.append("Binary files differ: ").append(path).push_back('\n');
    return;
  }
  std::string hunks;
  textdiff::unified(a, b, textdiff::Options{context, ignore_whitespace}, hunks);
  if (!hunks.empty()) {
    report.append("Index: ").append(path).push_back('\n');
    report.append(66, '=').push_back('\n');
    report.append("--- ").append(old_text ? path : "/dev/null").push_back('\n');
    report.append("+++ ").append(new_text ? path : "/dev/null").push_back('\n');
    report.append(hunks);
  } else if (old_text && new_text && *old_text == *new_text) {
    // Reached with both texts equal, so only something other than content changed. Texts that
    // differ but give no hunk, as with only ignored whitespace, match no branch and add nothing.
    report.append("mode changed: ").append(path).push_back('\n');
  } else if (!old_text || !new_text) {
    // An empty file added or deleted has no hunk. Its header carries the
    // lines with which git marks one (the empty blob's abbreviated git
    // name included), so that patch and git apply create or delete it.
    report.append("Index: ").append(path).push_back('\n');
    report.append(66, '=').push_back('\n');
    report.append("diff --git ").append(path).append(" ").append(path).push_back('\n');
    report.append(old_text ? "deleted file mode 100644\nindex e69de29..0000000\n"
                           : "new file mode 100644\nindex 0000000..e69de29\n");
    report.append("--- ").append(old_text ? path : "/dev/null").push_back('\n');
    report.append("+++ ").append(new_text ? path : "/dev/null").push_back('\n');
  }
}

void appendFileReport(std::string& report, std::string_view path, std::optional<std::string_view> old_text,
                      std::optional<std::string_view> new_text, const DiffRender& render) {
  if (!render.html) {
    appendFileHunks(report, path, old_text, new_text, render.opts.context, render.opts.ignore_whitespace);
    return;
  }
  // The heading goes out before the texts are compared, so a file differing only in ignored
  // whitespace still gets a section here, while the text form stays silent about it.
  report.append("<h2>");
  textdiff::htmlEscape(report, path);
  if (!old_text) report.append(" <small>(added)</small>");
  if (!new_text) report.append(" <small>(deleted)</small>");
  report.append("</h2>\n");
  const std::string_view a = old_text.value_or(""), b = new_text.value_or("");
  if (textdiff::isBinary(a) || textdiff::isBinary(b)) {
    report.append("<p>Binary files differ.</p>\n");
  } else if (old_text && new_text && a == b) {
    report.append("<p>Mode changed; content identical.</p>\n");
  } else {
    textdiff::sideBySideHtml(a, b, render.opts.ignore_whitespace, report);
  }
}

void appendNumstat(std::string& report, std::string_view path, std::optional<std::string_view> old_text,
                   std::optional<std::string_view> new_text, size_t context, bool ignore_whitespace) {
  const std::string_view a = old_text.value_or(""), b = new_text.value_or("");
  if (textdiff::isBinary(a) || textdiff::isBinary(b)) {
    report.append("-\t-\t").append(path).push_back('\n');
    return;
  }
  std::string hunks;
  textdiff::unified(a, b, textdiff::Options{context, ignore_whitespace}, hunks);
  // An empty file added or deleted is a row of no lines.
  if (hunks.empty() && old_text && new_text) return;
  // Counts by the first character of each hunk line; the hunks hold no file header, which
  // `appendFileHunks` adds itself. Lines "-a", "+b", "+c" give added 2 and removed 1, so the row
  // starts with 2, then 1. With no hunk and one side absent the loop does not run and both counts
  // are 0.
  size_t added = 0, removed = 0, start = 0;
  while (start < hunks.size()) {
    size_t nl = hunks.find('\n', start);
    // A last line without a newline ends at the end of the text; `start` then passes the size and
    // the loop stops.
    if (nl == std::string::npos) nl = hunks.size();
    if (nl > start && hunks[start] == '+') ++added;
    if (nl > start && hunks[start] == '-') ++removed;
    start = nl + 1;
  }
  report.append(std::to_string(added)).push_back('\t');
  report.append(std::to_string(removed)).push_back('\t');
  report.append(path).push_back('\n');
}

void appendDiffRecord(std::string& report, char kind, std::string_view path) {
  report.push_back(kind);
  report.push_back(' ');
  artifact::encodeEscapes(report, path);
  report.push_back('\n');
}

// Only the path is escaped; `page` goes into the markup as it stands, so callers must pass fixed
// text.
static void oneLine(std::string& report, std::string_view path, bool html, std::string_view text,
                    std::string_view page) {
  if (html) {
    report.append("<h2>");
    textdiff::htmlEscape(report, path);
    report.append("</h2>\n<p>").append(page).append("</p>\n");
  } else {
    report.append(text).append(path).push_back('\n');
  }
}

void appendUnavailable(std::string& report, std::string_view path, bool html) {
  oneLine(report, path, html, "Content unavailable: ", "Content unavailable.");
}

void appendTooLarge(std::string& report, std::string_view path, bool html) {
  oneLine(report, path, html, "File too large to diff: ", "File too large to diff.");
}

}  // namespace yot::tracking
