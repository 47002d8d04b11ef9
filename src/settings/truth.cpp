/*
 * Turns setting text into truth values, byte limits and manifest flags. The truth tests are not
 * complements: an empty string is neither true nor false. The manifest flags rely on both tests
 * before reading single letters.
 */
#include <algorithm>
#include <cctype>

#include "cli/cli.hpp"
#include "settings/settings.hpp"
#include "base/textutil.hpp"

namespace yot::settings {

static bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Digits are tested one by one and never summed, so a long number cannot overflow. "-05x" is true
// at the 5; "00" and "0x1" are false.
bool leadingIntIsNonZero(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\v' ||
                          s[i] == '\f' || s[i] == '\r'))
    ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    if (s[i] != '0') return true;
  return false;
}

bool isTruth(std::string_view s) {
  if (equalsNoCase(s, "on") || equalsNoCase(s, "yes") || equalsNoCase(s, "true")) return true;
  return leadingIntIsNonZero(s);
}

bool isFalse(std::string_view s) {
  return equalsNoCase(s, "off") || equalsNoCase(s, "no") || equalsNoCase(s, "false") || s == "0";
}

std::optional<bool> parseBool(std::string_view s) {
  // Unlike `isTruth`, this takes exact lowercase words only.
  if (s == "on") return true;
  if (s == "off") return false;
  return std::nullopt;
}

std::expected<uint64_t, Error> parseByteLimit(std::string_view s) {
  s = textutil::trimBlanks(s);
  if (s.empty()) return 1048576;
  auto v = textutil::parseUnsigned(s, true);
  if (!v) return std::unexpected(Error::BadByteLimit);
  return *v;
}

std::string_view manifestFlags(std::string_view s) {
  if (s.empty() || s == "-" || isFalse(s)) return "";
  // Must precede the letter scan, which would find r, u and t in "true".
  if (isTruth(s)) return "ru";
  unsigned set = 0;
  for (char c : s) {
    if (c == 'r') set |= 1;
    if (c == 'u') set |= 2;
    if (c == 't') set |= 4;
  }
  // Order and repeats do not matter: "ur" and "rur" both give index 3.
  return cli::kCanonicalManifest[set];
}

}  // namespace yot::settings
