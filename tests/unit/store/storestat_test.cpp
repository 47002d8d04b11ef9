// Store statistics from a walk over frame headers.
#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "store/storestat.hpp"

namespace yot::storestat {
namespace {

using testutil::MemStorage;

TEST(StoreStat, CountsFramesByKind) {
  MemStorage m;
  auto log = logstore::LogStore::open(m, 2).value();
  // The first 64 bytes come before any frame, so a walk that ends there counts zero for all six
  // kinds.
  EXPECT_EQ(walk(m, 64).value().count, (std::array<uint64_t, 6>{}));
  uint64_t artifact_payload = 0;
  for (int i = 0; i < 300; ++i) {
    // Enough frames that the walk refills its window.
    const std::string b = "artifact number " + std::to_string(i) + std::string(200, 'x');
    auto rid = log.putArtifact(digest::raw(digest::Algo::sha3_256, b), b).value();
    // Summed from the log's own entry rather than from `b.size()`, because the walk reports
    // payload lengths as stored.
    artifact_payload += log.entry(rid).payload_len;
  }
  log.putConfig(logstore::Config{}).value();
  log.putShun(std::string(20, 's'), 1, "why").value();
  log.putUser({"u", "", "", "", 1}).value();
  log.putUserReset().value();
  const Breakdown b = walk(m, m.data.size()).value();
  // Artifacts may fall under any of kinds 0 to 2, so only the sum is fixed.
  EXPECT_EQ(b.count[0] + b.count[1] + b.count[2], 300u);
  EXPECT_EQ(b.payload[0] + b.payload[1] + b.payload[2], artifact_payload);
  EXPECT_EQ(b.count[3], 1u);
  EXPECT_EQ(b.count[4], 1u);
  // A user and a user reset share kind 5.
  EXPECT_EQ(b.count[5], 2u);
  uint64_t on_disk = 0;
  for (int k = 0; k < 6; ++k) {
    on_disk += b.on_disk[k];
    EXPECT_EQ(b.on_disk[k], b.payload[k] + b.overhead[k]);
  }
  // The frames must account for every byte after the first 64, with no gap or overlap.
  EXPECT_EQ(on_disk + 64, m.data.size());
}

TEST(StoreStat, BadFilesAreCorrupt) {
  MemStorage m;
  auto log = logstore::LogStore::open(m, 2).value();
  log.put(std::string(32, 'd'), "payload").value();
  const uint64_t size = m.data.size();
  // One byte short of the 64 that precede the frames.
  EXPECT_EQ(walk(m, 63).error(), Error::Corrupt);
  EXPECT_EQ(walk(m, size - 1).error(), Error::Corrupt);  // passes the end
  EXPECT_EQ(walk(m, 64 + 5).error(), Error::Corrupt);    // under 10 bytes left
  MemStorage bad = m.reopened();
  // Valid kinds run from 0 to 5, so 6 is the first bad value.
  bad.data[64 + 4] = 6;  // kind
  EXPECT_EQ(walk(bad, size).error(), Error::Corrupt);
  // A valid kind goes back in, so that the digest length alone causes the next error.
  bad.data[64 + 4] = 0;
  bad.data[64 + 5] = 33;  // digest length
  EXPECT_EQ(walk(bad, size).error(), Error::Corrupt);
}

}  // namespace
}  // namespace yot::storestat
