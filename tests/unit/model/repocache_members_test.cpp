// The sidecar member files under .yot-cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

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
