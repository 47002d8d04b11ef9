// The sidecar member files under .yot-cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/io.hpp"
#include "model/repocache.hpp"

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
