// Lexical path resolution and operands as repository-relative keys.
#include <gtest/gtest.h>

#include "model/storelog.hpp"
#include "cli/cli.hpp"

using namespace yot;
using K = cli::Resolved::Kind;

// The results follow from the text alone; none of these directories has to exist. An absolute path
// ignores cwd, an empty one gives cwd itself, and ".." at the root stays there: from /w,
// "../../.." climbs to / and remains. A trailing slash is dropped except for the root.
TEST(Locate, LexicalAbsolute) {
  struct Case {
    std::string_view cwd, path, want;
  } cases[] = {
      {"/w", ".", "/w"},
      {"/w", "a//b/./c/", "/w/a/b/c"},
      {"/w", "../../..", "/"},
      {"/w/x", "/abs/../y", "/y"},
      {"/", "", "/"},
      {"/w", "dir/.yot/", "/w/dir/.yot"},
  };
  for (auto& c : cases) EXPECT_EQ(cli::lexicalAbsolute(c.cwd, c.path), c.want) << c.path;
}

// The operand is taken relative to cwd and the result is expressed below root: cwd /r/sub with "f"
// is /r/sub/f, which gives the key "sub/f". Root has to match whole components, so /rr is not
// inside /r, and case counts, so /R is not either. Root "/" already ends in its slash and still
// gives "etc/x".
TEST(Locate, RepoRelative) {
  struct Case {
    std::string_view root, cwd, operand;
    // The key is empty both for the root and for an operand outside it, so a caller has to look at
    // the kind to tell them apart.
    K kind;
    std::string_view key;
  } cases[] = {
      {"/r", "/r", ".", K::root, ""},
      {"/r", "/r", "..", K::outside, ""},
      {"/r", "/r", "a/./b/../c", K::key, "a/c"},
      {"/r", "/r", "../other/x", K::outside, ""},
      {"/r", "/r", "/r/deep/f", K::key, "deep/f"},
      {"/r", "/r", "sub/", K::key, "sub"},
      {"/r", "/r/sub", "f", K::key, "sub/f"},
      {"/r", "/r/sub", "..", K::root, ""},
      {"/r", "/R", "f", K::outside, ""},
      {"/r", "/rr", "f", K::outside, ""},
      {"/", "/", "etc/x", K::key, "etc/x"},
  };
  for (auto& c : cases) {
    auto r = cli::repoRelative(c.root, c.cwd, c.operand);
    EXPECT_EQ(r.kind, c.kind) << c.operand;
    EXPECT_EQ(r.key, c.key) << c.operand;
  }
}

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "base/io.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "main/entry.hpp"

namespace fs = std::filesystem;

namespace {
// A fresh directory for one test, removed by the destructor, which also runs when an ASSERT leaves
// the test early. It must not be copied: the copy's destructor would remove the directory while
// the other still uses it.
struct Tmp {
  // The random part keeps tests that run at the same time out of each other's directories.
  fs::path path = fs::temp_directory_path() / ("yot-loc-" + io::randomHex(12));
  Tmp() { fs::create_directories(path); }
  ~Tmp() { fs::remove_all(path); }
};
// The parent directory must exist, since the stream creates only the file. An existing file is
// emptied.
void touch(const fs::path& p) { std::ofstream(p) << ""; }

// Runs `f` with the working directory set to `dir`.
template <typename F>
auto inDir(const fs::path& dir, F f) {
  // The working directory belongs to the whole process, so it is saved here and put back before
  // returning; later tests and relative paths depend on that.
  auto old = fs::current_path();
  fs::current_path(dir);
  // The result is kept across the change back, so `f` has to return a value.
  auto r = f();
  fs::current_path(old);
  return r;
}
}  // namespace

// The 255 "/d" levels are never created. The search climbs by the path's text, so missing
// directories on the way do not stop it.
TEST(Locate, DiscoveryBound) {
  Tmp t;
  touch(t.path / ".yot");
  touch(t.path / ".yot-checkout");
  std::string deep = t.path.string();
  for (int i = 0; i < 255; ++i) deep += "/d";
  // 255 levels above the working directory is found; 256 is not.
  auto found = cli::discoverRootFrom(deep);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->abs, t.path.string());
  // One more level puts the checkout 256 above the start, just out of reach.
  EXPECT_FALSE(cli::discoverRootFrom(deep + "/d").has_value());
}

// The first directory with ".yot-checkout" is the checkout, also when its
// store is gone: going on upward would work on the enclosing checkout.
TEST(Locate, DiscoveryStopsAtTheFirstCheckout) {
  Tmp t;
  fs::create_directories(t.path / "outer/inner/work");
  touch(t.path / "outer/.yot");
  touch(t.path / "outer/.yot-checkout");
  touch(t.path / "outer/inner/.yot");
  touch(t.path / "outer/inner/.yot-checkout");
  // Both checkouts are complete at this point, so this shows only that the nearer one wins.
  EXPECT_EQ(cli::discoverRootFrom((t.path / "outer/inner/work").string())->abs,
            (t.path / "outer/inner").string());
  // Only the store goes; the inner .yot-checkout stays and must still end the search.
  fs::remove(t.path / "outer/inner/.yot");
  auto inner = cli::discoverRootFrom((t.path / "outer/inner/work/").string());
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->abs, (t.path / "outer/inner").string());
  // Discovery succeeds and the loss shows up here, when the store is opened. The error must be
  // not_found; success would mean that outer/.yot had been used.
  auto missing = storelog::openStoreRead(inner->dir.get(), inner->store_at);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, storelog::StoreOpenError::Kind::Open);
  EXPECT_EQ(missing.error().io.kind, io::ErrorKind::not_found);
  // No store location is recorded in this checkout, so the error names no directory. The next test
  // has the opposite case.
  EXPECT_EQ(missing.error().dir, "");
  // Nothing was put in t.path itself, and the search goes on to its parents, so the temporary
  // directory must not lie inside a checkout.
  EXPECT_FALSE(cli::discoverRootFrom(t.path.string()).has_value());
}

// A checkout whose recorded store directory was moved away is still the
// checkout; opening its store names the recorded directory.
TEST(Locate, MovedStoreIsReportedWithItsPath) {
  Tmp t;
  fs::create_directories(t.path / "outer/co");
  touch(t.path / "outer/.yot");
  touch(t.path / "outer/.yot-checkout");
  // This directory is never created; it stands for a store that was moved away.
  const std::string gone = (t.path / "gone").string();
  {
    auto d = io::openAt(io::cwd, (t.path / "outer/co").string(), io::directory);
    ASSERT_TRUE(d);
    std::string_view loc = gone;
    // No .yot-checkout was touched in co, so this call has to create it. Without it the discovery
    // below would climb to outer.
    ASSERT_TRUE(checkout::updateSections(d->get(), {checkout::SectionUpdate{loc, checkout::SectionTag::store_location}}));
  }
  auto co = cli::discoverRootFrom((t.path / "outer/co").string());
  ASSERT_TRUE(co);
  EXPECT_EQ(co->abs, (t.path / "outer/co").string());
  // Opening for append must fail as well, not start a new store at the recorded place.
  auto f = storelog::openStoreAppend(co->dir.get(), co->store_at);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().dir, gone);
  std::string out;
  cli::Writer w(&out);
  EXPECT_EQ(cmd::storeFail(w, "settings", *co, false, storelog::faultOf(f.error())),
            cli::Exit::failure);
  // The message joins the recorded directory and "/.yot", so the user sees where the store was
  // expected and not the checkout's own path.
  EXPECT_EQ(out, "yot settings: cannot open the store at " + gone +
                     "/.yot: no such file or directory\n");
}

// Through -R the named directory's own ".yot" is the store, whatever store
// location its checkout file records.
TEST(Locate, RepoOverrideIgnoresTheStoreLocation) {
  Tmp t;
  fs::create_directories(t.path / "dir");
  fs::create_directories(t.path / "elsewhere");
  // The two stores differ in content, so the first bytes read tell which one was opened.
  std::ofstream(t.path / "dir/.yot") << "here";
  std::ofstream(t.path / "elsewhere/.yot") << "there";
  {
    auto d = io::openAt(io::cwd, (t.path / "dir").string(), io::directory);
    ASSERT_TRUE(d);
    const std::string loc = (t.path / "elsewhere").string();
    ASSERT_TRUE(checkout::updateSections(
        d->get(), {checkout::SectionUpdate{std::string_view(loc), checkout::SectionTag::store_location}}));
  }
  // Both marks fit the 8-byte buffer, and the count returned cuts the string to what was read. A
  // failed read gives "", which matches neither mark.
  auto firstBytes = [](const logstore::StoreFile& f) {
    char buf[8];
    auto n = io::pread(f.fd.get(), buf, 0);
    return std::string(buf, n ? *n : 0);
  };
  // The name is relative, so it has to be resolved while t.path is the working directory.
  auto named = inDir(t.path, [] { return cli::resolveRoot("dir"); });
  ASSERT_TRUE(named);
  EXPECT_EQ(named->store_at, checkout::StoreAt::here);
  auto f = storelog::openStoreRead(named->dir.get(), named->store_at);
  ASSERT_TRUE(f);
  EXPECT_EQ(firstBytes(*f), "here");
  // The same directory reached by discovery follows the recorded location instead, which proves
  // that the record is there and was passed over above.
  auto found = cli::discoverRootFrom((t.path / "dir").string());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->store_at, checkout::StoreAt::location);
  auto g = storelog::openStoreRead(found->dir.get(), found->store_at);
  ASSERT_TRUE(g);
  EXPECT_EQ(firstBytes(*g), "there");
}

TEST(Locate, RepoOverride) {
  Tmp t;
  fs::create_directories(t.path / "dir");
  fs::create_directories(t.path / "bare");
  touch(t.path / "dir/.yot");
  // The directory, its store file, doubled or trailing slashes and a detour through ".." must all
  // lead to the same absolute root.
  for (std::string v : {"dir", "dir/.yot", "dir/.yot/", "./dir//", "bare/../dir"}) {
    auto r = inDir(t.path, [&] { return cli::resolveRoot(v); });
    ASSERT_TRUE(r) << v;
    EXPECT_EQ(r->abs, (t.path / "dir").string()) << v;
  }
  auto in_root = inDir(t.path / "dir", [] { return cli::resolveRoot("."); });
  ASSERT_TRUE(in_root);
  // The store's name is matched with its case, so dir/.YOT is no other spelling of dir/.yot.
  EXPECT_FALSE(inDir(t.path, [] { return cli::resolveRoot("dir/.YOT"); }).has_value());
  EXPECT_FALSE(inDir(t.path, [] { return cli::resolveRoot("bare"); }).has_value());

  auto report = [&](std::string_view v) {
    std::string out;
    cli::Writer w(&out);
    // The message depends on what exists on disk, so the reporter too runs inside t.path. A
    // directory without a store and a directory that is missing get different texts.
    inDir(t.path, [&] { return cmd::reportNoRoot(w, "log", v); });
    return out;
  };
  EXPECT_EQ(report("bare"), "yot log: no repository at 'bare' (no .yot there)\n");
  // With a trailing /.yot it is the directory before it that decides: bare exists, so the
  // complaint is about the missing store.
  EXPECT_EQ(report("bare/.yot"), "yot log: no repository at 'bare/.yot' (no .yot there)\n");
  EXPECT_EQ(report("nope"), "yot log: no such repository: nope\n");
  EXPECT_EQ(report("nope/.yot"), "yot log: no such repository: nope/.yot\n");
  // Here the directory is t.path itself, which exists but has no store.
  EXPECT_EQ(report(".yot"), "yot log: no repository at '.yot' (no .yot there)\n");
}

TEST(Locate, Reporters) {
  auto text = [](auto f) {
    std::string out;
    cli::Writer w(&out);
    // This is EXPECT because the lambda returns a string; a fatal ASSERT works only in a function
    // returning void.
    EXPECT_EQ(f(w), cli::Exit::failure);
    return out;
  };
  EXPECT_EQ(text([](cli::Writer& w) { return cmd::checkoutFail(w, "log", checkout::Error::Corrupt); }),
            "yot log: cannot read checkout state: .yot-checkout is corrupt\n");
  EXPECT_EQ(text([](cli::Writer& w) { return cmd::checkoutFail(w, "log", checkout::Error::Storage); }),
            "yot log: cannot read checkout state: input/output error\n");
  struct Case {
    managed::Error e;
    std::string_view line;
  } cases[] = {
      {managed::Error::TooMany, "yot add: cannot read tracked files: too many tracked files\n"},
      {managed::Error::TooLong, "yot add: cannot read tracked files: a tracked path is too long\n"},
      {managed::Error::Corrupt, "yot add: cannot read tracked files: .yot-checkout is corrupt\n"},
      {managed::Error::Storage, "yot add: cannot read tracked files: input/output error\n"},
      {managed::Error::NotSorted, "yot add: cannot read tracked files: input/output error\n"},
  };
  // NotSorted has no wording of its own and shares the input/output error line with Storage.
  for (auto& c : cases)
    EXPECT_EQ(text([&](cli::Writer& w) { return cmd::managedFail(w, "add", c.e); }), c.line);
  // With no -R value the message starts with plain "yot:" and leaves out the verb, unlike the
  // lines above.
  EXPECT_EQ(text([](cli::Writer& w) { return cmd::reportNoRoot(w, "log", std::nullopt); }),
            "yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)\n"
            "if this is a bare repository, name it with -R, or run 'yot open' to create a working tree\n");
}
