// What the bytes of a store are spent on: its artifact frames by what they
// hold (check-ins, sub-manifests, file contents, told apart by their first
// bytes) and by form (stored whole, as a zlib or raw frame, or as a delta),
// with the count, the bytes on disk (frame spans) and, for check-ins, the
// depths of the delta frames. Everything else (header, configuration, shun
// and user frames) is the rest.
//   store_parts_bench STORE_ROOT
#include <array>
#include <cstdio>
#include <string_view>

#include "base/io.hpp"
#include "store/logstore.hpp"

using namespace yot;

namespace {

enum Part { checkin, submanifest, content, kParts };
constexpr const char* kNames[kParts] = {"check-ins", "sub-manifests", "file contents"};

Part partOf(std::string_view bytes) {
  if (bytes.starts_with("C ") || bytes.starts_with("D ")) return checkin;
  if (bytes.starts_with("F ")) return submanifest;
  return content;
}

struct Tally {
  uint64_t count = 0, bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: store_parts_bench STORE_ROOT\n");
    return 2;
  }
  auto dir = io::openAt(io::cwd, argv[1], io::read_only | io::directory).value();
  auto f = logstore::openStoreFileRead(dir.get(), ".yot").value();
  logstore::LogStore s = logstore::LogStore::openReadOnly(f.storage).value();
  logstore::PlaintextCache cache(uint64_t{64} << 20, 65536, true);
  std::array<Tally, kParts> whole{}, delta{};
  std::array<uint64_t, 34> depths{};
  uint64_t total = 0;
  for (const logstore::Rid rid : s.ridsInPersistedOrder()) {
    auto c = s.contentUnmasked(rid, &cache);
    if (!c || !*c) return 1;
    const Part p = partOf(**c);
    const uint64_t span = s.frameSpanOf(rid);
    total += span;
    Tally& t = s.kindOf(rid) == logstore::FrameKind::delta ? delta[p] : whole[p];
    ++t.count;
    t.bytes += span;
    if (p == checkin) ++depths[std::min<size_t>(s.depthOf(rid), depths.size() - 1)];
  }
  std::printf("store %llu bytes, artifact frames %llu bytes\n", static_cast<unsigned long long>(s.end),
              static_cast<unsigned long long>(total));
  for (int p = 0; p < kParts; ++p)
    std::printf("  %-14s whole %8llu frames %12llu bytes; delta %8llu frames %12llu bytes\n", kNames[p],
                static_cast<unsigned long long>(whole[p].count), static_cast<unsigned long long>(whole[p].bytes),
                static_cast<unsigned long long>(delta[p].count), static_cast<unsigned long long>(delta[p].bytes));
  std::printf("  check-in frames by depth:");
  for (size_t d = 0; d < depths.size(); ++d)
    if (depths[d]) std::printf(" %zu:%llu", d, static_cast<unsigned long long>(depths[d]));
  std::printf("\n");
  return 0;
}
