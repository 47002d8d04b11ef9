// The words of boolean settings and options, and the build-stamp letters a
// manifest setting or option stands for.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace yot::truth {

// "on", "yes", "true" (any case), or a leading integer that is not zero.
bool isTruth(std::string_view s);
// "off", "no", "false" (any case) or "0".
bool isFalse(std::string_view s);
// Skips leading white space and one sign; true when the digit run holds a
// digit other than "0".
bool leadingIntIsNonZero(std::string_view s);
// Exactly "on" or "off"; anything else is none.
std::optional<bool> parseBool(std::string_view s);

// The eight canonical build-stamp letter sets, indexed by r=1, u=2, t=4.
extern const std::array<std::string_view, 8> kCanonicalManifest;
// The canonical set of a text made only of the letters r, u and t; none for
// an empty text or any other character.
std::optional<std::string_view> canonicalManifest(std::string_view s);
// The canonical build-stamp letters ("", "r", "u", "ru", "t", "rt", "ut",
// "rut") that a manifest setting or option text stands for.
std::string_view manifestFlags(std::string_view s);

}  // namespace yot::truth
