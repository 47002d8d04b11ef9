// The untracked sweep over a scratch tree.
#include <gtest/gtest.h>

#include "tracking/extras.hpp"
#include "workspace/checkout_testutil.hpp"

namespace {

using namespace yot;

// A scratch directory with helpers to plant files and links and run the sweep. `sweep` keeps
// entries in the order returned, so the expected lists below check order as well as content.
struct Tree : testutil::ScratchDir {
  void file(const std::string& rel, std::string_view bytes = "x\n") {
    // Each slash ends one parent: for `a/b/c` this makes `a`, then `a/b`. The result is dropped
    // because an earlier file may have made the directory already.
    for (size_t s = rel.find('/'); s != std::string::npos; s = rel.find('/', s + 1))
      (void)io::mkdirAt(fd(), rel.substr(0, s));
    put(rel, bytes);
  }
  void link(const std::string& target, const std::string& rel) {
    ASSERT_TRUE(io::symlinkAt(target, fd(), rel).has_value());
  }
  // `tracked` must be passed in sorted order, as `fromSortedPaths` expects. A symlink gets an `@`
  // suffix to tell it from a plain file.
  std::vector<std::string> sweep(const extras::Filter& f, const std::vector<std::string>& tracked = {},
                                 uint64_t ceiling = extras::kEntryCeiling) {
    extras::Limits lim{ceiling, extras::kDepthCeiling};
    auto set = managed::ManagedSet::fromSortedPaths(std::span<const std::string>(tracked)).value();
    auto r = extras::sweepIgnoring(fd(), set, f, lim);
    EXPECT_TRUE(r.has_value());
    std::vector<std::string> out;
    // EXPECT does not stop the test, so a failed sweep still gets here and must not be
    // dereferenced; it gives an empty list.
    if (r)
      for (auto& e : r->entries) out.push_back(e.path + (e.is_symlink ? "@" : ""));
    return out;
  }
};

using V = std::vector<std::string>;

TEST(Sweep, SkipsControlTrackedHiddenAndIgnored) {
  Tree t;
  t.file(".yot", "");
  t.file(".yot-checkout", "");
  t.file(".yot-cache/index", "");
  t.file(".fos", "");
  t.file(".fos-journal", "");
  // Not a control name, as case counts here: it is hidden only as a dotfile and appears once
  // `show_dotfiles` is on.
  t.file(".Fos", "");
  t.file("sub/_FOSSIL_", "");
  t.file("manifest.uuid");
  t.file("sub/manifest.uuid");
  t.file("b.c");
  t.file("a.o");
  t.file("tracked.c");
  t.file("dir/z");
  t.file("dir/a");
  t.file(".hidden/f");
  t.link("dir", "tolink");  // a link to a directory is one extra, not entered
  ignore::Set ign("*.o", "");
  extras::Filter f;
  f.ignored = &ign;
  // Hides the name at the root only; `sub/manifest.uuid` is still listed.
  f.hidden_roots = {"manifest.uuid"};
  EXPECT_EQ(t.sweep(f, {"tracked.c"}), (V{"b.c", "dir/a", "dir/z", "sub/manifest.uuid", "tolink@"}));
  f.show_dotfiles = true;
  EXPECT_EQ(t.sweep(f, {"tracked.c"}),
            (V{".Fos", ".hidden/f", "b.c", "dir/a", "dir/z", "sub/manifest.uuid", "tolink@"}));
  f.show_dotfiles = false;
  // Lets this one path through while `.Fos` stays hidden.
  f.dot_exempt = ".hidden/f";
  EXPECT_EQ(t.sweep(f, {"tracked.c"}),
            (V{".hidden/f", "b.c", "dir/a", "dir/z", "sub/manifest.uuid", "tolink@"}));
}

TEST(Sweep, EntryCeilingCountsEveryEntry) {
  Tree t;
  for (int i = 0; i < 5; ++i) t.file("d/f" + std::to_string(i));
  t.file("tracked");
  // 5 files, the directory d and "tracked": seven entries.
  ignore::Set none;
  extras::Filter f;
  auto set = managed::ManagedSet::fromSortedPaths(std::span<const std::string>(V{"tracked"})).value();
  EXPECT_TRUE(extras::sweepIgnoring(t.fd(), set, f, {7}).has_value());
  // A ceiling equal to the count passes and one lower fails, so the directory and the tracked file
  // count although neither is listed.
  auto r = extras::sweepIgnoring(t.fd(), set, f, {6});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), extras::Error::TooMany);
}

TEST(Sweep, IgnoredDirectoryIsNotEntered) {
  Tree t;
  for (int i = 0; i < 20; ++i) t.file("node_modules/p/f" + std::to_string(i));
  t.file("src/a.c");
  ignore::Set ign("", "node_modules/\n");
  extras::Filter f;
  f.ignored = &ign;
  // 1 + 1 + 1 + 1 entries outside: node_modules, src, src/a.c: well under 5.
  auto set = managed::ManagedSet::init();
  // The twenty files under `node_modules` would break the ceiling of 5, so success shows they were
  // never visited.
  auto r = extras::sweepIgnoring(t.fd(), set, f, {5});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->entries.size(), 1u);
  EXPECT_EQ(r->entries[0].path, "src/a.c");
  // A negation that might rescue something below makes the sweep enter it.
  ignore::Set neg("", "node_modules/\n!keep\n");
  f.ignored = &neg;
  EXPECT_FALSE(extras::sweepIgnoring(t.fd(), set, f, {5}).has_value());
}

TEST(Sweep, TooDeep) {
  Tree t;
  std::string p;
  for (int i = 0; i < 9; ++i) p += (i ? "/" : "") + std::string("d");
  auto parent = io::openParentNoFollow(t.fd(), p + "/f", true);
  ASSERT_TRUE(parent.has_value());
  extras::Filter f;
  auto set = managed::ManagedSet::init();
  // Nine levels below the root: a ceiling of 9 is reached, 10 is not.
  EXPECT_TRUE(extras::sweepIgnoring(t.fd(), set, f, {100, 10}).has_value());
  // Nine directories are far below the entry ceiling of 100, so only depth can fail here.
  auto r = extras::sweepIgnoring(t.fd(), set, f, {100, 9});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), extras::Error::TooDeep);
}

// A control name counts at any depth and for paths beneath it. The `.yot` names match in any case,
// the `.fos` ones do not.
TEST(Sweep, ControlNames) {
  EXPECT_TRUE(extras::isControlName(".fos"));
  EXPECT_TRUE(extras::isControlName(".fos-wal/x"));
  EXPECT_FALSE(extras::isControlName(".Fos"));
  EXPECT_TRUE(extras::isControlName("a/.fslckout"));
  EXPECT_TRUE(extras::isControlName(".YOT-cache/x"));
  EXPECT_TRUE(extras::isControlName(".yot-tmp-123"));
}

}  // namespace
