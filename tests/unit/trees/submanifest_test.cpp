// The tree cost planner against hand-worked figures: the emission rule, the
// cost of small trees whose shape is chosen through the names' boundary
// scores, the choice of the best k, the margin gate and the drift test, the
// cost-shape digest over a hand-built byte stream, and the prediction.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "artifact/tree_fixture.hpp"
#include "base/digest.hpp"
#include "trees/submanifest.hpp"

namespace yot::repository::submanifest {
namespace {

using artifact::FCard;
using artifact::HashAlgo;
using artifact::zbits;

const std::string kHash64(64, 'e');

// A three-byte name: `first` and two digits chosen so that the name's
// boundary score lies in [lo, hi).
std::string nameWithScore(std::string first, uint16_t lo, uint16_t hi) {
  for (int i = 0; i < 100; ++i) {
    std::string n = first + char('0' + i / 10) + char('0' + i % 10);
    if (n.size() > 3) n = first + char('0' + i % 10);
    if (zbits(n) >= lo && zbits(n) < hi) return n;
  }
  ADD_FAILURE() << "no name for " << first;
  return first;
}

// Cards over owned names, each with a 64-digit hash and nothing else.
struct Files {
  std::deque<std::string> names;
  std::vector<FCard> cards;
  explicit Files(std::vector<std::string> ns) {
    for (auto& n : ns) cards.push_back(FCard{names.emplace_back(std::move(n)), kHash64, {}, {}, {}});
  }
};

TEST(SubmanifestEmission, FollowsTheSettings) {
  struct Case {
    bool enabled;
    uint8_t k;
    Emission expect;
  };
  const Case cases[] = {
      {false, 0, Emission::off()},          {false, 5, Emission::off()},
      {false, 200, Emission::off()},        {true, 0, Emission::outOfRange(0)},
      {true, 1, Emission::tree(1)},         {true, 12, Emission::tree(12)},
      {true, 13, Emission::outOfRange(13)}, {true, 255, Emission::outOfRange(255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.enabled << " k=" << int(c.k));
    const Emission e = emission(Settings{c.enabled, c.k});
    EXPECT_EQ(e, c.expect);
    EXPECT_EQ(Emission::treeK(e), c.expect.tag == Emission::Tag::tree ? std::optional<uint8_t>(c.k) : std::nullopt);
  }
  for (int k = 0; k < 256; ++k) EXPECT_EQ(inRange(uint8_t(k)), k >= 1 && k <= 12) << k;

  logstore::Config config;
  config.enable_submanifests = true;
  config.submanifest_k = 7;
  const Settings s = Settings::of(config);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.k, 7);
  EXPECT_EQ(emission(Settings::of(logstore::Config{})), Emission::off());
}

// Sizes used below: an F line "F " + 3-byte name + " " + 64 digits + "\n"
// is 71 bytes, a Z line 35. With k = 1 groups are 0 to 8 files and a leaf
// cut needs a score of 1, a cut at height 1 a score of 2.
TEST(SubmanifestCost, HandWorkedTrees) {
  // Two leaves under the root: [a] and [b c d] (b cuts, c and d do not).
  const std::string a = nameWithScore("a", 0, 257), b = nameWithScore("b", 1, 257);
  const std::string c = nameWithScore("c", 0, 1), d = nameWithScore("d", 0, 1);
  // Three single-file leaves under two interior nodes [a] and [b c]:
  // b cuts at both levels, c only at the leaves.
  const std::string b2 = nameWithScore("b", 2, 257), c1 = nameWithScore("c", 1, 2);
  // As the first, with an escaped space in the second leaf's first name.
  const std::string bs = nameWithScore("b ", 1, 257);

  struct Case {
    const char* what;
    std::vector<std::string> names;
    uint8_t k;
    HashAlgo algo;
    Cost expect;
  };
  const double two_leaves = (106.0 * 106 + 248.0 * 248) / (106 + 248);
  const double escaped = (106.0 * 106 + 249.0 * 249) / (106 + 249);
  const Case cases[] = {
      // Leaves 106 and 3·71+35 = 248 bytes; the root's two S lines are
      // 3 + 64 + 4 = 71 bytes each.
      {"root names leaves", {a, b, c, d}, 1, HashAlgo::sha3_256,
       {2, 1, 142, two_leaves, two_leaves + 142, 284, 1, false}},
      {"root names leaves, SHA-1 node names", {a, b, c, d}, 1, HashAlgo::sha1,
       {2, 1, 94, two_leaves, two_leaves + 94, 284, 1, false}},
      // Only the interior nodes' three S lines (70 bytes + newline) count.
      {"height 2", {a, b2, c1}, 1, HashAlgo::sha3_256, {3, 2, 213, 106, 319, 213, 1, false}},
      {"height 2, SHA-1 node names", {a, b2, c1}, 1, HashAlgo::sha1, {3, 2, 141, 106, 247, 213, 1, false}},
      // "b\s" is four bytes in the root's S card and the leaf's F line.
      {"escaped name", {a, bs, c, d}, 1, HashAlgo::sha3_256,
       {2, 1, 143, escaped, escaped + 143, 285, 1, false}},
      // k = 3: a group needs two members before it can be cut.
      {"flat", {a, b, c, d}, 3, HashAlgo::sha3_256, {0, 0, 0, 0, 0, 284, 3, true}},
      {"empty", {}, 4, HashAlgo::sha3_256, {0, 0, 0, 0, 0, 0, 4, true}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    Files fs(t.names);
    const Cost got = cost(fs.cards, t.k, t.algo);
    EXPECT_EQ(got.leaves, t.expect.leaves);
    EXPECT_EQ(got.heights, t.expect.heights);
    EXPECT_EQ(got.s_bytes, t.expect.s_bytes);
    EXPECT_DOUBLE_EQ(got.weighted_mean_leaf_bytes, t.expect.weighted_mean_leaf_bytes);
    EXPECT_DOUBLE_EQ(got.total, t.expect.total);
    EXPECT_EQ(got.flat_bytes, t.expect.flat_bytes);
    EXPECT_EQ(got.k, t.expect.k);
    EXPECT_EQ(got.flat, t.expect.flat);
  }
}

TEST(SubmanifestCost, FlatBytesCountEveryTokenOfTheFCard) {
  // "F a\sb " + 40 digits + " x o\\d\n": 2 + 4 + 41 + 2 + 5 + 1.
  const std::string h40(40, '1');
  std::vector<FCard> files{FCard{"a b", h40, "x", "o\\d", artifact::FileMode::executable},
                           FCard{"z", std::nullopt, std::nullopt, std::nullopt, {}}};
  EXPECT_EQ(cost(files, 12, HashAlgo::sha3_256).flat_bytes, 55u + 4u);
}

TEST(SubmanifestCost, AgreesWithTheBuildOnRandomSets) {
  // The leaf count and depth measured from the texts agree with the
  // build's own node heights.
  std::mt19937 rng(2024);
  for (size_t n : {50, 700, 3000}) {
    artifact::treefix::FileSet fs(artifact::treefix::randomNames(rng, n));
    for (uint8_t k : {1, 2, 4}) {
      SCOPED_TRACE(::testing::Message() << n << " k=" << int(k));
      const artifact::TreeBuild b = artifact::buildTree(fs.cards, k, HashAlgo::sha3_256);
      const Cost c = cost(fs.cards, k, HashAlgo::sha3_256);
      ASSERT_EQ(c.flat, b.flat());
      if (c.flat) continue;
      size_t leaves = 0;
      uint16_t top = 0;
      for (const auto& s : b.subs) {
        leaves += s.height == 0;
        top = std::max(top, s.height);
      }
      EXPECT_EQ(c.leaves, leaves);
      EXPECT_EQ(c.heights, size_t{top} + 1);
      EXPECT_GT(c.s_bytes, 0u);
      EXPECT_DOUBLE_EQ(c.total, c.weighted_mean_leaf_bytes + double(c.s_bytes));
    }
  }
}

TEST(SubmanifestCost, EveryKAtOnceEqualsTheBuildOfEachK) {
  // The one-pass pricing must give exactly what pricing each build gives,
  // down to the bits of the float sums: the drift advice prints them.
  std::mt19937 rng(77);
  for (size_t n : {0, 1, 2, 9, 60, 700, 5000}) {
    artifact::treefix::FileSet fs(artifact::treefix::randomNames(rng, n));
    // A few 40-digit hashes and a card without one change line lengths.
    for (size_t i = 0; i < fs.cards.size(); i += 13) fs.cards[i].hash = fs.cards[i].hash->substr(0, 40);
    if (fs.cards.size() > 4) fs.cards[4].hash.reset();
    for (HashAlgo algo : {HashAlgo::sha3_256, HashAlgo::sha1}) {
      const std::array<Cost, 12> all = costsOfEveryK(fs.cards, algo);
      for (uint8_t k = 1; k <= 12; ++k) {
        SCOPED_TRACE(::testing::Message() << n << " k=" << int(k) << " sha1=" << (algo == HashAlgo::sha1));
        const Cost one = cost(fs.cards, k, algo);
        const Cost& got = all[k - 1];
        EXPECT_EQ(got.k, one.k);
        EXPECT_EQ(got.flat, one.flat);
        EXPECT_EQ(got.leaves, one.leaves);
        EXPECT_EQ(got.heights, one.heights);
        EXPECT_EQ(got.s_bytes, one.s_bytes);
        EXPECT_EQ(got.flat_bytes, one.flat_bytes);
        EXPECT_EQ(std::bit_cast<uint64_t>(got.weighted_mean_leaf_bytes),
                  std::bit_cast<uint64_t>(one.weighted_mean_leaf_bytes));
        EXPECT_EQ(std::bit_cast<uint64_t>(got.total), std::bit_cast<uint64_t>(one.total));
      }
    }
  }
}

Cost priced(uint8_t k, double total, bool flat = false) {
  Cost c;
  c.k = k;
  c.total = total;
  c.flat = flat;
  return c;
}

TEST(SubmanifestBest, SmallestNonFlatTotalEarlierOnATie) {
  struct Case {
    const char* what;
    std::vector<Cost> costs;
    std::optional<uint8_t> expect_k;
  };
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"all flat", {priced(1, 0, true), priced(2, 0, true)}, std::nullopt},
      {"tie goes to the earlier", {priced(5, 300), priced(7, 300)}, 5},
      {"a later smaller total wins", {priced(1, 900), priced(2, 400), priced(3, 401)}, 2},
      {"flat entries are skipped though their total is 0", {priced(1, 0, true), priced(2, 50)}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = best(c.costs);
    ASSERT_EQ(got.has_value(), c.expect_k.has_value());
    if (got) {
      EXPECT_EQ(got->k, *c.expect_k);
    }
  }
}

TEST(SubmanifestDrift, MarginGateBoundary) {
  EXPECT_EQ(marginGate(1000.0, 850.0), std::nullopt);  // exactly 15.0
  const auto m = marginGate(1000.0, 849.0);
  ASSERT_TRUE(m.has_value());
  EXPECT_DOUBLE_EQ(*m, 15.1);
  EXPECT_EQ(marginGate(1000.0, 1000.0), std::nullopt);
  EXPECT_EQ(marginGate(100.0, 120.0), std::nullopt);
  EXPECT_DOUBLE_EQ(*marginGate(200.0, 50.0), 75.0);
  EXPECT_EQ(marginGate(0.0, 0.0), std::nullopt);
}

TEST(SubmanifestDrift, ReportsOnlyAClearWinner) {
  // Empty and single-group sets: every k is flat, no winner, no drift.
  Files none({});
  EXPECT_EQ(driftCheck(none.cards, 6, HashAlgo::sha3_256), std::nullopt);

  std::vector<std::string> names;
  for (int i = 0; i < 1200; ++i) names.push_back("src/dir" + std::to_string(i % 37) + "/file" + std::to_string(i) + ".c");
  std::sort(names.begin(), names.end());
  Files fs(names);
  std::vector<Cost> costs;
  for (uint8_t k = 1; k <= 12; ++k) costs.push_back(cost(fs.cards, k, HashAlgo::sha3_256));
  const auto winner = best(costs);
  ASSERT_TRUE(winner.has_value());

  // The winner itself pinned: no drift.
  EXPECT_EQ(driftCheck(fs.cards, winner->k, HashAlgo::sha3_256), std::nullopt);
  // k = 1 makes leaves of a few files and pays for thousands of S lines.
  const auto drift = driftCheck(fs.cards, 1, HashAlgo::sha3_256);
  ASSERT_TRUE(drift.has_value());
  EXPECT_EQ(drift->recommended.k, winner->k);
  EXPECT_DOUBLE_EQ(drift->recommended.total, winner->total);
  EXPECT_DOUBLE_EQ(drift->margin_pct, (costs[0].total - winner->total) * 100 / costs[0].total);
  EXPECT_GT(drift->margin_pct, 15.0);
  // A pinned k that stays flat never drifts, though another k would win:
  // 40 files never fill a group of k = 12 (at least 1024 members).
  names.resize(40);
  Files few(names);
  ASSERT_TRUE(cost(few.cards, 12, HashAlgo::sha3_256).flat);
  ASSERT_FALSE(cost(few.cards, 1, HashAlgo::sha3_256).flat);
  EXPECT_EQ(driftCheck(few.cards, 12, HashAlgo::sha3_256), std::nullopt);
}

std::string le64(uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += char(v >> (8 * i));
  return s;
}

TEST(SubmanifestShape, DigestOfTheHandBuiltStream) {
  const std::string h40(40, '3');
  std::vector<FCard> files{FCard{"a", kHash64, {}, {}, {}},
                           FCard{"b c", h40, "x", "o d", artifact::FileMode::executable},
                           FCard{"e", std::nullopt, {}, {}, {}}};
  std::string stream = le64(3);
  stream += le64(1) + "a" + '\0' + '\0' + le64(64);
  // The old name "o d" counts its space twice: escaped length 4.
  stream += le64(3) + "b c" + '\1' + le64(1) + "x" + '\1' + le64(4) + "o d" + le64(40);
  stream += le64(1) + "e" + '\0' + '\0' + le64(0);
  const std::string want = digest::raw(digest::Algo::sha256, stream);
  const auto got = costShapeDigest(files);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()), got.size()), want);

  // Contents do not enter the shape; names, permissions and old names do.
  std::vector<FCard> other = files;
  const std::string h64b(64, 'f');
  other[0].hash = h64b;
  EXPECT_EQ(costShapeDigest(other), got);
  other = files;
  other[0].perm = "x";
  EXPECT_NE(costShapeDigest(other), got);
  other = files;
  other[2].filename = "f";
  EXPECT_NE(costShapeDigest(other), got);
  other = files;
  other[1].hash = kHash64;  // a longer hash text changes sizes
  EXPECT_NE(costShapeDigest(other), got);
  EXPECT_NE(costShapeDigest({}), got);
}

TEST(SubmanifestPrediction, HalfTheLogOfTheCount) {
  EXPECT_EQ(predictedK(1), 0.0);
  EXPECT_EQ(predictedK(2), 0.5);
  EXPECT_EQ(predictedK(4096), 6.0);
  EXPECT_DOUBLE_EQ(predictedK(100000), std::log2(100000.0) / 2);
}

}  // namespace
}  // namespace yot::repository::submanifest
