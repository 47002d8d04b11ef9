// The target sizes of the stored deltas, ".yot-cache/delta-sizes": what a
// clone reply names for each delta ("cfile NAME SRC SIZE CSIZE") without
// inflating the start of every delta's container to read it. The store
// view learns each size the first time it reads the delta and keeps it;
// the member carries what it learned to the next view over the same log
// (the next serve start).
//
// Layout, integers little-endian:
//    0  8  magic "YOTDSIZE"
//    8  2  version, 1
//   10 28  log key of the log the sizes were read from: end u64, frame
//          count u64, last frame offset u64, last header CRC u32
//   38  8  delta count D
//   46 4D  one u32 per delta frame of that log, in file order: its target
//          size, or 0xFFFFFFFF when it is not known (not read, or 4 GiB or
//          more)
//  end-4 4 CRC-32 of every byte before it
//
// A member is used only when its frame holds, its key names this store
// file or a prefix of it (as the log-index sidecar's does), and D is the
// number of delta frames in that prefix; otherwise it counts as absent and
// the sizes are read from the deltas as without it. Nothing here reports
// an error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/logstore.hpp"

namespace yot::logindex {
class LogIndexStore;
}

namespace yot::deltasizes {

inline constexpr std::string_view kMember = "delta-sizes";
inline constexpr uint32_t kUnknown = 0xFFFFFFFF;
inline constexpr size_t kFixed = 46;

// A member whose frame holds; `sizes` views its D u32 values.
struct Member {
  logstore::LogStore::LogKey key;
  uint64_t count = 0;
  std::string_view sizes;
  uint32_t at(uint64_t i) const { return bytes::get32(sizes, 4 * i); }
};

// The member's bytes for the sizes of the delta frames of the log `key`
// names, in file order.
std::string encode(const logstore::LogStore::LogKey& key, std::span<const uint32_t> sizes);
// The fields of `blob`; none when its length, magic, version or CRC is
// wrong. The key is not checked against any file here.
std::optional<Member> decode(std::string_view blob);

// Reads the member beside the store in `store_dir` into `view`, when it
// fits the view's log (see above); the number of sizes taken.
uint64_t adopt(int store_dir, logindex::LogIndexStore& view);
// Writes the member from what `view` knows, when it knows sizes the member
// lacks: at once under `final`, otherwise only once it has learned at least
// as many since the last write as were written then, so that the member of
// a log is written a few times over a long run, not after every request.
void storeIfDue(int store_dir, logindex::LogIndexStore& view, bool final);

}  // namespace yot::deltasizes
