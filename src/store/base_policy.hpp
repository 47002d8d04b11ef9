// The limits of the storage policy that a writer choosing its own bases
// must know too.
#pragma once

#include <cstdint>

namespace yot::logstore {

// The deepest entry a put tries as a delta base; the new delta sits one
// deeper.
inline constexpr uint8_t kMaxBaseDepth = 15;

}  // namespace yot::logstore
