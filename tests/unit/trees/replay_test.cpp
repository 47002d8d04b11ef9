// History replay: the window over the recorded check-ins, the flat sums
// against the log's own frames, the tree arms against the full build, the
// hash setting taken from the check-in names, and the frame cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/repository_fixture.hpp"
#include "store/container.hpp"
#include "store/logstore/frame.hpp"
#include "trees/submanifest.hpp"

namespace yot::repository::submanifest {
namespace {

using testing::Ci;
using testing::checkinText;
using testing::Repo;
using testing::sha3hex;
using testing::stamp;

std::unique_ptr<Repository> open(Repo& r) {
  auto repo = std::make_unique<Repository>();
  EXPECT_TRUE(repo->open(r.fd(), true, repocache::LoadMode::full).has_value());
  return repo;
}

// Check-ins of `files` files named "dir I/f", each after the one before,
// stored under their SHA3-256 names, or their SHA-1 names with `sha1`; file
// `changed` gets other content.
struct History {
  Repo r;
  std::vector<std::string> texts;
  std::vector<std::string> names;

  void add(int minute, int files, bool sha1 = false, int changed = -1) {
    Ci c;
    c.date = stamp(minute);
    if (!names.empty()) c.parents = {names.back()};
    for (int i = 0; i < files; ++i)
      c.files["dir " + std::to_string(i) + "/f"] = sha3hex(std::string(i == changed ? "changed " : "") + std::to_string(i));
    c.comment = "check-in " + std::to_string(minute);
    const std::string t = checkinText(c);
    const auto algo = sha1 ? digest::Algo::sha1 : digest::Algo::sha3_256;
    r.withLog([&](logstore::LogStore& s) { ASSERT_TRUE(s.putArtifact(digest::raw(algo, t), t)); });
    texts.push_back(t);
    names.push_back(digest::hex(algo, t));
  }
  // The frame span the log gives the check-in `i`.
  uint64_t span(size_t i) {
    auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
    auto log = logstore::LogStore::openReadOnly(f.storage).value();
    return log.frameSpanOf(*log.lookup(*digest::fromHex(names[i])));
  }
};

// The cards of `files` files as History writes them, sorted; the strings
// live in `names` and `hashes`.
std::vector<artifact::FCard> cardsOf(int files, std::vector<std::string>& names, std::vector<std::string>& hashes,
                                     int changed = -1) {
  names.clear(), hashes.clear();
  for (int i = 0; i < files; ++i) {
    names.push_back("dir " + std::to_string(i) + "/f");
    hashes.push_back(sha3hex((i == changed ? "changed " : "") + std::to_string(i)));
  }
  std::vector<size_t> order(files);
  for (int i = 0; i < files; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  std::vector<artifact::FCard> cards;
  for (size_t i : order) cards.push_back({names[i], hashes[i], std::nullopt, std::nullopt});
  return cards;
}

uint64_t nodeBytes(const artifact::TreeBuild& build) {
  uint64_t n = 0;
  for (const auto& s : build.subs) n += s.bytes.size();
  return n;
}

TEST(Replay, NothingToReplay) {
  History h;
  const uint8_t ks[] = {1, 2, 3};
  auto empty = replay(*open(h.r), 200, ks);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->commits, 0u);
  EXPECT_TRUE(empty->arms.empty());
  h.add(0, 3);
  auto none = replay(*open(h.r), 0, ks);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->commits, 0u);
  EXPECT_TRUE(none->arms.empty());
  EXPECT_EQ(none->flat_store, 0u);
}

TEST(Replay, WindowAndFlatSums) {
  History h;
  for (int i = 0; i < 6; ++i) h.add(i, 1 + i);
  auto repo = open(h.r);
  const uint8_t ks[] = {12};
  auto all = replay(*repo, 200, ks);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->commits, 6u);
  auto last = replay(*repo, 2, ks);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->commits, 2u);
  EXPECT_EQ(last->flat_store, h.span(4) + h.span(5));
  EXPECT_EQ(last->flat_store_steady, h.span(5));
  EXPECT_EQ(last->flat_full, h.texts[4].size() + h.texts[5].size());
  EXPECT_EQ(last->flat_full_steady, h.texts[5].size());
  EXPECT_EQ(last->flatFullSteadyPerCommit(), h.texts[5].size());
  EXPECT_TRUE(last->insideDesignEnvelope());

  // At k = 12 six files stay flat: the arm costs what the log holds, and
  // no best arm exists.
  ASSERT_EQ(all->arms.size(), 1u);
  const ReplayArm& arm = all->arms[0];
  EXPECT_TRUE(arm.all_flat);
  EXPECT_EQ(arm.k, 12);
  EXPECT_EQ(arm.bootstrap_store, h.span(0));
  EXPECT_EQ(arm.bootstrap_store + arm.steady_store, all->flat_store);
  EXPECT_EQ(arm.bootstrap_full + arm.steady_full, all->flat_full);
  EXPECT_FALSE(all->bestArm());
}

// A check-in with the file set of its predecessor costs a tree arm only its
// root: window 1 over it pays the root and every node of the full build,
// window 2 only the root.
TEST(Replay, SharedNodesAreFreeAndNamesFollowTheHash) {
  for (const bool sha1 : {false, true}) {
    SCOPED_TRACE(sha1 ? "SHA-1" : "SHA3-256");
    History h;
    h.add(0, 60, sha1);
    h.add(1, 60, sha1);
    auto repo = open(h.r);
    const uint8_t ks[] = {1, 3, 12};
    auto one = replay(*repo, 1, ks);
    auto two = replay(*repo, 2, ks);
    ASSERT_TRUE(one && two);
    ASSERT_EQ(two->arms.size(), 3u);
    std::vector<std::string> names, hashes;
    const auto cards = cardsOf(60, names, hashes);
    for (size_t a = 0; a < 2; ++a) {
      const uint8_t k = ks[a];
      SCOPED_TRACE(::testing::Message() << "k " << int(k));
      const auto build =
          artifact::buildTree(cards, k, sha1 ? artifact::HashAlgo::sha1 : artifact::HashAlgo::sha3_256);
      ASSERT_FALSE(build.flat());
      EXPECT_FALSE(two->arms[a].all_flat);
      const uint64_t root = two->arms[a].steady_full;
      EXPECT_EQ(one->arms[a].bootstrap_full, root + nodeBytes(build));
      EXPECT_GT(two->arms[a].steady_store, 0u);
      EXPECT_LT(two->arms[a].steady_store, one->arms[a].bootstrap_store);
    }
    EXPECT_TRUE(two->arms[2].all_flat);  // 60 files are one group at k = 12
    ASSERT_TRUE(two->bestArm());
    EXPECT_NE(two->bestArm()->k, 12);
  }
}

// A changed file costs the nodes on its path: against a second check-in
// with the same file set (whose root has the same length), exactly the
// texts of the nodes the first build lacks, and they are delta-encoded
// against the nodes that held their places.
TEST(Replay, AChangedFileCostsTheNewNodesOnItsPath) {
  History same, changed;
  same.add(0, 200);
  same.add(1, 200);
  changed.add(0, 200);
  changed.add(1, 200, false, 117);
  const uint8_t ks[] = {2};
  auto a = replay(*open(same.r), 2, ks);
  auto b = replay(*open(changed.r), 2, ks);
  ASSERT_TRUE(a && b);
  std::vector<std::string> n1, h1, n2, h2;
  const auto c1 = cardsOf(200, n1, h1), c2 = cardsOf(200, n2, h2, 117);
  const auto before = artifact::buildTree(c1, 2, artifact::HashAlgo::sha3_256);
  const auto after = artifact::buildTree(c2, 2, artifact::HashAlgo::sha3_256);
  std::set<std::string_view> old_names;
  for (const auto& s : before.subs) old_names.insert(s.name);
  uint64_t fresh = 0, undelta = 0;
  size_t count = 0;
  for (const auto& s : after.subs) {
    if (old_names.contains(s.name)) continue;
    fresh += s.bytes.size();
    undelta += replayFrameCost(32, s.bytes, std::nullopt);
    ++count;
  }
  EXPECT_GE(count, 2u);  // the leaf and at least one node above it
  EXPECT_EQ(b->arms[0].steady_full - a->arms[0].steady_full, fresh);
  EXPECT_LT(b->arms[0].steady_store - a->arms[0].steady_store, undelta);
  EXPECT_EQ(b->arms[0].bootstrap_full, a->arms[0].bootstrap_full);
}

TEST(Replay, BestArmAndFrameCost) {
  Replay r;
  r.arms = {{0, 10, 0, 7, 1, false}, {0, 9, 0, 7, 2, false}, {0, 1, 0, 1, 3, true}};
  ASSERT_TRUE(r.bestArm());
  EXPECT_EQ(r.bestArm()->k, 1);  // equal steady_full: the first; the flat one is ignored
  r.arms[1].steady_full = 6;
  EXPECT_EQ(r.bestArm()->k, 2);
  r.commits = 3;
  r.flat_full_steady = 2 * 1048576;
  EXPECT_EQ(r.flatFullSteadyPerCommit(), 1048576u);
  EXPECT_FALSE(r.insideDesignEnvelope());
  r.flat_full_steady -= 2;
  EXPECT_TRUE(r.insideDesignEnvelope());

  std::string text;
  for (int i = 0; i < 300; ++i) text += "F file" + std::to_string(i) + " " + sha3hex(std::to_string(i)) + "\n";
  const uint64_t alone = replayFrameCost(32, text, std::nullopt);
  EXPECT_EQ(alone, logstore::frameSpan(32, container::encode(text)->size()));
  EXPECT_EQ(alone % 8, 0u);
  const std::string edited = text.substr(0, text.size() / 2) + "F new x\n" + text.substr(text.size() / 2);
  EXPECT_LT(replayFrameCost(32, edited, text), replayFrameCost(32, edited, std::nullopt));
  // An unrelated base never makes it dearer.
  EXPECT_LE(replayFrameCost(20, edited, "unrelated"), replayFrameCost(20, edited, std::nullopt));
}

}  // namespace
}  // namespace yot::repository::submanifest
