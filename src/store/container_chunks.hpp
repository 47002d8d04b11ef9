// Decoding a compressed container that is never held whole: for artifacts
// too large to keep in memory, read from their frame and handed on in
// pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "store/container.hpp"

namespace yot::container {

// What `decode` gives for a container that arrives in pieces, handed on in
// pieces: `next` sets its argument to the container's next piece (empty at
// its end) and returns false when it cannot; the plaintext goes to `sink`
// in pieces of at most `piece` bytes, and a sink that returns false stops
// the decode. Neither the container nor the plaintext is ever held whole,
// so memory stays at `piece` bytes and zlib's own state. The result is the
// plaintext's length; the errors are `decode`'s, except that a `next` or
// `sink` that failed ends it as InvalidStream (the caller knows which).
// Plaintext handed on before an error is not taken back.
Result<uint64_t> decodeInPieces(const std::function<bool(std::string_view&)>& next, uint64_t limit, size_t piece,
                                const std::function<bool(std::string_view)>& sink);

}  // namespace yot::container
