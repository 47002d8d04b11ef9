// A store file of any frames: opening it for reading and for appending
// must agree on the frames it holds, reading every artifact, its wire form
// and its size must end without crashing, and a configuration payload that
// reads must write back to a record that reads the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mem_file.hpp"
#include "store/logstore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using yot::logstore::LogStore;
  const std::string input(reinterpret_cast<const char*>(data), size);

  // The input as a configuration payload.
  if (auto c = yot::logstore::parseConfig(input)) {
    if (auto enc = yot::logstore::encodeConfig(*c)) {
      auto back = yot::logstore::parseConfig(*enc);
      if (!back) std::abort();
      auto again = yot::logstore::encodeConfig(*back);
      if (!again || *again != *enc) std::abort();
    }
  }

  // The input as the frames of a store.
  const std::string file = yot::logstore::encodeFileHeader(2) + input;
  yot::fuzz::MemFile ro(file);
  auto r = LogStore::openReadOnly(ro);
  yot::fuzz::MemFile rw(file);
  auto w = LogStore::open(rw, 2);
  if (r.has_value() != w.has_value()) std::abort();
  if (!r) return 0;
  if (r->entryCount() != w->entryCount() || r->end != w->end) std::abort();
  yot::logstore::PlaintextCache cache(1 << 20, 64, true);
  for (yot::logstore::Rid rid = 1; rid <= r->entryCount(); ++rid) {
    (void)r->content(rid);
    (void)r->contentCached(rid, cache);
    (void)r->wireUnmasked(rid);
    (void)r->plaintextSize(rid);
    (void)r->deltaBaseHashOf(rid);
    (void)r->logKeyAt(rid);
  }
  (void)r->readConfig();
  (void)r->userTable();
  (void)r->resolveHexPrefix("abc");
  return 0;
}
