// Helpers shared by the files of the artifact module; not part of its
// interface.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "artifact/artifact.hpp"

namespace yot::artifact {

// Decodes card escapes into `out`; nothing when `out` is too small.
std::optional<size_t> decodeInto(std::string_view in, std::span<char> out);
// Appends `text` escaped in the full set (`full`) or the short set (newline,
// space, backslash only).
void appendEscaped(std::string& out, std::string_view text, bool full);
char tsignChar(TSign s);
// True when the card text ends in "Z", a space, 32 bytes and a newline.
bool hasZTail(std::string_view card_text);

}  // namespace yot::artifact
