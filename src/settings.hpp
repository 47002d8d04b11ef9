// Settings: the truth rules that every reader of a setting or option text
// shares.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace yot::settings {

// "on", "yes", "true" (any case), or a leading integer that is not zero.
bool isTruth(std::string_view s);
// "off", "no", "false" (any case) or "0".
bool isFalse(std::string_view s);
// Skips leading white space and one sign; true when the digit run holds a
// digit other than "0".
bool leadingIntIsNonZero(std::string_view s);
// Exactly "on" or "off"; anything else is none.
std::optional<bool> parseBool(std::string_view s);

enum class Error : uint8_t { BadByteLimit };
// A byte count: trimmed; empty means 1 MiB; an unsigned decimal with an
// optional "+" and "_" between digits.
std::expected<uint64_t, Error> parseByteLimit(std::string_view s);

// The canonical build-stamp letters ("", "r", "u", "ru", "t", "rt", "ut",
// "rut") that a manifest setting or option text stands for.
std::string_view manifestFlags(std::string_view s);

}  // namespace yot::settings
