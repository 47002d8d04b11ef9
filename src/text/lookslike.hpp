// Classification of file content: UTF-16 by byte-order mark, zero bytes,
// invalid UTF-8 and CR/LF line ends.
#pragma once

#include <cstdint>
#include <string_view>

namespace yot::lookslike {

struct Look {
  bool utf16 = false;         // begins with a UTF-16 byte-order mark
  bool nul = false;           // holds a zero byte (for UTF-16, a zero unit)
  bool invalid_utf8 = false;  // not valid UTF-8 (never set for UTF-16 or NUL content)
  bool cr = false;            // holds CR LF (for UTF-16, any CR unit)
  bool operator==(const Look&) const = default;
};

// The accepted range of the byte after a lead byte of 0x80 or more.
struct Utf8Range {
  uint8_t start = 0;
  uint8_t size = 0;
};

Look classify(std::string_view bytes);

}  // namespace yot::lookslike
