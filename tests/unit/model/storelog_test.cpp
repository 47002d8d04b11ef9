// The store log opened for reading: the log-index sidecar is adopted when it
// fits, refreshed when it did not (in refresh_on_scan mode), and never makes
// an open fail, whatever state it is in.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "workspace/checkout.hpp"
#include "workspace/checkout_testutil.hpp"
#include "model/storelog.hpp"
#include "model/repository.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "store/logstore.hpp"
#include "testutil/hex.hpp"

namespace yot::storelog {
namespace {

using logstore::LogStore;
using testutil::ScratchDir;

using testutil::sha3raw;

// Appends `n` artifacts (and a configuration record) to ".yot" in `dir`.
void append(int dir, int from, int n) {
  auto f = logstore::openStoreFileAppend(dir, ".yot", true).value();
  LogStore s = LogStore::open(f.storage, 2).value();
  for (int i = from; i < from + n; ++i) {
    const std::string t = "artifact " + std::to_string(i);
    s.putZlib(sha3raw(t), t).value();
  }
  logstore::Config c;
  c.default_branch = "b" + std::to_string(from + n);
  s.putConfig(c).value();
  s.commit().value();
}

// The sidecar a full walk of the store in `dir` gives.
std::string freshIndex(int dir) {
  auto f = logstore::openStoreFileRead(dir, ".yot").value();
  return LogStore::openReadOnly(f.storage).value().serializeIndex().value();
}

const std::string kIndex = ".yot-cache/index";

class StoreLogTest : public ::testing::Test {
 protected:
  // Opens through openStoreLogForRead and checks the log against a full
  // walk.
  void openAndCheck() {
    auto opened = openStoreLogForRead(root.fd());
    ASSERT_TRUE(opened.has_value());
    auto f = logstore::openStoreFileRead(root.fd(), ".yot").value();
    LogStore full = LogStore::openReadOnly(f.storage).value();
    const LogStore& log = *(*opened)->log;
    ASSERT_EQ(log.entryCount(), full.entryCount());
    for (logstore::Rid r = 1; r <= full.entryCount(); ++r) {
      EXPECT_EQ(log.hashOf(r), full.hashOf(r));
      EXPECT_EQ(log.lookup(full.hashOf(r)), r);
    }
    EXPECT_EQ(log.logKey().value(), full.logKey().value());
    EXPECT_EQ(log.readConfig().value()->config, full.readConfig().value()->config);
  }
  ScratchDir root;
};

TEST_F(StoreLogTest, MissingSidecarIsWrittenOnlyInRefreshMode) {
  append(root.fd(), 0, 5);
  {
    auto f = logstore::openStoreFileRead(root.fd(), ".yot").value();
    ASSERT_TRUE(openLogAdoptingIndex(root.fd(), f.storage, SidecarMode::read_only));
    EXPECT_FALSE(root.exists(kIndex));
  }
  openAndCheck();
  EXPECT_EQ(root.get(kIndex), freshIndex(root.fd()));
}

TEST_F(StoreLogTest, PrefixSidecarIsExtendedAndRewrittenInRefreshModeOnly) {
  append(root.fd(), 0, 5);
  openAndCheck();
  const std::string old_index = root.get(kIndex);
  append(root.fd(), 5, 3);
  {
    auto f = logstore::openStoreFileRead(root.fd(), ".yot").value();
    auto log = openLogAdoptingIndex(root.fd(), f.storage, SidecarMode::read_only).value();
    EXPECT_EQ(log.entryCount(), 8u);
    EXPECT_EQ(log.borrowed_entries, 5u);  // taken from the sidecar
    EXPECT_EQ(root.get(kIndex), old_index);
  }
  openAndCheck();
  EXPECT_EQ(root.get(kIndex), freshIndex(root.fd()));
  EXPECT_NE(root.get(kIndex), old_index);
  // Now it fits the whole log and is used as it stands.
  auto opened = openStoreLogForRead(root.fd()).value();
  EXPECT_EQ(opened->log->borrowed_entries, 8u);
}

TEST_F(StoreLogTest, PrefixSidecarIsRewrittenOnceTheRestPassesA64thOfIt) {
  // 128 entries in the sidecar: two more are walked at each open and the
  // sidecar kept; a third passes the 64th and the sidecar is rewritten,
  // as the full walk gives it.
  append(root.fd(), 0, 128);
  openAndCheck();
  const std::string old_index = root.get(kIndex);
  ASSERT_EQ(old_index, freshIndex(root.fd()));
  append(root.fd(), 128, 1);
  append(root.fd(), 129, 1);
  for (int i = 0; i < 2; ++i) {
    openAndCheck();
    EXPECT_EQ(root.get(kIndex), old_index);
    auto opened = openStoreLogForRead(root.fd()).value();
    EXPECT_EQ(opened->log->borrowed_entries, 128u);
    EXPECT_EQ(opened->log->entryCount(), 130u);
  }
  append(root.fd(), 130, 1);
  openAndCheck();
  EXPECT_EQ(root.get(kIndex), freshIndex(root.fd()));
  auto opened = openStoreLogForRead(root.fd()).value();
  EXPECT_EQ(opened->log->borrowed_entries, 131u);
}

TEST_F(StoreLogTest, PrefixSidecarIsRewrittenOnceTheRestIsLargeInBytes) {
  // 128 entries in the sidecar. Two entries after it are fewer than a
  // 64th; they are walked at each open and the sidecar kept while the bytes
  // from the first of them on stay below 8 a covered entry (1,024), and
  // rewritten once they pass it.
  append(root.fd(), 0, 128);
  openAndCheck();
  const std::string old_index = root.get(kIndex);
  // Bytes that do not compress, so that the frame is as long as they are.
  auto noise = [](size_t n, char seed) {
    std::string out;
    for (int i = 0; out.size() < n; ++i) out += sha3raw(seed + std::to_string(i));
    return out.substr(0, n);
  };
  auto putOne = [&](const std::string& t) {
    auto f = logstore::openStoreFileAppend(root.fd(), ".yot", true).value();
    LogStore s = LogStore::open(f.storage, 2).value();
    s.putZlib(sha3raw(t), t).value();
    s.commit().value();
  };
  putOne(noise(600, 'a'));
  for (int i = 0; i < 2; ++i) {
    openAndCheck();
    EXPECT_EQ(root.get(kIndex), old_index);
    EXPECT_EQ(openStoreLogForRead(root.fd()).value()->log->borrowed_entries, 128u);
  }
  putOne(noise(600, 'b'));
  openAndCheck();
  EXPECT_EQ(root.get(kIndex), freshIndex(root.fd()));
  EXPECT_EQ(openStoreLogForRead(root.fd()).value()->log->borrowed_entries, 130u);
}

TEST_F(StoreLogTest, SidecarsThatDoNotFitAreIgnoredAndRewritten) {
  struct Case {
    const char* what;
    std::function<void(ScratchDir&)> spoil;
  };
  const Case cases[] = {
      {"from an earlier generation of the store",
       [](ScratchDir& d) {
         ASSERT_TRUE(io::unlinkAt(d.fd(), ".yot"));
         append(d.fd(), 100, 7);
       }},
      {"garbage", [](ScratchDir& d) { d.put(kIndex, "not an index at all"); }},
      {"empty", [](ScratchDir& d) { d.put(kIndex, ""); }},
      {"cut short",
       [](ScratchDir& d) {
         const std::string b = d.get(kIndex);
         d.put(kIndex, b.substr(0, b.size() / 2));
       }},
      {"a flipped bit",
       [](ScratchDir& d) {
         std::string b = d.get(kIndex);
         b[b.size() / 2] ^= 4;
         d.put(kIndex, b);
       }},
      {"a directory", [](ScratchDir& d) {
         ASSERT_TRUE(io::unlinkAt(d.fd(), kIndex));
         ASSERT_TRUE(io::mkdirAt(d.fd(), kIndex, 0755));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir d;
    append(d.fd(), 0, 4);
    ASSERT_TRUE(openStoreLogForRead(d.fd()));
    ASSERT_TRUE(d.exists(kIndex));
    c.spoil(d);
    auto opened = openStoreLogForRead(d.fd());
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ((*opened)->log->borrowed_entries, 0u);
    auto f = logstore::openStoreFileRead(d.fd(), ".yot").value();
    EXPECT_EQ((*opened)->log->entryCount(), LogStore::openReadOnly(f.storage).value().entryCount());
    if (std::string_view(c.what) != "a directory") {
      EXPECT_EQ(d.get(kIndex), freshIndex(d.fd()));
    }
  }
}

TEST_F(StoreLogTest, FailedSidecarWritesNeverFailTheOpen) {
  append(root.fd(), 0, 3);
  // ".yot-cache" that is neither a directory nor a file stops every write.
  ASSERT_TRUE(io::symlinkAt("/nonexistent-yot-cache-target", root.fd(), ".yot-cache"));
  openAndCheck();
  EXPECT_FALSE(root.exists(kIndex));
}

TEST_F(StoreLogTest, SidecarLivesInTheStoreDirectoryOfACheckoutElsewhere) {
  ScratchDir store;
  append(store.fd(), 0, 4);
  ASSERT_TRUE(checkout::updateSections(
      root.fd(), {checkout::SectionUpdate{store.path(), checkout::SectionTag::store_location}}));
  auto opened = openStoreLogForRead(root.fd());
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ((*opened)->log->entryCount(), 4u);
  EXPECT_FALSE(root.exists(".yot-cache"));
  EXPECT_EQ(store.get(kIndex), freshIndex(store.fd()));
  auto again = openStoreLogForRead(root.fd()).value();
  EXPECT_EQ(again->log->borrowed_entries, 4u);
}

TEST_F(StoreLogTest, MissingStoreIsStorage) {
  auto opened = openStoreLogForRead(root.fd());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), logstore::Error::Storage);
}

TEST_F(StoreLogTest, DamagedStoreIsStorageEvenWithAFittingSidecar) {
  append(root.fd(), 0, 2);
  ASSERT_TRUE(openStoreLogForRead(root.fd()));
  // A damaged store header: neither way of opening may paper over it.
  std::string bytes = root.get(".yot");
  bytes[0] = 'X';
  root.put(".yot", bytes);
  auto opened = openStoreLogForRead(root.fd());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), logstore::Error::Storage);
}

TEST_F(StoreLogTest, RefreshAfterAPackStoresTheIndexUnlessItCannotCarryTheShuns) {
  append(root.fd(), 0, 2);
  {
    auto f = logstore::openStoreFileRead(root.fd(), ".yot").value();
    LogStore log = LogStore::openReadOnly(f.storage).value();
    refreshSettingLogIndex(root.fd(), log);
  }
  const std::string stored = root.get(kIndex);
  EXPECT_EQ(stored, freshIndex(root.fd()));
  {
    auto f = logstore::openStoreFileAppend(root.fd(), ".yot", false).value();
    LogStore s = LogStore::open(f.storage, 2).value();
    s.putShun(std::string(20, '\x07'), 1, "a SHA-1 name").value();
    s.commit().value();
    refreshSettingLogIndex(root.fd(), s);
  }
  // The old sidecar stays, still describing a prefix; the shun comes from
  // the walk over the frames after it.
  EXPECT_EQ(root.get(kIndex), stored);
  auto opened = openStoreLogForRead(root.fd()).value();
  EXPECT_TRUE(opened->log->shunned(std::string(20, '\x07')));
  EXPECT_EQ(root.get(kIndex), stored);
}

// The repository's content store adopts a prefix sidecar the same way: the
// first content read keeps it while the frames after it are few, and
// rewrites it once they pass a 64th of it.
TEST_F(StoreLogTest, RepositoryContentKeepsAPrefixSidecarForSmallGrowth) {
  append(root.fd(), 0, 128);
  auto contentOpen = [&] {
    repository::Repository repo;
    ASSERT_TRUE(repo.open(root.fd(), false, repocache::LoadMode::full));
    auto log = repo.logStore();
    ASSERT_TRUE(log);
    auto f = logstore::openStoreFileRead(root.fd(), ".yot").value();
    EXPECT_EQ((*log)->entryCount(), LogStore::openReadOnly(f.storage).value().entryCount());
  };
  contentOpen();
  const std::string old_index = root.get(kIndex);
  ASSERT_EQ(old_index, freshIndex(root.fd()));
  append(root.fd(), 128, 1);
  contentOpen();
  EXPECT_EQ(root.get(kIndex), old_index);
  append(root.fd(), 129, 1);
  append(root.fd(), 130, 1);
  contentOpen();
  EXPECT_EQ(root.get(kIndex), freshIndex(root.fd()));
}

}  // namespace
}  // namespace yot::storelog
