// The names tests give to contents: SHA3-256 and SHA1 digests, as raw bytes
// and in lower-case hexadecimal, and hexadecimal read back into bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/digest.hpp"

namespace yot::testutil {

inline std::string sha3raw(std::string_view b) { return digest::raw(digest::Algo::sha3_256, b); }
inline std::string sha3hex(std::string_view b) { return digest::hex(digest::Algo::sha3_256, b); }
inline std::string sha1hex(std::string_view b) { return digest::hex(digest::Algo::sha1, b); }

// The bytes that `h` spells; malformed hexadecimal throws, failing the test.
inline std::string unhex(std::string_view h) { return digest::fromHex(h).value(); }

}  // namespace yot::testutil
