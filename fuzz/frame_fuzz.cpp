// A store file of any bytes: the header walk and the verifier must end
// without crashing, and must agree on where the frames end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "logstore/frame.hpp"

namespace {

class MemFile : public yot::storage::StorageFile {
 public:
  explicit MemFile(std::string b) : bytes(std::move(b)) {}
  yot::storage::Result<void> append(std::string_view b) override {
    bytes.append(b);
    return {};
  }
  yot::storage::Result<size_t> pread(uint64_t off, std::span<char> dest) override {
    if (off >= bytes.size()) return 0;
    size_t n = std::min<size_t>(dest.size(), bytes.size() - off);
    std::copy_n(bytes.data() + off, n, dest.data());
    return n;
  }
  yot::storage::Result<void> sync() override { return {}; }
  yot::storage::Result<uint64_t> size() override { return bytes.size(); }
  yot::storage::Result<void> truncate(uint64_t len) override {
    bytes.resize(len);
    return {};
  }
  std::string bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A valid header in front, so that the frames are reached.
  const std::string file =
      yot::logstore::encodeFileHeader(2) + std::string(reinterpret_cast<const char*>(data), size);
  MemFile a(file);
  auto walk = yot::logstore::walkHeaders(a, 64, true, {});
  MemFile b(file);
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
