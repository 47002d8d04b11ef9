// The deltas the store writes for small artifacts beside a large base: the
// bytes `delta::create` gives, whether the base was indexed for them or
// not, for however many of them try the one base; and artifacts too short
// for any delta to pay are stored whole without a base being read.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "store/container.hpp"
#include "store/delta.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "testutil/hex.hpp"

namespace yot::logstore {
namespace {

using testutil::MemStorage;
using testutil::sha3raw;

// Manifest-like text: one line per file.
std::string manifest(size_t files) {
  std::string s;
  for (size_t i = 0; i < files; ++i)
    s += "F d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".txt " + sha3raw(std::to_string(i)).substr(0, 8) + "\n";
  return s;
}

// The delta an artifact was stored as, or none when it was stored whole.
std::optional<std::string> storedDelta(const LogStore& s, Rid rid) {
  // Every rid asked about is stored: a missing one throws and fails the test.
  auto w = s.wire(rid).value().value();
  const auto* d = std::get_if<LogStore::Wire::Delta>(&w.form);
  if (!d) return std::nullopt;
  return container::decode(d->container, 1 << 30).value();
}

TEST(LogStoreDelta, SmallArtifactsAgainstALargeBaseGetTheDeltaOfCreate) {
  MemStorage m;
  auto s = LogStore::open(m, 2).value();
  const std::string base = manifest(45000);  // over 1 MiB
  ASSERT_GT(base.size(), size_t{1} << 20);
  const Rid b = s.putArtifact(sha3raw(base), base, std::nullopt, false).value();
  // Each one tries the base as its hint: the first few without an index of
  // it, the rest with one; every delta must be what `create` makes.
  std::mt19937 rng(3);
  for (int i = 0; i < 8; ++i) {
    const size_t at = rng() % (base.size() - 200);
    std::string t = base.substr(at, 60 + rng() % 100);
    t[t.size() / 2] = '#';
    const Rid r = s.putArtifact(sha3raw(t), t, b, false).value();
    ASSERT_EQ(s.kindOf(r), FrameKind::delta) << i;
    ASSERT_EQ(s.deltaBaseHashOf(r), sha3raw(base)) << i;
    EXPECT_EQ(storedDelta(s, r), delta::create(base, t).value()) << i;
    EXPECT_EQ(*s.content(r).value(), t) << i;
  }
}

TEST(LogStoreDelta, ArtifactsNoDeltaCanPayForAreStoredWholeWithoutReadingABase) {
  MemStorage m;
  const std::string base = manifest(200);
  {
    auto s = LogStore::open(m, 2).value();
    ASSERT_TRUE(s.putArtifact(sha3raw(base), base, std::nullopt, false));
    ASSERT_TRUE(s.commit());
  }
  auto s = LogStore::open(m, 2).value();
  const Rid b = 1;
  // Every read fails now: a put that reads a base fails with it.
  m.fail_reads = true;
  // Under 16 bytes a delta is one literal, longer than the artifact; at 16
  // bytes one copy command is still too long when the checksum takes five
  // digits or more, as this one's does.
  const std::string sixteen = base.substr(0, 16);
  ASSERT_GE(4 * delta::shortestPossible(sixteen), 3 * sixteen.size());
  for (const std::string& t : {std::string(), std::string("x"), base.substr(0, 15), sixteen}) {
    auto r = s.putArtifact(sha3raw(t), t, b, false);
    ASSERT_TRUE(r) << t.size();
    EXPECT_EQ(s.kindOf(*r), FrameKind::zlib) << t.size();
  }
  // One a delta could pay for reads its base.
  const std::string longer = base.substr(0, 40);
  auto r = s.putArtifact(sha3raw(longer), longer, b, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::Storage);
  m.fail_reads = false;
  EXPECT_EQ(s.kindOf(s.putArtifact(sha3raw(longer), longer, b, false).value()), FrameKind::delta);
}

}  // namespace
}  // namespace yot::logstore
