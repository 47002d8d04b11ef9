// Working-file access: no operation follows a link in any component of a
// path or leaves the checkout root, whether the kernel resolves the path in
// one step or the component walk does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/io.hpp"
#include "cli/cli.hpp"
#include "workspace/checkout_testutil.hpp"
#include "worktree/update.hpp"

namespace {

using namespace yot;
using artifact::FileMode;
using testutil::ScratchDir;
using update::Error;
using Kind = update::WorktreeContent::Kind;

// Runs every case once through openat2 and once through the component walk.
class FileAccess : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { io::forceComponentWalk(GetParam()); }
  void TearDown() override { io::forceComponentWalk(false); }
};

INSTANTIATE_TEST_SUITE_P(Resolution, FileAccess, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "walk" : "openat2"; });

// A tree with every kind of link a checkout can hold, beside an outside
// directory and a store file that must never be touched through them.
struct LinkTree {
  ScratchDir root, outside;
  LinkTree() {
    outside.put("secret", "outside bytes");
    root.put(".yot", "store bytes");
    EXPECT_TRUE(io::mkdirAt(root.fd(), "real"));
    root.put("real/f", "real file");
    // final: a link where a file is expected
    EXPECT_TRUE(io::symlinkAt(outside.path() + "/secret", root.fd(), "final"));
    // mid: a link to a directory outside the tree, on the way to a file
    EXPECT_TRUE(io::symlinkAt(outside.path(), root.fd(), "mid"));
    // store: a link to the store
    EXPECT_TRUE(io::symlinkAt(".yot", root.fd(), "store"));
    // inner: a link to a directory inside the tree
    EXPECT_TRUE(io::symlinkAt("real", root.fd(), "inner"));
    // dangling: a link to nothing
    EXPECT_TRUE(io::symlinkAt(outside.path() + "/nothing", root.fd(), "dangling"));
    EXPECT_TRUE(io::symlinkAt(outside.path() + "/nothing", root.fd(), "dangdir"));
  }
  void untouched() {
    EXPECT_EQ(outside.get("secret"), "outside bytes");
    EXPECT_FALSE(outside.exists("nothing"));
    EXPECT_FALSE(outside.exists("new"));
    EXPECT_EQ(root.get(".yot"), "store bytes");
    EXPECT_EQ(root.get("real/f"), "real file");
    auto names = io::listDir(outside.fd());
    ASSERT_TRUE(names);
    EXPECT_EQ(names->size(), 1u);
  }
};

TEST_P(FileAccess, NoOperationLeavesTheRoot) {
  struct Case {
    std::string path;
    bool final_link;  // the last component itself is the link
  };
  const std::vector<Case> cases = {
      {"final", true},        {"mid/secret", false},  {"mid/new", false},
      {"mid/deep/new", false}, {"store", true},        {"inner/f", false},
      {"dangling", true},     {"dangdir/new", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    LinkTree t;
    const int r = t.root.fd();

    // read
    auto content = update::readWorktreeContent(r, c.path);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->kind, c.final_link ? Kind::unsupported : Kind::absent);

    // stat: a final link is seen as itself, a link on the way as nothing
    auto st = update::statExistingCached(nullptr, r, c.path);
    ASSERT_TRUE(st);
    if (c.final_link) {
      ASSERT_TRUE(st->has_value());
      EXPECT_TRUE((*st)->isSymlink());
    } else {
      EXPECT_FALSE(st->has_value());
    }
    update::ParentCache cache;
    auto cached = update::statExistingCached(&cache, r, c.path);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->has_value(), st->has_value());

    // create, exclusively, as staging does: never through a link
    auto excl = update::writePayload(r, c.path, "x", FileMode::regular, true, nullptr, false, nullptr);
    EXPECT_EQ(excl.error(), Error::Storage);
    t.untouched();

    // delete: a link on the way means nothing is there
    auto rm = update::removeFile(r, c.path);
    EXPECT_TRUE(rm);
    t.untouched();
    EXPECT_TRUE(t.root.exists(c.path.substr(0, c.path.find('/'))) != c.final_link);

    // write, not exclusively: a final link is replaced by the file, a link
    // on the way fails the write
    auto w = update::writePayload(r, c.path, "mine", FileMode::regular, false, nullptr, true, nullptr);
    if (c.final_link) {
      EXPECT_TRUE(w);
      EXPECT_EQ(t.root.get(c.path), "mine");
    } else {
      EXPECT_EQ(w.error(), Error::Storage);
    }
    t.untouched();
  }
}

TEST_P(FileAccess, BeneathPrimitiveReportsWhatStandsInTheWay) {
  LinkTree t;
  const int r = t.root.fd();
  EXPECT_EQ(io::openDirBeneath(r, "mid").error().kind, io::ErrorKind::symlink);
  EXPECT_EQ(io::openDirBeneath(r, "inner").error().kind, io::ErrorKind::symlink);
  EXPECT_EQ(io::openDirBeneath(r, "real/f").error().kind, io::ErrorKind::not_directory);
  EXPECT_EQ(io::openDirBeneath(r, "real/none").error().kind, io::ErrorKind::not_found);
  EXPECT_EQ(io::openBeneath(r, "final", io::read_only).error().kind, io::ErrorKind::symlink);
  EXPECT_EQ(io::openBeneath(r, "mid/secret", io::read_only).error().kind, io::ErrorKind::symlink);
  EXPECT_FALSE(io::openBeneath(r, "../x", io::read_only));
  EXPECT_FALSE(io::openDirBeneath(r, "real/../..", false));
  EXPECT_TRUE(io::openBeneath(r, "real/f", io::read_only));
  EXPECT_TRUE(io::openDirBeneath(r, ""));
  // A name with a NUL byte (which a check-in may carry) names nothing here,
  // not the file its first bytes name.
  EXPECT_FALSE(io::openBeneath(r, std::string("real/f\0x", 8), io::read_only));
  EXPECT_FALSE(io::statBeneath(r, std::string("real/f\0x", 8)));
  EXPECT_FALSE(io::openDirBeneath(r, std::string("real\0/x", 7)));

  // Creation reports each directory it made, and none through a link.
  std::vector<size_t> made;
  auto dir = io::openDirBeneath(r, "n1/n2/n3", true, 0777, [&](size_t end) { made.push_back(end); });
  ASSERT_TRUE(dir);
  EXPECT_EQ(made, (std::vector<size_t>{2, 5, 8}));
  EXPECT_FALSE(io::openDirBeneath(r, "mid/x", true));
  EXPECT_FALSE(io::openDirBeneath(r, "real/f/x", true));
  t.untouched();
}

TEST_P(FileAccess, WritingReplacesWhatIsNotARegularFile) {
  ScratchDir d;
  ASSERT_EQ(::mkfifoat(d.fd(), "fifo", 0644), 0);
  // A FIFO nobody reads would hang a plain open: it is replaced instead.
  ASSERT_TRUE(update::writePayload(d.fd(), "fifo", "file now", FileMode::regular, false, nullptr, true, nullptr));
  EXPECT_EQ(d.get("fifo"), "file now");
  ASSERT_EQ(::mkfifoat(d.fd(), "fifo2", 0644), 0);
  EXPECT_EQ(update::writePayload(d.fd(), "fifo2", "x", FileMode::regular, true, nullptr, true, nullptr).error(),
            Error::Storage);
  auto c = update::readWorktreeContent(d.fd(), "fifo2");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, Kind::unsupported);
  // A directory at the name fails either way.
  ASSERT_TRUE(io::mkdirAt(d.fd(), "dir"));
  EXPECT_EQ(update::writePayload(d.fd(), "dir", "x", FileMode::regular, false, nullptr, true, nullptr).error(),
            Error::Storage);
  EXPECT_EQ(update::writePayload(d.fd(), "dir", "t", FileMode::symlink, false, nullptr, true, nullptr).error(),
            Error::Storage);
}

TEST_P(FileAccess, ParentsAndCreatedDirectories) {
  ScratchDir d;
  // A path without "/" uses the root handle itself.
  auto top = update::openParentNoFollow(d.fd(), "top", false, nullptr);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->dir, d.fd());
  EXPECT_FALSE(top->owned.valid());
  EXPECT_EQ(update::openParentNoFollow(d.fd(), "a/b/c", false, nullptr).error(), Error::PathMissing);

  update::CreatedDirectories created;
  const std::string p = "a/b/c";
  ASSERT_TRUE(update::writePayload(d.fd(), p, "1", FileMode::regular, true, &created, false, nullptr));
  EXPECT_EQ(created.paths, (std::vector<std::string_view>{"a", "a/b"}));
  auto st = io::statAt(d.fd(), "a/b", false);
  ASSERT_TRUE(st);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st->mode & 0777, 0777u & ~mask);
  // Existing directories are used and not recorded.
  update::CreatedDirectories again;
  ASSERT_TRUE(update::writePayload(d.fd(), "a/b/d", "2", FileMode::regular, true, &again, false, nullptr));
  EXPECT_TRUE(again.paths.empty());

  // The cache: a hit does not open, a failure leaves the cache as it was,
  // a root-level path empties it.
  update::ParentCache cache;
  auto first = update::openParentCached(cache, d.fd(), "a/b/c", false, nullptr);
  ASSERT_TRUE(first);
  const int held = cache.dir.get();
  auto second = update::openParentCached(cache, d.fd(), "a/b/d", false, nullptr);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->dir, held);
  EXPECT_EQ(update::openParentCached(cache, d.fd(), "zz/y", false, nullptr).error(), Error::PathMissing);
  EXPECT_EQ(cache.dir.get(), held);
  ASSERT_TRUE(update::openParentCached(cache, d.fd(), "root-file", false, nullptr));
  EXPECT_FALSE(cache.dir.valid());

  // Pruning tries every level, and stops at none.
  ASSERT_TRUE(io::mkdirAt(d.fd(), "p"));
  ASSERT_TRUE(io::mkdirAt(d.fd(), "p/q"));
  d.put("p/keep", "k");
  ASSERT_TRUE(io::mkdirAt(d.fd(), "p/q/r"));
  ASSERT_TRUE(update::pruneEmptyPlanAncestors(d.fd(), "p/q/r/file"));
  EXPECT_FALSE(d.exists("p/q"));
  EXPECT_TRUE(d.exists("p/keep"));
}

TEST_P(FileAccess, ReadWorktreeContent) {
  ScratchDir d;
  d.put("plain", "abc");
  d.put("grp", "#!");
  ASSERT_EQ(::fchmodat(d.fd(), "grp", 0640 | 010, 0), 0);
  ASSERT_TRUE(io::mkdirAt(d.fd(), "dir"));
  ASSERT_TRUE(io::symlinkAt("plain", d.fd(), "link"));
  struct Case {
    std::string path;
    Kind kind;
    FileMode mode;
  };
  const std::vector<Case> cases = {
      {"plain", Kind::content, FileMode::regular}, {"grp", Kind::content, FileMode::executable},
      {"dir", Kind::unsupported, FileMode::regular}, {"link", Kind::unsupported, FileMode::regular},
      {"none", Kind::absent, FileMode::regular},     {"plain/under", Kind::absent, FileMode::regular},
      {"none/under", Kind::absent, FileMode::regular},
  };
  for (const auto& c : cases) {
    auto got = update::readWorktreeContent(d.fd(), c.path);
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(got->kind, c.kind) << c.path;
    if (c.kind == Kind::content) {
      EXPECT_EQ(got->content.mode, c.mode) << c.path;
    }
  }
  EXPECT_EQ(update::readWorktreeContent(d.fd(), "plain")->content.bytes, "abc");
}

TEST(EmptyDirs, TokensWarningsAndLinks) {
  ScratchDir d, outside;
  ASSERT_TRUE(io::symlinkAt(outside.path(), d.fd(), "out"));
  d.put("file", "f");
  std::string warned;
  {
    cli::Writer w(&warned);
    update::ensureEmptyDirs(d.fd(), "a, 'b c',,\"d/e\" file out/x .yot-cache/x ../up x/./y", w);
  }
  EXPECT_TRUE(io::statAt(d.fd(), "a", false)->isDirectory());
  EXPECT_TRUE(io::statAt(d.fd(), "b c", false)->isDirectory());
  EXPECT_TRUE(io::statAt(d.fd(), "d/e", false)->isDirectory());
  EXPECT_EQ(warned,
            "yot: empty-dirs: 'file' exists and is not a directory\n"
            "yot: empty-dirs: cannot create directory 'out/x'\n"
            "yot: empty-dirs: '.yot-cache/x' is not a directory this checkout may create\n"
            "yot: empty-dirs: '../up' is not a directory this checkout may create\n"
            "yot: empty-dirs: 'x/./y' is not a directory this checkout may create\n");
  auto names = io::listDir(outside.fd());
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
}

}  // namespace
