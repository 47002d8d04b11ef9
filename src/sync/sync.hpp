// The sync protocol: shared helpers.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace yot::sync {

// The SHA-1 digest of the concatenation of `parts`, as 40 lower-case
// hexadecimal digits.
std::string sha1HexOf(std::initializer_list<std::string_view> parts);

// A new repository's project code from the texts that make it distinct:
// the SHA-1 of their concatenation, as 40 lower-case hexadecimal digits.
std::string deriveProjectCode(std::initializer_list<std::string_view> parts);

}  // namespace yot::sync
