// The sidecar member files under .yot-cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <sys/stat.h>

#include "base/io.hpp"
#include "model/checkpoint.hpp"
#include "model/repocache.hpp"
#include "workspace/checkout_testutil.hpp"
#include "workspace/cone.hpp"

using namespace yot;
namespace fs = std::filesystem;

using testutil::ScratchDir;

TEST(CacheMembers, WriteReadReplace) {
  ScratchDir d;
  EXPECT_FALSE(repocache::tryLoadMember(d.fd(), "index").has_value());
  repocache::storeLogIndex(d.fd(), std::string("YOTLGIDX\0\1", 10));
  auto got = repocache::tryLoadLogIndex(d.fd());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::string("YOTLGIDX\0\1", 10));
  repocache::storeLogIndex(d.fd(), "second");
  EXPECT_EQ(repocache::tryLoadLogIndex(d.fd()), "second");
  // Nothing but the member is left behind in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(d.path()) / ".yot-cache"), {}), 1);
  repocache::storeMember(d.fd(), "finfo", "");
  auto empty = repocache::tryLoadFileIndex(d.fd());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(CacheMembers, FileInPlaceOfTheDirectory) {
  ScratchDir d;
  std::ofstream(fs::path(d.path()) / ".yot-cache") << "junk";
  repocache::storeDispositions(d.fd(), "yotD");
  EXPECT_TRUE(fs::is_directory(fs::path(d.path()) / ".yot-cache"));
  EXPECT_EQ(repocache::tryLoadDispositions(d.fd()), "yotD");
}

TEST(CacheMembers, OtherKindsStopWrites) {
  ScratchDir d;
  fs::create_symlink("/tmp", fs::path(d.path()) / ".yot-cache");
  EXPECT_FALSE(repocache::ensureCacheDir(d.fd()));
  repocache::storeMember(d.fd(), "repo", "x");
  EXPECT_FALSE(repocache::tryLoadMember(d.fd(), "repo").has_value());
}

TEST(CacheMembers, ADirectoryMemberIsAbsent) {
  ScratchDir d;
  fs::create_directories(fs::path(d.path()) / ".yot-cache" / "repo");
  EXPECT_FALSE(repocache::tryLoadMember(d.fd(), "repo").has_value());
}

// Members hold what the store holds (the user table's password hashes among
// it), so each is written with the store's own permission bits, whatever the
// umask, and a rewrite gives them the store's bits again.
TEST(CacheMembers, EveryMemberTakesTheStoresPermissionBits) {
  ScratchDir d;
  const int dir = d.fd();
  std::ofstream(fs::path(d.path()) / ".yot") << "store";
  fs::permissions(fs::path(d.path()) / ".yot", fs::perms::owner_read | fs::perms::owner_write);
  // A member left by an older writer, readable by all.
  fs::create_directory(fs::path(d.path()) / ".yot-cache");
  std::ofstream(fs::path(d.path()) / ".yot-cache" / "index") << "old";
  fs::permissions(fs::path(d.path()) / ".yot-cache" / "index", fs::perms(0644));

  const mode_t old_umask = ::umask(022);
  auto writeAll = [&] {
    repocache::storeLogIndex(dir, "index bytes");
    repocache::storeFileIndex(dir, "finfo bytes");
    repocache::storeDispositions(dir, "dispositions bytes");
    repocache::storeClusterIndex(dir, "cluster bytes");
    repocache::store(dir, logstore::LogStore::LogKey{}, 0, "trunk", "body", "image");
    const std::string hash(64, 'a');
    checkpoint::Claim claim{};
    claim.checkin_hash = hash;
    checkpoint::store(dir, claim, "trunk", "body");
    std::vector<std::string_view> members = {"src"};
    auto c = cone::Cone::init(members, {});
    ASSERT_TRUE(c);
    repocache::writeStoreCone(dir, &*c);
    repocache::writeWorktrees(dir, std::vector<std::string>{"/some/tree"});
  };
  auto modes = [&] {
    std::map<std::string, unsigned> m;
    for (const auto& e : fs::directory_iterator(fs::path(d.path()) / ".yot-cache"))
      m[e.path().filename().string()] = static_cast<unsigned>(e.status().permissions());
    return m;
  };
  writeAll();
  auto first = modes();
  EXPECT_EQ(first.size(), 8u);
  for (const auto& [name, mode] : first) EXPECT_EQ(mode, 0600u) << name;

  fs::permissions(fs::path(d.path()) / ".yot", fs::perms(0640));
  writeAll();
  for (const auto& [name, mode] : modes()) EXPECT_EQ(mode, 0640u) << name;
  ::umask(old_umask);
}

// A member's status is handed out for remembering only when a change made
// after the look could not keep its change time: never within the same
// clock tick, and only after two seconds and more where the file system
// keeps whole seconds.
TEST(CacheMembers, OnlyASettledChangeTimeIsHandedOut) {
  struct Case {
    const char* what;
    int64_t ctime_sec, ctime_nsec;
    io::Timespec before;
    bool settled;
  };
  const Case cases[] = {
      {"the same instant", 100, 500'000'000, {100, 500'000'000}, false},
      {"one tick later", 100, 500'000'000, {100, 510'000'000}, false},
      {"just under the margin", 100, 950'000'000, {101, 49'999'999}, false},
      {"at the margin", 100, 950'000'000, {101, 50'000'000}, true},
      {"long before", 100, 1, {5000, 0}, true},
      {"changed after the look", 101, 1, {100, 0}, false},
      {"whole seconds, the same second", 100, 0, {100, 900'000'000}, false},
      {"whole seconds, two seconds on", 100, 0, {102, 999'999'999}, false},
      {"whole seconds, three seconds on", 100, 0, {103, 0}, true},
  };
  for (const auto& c : cases) {
    io::Stat st;
    st.ctime_sec = c.ctime_sec;
    st.ctime_nsec = c.ctime_nsec;
    st.mtime_sec = 1;  // the modification time is the user's to set
    EXPECT_EQ(repocache::changeSettled(st, c.before), c.settled) << c.what;
  }

  // A member just written is mapped, but its status is not handed out
  // while its change is still within the margin of the clock.
  ScratchDir d;
  repocache::storeLogIndex(d.fd(), "fresh bytes");
  std::optional<io::Stat> settled;
  auto map = repocache::tryMapLogIndex(d.fd(), &settled);
  const io::Timespec after = io::realtime();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->bytes(), "fresh bytes");
  auto st = io::statAt(d.fd(), ".yot-cache/index", false).value();
  if (!repocache::changeSettled(st, after)) {
    EXPECT_FALSE(settled.has_value());
  }
  if (settled) {
    EXPECT_EQ(settled->ino, st.ino);
  }
}
