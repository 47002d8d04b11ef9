// The first bytes of a zlib stream without setting up zlib: for a reader
// that needs only the start of many small streams (a stored delta's first
// line, its target size), where building zlib's full decoding tables for
// each stream costs many times the few bytes it gives.
//
// It decodes the common shapes only (fixed and dynamic Huffman blocks, no
// preset dictionary) and answers only when it has produced every byte
// asked for; for anything else (a stored block, a stream that ends or goes
// wrong first, a code zlib would refuse or that is merely unusual) it gives
// up and the caller asks zlib, so that its answers are always zlib's.
#pragma once

#include <cstddef>
#include <string_view>

namespace yot::inflatestart {

// Writes the first `want` (1 to 64) bytes the zlib stream `stream`
// inflates to into `out`; false when it gives up (see above).
bool inflateStart(std::string_view stream, char* out, size_t want);

}  // namespace yot::inflatestart
