/*
 * Checks, trims, escapes and parses text without keeping any state. The trimming functions return
 * views into their argument, so the original text must outlive the result, while the escaping
 * functions build new strings. Both number parsers share one digit reader and differ in the sign
 * they accept and the limit they pass to it.
 */
#include "base/textutil.hpp"

#include "base/digest.hpp"

namespace yot::textutil {

static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool hasControl(std::string_view s) {
  // Where plain char is signed, bytes from 0x80 up are negative; without the cast, UTF-8 text
  // would count as control characters.
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return true;
  return false;
}

static std::string escapeControlsImpl(std::string_view s, bool keep_lines) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 || c == '\t' || (keep_lines && c == '\n')) {
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += "\\x";
      // An escape byte, 0x1B, becomes "\x1b".
      out += digest::toHex(std::string_view(&c, 1));
    }
  }
  return out;
}

std::string escapeControls(std::string_view s) { return escapeControlsImpl(s, false); }

std::string escapeControlsKeepingLines(std::string_view s) { return escapeControlsImpl(s, true); }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimChars(std::string_view s, std::string_view chars) {
  const size_t b = s.find_first_not_of(chars);
  // Text made up only of `chars`, or empty text, gives an empty view; the subtraction below needs
  // a byte that is kept.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

// Reads the digit run; underscores must stand between two digits.
static std::optional<uint64_t> digits(std::string_view s, uint64_t limit) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (i == 0 || i + 1 == s.size() || s[i - 1] == '_' || s[i + 1] < '0' || s[i + 1] > '9')
        return std::nullopt;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so `v` never wraps. With limit INT64_MAX and v =
    // 922337203685477580, a next digit of 7 passes, while 8 lowers the bound to 922337203685477579
    // and is refused.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<uint64_t> parseUnsigned(std::string_view s, bool allow_plus) {
  // At most one plus is dropped; a second one reaches digits() and fails as a non-digit.
  if (allow_plus && !s.empty() && s.front() == '+') s.remove_prefix(1);
  return digits(s, UINT64_MAX);
}

std::optional<int64_t> parseSigned(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  // The magnitude of INT64_MIN is one more than INT64_MAX.
  auto v = digits(s, neg ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX));
  if (!v) return std::nullopt;
  // INT64_MIN is returned directly because its magnitude does not fit in int64_t and so cannot be
  // cast and then negated.
  if (neg) return *v == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(*v);
  return static_cast<int64_t>(*v);
}

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    size_t n = 0;
    // Narrowed for four lead bytes: after E0 and F0 it shuts out overlong forms, after ED
    // surrogates, and after F4 anything past U+10FFFF.
    uint8_t lo = 0x80, hi = 0xBF;  // the range of the byte after the lead
    if (c < 0x80) n = 0;
    else if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c == 0xE0) n = 2, lo = 0xA0;
    else if (c == 0xED) n = 2, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) n = 2;
    else if (c == 0xF0) n = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) n = 3;
    else if (c == 0xF4) n = 3, hi = 0x8F;
    else return false;
    // `n` counts the bytes still due after the lead. For E2 82 AC it is 2, both are checked, and
    // `i` then moves on by 3; a text ending after 82 fails here, before any read past its end.
    if (s.size() - i - 1 < n) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto b = static_cast<uint8_t>(s[i + k]);
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace yot::textutil
