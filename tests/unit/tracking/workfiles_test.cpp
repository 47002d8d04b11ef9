// Deleting and renaming working files beneath a root without following
// links, against a scratch tree.
#include <gtest/gtest.h>

#include "tracking/workfiles.hpp"
#include "workspace/checkout_testutil.hpp"

namespace {

using namespace yot;

// The tests build scratch directories, call workfiles with the root's open descriptor and a path
// relative to it, then check both the result and what is left on disk. A second tree, where used,
// stands for everything beyond the root and must come out untouched. Steps within a test build on
// one another, so a file that one call leaves in place is often the input of the next.
struct Tree : testutil::ScratchDir {
  void file(const std::string& rel, std::string_view bytes = "x\n") {
    // Creates each parent in turn: "a/b/f" makes "a", then "a/b". The result is dropped because an
    // earlier call may have made the same directory.
    for (size_t s = rel.find('/'); s != std::string::npos; s = rel.find('/', s + 1))
      (void)io::mkdirAt(fd(), rel.substr(0, s));
    put(rel, bytes);
  }
};

TEST(Workfiles, AbsentMeansNothingThere) {
  struct Case {
    io::ErrorKind kind;
    bool absent;
  };
  // A symlink or a plain file in the middle of a path counts as absent, while a denied permission
  // leaves open whether something is there.
  const Case cases[] = {
      {io::ErrorKind::not_found, true},          {io::ErrorKind::not_directory, true},
      {io::ErrorKind::symlink, true},            {io::ErrorKind::permission_denied, false},
      {io::ErrorKind::other, false},             {io::ErrorKind::name_too_long, false},
  };
  for (const Case& c : cases) EXPECT_EQ(workfiles::absent(io::Error{c.kind, 0}), c.absent);
}

TEST(Workfiles, DeleteNeverLeavesTheRoot) {
  Tree t, outside;
  outside.file("d/f", "keep");
  t.file("a/f");
  t.file("top");
  ASSERT_TRUE(io::symlinkAt("top", t.fd(), "ln").has_value());
  // The target really holds an f, so following this link would find a file to delete.
  ASSERT_TRUE(io::symlinkAt(outside.path() + "/d", t.fd(), "swapped").has_value());

  EXPECT_EQ(workfiles::deleteFile(t.fd(), "a/f"), true);
  EXPECT_FALSE(t.exists("a/f"));
  EXPECT_TRUE(t.exists("a"));  // directories stay
  // Comparing with false also requires a value, so deleting what is already gone is a success that
  // did nothing, not an error.
  EXPECT_EQ(workfiles::deleteFile(t.fd(), "a/f"), false);
  EXPECT_EQ(workfiles::deleteFile(t.fd(), "no/such/f"), false);
  // A link is deleted itself; a link on the way is not followed.
  EXPECT_EQ(workfiles::deleteFile(t.fd(), "ln"), true);
  EXPECT_TRUE(t.exists("top"));
  EXPECT_EQ(workfiles::deleteFile(t.fd(), "swapped/f"), false);
  EXPECT_EQ(outside.get("d/f"), "keep");
  EXPECT_EQ(workfiles::deleteFile(t.fd(), "top/x"), false);  // a file on the way
  // A directory is not deleted as a file.
  EXPECT_FALSE(workfiles::deleteFile(t.fd(), "a").has_value());
}

TEST(Workfiles, RenameNeverReplacesNorFollows) {
  Tree t, outside;
  outside.file("d/keep");
  t.file("a");
  t.file("b", "b");
  t.file("dir/x");
  ASSERT_TRUE(io::symlinkAt(outside.path() + "/d", t.fd(), "out").has_value());

  auto r = workfiles::renameNoReplace(t.fd(), "a", "b");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, io::ErrorKind::exists);
  EXPECT_EQ(t.get("b"), "b");
  EXPECT_FALSE(workfiles::renameNoReplace(t.fd(), "a", "out/a").has_value());
  EXPECT_FALSE(outside.exists("d/a"));
  EXPECT_FALSE(workfiles::renameNoReplace(t.fd(), "a", "missing/a").has_value());
  ASSERT_TRUE(workfiles::renameNoReplace(t.fd(), "a", "dir/a").has_value());
  EXPECT_TRUE(t.exists("dir/a"));
  EXPECT_FALSE(t.exists("a"));

  // No "top" exists in this tree; its parent is the root itself, which is enough. Below, "out" is
  // a link and "b" a plain file, so neither counts as a parent.
  EXPECT_TRUE(workfiles::parentExists(t.fd(), "top"));
  EXPECT_TRUE(workfiles::parentExists(t.fd(), "dir/new"));
  EXPECT_FALSE(workfiles::parentExists(t.fd(), "out/new"));
  EXPECT_FALSE(workfiles::parentExists(t.fd(), "b/new"));
}

TEST(Workfiles, RemoveEmptyDirOnlyWhenEmpty) {
  Tree t;
  t.file("a/b/f");
  EXPECT_FALSE(workfiles::removeEmptyDir(t.fd(), "a/b").has_value());
  ASSERT_TRUE(io::mkdirAt(t.fd(), "a/e").has_value());
  EXPECT_TRUE(workfiles::removeEmptyDir(t.fd(), "a/e").has_value());
  EXPECT_FALSE(t.exists("a/e"));
}

}  // namespace
