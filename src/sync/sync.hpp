// The sync protocol: shared helpers.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace yot::sync {

// The SHA-1 digest of the concatenation of `parts`, as 40 lower-case
// hexadecimal digits.
std::string sha1HexOf(std::initializer_list<std::string_view> parts);

}  // namespace yot::sync
