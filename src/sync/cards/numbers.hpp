// Decimal fields of sync cards and rows: an optional "+" (and "-" where the
// field is signed), then one or more ASCII digits, the value within the
// field's width. Nothing else parses: no blanks, no digit separators.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace yot::sync::numbers {

inline bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Digits only, at most `max`.
inline std::optional<uint64_t> digitsUpTo(std::string_view s, uint64_t max) {
  if (!allDigits(s)) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    const auto d = static_cast<uint64_t>(c - '0');
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

inline std::optional<uint64_t> parseUnsigned(std::string_view s, uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return digitsUpTo(s, max);
}

inline std::optional<uint32_t> parseU32(std::string_view s) {
  auto v = parseUnsigned(s, UINT32_MAX);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

inline std::optional<int64_t> parseI64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  auto v = digitsUpTo(s, limit);
  if (!v) return std::nullopt;
  if (negative) return *v == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(*v);
  return static_cast<int64_t>(*v);
}

}  // namespace yot::sync::numbers
