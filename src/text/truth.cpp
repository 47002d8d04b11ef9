// The words of boolean settings and the canonical build-stamp letters.
#include <algorithm>
#include <cctype>

#include "text/truth.hpp"

namespace yot::truth {

static bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter because tolower is undefined for negative values, which a plain char
           // can hold for bytes above 0x7F.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool leadingIntIsNonZero(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\v' ||
                          s[i] == '\f' || s[i] == '\r'))
    ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // No number is built, so a digit run of any length cannot overflow. " -007" passes the blank,
  // the sign and two zeros and is true at the 7; "0x1" stops at the x and is false.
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
  if (s == "on") return true;
  if (s == "off") return false;
  return std::nullopt;
}

const std::array<std::string_view, 8> kCanonicalManifest = {"",  "r",  "u",  "ru",
                                                            "t", "rt", "ut", "rut"};

std::optional<std::string_view> canonicalManifest(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned set = 0;
  for (char c : s) {
    if (c == 'r')
      set |= 1;
    else if (c == 'u')
      set |= 2;
    else if (c == 't')
      set |= 4;
    else
      return std::nullopt;
  }
  // Order and repeats do not matter: "tur" sets 4, 2 and 1 and gives entry 7, "rut", while "rr"
  // gives entry 1, "r".
  return kCanonicalManifest[set];
}

std::string_view manifestFlags(std::string_view s) {
  if (s.empty() || s == "-" || isFalse(s)) return "";
  // Must come before the letter scan, which would read the word "true" as t, r and u and give
  // "rut" instead of "ru".
  if (isTruth(s)) return "ru";
  // Unlike canonicalManifest, characters other than r, u and t are skipped here: "x-t" gives "t",
  // and a text with none of the three gives "".
  unsigned set = 0;
  for (char c : s) {
    if (c == 'r') set |= 1;
    if (c == 'u') set |= 2;
    if (c == 't') set |= 4;
  }
  return kCanonicalManifest[set];
}

}  // namespace yot::truth
