#include "base/crc32.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace yot::crc32 {

// zlib's crc32 computes this very CRC, and its braided implementation is
// faster than a slicing-by-8 table here. It takes and returns the finished
// value, which is the register inverted.
void Crc32::update(std::string_view bytes) {
  uLong c = crc ^ 0xFFFFFFFFu;
  while (!bytes.empty()) {
    const size_t n = std::min<size_t>(bytes.size(), UINT_MAX);
    c = ::crc32(c, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
    bytes.remove_prefix(n);
  }
  crc = static_cast<uint32_t>(c) ^ 0xFFFFFFFFu;
}

}  // namespace yot::crc32
