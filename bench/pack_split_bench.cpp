// Where the time of a pack goes: the lineage hints, the copy and the
// read-back, timed one after another over the store of STORE_ROOT (the
// generation is written to a temporary file beside it and removed).
//   pack_split_bench STORE_ROOT
#include <chrono>
#include <cstdio>

#include "base/io.hpp"
#include "maintenance/pack.hpp"
#include "store/logstore.hpp"

using namespace yot;

namespace {
double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pack_split_bench STORE_ROOT\n");
    return 2;
  }
  auto dir = io::openAt(io::cwd, argv[1], io::read_only | io::directory).value();
  auto f = logstore::openStoreFileRead(dir.get(), ".yot").value();
  logstore::LogStore src = logstore::LogStore::openReadOnly(f.storage).value();
  const auto filter = pack::dropsIfShunned(src);

  auto t = std::chrono::steady_clock::now();
  const auto rids = src.ridsInPersistedOrder();
  pack::HintMap hints;
  if (!pack::deriveCandidateHints(src, rids, filter, hints)) return 1;
  const double hint_s = since(t);

  const std::string tmp = ".pack-split-" + io::randomHex(8);
  auto out = io::openAt(dir.get(), tmp, io::read_write | io::create | io::exclusive, 0600).value();
  storage::FileStorage storage(out.get(), 0);
  logstore::LogStore dst = logstore::LogStore::open(storage, src.hash_kind).value();
  t = std::chrono::steady_clock::now();
  auto stats = pack::packLog(src, dst, filter, {});
  const double pack_s = since(t);
  t = std::chrono::steady_clock::now();
  const bool verified = pack::packVerifyPacked(dst).has_value();
  const double verify_s = since(t);
  (void)io::unlinkAt(dir.get(), tmp);
  if (!stats || !verified) return 1;
  // packLog runs the hints and the read-back itself: the copy is the rest.
  std::printf("hints %.2f s, copy %.2f s, read-back %.2f s (pack %.2f s); %llu artifacts, %llu bytes -> %llu\n",
              hint_s, pack_s - hint_s - verify_s, verify_s, pack_s,
              static_cast<unsigned long long>(stats->artifacts),
              static_cast<unsigned long long>(stats->bytes_before),
              static_cast<unsigned long long>(stats->bytes_after));
  return 0;
}
