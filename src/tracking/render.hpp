// The diff renderers of the diff verb: one file's text report (unified
// hunks under an Index header), its count row, its name-status row, its
// section of the side-by-side page, and the page's fixed head. Renderers
// only append to a report; an absent side means an added or deleted file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/textdiff.hpp"

namespace yot::tracking {

// The diff verb's render settings.
struct DiffRender {
  textdiff::Options opts;
  std::vector<std::string> filters;  // repository-relative; empty: every file
  std::string html_dir = "/tmp";
  int64_t html_stamp = 0;
  bool brief = false, invert = false, numstat = false, html = false;

  // A path is selected by an empty list, an empty filter, an equal filter or
  // a filter that is a leading directory of it.
  static bool selects(const std::vector<std::string>& filters, std::string_view path);
};

// The head of the side-by-side page (533 bytes).
extern const std::string_view kPageHead;

// An added or deleted empty file gets its header with the lines that make
// patch tools create or delete it, and no hunk.
void appendFileHunks(std::string& report, std::string_view path, std::optional<std::string_view> old_text,
                     std::optional<std::string_view> new_text, size_t context, bool ignore_whitespace);
void appendFileReport(std::string& report, std::string_view path, std::optional<std::string_view> old_text,
                      std::optional<std::string_view> new_text, const DiffRender& render);
// An absent side is an added or deleted file: it has a row even when empty.
void appendNumstat(std::string& report, std::string_view path, std::optional<std::string_view> old_text,
                   std::optional<std::string_view> new_text, size_t context, bool ignore_whitespace);
// "K PATH" with the path card-escaped.
void appendDiffRecord(std::string& report, char kind, std::string_view path);
// One line for a file whose content cannot be compared.
void appendUnavailable(std::string& report, std::string_view path, bool html);
void appendTooLarge(std::string& report, std::string_view path, bool html);

}  // namespace yot::tracking
