// The parent opener beneath a root: what it opens, what it refuses, what it
// makes and reports, once through openat2 and once through the component
// walk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "workspace/checkout_testutil.hpp"

namespace io = yot::io;
using yot::testutil::ScratchDir;

namespace {

// Runs each test once per value of a bool that SetUp passes to forceComponentWalk, so both ways of
// resolving a path must give the same results. The main test builds a fresh root and a separate
// outside directory for each row, calls openParentNoFollow, then checks the reported creations and
// either the error or the directory and leaf. The walk setting belongs to no object, so TearDown
// has to set it back to false.
class IoParent : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { io::forceComponentWalk(GetParam()); }
  void TearDown() override { io::forceComponentWalk(false); }
};

// The generator turns the bool into a readable suffix, so a failure names the resolution it
// happened under.
INSTANTIATE_TEST_SUITE_P(Resolution, IoParent, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "walk" : "openat2"; });

TEST_P(IoParent, OpensTheDirectoryOfTheLastComponentAndNothingElse) {
  struct Case {
    const char* what;
    std::string path;
    bool create;
    std::optional<io::ErrorKind> fails;  // none: opened
    std::string dir;                      // the directory opened, relative to the root ("" is the root)
    std::string leaf;
    // Lengths count characters of the path as given, extra slashes and dots included: "n1/n2/f"
    // reports 2 and 5, while "n4//./n5/f" reports 2 and 8 because n5 ends at the eighth character.
    std::vector<size_t> created;  // the prefix lengths reported as made
  };
  // Links are refused wherever they lead: mid points outside the root, but real/in points to its
  // own sibling sub and fails the same way. The creating row with dot-dot expects no reports, so
  // the refusal must come before n0 is reported as made.
  const std::vector<Case> cases = {
      {"no slash: the root itself", "f", false, std::nullopt, "", "f", {}},
      {"one level", "real/f", false, std::nullopt, "real", "f", {}},
      {"two levels", "real/sub/g", false, std::nullopt, "real/sub", "g", {}},
      {"empty and dot components are passed over", "real//./sub/g", false, std::nullopt, "real/sub", "g", {}},
      {"a leading slash stays beneath the root", "/real/f", false, std::nullopt, "real", "f", {}},
      {"an absolute path names a path beneath the root", "/tmp/x", false, io::ErrorKind::not_found, "", "", {}},
      {"a trailing slash leaves no leaf", "real/", false, std::nullopt, "real", "", {}},
      {"a link as the first component", "mid/f", false, io::ErrorKind::symlink, "", "", {}},
      {"a link in a middle component", "real/in/sub/g", false, io::ErrorKind::symlink, "", "", {}},
      {"a link in a middle component, creating", "real/in/new/g", true, io::ErrorKind::symlink, "", "", {}},
      {"a link to the outside, creating beneath it", "mid/new/f", true, io::ErrorKind::symlink, "", "", {}},
      {"a file in a middle component", "real/f/x", false, io::ErrorKind::not_directory, "", "", {}},
      {"a file in a middle component, creating", "real/f/x/y", true, io::ErrorKind::not_directory, "", "", {}},
      {"dot-dot", "real/../real/f", false, io::ErrorKind::other, "", "", {}},
      {"dot-dot first", "../f", false, io::ErrorKind::other, "", "", {}},
      {"dot-dot, creating", "n0/../n0/f", true, io::ErrorKind::other, "", "", {}},
      {"a missing component", "none/f", false, io::ErrorKind::not_found, "", "", {}},
      {"a missing component below one that exists", "real/none/f", false, io::ErrorKind::not_found, "", "", {}},
      {"missing components, creating", "n1/n2/f", true, std::nullopt, "n1/n2", "f", {2, 5}},
      {"creating below one that exists", "real/n3/f", true, std::nullopt, "real/n3", "f", {7}},
      {"creating where all exist reports none", "real/sub/g", true, std::nullopt, "real/sub", "g", {}},
      {"creating past empty components", "n4//./n5/f", true, std::nullopt, "n4/n5", "f", {2, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh directories for each row keep what one creating row makes from changing the outcome of
    // the next.
    ScratchDir root, outside;
    ASSERT_TRUE(io::mkdirAt(root.fd(), "real"));
    ASSERT_TRUE(io::mkdirAt(root.fd(), "real/sub"));
    root.put("real/f", "file");
    ASSERT_TRUE(io::symlinkAt(outside.path(), root.fd(), "mid"));
    ASSERT_TRUE(io::symlinkAt("sub", root.fd(), "real/in"));

    std::vector<size_t> made;
    auto got = io::openParentNoFollow(root.fd(), c.path, c.create, 0755, [&](size_t end) { made.push_back(end); });
    // Compared before the split on failure, so a refused path must also have reported nothing as
    // made.
    EXPECT_EQ(made, c.created);
    auto outside_names = io::listDir(outside.fd());
    ASSERT_TRUE(outside_names);
    // Following mid while creating "mid/new/f" would leave new in here, which the returned error
    // alone would not reveal.
    EXPECT_TRUE(outside_names->empty());
    if (c.fails) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, *c.fails);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->leaf, c.leaf);
    // When the parent is the root itself, no new descriptor is held; fd() is then given the root's
    // own descriptor to work with.
    EXPECT_EQ(got->dir.valid(), !c.dir.empty());
    auto want = io::statAt(root.fd(), c.dir.empty() ? "." : c.dir, false);
    auto have = io::fstat(got->fd(root.fd()));
    ASSERT_TRUE(want && have);
    // An inode number is unique only within one file system, so it takes the device as well to
    // show that both are the same directory.
    EXPECT_EQ(have->ino, want->ino);
    EXPECT_EQ(have->dev, want->dev);
  }
}

// Directories the opener makes get the mode it was given, less the umask.
TEST_P(IoParent, MadeDirectoriesTakeTheMode) {
  ScratchDir root;
  // A umask such as 022 clears only group and other bits, so 0700 comes through whole; one that
  // clears owner bits would fail this test.
  ASSERT_TRUE(io::openParentNoFollow(root.fd(), "a/b/f", true, 0700));
  for (const char* d : {"a", "a/b"}) {
    auto st = io::statAt(root.fd(), d, false);
    ASSERT_TRUE(st);
    // The mask drops the file type and special bits, such as a set-group-ID bit that a new
    // directory can inherit from its parent.
    EXPECT_EQ(st->mode & 0777, 0700u) << d;
  }
}

}  // namespace
