// Small text helpers shared by the parsers: trimming and the decimal forms
// the command line and the settings accept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yot::textutil {

// Trims blanks, tabs, carriage returns and line feeds at both ends.
std::string_view trimBlanks(std::string_view s);
// Trims the bytes of `chars` at both ends.
std::string_view trimChars(std::string_view s, std::string_view chars);

// Digits with underscores allowed between two digits ("1_000"); at least one
// digit. With `allow_plus` one leading "+" is accepted; with `allow_minus`
// one leading "-" too (signed form only). Overflow gives nothing.
std::optional<uint64_t> parseUnsigned(std::string_view s, bool allow_plus);
std::optional<int64_t> parseSigned(std::string_view s);

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing past
// U+10FFFF, no stray continuation byte and no truncated sequence. (The
// content classifier is more lenient on purpose: it also takes the two-byte
// form of NUL and lone surrogates as text.)
bool validUtf8(std::string_view s);

// True when `s` holds a C0 control character (below 0x20) other than tab.
bool hasControl(std::string_view s);
// `s` for a terminal or a line format: every C0 control character but tab
// written as an escape ("\n", "\r", else "\x" and two lower-case hex digits).
std::string escapeControls(std::string_view s);
// The same for a multi-line form: line feeds and tabs stay as they are.
std::string escapeControlsKeepingLines(std::string_view s);

// The lines of a text in order, split at "\n" and given without it: an
// unterminated last line is a line, and a text that ends in "\n" has no
// empty line after it. Views into the text.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  std::optional<std::string_view> next() {
    if (rest_.empty()) return std::nullopt;
    const size_t nl = rest_.find('\n');
    const std::string_view line = rest_.substr(0, nl);
    rest_ = nl == std::string_view::npos ? std::string_view() : rest_.substr(nl + 1);
    return line;
  }

 private:
  std::string_view rest_;
};

// A line of a list read from a file or standard input without the carriage
// returns that end it.
inline std::string_view withoutTrailingCr(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace yot::textutil
