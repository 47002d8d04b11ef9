// import-git's destination: the split of DEST and the existence check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "base/io.hpp"
#include "foreign/git/git_import_cli.hpp"

using namespace yot;
using namespace yot::git::git_import_cli;
namespace fs = std::filesystem;

// Checks two rules about where an import may be created. The table runs strings through
// splitDestination without touching the disk: trailing and doubled slashes drop out, a bare name
// gets the parent ".", and a path made only of slashes gives "/" for both parts. The second test
// fills a scratch directory with several kinds of entry and probes them by name with
// destinationExists, relative to an open handle on that directory.
TEST(GitImportDestination, Split) {
  struct Case {
    std::string_view dest, parent, name;
  } cases[] = {
      {"d", ".", "d"},           {"d/", ".", "d"},         {"d///", ".", "d"},
      {"a/b/d", "a/b", "d"},     {"a/b/d/", "a/b", "d"},   {"a//d", "a", "d"},
      {"/d", "/", "d"},          {"//d/", "/", "d"},       {"/", "/", "/"},
      {"///", "/", "/"},         {"./d", ".", "d"},        {"../x/d", "../x", "d"},
  };
  for (const auto& c : cases) {
    const DestinationSplit s = splitDestination(c.dest);
    EXPECT_EQ(s.parent, c.parent) << c.dest;
    EXPECT_EQ(s.name, c.name) << c.dest;
  }
}

TEST(GitImportDestination, Exists) {
  const fs::path root = fs::temp_directory_path() / ("yot-dest-" + io::randomHex(12));
  fs::create_directories(root / "dir");
  std::ofstream(root / "file") << "x";
  // Nothing named "nowhere" is created, so this link has no target. The check follows links: it
  // reports this one as absent but accepts "link", whose target exists.
  fs::create_symlink("nowhere", root / "dangling");
  fs::create_symlink("dir", root / "link");
  ::mkfifo((root / "fifo").c_str(), 0600);
  auto parent = io::openAt(io::cwd, root.string(), io::directory);
  ASSERT_TRUE(parent);
  EXPECT_TRUE(destinationExists(parent->get(), "dir"));
  EXPECT_TRUE(destinationExists(parent->get(), "file"));
  EXPECT_TRUE(destinationExists(parent->get(), "link"));
  EXPECT_TRUE(destinationExists(parent->get(), "fifo"));  // opened without blocking
  EXPECT_FALSE(destinationExists(parent->get(), "dangling"));
  EXPECT_FALSE(destinationExists(parent->get(), "absent"));
  fs::remove_all(root);
}
