// Containers arrive as sync bodies and stored frames: decode and
// decodePrefix must handle any bytes, and encode/decode must round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/container.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)yot::container::decode(in, 1 << 20);
  (void)yot::container::decodePrefix(in, 16);
  auto c = yot::container::encode(in);
  if (!c) std::abort();
  auto back = yot::container::decode(*c, size);
  if (!back || *back != in) std::abort();
  return 0;
}
