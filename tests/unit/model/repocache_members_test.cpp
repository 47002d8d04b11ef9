// The sidecar member files under .yot-cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <sys/stat.h>

#include "base/io.hpp"
#include "model/checkpoint.hpp"
#include "model/repocache.hpp"
#include "workspace/cone.hpp"

using namespace yot;
namespace fs = std::filesystem;

namespace {
struct StoreDir {
  fs::path path = fs::temp_directory_path() / ("yot-cache-" + io::randomHex(12));
  io::Fd fd;
  StoreDir() {
    fs::create_directory(path);
    fd = std::move(*io::openAt(io::cwd, path.string(), io::directory));
  }
  ~StoreDir() { fs::remove_all(path); }
};
}  // namespace

TEST(CacheMembers, WriteReadReplace) {
  StoreDir d;
  EXPECT_FALSE(repocache::tryLoadMember(d.fd.get(), "index").has_value());
  repocache::storeLogIndex(d.fd.get(), std::string("YOTLGIDX\0\1", 10));
  auto got = repocache::tryLoadLogIndex(d.fd.get());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::string("YOTLGIDX\0\1", 10));
  repocache::storeLogIndex(d.fd.get(), "second");
  EXPECT_EQ(repocache::tryLoadLogIndex(d.fd.get()), "second");
  // Nothing but the member is left behind in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path / ".yot-cache"), {}), 1);
  repocache::storeMember(d.fd.get(), "finfo", "");
  auto empty = repocache::tryLoadFileIndex(d.fd.get());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(CacheMembers, FileInPlaceOfTheDirectory) {
  StoreDir d;
  std::ofstream(d.path / ".yot-cache") << "junk";
  repocache::storeDispositions(d.fd.get(), "yotD");
  EXPECT_TRUE(fs::is_directory(d.path / ".yot-cache"));
  EXPECT_EQ(repocache::tryLoadDispositions(d.fd.get()), "yotD");
}

TEST(CacheMembers, OtherKindsStopWrites) {
  StoreDir d;
  fs::create_symlink("/tmp", d.path / ".yot-cache");
  EXPECT_FALSE(repocache::ensureCacheDir(d.fd.get()));
  repocache::storeMember(d.fd.get(), "repo", "x");
  EXPECT_FALSE(repocache::tryLoadMember(d.fd.get(), "repo").has_value());
}

TEST(CacheMembers, ADirectoryMemberIsAbsent) {
  StoreDir d;
  fs::create_directories(d.path / ".yot-cache" / "repo");
  EXPECT_FALSE(repocache::tryLoadMember(d.fd.get(), "repo").has_value());
}

// Members hold what the store holds (the user table's password hashes among
// it), so each is written with the store's own permission bits, whatever the
// umask, and a rewrite gives them the store's bits again.
TEST(CacheMembers, EveryMemberTakesTheStoresPermissionBits) {
  StoreDir d;
  const int dir = d.fd.get();
  std::ofstream(d.path / ".yot") << "store";
  fs::permissions(d.path / ".yot", fs::perms::owner_read | fs::perms::owner_write);
  // A member left by an older writer, readable by all.
  fs::create_directory(d.path / ".yot-cache");
  std::ofstream(d.path / ".yot-cache" / "index") << "old";
  fs::permissions(d.path / ".yot-cache" / "index", fs::perms(0644));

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
    for (const auto& e : fs::directory_iterator(d.path / ".yot-cache"))
      m[e.path().filename().string()] = static_cast<unsigned>(e.status().permissions());
    return m;
  };
  writeAll();
  auto first = modes();
  EXPECT_EQ(first.size(), 8u);
  for (const auto& [name, mode] : first) EXPECT_EQ(mode, 0600u) << name;

  fs::permissions(d.path / ".yot", fs::perms(0640));
  writeAll();
  for (const auto& [name, mode] : modes()) EXPECT_EQ(mode, 0640u) << name;
  ::umask(old_umask);
}
