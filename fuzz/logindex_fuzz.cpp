// Log-index sidecars of any content over one fixed store. The input is the
// sidecar after its key: the harness puts the magic, the version, the hash
// kind and the key of the whole log or of a prefix of it in front (the
// first input byte picks which) and the right CRC after, so that the
// records themselves are what gets exercised. Opening must end without
// crashing; a store it opens must name every entry by its own digest, read
// every artifact without crashing, and serialize to a sidecar that opens
// again to the same entries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "base/digest.hpp"
#include "mem_file.hpp"
#include "store/logstore.hpp"

namespace {

using yot::logstore::LogStore;

std::string sha3(std::string_view b) { return yot::digest::raw(yot::digest::Algo::sha3_256, b); }

struct Fixture {
  std::string file;
  // The first 40 bytes of an honest sidecar for the whole log and for each
  // frame's prefix.
  std::vector<std::string> heads;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture f;
    yot::fuzz::MemFile m("");
    {
      LogStore s = LogStore::open(m, 2).value();
      std::string prev;
      for (int i = 0; i < 12; ++i) {
        std::string t = "text " + std::to_string(i % 4) + std::string(40, 'x') + std::to_string(i);
        if (i % 3 == 2)
          (void)s.putArtifact(sha3(t), t, s.lookup(sha3(prev)));
        else if (i % 3 == 1)
          (void)s.put(sha3(t).substr(0, 20), t);
        else
          (void)s.putZlib(sha3(t), t);
        if (i == 5) (void)s.putShun(sha3("text 1"), 3, "gone");
        if (i == 7) (void)s.putUser({"amy", "pw", "c", "", 1});
        if (i == 9) (void)s.putConfig(yot::logstore::Config{});
        prev = t;
      }
    }
    f.file = m.bytes;
    yot::fuzz::MemFile ro(f.file);
    LogStore full = LogStore::openReadOnly(ro).value();
    f.heads.push_back(full.serializeIndex().value().substr(0, 40));
    for (yot::logstore::Rid r = 1; r <= full.entryCount(); ++r) {
      auto key = full.logKeyAt(r).value();
      std::string h = f.heads[0].substr(0, 12);
      for (uint64_t v : {key.end, key.frame_count, key.last_frame_offset})
        yot::bytes::put64(h, v);
      yot::bytes::put32(h, key.last_header_crc);
      f.heads.push_back(h);
    }
    return f;
  }();
  return f;
}

std::string withCrc(std::string b) {
  const uint32_t c = yot::crc32::Crc32::hash(b);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(c >> (8 * i)));
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Fixture& fx = fixture();
  const std::string& head = fx.heads[data[0] % fx.heads.size()];
  const std::string sidecar =
      withCrc(head + std::string(reinterpret_cast<const char*>(data + 1), size - 1));

  yot::fuzz::MemFile file(fx.file);
  bool extended = false;
  auto opened = LogStore::openReadOnlyIndexed(file, sidecar, extended);
  if (!opened || !*opened) return 0;
  const LogStore& s = **opened;
  for (yot::logstore::Rid r = 1; r <= s.entryCount(); ++r) {
    auto found = s.lookup(s.hashOf(r));
    if (!found || s.hashOf(*found) != s.hashOf(r)) std::abort();
    (void)s.content(r);
    (void)s.plaintextSize(r);
  }
  (void)s.resolveHexPrefix("ab");
  (void)s.resolveHexPrefix("abc");
  (void)s.readConfig();
  (void)s.userTable();
  if (auto again = s.serializeIndex()) {
    yot::fuzz::MemFile file2(fx.file);
    bool ext2 = false;
    auto reopened = LogStore::openReadOnlyIndexed(file2, *again, ext2);
    if (!reopened || !*reopened || ext2 || (*reopened)->entryCount() != s.entryCount()) std::abort();
  }
  return 0;
}
