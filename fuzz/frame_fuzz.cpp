// A store file of any bytes: the header walk and the verifier must end
// without crashing, and must agree on where the frames end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mem_file.hpp"
#include "store/logstore/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A valid header in front, so that the frames are reached.
  const std::string file =
      yot::logstore::encodeFileHeader(2) + std::string(reinterpret_cast<const char*>(data), size);
  yot::fuzz::MemFile a(file);
  auto walk = yot::logstore::walkHeaders(a, 64, true, {});
  yot::fuzz::MemFile b(file);
  auto v = yot::logstore::FrameVerifier::init(b);
  if (!v) std::abort();
  while (v->next()) {
  }
  auto t = v->totals();
  // Where the header walk succeeded, the verifier reached the same end (a
  // torn tail included) unless a header failed in between.
  if (walk && t.complete && t.bytes_checked != walk->end) std::abort();
  if (walk && walk->torn_cut_at && t.torn_tail_at != walk->torn_cut_at) std::abort();
  return 0;
}
