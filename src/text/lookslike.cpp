/*
 * Sorts bytes into UTF-16, which returns early with unit flags, or byte text, scanned for zeros
 * and CR LF and then, without zeros, run through a table-driven UTF-8 check.
 */
#include "text/lookslike.hpp"

#include <array>

namespace yot::lookslike {

namespace {

// Size 0 rejects every follower, so stray continuation bytes and leads above 0xF4 fail. E0 and F0
// start higher to exclude overlong forms; F4 ends at 0x8F, keeping within U+10FFFF.
constexpr std::array<Utf8Range, 128> makeTable() {
  std::array<Utf8Range, 128> t{};
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    Utf8Range r{0, 0};
    if (b == 0xC0) r = {0x80, 1};
    else if (b >= 0xC2 && b <= 0xDF) r = {0x80, 0x40};
    else if (b == 0xE0) r = {0xA0, 0x20};
    else if (b >= 0xE1 && b <= 0xEF) r = {0x80, 0x40};
    else if (b == 0xF0) r = {0x90, 0x30};
    else if (b >= 0xF1 && b <= 0xF3) r = {0x80, 0x40};
    else if (b == 0xF4) r = {0x80, 0x10};
    t[b - 0x80] = r;
  }
  return t;
}

constexpr auto kRanges = makeTable();

// Needs a non-empty `s`, since it reads s[0] at once.
bool invalidUtf8(std::string_view s) {
  auto c = static_cast<uint8_t>(s[0]);
  for (size_t i = 1; i < s.size(); ++i) {
    auto b = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      c = b;
      continue;
    }
    const Utf8Range& r = kRanges[c - 0x80];
    // For E2 82 AC, 82 passes and E2 becomes C7; AC then passes and C7 becomes a blank.
    if (b < r.start || b >= r.start + r.size) return true;
    // A blank once the sequence is complete; otherwise the state shifted
    // left with the low bits set records that more continuation bytes are due.
    c = c < 0xE0 ? static_cast<uint8_t>(' ') : static_cast<uint8_t>((c << 1) | 3);
  }
  // A pending state here means the text ended inside a sequence.
  return c >= 0x80;
}

}  // namespace

Look classify(std::string_view s) {
  Look look;
  auto u8 = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  // FF FE 00 00 is the UTF-32 little-endian mark, which also begins with the UTF-16 one.
  bool utf32_mark = s.size() >= 4 && s[2] == 0 && s[3] == 0;
  if (s.size() >= 2 && s.size() % 2 == 0 && !utf32_mark &&
      ((u8(0) == 0xFE && u8(1) == 0xFF) || (u8(0) == 0xFF && u8(1) == 0xFE))) {
    bool big = u8(0) == 0xFE;
    look.utf16 = true;
    for (size_t i = 2; i + 1 < s.size(); i += 2) {
      unsigned unit = big ? (u8(i) << 8 | u8(i + 1)) : (u8(i + 1) << 8 | u8(i));
      if (unit == 0) look.nul = true;
      if (unit == 13) look.cr = true;
    }
    return look;
  }
  look.nul = s.find('\0') != std::string_view::npos;
  look.cr = s.find("\r\n") != std::string_view::npos;
  if (!s.empty() && !look.nul) look.invalid_utf8 = invalidUtf8(s);
  return look;
}

}  // namespace yot::lookslike
