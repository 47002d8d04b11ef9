// Artifact names as the sync protocol and the store views spell them: the
// hexadecimal digits of a digest.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace yot::artifact {

// The digest bytes a hexadecimal name spells: an even count of 2 to 64
// digits of either case, decoded into `buffer`; the result views half the
// name's length of it. None for any other text.
std::optional<std::string_view> decodeWireName(std::string_view name, std::span<char, 32> buffer);

}  // namespace yot::artifact
