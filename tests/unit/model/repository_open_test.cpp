// The open sequence: the four ways of opening (the cache as it stands, the
// cache extended by new frames, the checkpoint resume, a full derivation)
// give identical answers, each rewrites the sidecars it should, and a store
// replaced under the same length is never mistaken for the old one.
#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "workspace/checkout.hpp"
#include "model/checkpoint.hpp"
#include "model/fileindex.hpp"
#include "model/repocache.hpp"
#include "model/repoimage.hpp"
#include "model/repoview.hpp"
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

// Sets the tail rule of the repository cache for one test: 0 writes the
// cache afresh at every extension, UINT64_MAX always appends a segment.
struct TailLimit {
  explicit TailLimit(uint64_t v) { repocache::tail_limit_override = v; }
  ~TailLimit() { repocache::tail_limit_override.reset(); }
};

// The image that the cache's image with its tail folded on is written as
// when the cache is written afresh.
std::string foldedImage(int dir) {
  auto raw = repocache::loadForExtension(dir);
  EXPECT_TRUE(raw);
  if (!raw) return "<no cache>";
  auto img = repoimage::Image::load(raw->buf, raw->image);
  EXPECT_TRUE(img);
  if (!img) return "<no image>";
  auto v = repoview::RepoView::fromImage(std::move(*img), raw->main_branch);
  EXPECT_TRUE(v->foldRecordBody(raw->tail));
  std::string out;
  EXPECT_TRUE(repoimage::serialize(v->state, v->main_branch(), out));
  return out;
}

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
  // The extension below writes the cache afresh, so that it compares byte
  // for byte with a derivation's; appended tails are tested further down.
  TailLimit afresh(0);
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
// fresh derivation. Written afresh, the cache it writes is byte for byte
// the cache a derivation of the same log writes; with a tail appended,
// the old cache is left as it was with the segment after it, and its image
// and tail fold into the image of that derivation.
TEST_F(OpenTest, ExtensionsAfterNewCommitsAnswerLikeAFreshDerivation) {
  for (const bool tails : {false, true}) {
    SCOPED_TRACE(tails ? "tails appended" : "written afresh");
    TailLimit limit(tails ? UINT64_MAX : 0);
    Repo repo_dir;
    Repo& r = repo_dir;
    auto openDump = [&](repocache::LoadMode mode = repocache::LoadMode::full) {
      Repository repo;
      auto o = repo.open(r.fd(), false, mode);
      EXPECT_TRUE(o.has_value());
      if (!o) return std::string("<failed>");
      way = repo.way;
      return dump(repo);
    };
    auto derived = [&] {
      testutil::ScratchDir copy;
      copy.put(".yot", r.dir.get(".yot"));
      Repository repo;
      EXPECT_TRUE(repo.open(copy.fd(), true, repocache::LoadMode::full).has_value());
      return std::make_pair(dump(repo), copy.get(".yot-cache/repo"));
    };
    auto names = richHistory(r);
    openDump();
    auto step = [&](const char* what) {
      SCOPED_TRACE(what);
      const auto [truth, derived_cache] = derived();
      const std::string before = r.member("repo");
      EXPECT_EQ(openDump(), truth);
      EXPECT_EQ(way, Way::extension);
      if (!tails) {
        EXPECT_EQ(r.member("repo"), derived_cache);
      } else {
        const std::string after = r.member("repo");
        EXPECT_GT(after.size(), before.size());
        EXPECT_EQ(after.substr(0, before.size()), before);
        testutil::ScratchDir copy;
        ASSERT_TRUE(io::mkdirAt(copy.fd(), ".yot-cache"));
        copy.put(".yot-cache/repo", derived_cache);
        EXPECT_EQ(foldedImage(r.fd()), foldedImage(copy.fd()));
      }
      EXPECT_EQ(openDump(repocache::LoadMode::fast_read), truth);
      EXPECT_EQ(way, Way::cache);
      EXPECT_EQ(openDump(), truth);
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
    r.withLog([](logstore::LogStore& s) {
      logstore::Config c;
      c.default_branch = "main";
      c.remote_url = "https://example.org/renamed";
      ASSERT_TRUE(s.putConfig(c));
    });
    step("a configuration record and no check-in");
  }
}

// The frames of a small history (check-ins on two branches, a merge, a
// control artifact retagging old check-ins, a configuration record), cut at
// every point: the cache of the first part, then one extension per frame,
// each appending a tail segment. Every open answers like a derivation of
// the log as it stands, in both modes, and a fresh image of the last state
// is the image the derivation writes.
TEST(OpenTail, SegmentsAppendedAfterEverySplitAnswerLikeADerivation) {
  TailLimit limit(UINT64_MAX);
  std::vector<std::string> texts;
  std::vector<std::string> names;
  auto add = [&](const std::string& t) {
    texts.push_back(t);
    names.push_back(sha3hex(t));
    return names.back();
  };
  auto ci = [&](int minute, std::vector<std::string> parents, std::vector<std::string> tags = {}) {
    Ci c;
    c.date = stamp(minute);
    c.parents = std::move(parents);
    c.tags = std::move(tags);
    c.comment = "at " + std::to_string(minute);
    c.files["f" + std::to_string(minute)] = sha3hex("v" + std::to_string(minute));
    return add(checkinText(c));
  };
  const std::string a = ci(0, {}, {"*branch * trunk", "*sym-trunk *"});
  const std::string b = ci(1, {a});
  const std::string side = ci(2, {a}, {"*branch * side", "*sym-side *", "-sym-trunk *"});
  const std::string c = ci(3, {b});
  const std::string m = ci(4, {c, side});
  add(controlText(stamp(5), {"+closed " + side, "*branch " + b + " renamed", "+sym-v1 " + m}));
  ci(6, {m});
  const size_t n = texts.size();
  for (size_t split = 0; split <= n; ++split) {
    SCOPED_TRACE("split " + std::to_string(split));
    Repo r;
    for (size_t i = 0; i < split; ++i) r.put(texts[i]);
    {
      Repository repo;
      ASSERT_TRUE(repo.open(r.fd(), false, repocache::LoadMode::full));
    }
    auto check = [&](Way want) {
      testutil::ScratchDir copy;
      copy.put(".yot", r.dir.get(".yot"));
      Repository fresh;
      ASSERT_TRUE(fresh.open(copy.fd(), true, repocache::LoadMode::full));
      const std::string truth = dump(fresh);
      for (auto mode : {repocache::LoadMode::full, repocache::LoadMode::fast_read}) {
        Repository repo;
        ASSERT_TRUE(repo.open(r.fd(), false, mode));
        EXPECT_EQ(repo.way, want);
        EXPECT_EQ(dump(repo), truth);
        want = Way::cache;
      }
      ASSERT_TRUE(io::mkdirAt(copy.fd(), ".yot-cache") || copy.exists(".yot-cache"));
      EXPECT_EQ(foldedImage(r.fd()), foldedImage(copy.fd()));
    };
    for (size_t i = split; i < n; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const std::string before = r.member("repo");
      r.put(texts[i]);
      check(Way::extension);
      const std::string after = r.member("repo");
      ASSERT_GT(after.size(), before.size());
      EXPECT_EQ(after.substr(0, before.size()), before);  // appended, nothing rewritten
    }
    r.withLog([](logstore::LogStore& s) {
      logstore::Config cfg;
      cfg.remote_url = "https://example.org/x";
      ASSERT_TRUE(s.putConfig(cfg));
    });
    check(Way::extension);
    if (::testing::Test::HasFailure()) return;
  }
}

// A cache whose image carries two tail segments, and one with only the
// first: every cut inside the second segment, and damage to it, leaves the
// cache describing the state after the first, so the next open extends it
// from there, answers like a derivation and writes the cache back exactly
// as it was with both segments. Damage to the first drops both.
TEST(OpenTail, TornOrDamagedSegmentsAreIgnoredAndCutOff) {
  TailLimit limit(UINT64_MAX);
  Repo r;
  auto tip = linear(r, 3, 0);
  {
    Repository repo;
    ASSERT_TRUE(repo.open(r.fd(), false, repocache::LoadMode::full));
  }
  const std::string image_only = r.member("repo");
  auto openWay = [&](Way want, repocache::LoadMode mode = repocache::LoadMode::full) {
    Repository repo;
    EXPECT_TRUE(repo.open(r.fd(), false, mode));
    EXPECT_EQ(repo.way, want);
    return dump(repo);
  };
  tip = linear(r, 1, 10, tip.back());
  openWay(Way::extension);
  // The per-path index goes with the state it describes, so that the
  // extension again records the change sets it records with the index.
  const std::string one = r.member("repo"), finfo_one = r.member("finfo");
  tip = linear(r, 1, 20, tip.back());
  openWay(Way::extension);
  const std::string two = r.member("repo");
  ASSERT_GT(one.size(), image_only.size() + repocache::kTailHeader);
  ASSERT_GT(two.size(), one.size() + repocache::kTailHeader);
  std::string truth, truth_finfo;
  {
    testutil::ScratchDir copy;
    copy.put(".yot", r.dir.get(".yot"));
    Repository fresh;
    ASSERT_TRUE(fresh.open(copy.fd(), true, repocache::LoadMode::full));
    truth = dump(fresh);
    truth_finfo = copy.get(".yot-cache/finfo");
  }
  EXPECT_EQ(openWay(Way::cache), truth);
  EXPECT_EQ(r.member("repo"), two);
  // The per-path index went the same way: a segment appended after what it
  // was, together answering as the index a derivation writes.
  {
    const std::string finfo_two = r.member("finfo");
    ASSERT_GT(finfo_two.size(), finfo_one.size());
    EXPECT_EQ(finfo_two.substr(0, finfo_one.size()), finfo_one);
    r.withLog([&](logstore::LogStore& s) {
      auto idx = fileindex::parse(finfo_two, s);
      ASSERT_TRUE(idx);
      EXPECT_EQ(idx->parts.size(), 3u);
      fileindex::Builder all;
      all.absorb(*idx);
      EXPECT_EQ(fileindex::serialize(s, all, idx->n_rids), truth_finfo);
    });
  }

  // Cuts inside the second segment: at every byte of its header, then at
  // every third byte of its records.
  for (size_t len = one.size() + 1; len < two.size(); len += len < one.size() + repocache::kTailHeader ? 1 : 3) {
    SCOPED_TRACE("cut at " + std::to_string(len));
    r.dir.put(".yot-cache/repo", two.substr(0, len));
    r.dir.put(".yot-cache/finfo", finfo_one);
    EXPECT_EQ(openWay(Way::extension), truth);
    EXPECT_EQ(r.member("repo"), two);
    if (::testing::Test::HasFailure()) return;
  }
  // A flipped bit anywhere in the second segment.
  for (size_t at = one.size(); at < two.size(); at += 5) {
    SCOPED_TRACE("flip at " + std::to_string(at));
    std::string bad = two;
    bad[at] ^= 0x20;
    r.dir.put(".yot-cache/repo", bad);
    r.dir.put(".yot-cache/finfo", finfo_one);
    EXPECT_EQ(openWay(Way::extension), truth);
    EXPECT_EQ(r.member("repo"), two);
    if (::testing::Test::HasFailure()) return;
  }
  // Damage to the first segment: the image alone is trusted, both commits
  // are folded again into one new segment after it.
  {
    std::string bad = two;
    bad[image_only.size() + repocache::kTailHeader + 3] ^= 1;
    r.dir.put(".yot-cache/repo", bad);
    EXPECT_EQ(openWay(Way::extension), truth);
    const std::string again = r.member("repo");
    EXPECT_EQ(again.substr(0, image_only.size()), image_only);
    EXPECT_EQ(openWay(Way::cache, repocache::LoadMode::fast_read), truth);
  }
  // Bytes after the last valid segment that are no segment are ignored by
  // an open of the state the segments describe, which then rewrites nothing.
  r.dir.put(".yot-cache/repo", two + "YTL1 and then some torn bytes");
  EXPECT_EQ(openWay(Way::cache), truth);
  EXPECT_EQ(openWay(Way::cache, repocache::LoadMode::fast_read), truth);
  EXPECT_EQ(r.member("repo"), two + "YTL1 and then some torn bytes");
  // A segment that does not continue the state before it (here: the second
  // segment alone after the image) is no part of the cache.
  r.dir.put(".yot-cache/repo", image_only + two.substr(one.size()));
  EXPECT_EQ(openWay(Way::extension), truth);
}

// The tail grows until one more segment would pass the limit; that
// extension writes the cache afresh (byte for byte what a derivation
// writes), and the next one appends again.
TEST(OpenTail, PastTheLimitTheCacheIsWrittenAfresh) {
  // The same history three times: to learn the sizes of the two segments,
  // then with the limit one byte short of holding both, then holding both.
  auto run = [](std::optional<uint64_t> lim, std::vector<uint64_t>& sizes, std::string* derived_after_two) {
    TailLimit limit(lim.value_or(UINT64_MAX));
    Repo r;
    auto tip = linear(r, 3, 0);
    {
      Repository repo;
      EXPECT_TRUE(repo.open(r.fd(), false, repocache::LoadMode::full));
    }
    sizes.clear();
    sizes.push_back(r.member("repo").size());
    for (int k = 0; k < 3; ++k) {
      tip = linear(r, 1, 10 * (k + 1), tip.back());
      Repository repo;
      EXPECT_TRUE(repo.open(r.fd(), false, repocache::LoadMode::full));
      EXPECT_EQ(repo.way, Way::extension);
      sizes.push_back(r.member("repo").size());
      if (k == 1 && derived_after_two) {
        testutil::ScratchDir copy;
        copy.put(".yot", r.dir.get(".yot"));
        Repository fresh;
        EXPECT_TRUE(fresh.open(copy.fd(), true, repocache::LoadMode::full));
        EXPECT_EQ(dump(repo), dump(fresh));
        *derived_after_two = r.member("repo") == copy.get(".yot-cache/repo") ? "same" : "differs";
      }
    }
  };
  std::vector<uint64_t> free_sizes, sizes;
  run(std::nullopt, free_sizes, nullptr);
  const uint64_t seg1 = free_sizes[1] - free_sizes[0], seg2 = free_sizes[2] - free_sizes[1];
  std::string verdict;
  run(seg1 + seg2 - 1, sizes, &verdict);
  EXPECT_EQ(sizes[1], free_sizes[1]);  // the first fits: appended
  EXPECT_EQ(verdict, "same");          // the second does not: written afresh
  EXPECT_LT(sizes[2], free_sizes[2]);
  EXPECT_EQ(sizes[3] - sizes[2], free_sizes[3] - free_sizes[2]);  // and the third appends again
  run(seg1 + seg2, sizes, &verdict);
  EXPECT_EQ(sizes[2], free_sizes[2]);  // both fit
  EXPECT_EQ(verdict, "differs");
  EXPECT_LT(sizes[3], free_sizes[3]);  // the third does not
}

// Opened over an appender's store, every way answers as an open of the
// repository's own, writes the same cache, and the check-ins the extension
// rebuilds are left in the store's base memo; nothing is appended.
TEST_F(OpenTest, OpenOverTheCallersStoreAnswersAsItsOwnOpen) {
  TailLimit afresh(0);
  auto names = richHistory(r);
  auto overDump = [&](logstore::LogStore& s) {
    Repository repo;
    auto o = repo.openOver(r.fd(), s, repocache::LoadMode::full);
    EXPECT_TRUE(o.has_value());
    if (!o) return std::string("<failed>");
    way = repo.way;
    auto log = repo.logStore();
    EXPECT_TRUE(log && *log == &s);
    return dump(repo);
  };
  const std::string truth = derived();
  r.withLog([&](logstore::LogStore& s) {
    EXPECT_EQ(overDump(s), truth);
    EXPECT_EQ(way, Way::derivation);
    EXPECT_EQ(overDump(s), truth);
    EXPECT_EQ(way, Way::cache);
  });
  linear(r, 3, 400, names[3]);
  const std::string truth2 = derived();
  const uint64_t size = r.size();
  std::string over_cache;
  r.withLog([&](logstore::LogStore& s) {
    EXPECT_EQ(overDump(s), truth2);
    EXPECT_EQ(way, Way::extension);
    EXPECT_GT(s.base_memo.hits + s.base_memo.misses, 0u);  // read through it
    EXPECT_EQ(s.end, size);
    over_cache = r.member("repo");
  });
  EXPECT_EQ(r.size(), size);
  testutil::ScratchDir copy;
  copy.put(".yot", r.dir.get(".yot"));
  Repository repo;
  ASSERT_TRUE(repo.open(copy.fd(), true, repocache::LoadMode::full));
  EXPECT_EQ(copy.get(".yot-cache/repo"), over_cache);
}

// An appender that kept the model open over its store brings the cache up
// to its appends: in place when the cache is still the one the model was
// opened with (tail appended or written afresh), by a fresh open when it is
// gone or another command replaced it. Every time the next open takes the
// cache as it stands and answers like a derivation; the blobs the appender
// vouches are no card text are not read.
TEST_F(OpenTest, CatchUpAfterAppendsLeavesTheCacheCurrent) {
  auto names = richHistory(r);
  openDump();
  const std::string older = r.member("repo");
  enum class Before { nothing, cache_gone, cache_replaced };
  struct Case {
    const char* what;
    Before before;
    uint64_t tail_limit;
  };
  const Case cases[] = {
      {"a tail appended", Before::nothing, UINT64_MAX},
      {"written afresh", Before::nothing, 0},
      {"the cache gone", Before::cache_gone, UINT64_MAX},
      {"the cache replaced by another command", Before::cache_replaced, UINT64_MAX},
  };
  std::string parent = names[3];
  int minutes = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TailLimit limit(c.tail_limit);
    r.withLog([&](logstore::LogStore& s) {
      Repository repo;
      ASSERT_TRUE(repo.openOver(r.fd(), s, repocache::LoadMode::full).has_value());
      repoview::Handover handover;
      const std::string blob = "plain bytes " + std::to_string(minutes) + "\n";
      auto blob_rid = s.putArtifact(testing::sha3raw(blob), blob);
      ASSERT_TRUE(blob_rid);
      handover.not_cards.push_back(*blob_rid);
      Ci ci;
      ci.date = stamp(minutes += 10);
      ci.parents = {parent};
      ci.files = {{"f", testing::sha3hex(blob)}};
      const std::string text = checkinText(ci);
      ASSERT_TRUE(s.putArtifact(testing::sha3raw(text), text));
      ASSERT_TRUE(s.commit());
      parent = testing::sha3hex(text);
      if (c.before == Before::cache_gone) {
        EXPECT_TRUE(io::unlinkAt(r.fd(), ".yot-cache/repo"));
      } else if (c.before == Before::cache_replaced) {
        r.dir.put(".yot-cache/repo", older);
      }
      repo.catchUp(r.fd(), s, handover);
      EXPECT_TRUE(repo.isOpen());
      EXPECT_EQ(repo.lookup(parent).has_value(), true);
    });
    const std::string truth = derived();
    EXPECT_EQ(openDump(), truth);
    EXPECT_EQ(way, Way::cache);
  }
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

// An image whose CRCs hold but whose leaf count disagrees with its leaf
// list is refused by the image reader; the open then reads the log (from
// the checkpoint, or from the first frame without one) and answers as a
// fresh derivation does, leaves included.
TEST_F(OpenTest, ACrcValidImageWithAWrongLeafCountFallsBackToTheLog) {
  richHistory(r);
  openDump();
  const std::string truth = derived();
  auto raw = repocache::loadForExtension(r.fd());
  ASSERT_TRUE(raw);
  ASSERT_TRUE(raw->body.empty()) << "the cache carries an image, not records";
  const std::string image(raw->image);
  // Rewriting the cache with its own image is taken as it stands, so the
  // rewrite alone changes nothing the open looks at.
  auto plant = [&](const std::string& img) {
    repocache::store(r.fd(), raw->image_key, raw->shun_fp, std::string(raw->main_branch), "", img);
  };
  plant(image);
  EXPECT_EQ(openDump(), truth);
  EXPECT_EQ(way, Way::cache);

  std::string wrong = image;
  bytes::store32(wrong.data() + 4, bytes::get32(wrong, 4) + 1);  // the leaf count
  {
    auto owner = std::make_shared<std::string>(wrong);
    EXPECT_FALSE(repoimage::Image::load(owner, *owner));
  }
  for (const bool with_checkpoint : {true, false}) {
    SCOPED_TRACE(with_checkpoint ? "checkpoint" : "no checkpoint");
    if (!with_checkpoint) r.drop("checkpoint");
    ASSERT_EQ(r.has("checkpoint"), with_checkpoint);
    plant(wrong);
    EXPECT_EQ(openDump(), truth);
    EXPECT_EQ(way, with_checkpoint ? Way::checkpoint : Way::derivation);
    // The open wrote a sound cache in its place.
    EXPECT_EQ(openDump(), truth);
    EXPECT_EQ(way, Way::cache);
  }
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

// The warm-up after a clone packs the checkpoint before it writes the
// repository cache and lets the record body go: every member it writes is
// byte for byte the one a first open's full derivation writes, and a
// checkpoint already there is left as it is.
TEST_F(OpenTest, WarmUpWritesTheMembersOfAFirstOpen) {
  richHistory(r);
  linear(r, 40, 100);
  const std::vector<std::string> members = {"repo", "finfo", "dispositions", "checkpoint", "forums"};
  const auto dropAll = [&] {
    for (const auto& m : members) r.drop(m);
  };
  const auto warm = [&] {
    auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
    auto log = logstore::LogStore::openReadOnly(f.storage).value();
    Repository::warmCacheFromLog(r.fd(), log);
  };
  dropAll();
  (void)openDump();
  ASSERT_EQ(way, Way::derivation);
  std::vector<std::string> opened;
  for (const auto& m : members) {
    ASSERT_TRUE(r.has(m)) << m;
    opened.push_back(r.member(m));
  }
  dropAll();
  warm();
  for (size_t i = 0; i < members.size(); ++i) {
    ASSERT_TRUE(r.has(members[i])) << members[i];
    EXPECT_EQ(r.member(members[i]), opened[i]) << members[i];
  }

  // A checkpoint file that is there stays untouched, valid or not.
  dropAll();
  r.dir.put(".yot-cache/checkpoint", "not a checkpoint");
  warm();
  EXPECT_EQ(r.member("checkpoint"), "not a checkpoint");
  EXPECT_EQ(r.member("repo"), opened[0]);
}

}  // namespace
}  // namespace yot::repository
