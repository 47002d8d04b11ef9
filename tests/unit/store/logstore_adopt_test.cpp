// A delta index built outside the store and handed to it: a put that tries
// that base writes the very frames it writes when it indexes the base
// itself, and the store keeps such an index by the rules of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/delta.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "testutil/hex.hpp"

namespace yot::logstore {
namespace {

using testutil::MemStorage;
using testutil::sha3raw;

std::string lines(size_t n, const std::string& tag) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "F d" + std::to_string(i % 97) + "/f" + std::to_string(i) + tag + "\n";
  return s;
}

TEST(LogStoreAdopt, AnAdoptedIndexWritesTheFramesTheStoreWritesItself) {
  const std::string base = lines(30000, ".txt");
  std::string target = base;
  target.replace(target.size() / 3, 5, "#####");
  target += "F added\n";
  const std::string small = base.substr(1000, 300) + "#";

  // The same puts into two stores; the second is handed the base's index
  // before the large put.
  std::string files[2];
  for (int adopt = 0; adopt < 2; ++adopt) {
    MemStorage m;
    auto s = LogStore::open(m, 2).value();
    const Rid b = s.putArtifact(sha3raw(base), base).value();
    if (adopt) {
      EXPECT_FALSE(s.keepsBaseIndex(b));
      s.adoptBaseIndex(b, std::make_shared<delta::BlockIndex>(base));
      EXPECT_TRUE(s.keepsBaseIndex(b));
    }
    const Rid t = s.putArtifact(sha3raw(target), target, b, true).value();
    EXPECT_EQ(s.kindOf(t), FrameKind::delta);
    EXPECT_EQ(*s.content(t).value(), target);
    // A small artifact against the same base, after the large one.
    const Rid r = s.putArtifact(sha3raw(small), small, b).value();
    EXPECT_EQ(*s.content(r).value(), small);
    ASSERT_TRUE(s.commit());
    files[adopt] = m.data;
  }
  EXPECT_EQ(files[0], files[1]);
}

TEST(LogStoreAdopt, OnlyStoredEntriesWithoutAKeptIndexTakeOne) {
  MemStorage m;
  auto s = LogStore::open(m, 2).value();
  const std::string base = lines(2000, ".c");
  const Rid b = s.putArtifact(sha3raw(base), base).value();
  const Rid phantom = s.intern(sha3raw("not here"));

  s.adoptBaseIndex(phantom, std::make_shared<delta::BlockIndex>(base));
  EXPECT_FALSE(s.keepsBaseIndex(phantom));
  s.adoptBaseIndex(phantom + 7, std::make_shared<delta::BlockIndex>(base));
  EXPECT_FALSE(s.keepsBaseIndex(phantom + 7));
  s.adoptBaseIndex(b, nullptr);
  EXPECT_FALSE(s.keepsBaseIndex(b));

  // The first index of a base stays; a second one for it is let go.
  auto first = std::make_shared<delta::BlockIndex>(base);
  auto second = std::make_shared<delta::BlockIndex>(base);
  s.adoptBaseIndex(b, first);
  s.adoptBaseIndex(b, second);
  EXPECT_EQ(first.use_count(), 2);
  EXPECT_EQ(second.use_count(), 1);
}

TEST(LogStoreAdopt, AdoptedIndexesAreKeptUnderTheStoresLimit) {
  MemStorage m;
  auto s = LogStore::open(m, 2).value();
  std::vector<Rid> rids;
  std::vector<std::shared_ptr<delta::BlockIndex>> held;
  for (int i = 0; i < 12; ++i) {
    const std::string base = lines(300, "." + std::to_string(i));
    rids.push_back(s.putArtifact(sha3raw(base), base).value());
    held.push_back(std::make_shared<delta::BlockIndex>(base));
    s.adoptBaseIndex(rids.back(), held.back());
  }
  // At most eight are kept: the newest ones.
  int kept = 0;
  for (size_t i = 0; i < rids.size(); ++i) {
    if (s.keepsBaseIndex(rids[i])) ++kept;
    if (i + 8 >= rids.size()) {
      EXPECT_TRUE(s.keepsBaseIndex(rids[i])) << i;
    }
  }
  EXPECT_EQ(kept, 8);
}

}  // namespace
}  // namespace yot::logstore
