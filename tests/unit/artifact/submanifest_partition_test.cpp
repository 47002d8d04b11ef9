// The streaming partitioner: the worked examples, checkpoints and their
// equivalence, adopted groups, and agreement with the one-pass grouping of
// the full build.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "artifact/submanifest_partition.hpp"
#include "artifact/tree_fixture.hpp"

namespace yot::submanifest_partition {
namespace {

using Checkpoint = CanonicalPartitioner::Checkpoint;

std::vector<size_t> cut(std::vector<uint16_t> scores, uint16_t threshold, size_t min, size_t max,
                        std::vector<bool>* starts = nullptr) {
  CanonicalPartitioner p(threshold, min, max);
  for (uint16_t s : scores) {
    const bool b = p.push(s);
    if (starts) starts->push_back(b);
  }
  return p.finish();
}

TEST(CanonicalPartitioner, WorkedExamples) {
  std::vector<bool> starts;
  EXPECT_EQ(cut({0, 3, 1, 2, 0}, 2, 1, 16, &starts), (std::vector<size_t>{0, 1, 3, 5}));
  EXPECT_EQ(starts, (std::vector<bool>{false, true, false, true, false}));
  EXPECT_EQ(cut({0, 0, 5, 0, 0, 4}, 3, 2, 32), (std::vector<size_t>{0, 2, 6}));
  EXPECT_EQ(cut({}, 1, 0, 8), std::vector<size_t>{});
  EXPECT_EQ(cut({9}, 1, 0, 8), (std::vector<size_t>{0, 1}));
  // k = 1: any score of 1 cuts after one member; 8 members close a group.
  EXPECT_EQ(cut({0, 1, 1}, 1, 0, 8), (std::vector<size_t>{0, 1, 2, 3}));
  EXPECT_EQ(cut(std::vector<uint16_t>(9, 0), 1, 0, 8), (std::vector<size_t>{0, 8, 9}));
  // A short tail stays when the pair would be too big.
  EXPECT_EQ(cut({0, 0, 0, 0, 3}, 3, 2, 4), (std::vector<size_t>{0, 4, 5}));
  EXPECT_EQ(groupCount(std::vector<size_t>{0, 2, 6}), 2u);
  EXPECT_EQ(groupCount(std::vector<size_t>{}), 0u);
}

TEST(CanonicalPartitioner, CheckpointsAndEquivalence) {
  CanonicalPartitioner p(3, 2, 32);
  Checkpoint c = p.checkpoint(std::nullopt);
  EXPECT_EQ(c.open_members, 0u);
  EXPECT_EQ(c.predecessor_members, 0u);
  EXPECT_FALSE(c.final_merge_pending);
  for (uint16_t s : {0, 0, 5, 0, 0, 4}) p.push(s);
  // Groups start at 0, 2 and 5: the open group holds 1, its predecessor 3.
  c = p.checkpoint("next");
  EXPECT_EQ(c.next_key, "next");
  EXPECT_EQ(c.open_members, 1u);
  EXPECT_EQ(c.predecessor_members, 3u);
  EXPECT_TRUE(c.final_merge_pending);

  const Checkpoint base{"k", 3, 4, false};
  struct Case {
    const char* what;
    Checkpoint other;
    bool equivalent;
  };
  const Case cases[] = {
      {"same", {"k", 3, 4, false}, true},
      {"other key", {"j", 3, 4, false}, false},
      {"absent key", {std::nullopt, 3, 4, false}, false},
      {"open", {"k", 2, 4, false}, false},
      {"predecessor", {"k", 3, 5, false}, false},
      {"pending", {"k", 3, 4, true}, false},
  };
  for (const Case& t : cases) EXPECT_EQ(Checkpoint::equivalent(base, t.other), t.equivalent) << t.what;
  // Absent and empty next keys differ.
  EXPECT_FALSE(Checkpoint::equivalent({std::nullopt, 0, 0, false}, {"", 0, 0, false}));
  EXPECT_TRUE(Checkpoint::equivalent({std::nullopt, 0, 0, false}, {std::nullopt, 0, 0, false}));
}

TEST(CanonicalPartitioner, AdoptedGroupsStandAlone) {
  CanonicalPartitioner p(2, 1, 16);
  p.push(0);
  p.push(0);
  p.adoptGroup(5);  // closes the open group whatever it held
  p.adoptGroup(3);
  p.push(0);  // joins the last adopted group: no boundary score
  EXPECT_EQ(p.checkpoint(std::nullopt).open_members, 4u);
  EXPECT_EQ(p.finish(), (std::vector<size_t>{0, 2, 7, 11}));
}

TEST(CanonicalPartitioner, AgreesWithTheBuildsGroupingAndResumesAtEquivalentCheckpoints) {
  std::mt19937 rng(77);
  const auto names = artifact::treefix::randomNames(rng, 2000);
  std::vector<std::string_view> keys(names.begin(), names.end());
  for (uint8_t k : {1, 2, 3, 5}) {
    const size_t min = (size_t{1} << k) >> 2, max = size_t{4} << k;
    const std::vector<size_t> expect = groups(keys, k, min, max);
    EXPECT_EQ(artifact::scanGroups(keys, k, min, max), expect);

    // Cut the keys with a different prefix: drop every third key of the
    // first 200. Wherever the two checkpoints agree, the remaining cuts of
    // both streams coincide.
    std::vector<std::string_view> edited;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i < 200 && i % 3 == 0) continue;
      edited.push_back(keys[i]);
    }
    const size_t shift = keys.size() - edited.size();
    const std::vector<size_t> edited_groups = groups(edited, k, min, max);
    CanonicalPartitioner a(k, min, max), b(k, min, max);
    size_t ai = 0, bi = 0;
    bool resumed = false;
    for (; ai < keys.size(); ++ai) {
      // Advance b to the same key as a.
      while (bi < edited.size() && artifact::compareBytes(edited[bi], keys[ai]) < 0) b.push(artifact::zbits(edited[bi++]));
      if (ai >= 200 && bi < edited.size() && edited[bi] == keys[ai] &&
          Checkpoint::equivalent(a.checkpoint(keys[ai]), b.checkpoint(edited[bi]))) {
        resumed = true;
        break;
      }
      a.push(artifact::zbits(keys[ai]));
    }
    ASSERT_TRUE(resumed) << int(k);
    // Every cut at or after the resumption point matches, shifted.
    std::vector<size_t> tail_a, tail_b;
    for (size_t g : expect)
      if (g >= ai) tail_a.push_back(g - shift);
    for (size_t g : edited_groups)
      if (g >= bi) tail_b.push_back(g);
    EXPECT_EQ(tail_a, tail_b) << int(k);
  }
}

}  // namespace
}  // namespace yot::submanifest_partition
