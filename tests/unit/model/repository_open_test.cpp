// The open sequence: the four ways of opening (the cache as it stands, the
// cache extended by new frames, the checkpoint resume, a full derivation)
// give identical answers, each rewrites the sidecars it should, and a store
// replaced under the same length is never mistaken for the old one.
#include <gtest/gtest.h>

#include "base/crc32.hpp"
#include "workspace/checkout.hpp"
#include "model/checkpoint.hpp"
#include "model/repository.hpp"
#include "model/repository_fixture.hpp"

namespace yot::repository {
namespace {

using testing::Ci;
using testing::checkinText;
using testing::controlText;
using testing::dump;
using testing::linear;
using testing::Repo;
using testing::sha3hex;
using testing::stamp;
using Way = Repository::Way;

// A history with a branch (propagated branch tag), a merge, a symbolic tag,
// a closed leaf, a cancelled tag and a configured default branch.
std::vector<std::string> richHistory(Repo& r) {
  r.withLog([](logstore::LogStore& s) {
    logstore::Config c;
    c.default_branch = "main";
    ASSERT_TRUE(s.putConfig(c));
  });
  auto trunk = linear(r, 4);
  Ci br;
  br.date = stamp(100);
  br.parents = {trunk[1]};
  br.files = {{"side", sha3hex("side")}};
  br.tags = {"*branch * feature", "*sym-feature *", "-sym-main *"};
  br.comment = "branch off";
  const std::string side = r.put(checkinText(br));
  Ci m;
  m.date = stamp(200);
  m.parents = {trunk[3], side};
  m.files = {{"merged", sha3hex("m")}};
  m.comment = "merge";
  m.user = "merger";
  const std::string merged = r.put(checkinText(m));
  Ci dead;
  dead.date = stamp(150);
  dead.parents = {trunk[2]};
  dead.tags = {"+closed *"};
  const std::string closed = r.put(checkinText(dead));
  r.put(controlText(stamp(300), {"+sym-release " + merged, "-sym-feature " + side}));
  return {trunk[0], trunk[3], side, merged, closed};
}

class OpenTest : public ::testing::Test {
 protected:
  // Opens and returns the dump; records the way taken.
  std::string openDump(bool bypass = false, repocache::LoadMode mode = repocache::LoadMode::full) {
    Repository repo;
    auto o = repo.open(r.fd(), bypass, mode);
    EXPECT_TRUE(o.has_value());
    if (!o) return "<failed>";
    way = repo.way;
    return dump(repo);
  }
  // The answer of a full derivation of the store as it stands, without
  // touching the sidecars of `r`.
  std::string derived() {
    testutil::ScratchDir copy;
    copy.put(".yot", r.dir.get(".yot"));
    Repository repo;
    EXPECT_TRUE(repo.open(copy.fd(), true, repocache::LoadMode::full).has_value());
    EXPECT_EQ(repo.way, Way::derivation);
    return dump(repo);
  }

  Repo r;
  Way way = Way::none;
};

TEST_F(OpenTest, EveryWayGivesTheSameAnswerAndWritesItsSidecars) {
  auto names = richHistory(r);
  const std::string truth = derived();
  ASSERT_NE(truth.find("main main"), std::string::npos);
  ASSERT_NE(truth.find("b=feature"), std::string::npos);

  // Full derivation: every sidecar written, the checkpoint planted.
  EXPECT_EQ(openDump(), truth);
  EXPECT_EQ(way, Way::derivation);
  for (const char* m : {"repo", "finfo", "dispositions", "checkpoint"}) EXPECT_TRUE(r.has(m)) << m;
  const std::string cache = r.member("repo"), finfo = r.member("finfo"), cp = r.member("checkpoint");

  // The cache as it stands, replayed and read in place: nothing rewritten.
  EXPECT_EQ(openDump(), truth);
  EXPECT_EQ(way, Way::cache);
  EXPECT_EQ(openDump(false, repocache::LoadMode::fast_read), truth);
  EXPECT_EQ(way, Way::cache);
  EXPECT_EQ(r.member("repo"), cache);

  // New frames: the cache is extended and rewritten, and so is the index.
  const std::string tip = names[3];
  linear(r, 3, 400, tip);
  const std::string truth2 = derived();
  ASSERT_NE(truth2, truth);
  EXPECT_EQ(openDump(), truth2);
  EXPECT_EQ(way, Way::extension);
  EXPECT_NE(r.member("repo"), cache);
  EXPECT_NE(r.member("finfo"), finfo);
  EXPECT_EQ(r.member("checkpoint"), cp);  // far below the 4 MiB rule
  const std::string extended_cache = r.member("repo");
  EXPECT_EQ(openDump(false, repocache::LoadMode::fast_read), truth2);
  EXPECT_EQ(way, Way::cache);
  // An extended cache equals one written by a derivation of the same log.
  {
    testutil::ScratchDir copy;
    copy.put(".yot", r.dir.get(".yot"));
    Repository repo;
    ASSERT_TRUE(repo.open(copy.fd(), true, repocache::LoadMode::full));
    EXPECT_EQ(copy.get(".yot-cache/repo"), extended_cache);
  }

  // Without a cache: the checkpoint resume.
  r.drop("repo");
  const std::string finfo2 = r.member("finfo");
  EXPECT_EQ(openDump(), truth2);
  EXPECT_EQ(way, Way::checkpoint);
  EXPECT_TRUE(r.has("repo"));
  EXPECT_EQ(r.member("finfo"), finfo2);  // not written on this way
  EXPECT_EQ(openDump(false, repocache::LoadMode::fast_read), truth2);
  EXPECT_EQ(way, Way::cache);

  // --no-cache derives, rewrites cache, index and dispositions, and leaves
  // the checkpoint alone.
  r.drop("finfo");
  r.drop("dispositions");
  r.drop("checkpoint");
  EXPECT_EQ(openDump(true), truth2);
  EXPECT_EQ(way, Way::derivation);
  EXPECT_TRUE(r.has("repo") && r.has("finfo") && r.has("dispositions"));
  EXPECT_FALSE(r.has("checkpoint"));
}

// Extensions one after another, each by a different kind of new frame
// (check-ins on the tip, a branch off an old check-in, a merge, a control
// artifact retagging and closing old check-ins, a check-in naming a parent
// that arrives later, the parent itself): every extension answers like a
// fresh derivation, and the cache it writes is byte for byte the cache a
// derivation of the same log writes.
TEST_F(OpenTest, ExtensionsAfterNewCommitsAnswerLikeAFreshDerivation) {
  auto names = richHistory(r);
  openDump();
  auto derivedCache = [&] {
    testutil::ScratchDir copy;
    copy.put(".yot", r.dir.get(".yot"));
    Repository repo;
    EXPECT_TRUE(repo.open(copy.fd(), true, repocache::LoadMode::full).has_value());
    return copy.get(".yot-cache/repo");
  };
  auto step = [&](const char* what) {
    SCOPED_TRACE(what);
    const std::string truth = derived();
    EXPECT_EQ(openDump(), truth);
    EXPECT_EQ(way, Way::extension);
    EXPECT_EQ(r.member("repo"), derivedCache());
    EXPECT_EQ(openDump(false, repocache::LoadMode::fast_read), truth);
    EXPECT_EQ(way, Way::cache);
  };
  auto tip = linear(r, 1, 400, names[3]);
  step("one check-in");
  tip = linear(r, 5, 410, tip.back());
  step("five check-ins");
  Ci br;
  br.date = stamp(420);
  br.parents = {names[0]};
  br.tags = {"*branch * old-fix", "*sym-old-fix *"};
  br.comment = "fix an old one";
  const std::string fix = r.put(checkinText(br));
  step("a branch off the first check-in");
  Ci m;
  m.date = stamp(430);
  m.parents = {tip.back(), fix};
  m.comment = "merge the fix";
  const std::string merged = r.put(checkinText(m));
  step("a merge");
  r.put(controlText(stamp(440), {"*branch " + names[1] + " renamed", "+closed " + fix, "-sym-release " + names[3],
                                 "+sym-v2 " + merged}));
  step("a control artifact on old check-ins");
  Ci late;
  late.date = stamp(445);
  late.comment = "the late parent";
  late.parents = {merged};
  const std::string late_text = checkinText(late);
  Ci child;
  child.date = stamp(450);
  child.parents = {sha3hex(late_text)};
  child.comment = "arrives before its parent";
  r.put(checkinText(child));
  step("a check-in whose parent is not there yet");
  r.put(late_text);
  step("the parent, a phantom until now");
  std::vector<std::string> many;
  std::string parent = merged;
  for (int i = 0; i < 100; ++i) {
    Ci c;
    c.date = stamp(500 + i);
    c.parents = {parent};
    c.comment = "one of many";
    many.push_back(checkinText(c));
    parent = sha3hex(many.back());
  }
  r.append(many);
  step("a hundred check-ins in one batch");
}

TEST_F(OpenTest, ShunSkipsCacheExtensionAndCheckpoint) {
  auto names = richHistory(r);
  openDump();
  ASSERT_TRUE(r.has("checkpoint"));
  r.withLog([](logstore::LogStore& s) { ASSERT_TRUE(s.putShun(std::string(32, '\x07'), 1, "test")); });
  EXPECT_EQ(openDump(), derived());
  EXPECT_EQ(way, Way::derivation);
  // The old checkpoint stays (it exists), and is skipped again.
  r.drop("repo");
  EXPECT_EQ(openDump(), derived());
  EXPECT_EQ(way, Way::derivation);
}

TEST_F(OpenTest, DamagedSidecarsOnlyMoveToTheNextWay) {
  auto names = richHistory(r);
  openDump();
  const std::string truth = derived();
  std::string cache = r.member("repo");
  cache[cache.size() - 9] ^= 1;  // inside the image
  r.dir.put(".yot-cache/repo", cache);
  r.dir.put(".yot-cache/dispositions", "yotD garbage");
  EXPECT_EQ(openDump(), truth);
  EXPECT_EQ(way, Way::checkpoint);
  r.dir.put(".yot-cache/repo", "");
  r.dir.put(".yot-cache/checkpoint", "YOTCKPNT");
  EXPECT_EQ(openDump(), truth);
  EXPECT_EQ(way, Way::derivation);
  EXPECT_EQ(r.member("checkpoint"), "YOTCKPNT");  // never replaced automatically
}

TEST_F(OpenTest, StoreReplacedUnderTheSameLengthIsNotMistaken) {
  // Two stores of raw frames of identical lengths whose last check-in
  // differs in one comment byte.
  auto build = [](Repo& repo, char which) {
    std::string parent;
    for (int i = 0; i < 4; ++i) {
      Ci c;
      c.date = stamp(i);
      if (!parent.empty()) c.parents = {parent};
      c.comment = std::string("check-in ") + (i == 3 ? which : 'x');
      const std::string t = checkinText(c);
      repo.withLog([&](logstore::LogStore& s) { ASSERT_TRUE(s.put(testing::sha3raw(t), t)); });
      parent = sha3hex(t);
    }
  };
  build(r, 'A');
  Repo other;
  build(other, 'B');
  ASSERT_EQ(r.size(), other.size());
  openDump();  // sidecars for A
  const std::string a_dump = derived();
  r.dir.put(".yot", other.dir.get(".yot"));
  const std::string b_dump = derived();
  ASSERT_NE(a_dump, b_dump);
  EXPECT_EQ(openDump(), b_dump);
  EXPECT_EQ(way, Way::derivation);
  EXPECT_EQ(openDump(false, repocache::LoadMode::fast_read), b_dump);
  EXPECT_EQ(way, Way::cache);
}

TEST_F(OpenTest, ResumeAndExtensionTakeTheConfiguredMainBranch) {
  richHistory(r);  // configured default branch "main"
  openDump();
  ASSERT_TRUE(r.has("checkpoint"));
  linear(r, 1, 500);
  // The configuration now names no default branch: "trunk".
  r.withLog([](logstore::LogStore& s) { ASSERT_TRUE(s.putConfig(logstore::Config{})); });
  const std::string truth = derived();
  ASSERT_NE(truth.find("main trunk"), std::string::npos);
  r.drop("repo");
  EXPECT_EQ(openDump(), truth);
  EXPECT_EQ(way, Way::checkpoint);
  // An extension keeps the cache's main branch unless one is configured.
  linear(r, 1, 600);
  EXPECT_EQ(openDump(), derived());
  EXPECT_EQ(way, Way::extension);
  r.withLog([](logstore::LogStore& s) {
    logstore::Config c;
    c.default_branch = "develop";
    ASSERT_TRUE(s.putConfig(c));
  });
  linear(r, 1, 700);
  // A new main branch changes what the cache's image says of check-ins
  // without a branch value (their branch, and so the leaves), so that cache
  // is not extended: the checkpoint is resumed instead.
  const std::string dev = openDump();
  EXPECT_EQ(way, Way::checkpoint);
  EXPECT_EQ(dev, derived());
  EXPECT_NE(dev.find("main develop"), std::string::npos);
}

TEST_F(OpenTest, CheckoutWithStoreElsewhere) {
  auto names = richHistory(r);
  testutil::ScratchDir work;
  const std::string loc = r.dir.path();
  ASSERT_TRUE(checkout::updateSections(work.fd(), {checkout::SectionUpdate{loc, checkout::SectionTag::store_location}}));
  checkout::CheckoutState st;
  st.version = names[1];
  st.branch = "main";
  ASSERT_TRUE(checkout::write(work.fd(), st));
  Repository repo;
  ASSERT_TRUE(repo.open(work.fd(), false, repocache::LoadMode::full));
  EXPECT_EQ(dump(repo), derived());
  EXPECT_TRUE(r.has("repo"));  // the sidecars live beside the store
  EXPECT_FALSE(work.exists(".yot-cache"));
  EXPECT_EQ(repo.currentCheckoutRid(), repo.lookup(names[1]));
  EXPECT_TRUE(repo.blob(names[1]).value());
}

std::vector<std::string> timelineOf(Repository& repo) {
  std::vector<std::string> out;
  for (repostate::Rid r : repo.state().checkinsByMtime()) out.emplace_back(repo.hashOf(r));
  return out;
}

// q and p share a time, c is newer and merges them; c arrives first, so it
// is interned before its parents. Descendants come first among equal times,
// in every way of opening.
TEST_F(OpenTest, EqualTimesListDescendantsFirstInEveryWay) {
  Ci q, p, c;
  q.date = p.date = stamp(100);
  q.comment = "q";
  p.comment = "p";
  const std::string qt = checkinText(q);
  p.parents = {sha3hex(qt)};
  const std::string pt = checkinText(p);
  c.date = stamp(200);
  c.parents = {sha3hex(qt), sha3hex(pt)};
  const std::string ct = checkinText(c);
  const std::vector<std::string> want = {sha3hex(ct), sha3hex(pt), sha3hex(qt)};

  auto opened = [&](bool bypass, repocache::LoadMode mode, Way expect) {
    Repository repo;
    EXPECT_TRUE(repo.open(r.fd(), bypass, mode).has_value());
    EXPECT_EQ(repo.way, expect);
    EXPECT_EQ(timelineOf(repo), want) << int(expect);
  };
  // The cache of a prefix (c alone), then the extension by q and p.
  r.put(ct);
  {
    Repository repo;
    ASSERT_TRUE(repo.open(r.fd(), false, repocache::LoadMode::full).has_value());
  }
  r.append({qt, pt});
  opened(false, repocache::LoadMode::full, Way::extension);
  opened(false, repocache::LoadMode::full, Way::cache);
  opened(false, repocache::LoadMode::fast_read, Way::cache);
  opened(true, repocache::LoadMode::full, Way::derivation);
  r.drop("repo");
  r.drop("checkpoint");
  opened(false, repocache::LoadMode::full, Way::derivation);
  ASSERT_TRUE(r.has("checkpoint"));
  r.drop("repo");
  opened(false, repocache::LoadMode::fast_read, Way::checkpoint);
}

// A dispositions sidecar that passes every check but is wrong (here: no
// frame marked as linked) hides check-ins from a derivation that trusts it;
// --no-cache trusts no sidecar and rewrites it.
TEST_F(OpenTest, NoCacheIgnoresAWrongButValidDispositionsSidecar) {
  richHistory(r);
  const std::string truth = derived();
  openDump(true);
  std::string disp = r.member("dispositions");
  constexpr size_t kBits = 4 + 2 + 28 + 4 + 8;
  ASSERT_GT(disp.size(), kBits + 4);
  for (size_t i = kBits; i < disp.size() - 4; ++i) disp[i] = 0;
  const uint32_t crc = crc32::Crc32::hash(std::string_view(disp).substr(0, disp.size() - 4));
  for (int i = 0; i < 4; ++i) disp[disp.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
  r.dir.put(".yot-cache/dispositions", disp);
  r.drop("repo");
  r.drop("checkpoint");
  EXPECT_EQ(openDump(true), truth);
  EXPECT_EQ(way, Way::derivation);
  EXPECT_NE(r.member("dispositions"), disp);
  // The rewritten bitmap is sound again for the ordinary way.
  r.drop("repo");
  r.drop("checkpoint");
  EXPECT_EQ(openDump(), truth);
}

// A reader that scanned the log before another process appended to it and
// cached the longer state leaves that newer cache alone.
TEST_F(OpenTest, AReaderOfAnOlderStateKeepsTheNewerCache) {
  richHistory(r);
  auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
  auto old_log = logstore::LogStore::openReadOnly(f.storage).value();
  std::string old_body;
  auto old_view = repoview::RepoView::loadCapturingDispositions(old_log, &old_body, nullptr, nullptr, nullptr);
  ASSERT_TRUE(old_view.has_value());
  linear(r, 2, 900);
  openDump();
  const std::string newer = r.member("repo");
  Repository::storeCache(r.fd(), old_log, **old_view, old_body);
  EXPECT_EQ(r.member("repo"), newer);
  EXPECT_EQ(openDump(false, repocache::LoadMode::fast_read), derived());
  EXPECT_EQ(way, Way::cache);
  // Without a newer cache the older state is cached and then extended.
  r.drop("repo");
  Repository::storeCache(r.fd(), old_log, **old_view, old_body);
  EXPECT_TRUE(r.has("repo"));
  EXPECT_EQ(openDump(), derived());
  EXPECT_EQ(way, Way::extension);
}

TEST_F(OpenTest, WarmUpFromAnOpenLog) {
  richHistory(r);
  {
    auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
    auto log = logstore::LogStore::openReadOnly(f.storage).value();
    Repository::warmCacheFromLog(r.fd(), log);
  }
  for (const char* m : {"repo", "finfo", "dispositions", "checkpoint"}) EXPECT_TRUE(r.has(m)) << m;
  EXPECT_EQ(openDump(false, repocache::LoadMode::fast_read), derived());
  EXPECT_EQ(way, Way::cache);
}

}  // namespace
}  // namespace yot::repository
