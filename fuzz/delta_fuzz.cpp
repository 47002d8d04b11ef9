// Deltas come from peers and from stored frames: apply must refuse every
// malformed one without crashing, and create/apply must round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/delta.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte chooses where the base ends and the delta begins.
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = std::min<size_t>(all.size(), data[0] * all.size() / 255);
  const std::string_view base = all.substr(0, cut);
  const std::string_view rest = all.substr(cut);
  (void)yot::delta::apply(base, rest);
  (void)yot::delta::targetSize(rest);
  auto d = yot::delta::create(base, rest);
  if (!d) std::abort();
  auto t = yot::delta::apply(base, *d);
  if (!t || *t != rest) std::abort();
  return 0;
}
