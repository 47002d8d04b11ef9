// The content-defined partition (boundary scores, the grouping pass) and the
// full build of a sub-manifest tree, checked against the tree walk that
// flattens it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>

#include "artifact/artifact.hpp"
#include "artifact/tree_fixture.hpp"
#include "base/digest.hpp"

namespace yot::artifact {
namespace {

using namespace treefix;

// Serves the nodes of a build by name, parsed as sub-manifests.
class MemResolver final : public SubResolver {
 public:
  explicit MemResolver(const TreeBuild& b) {
    for (const auto& sub : b.subs) {
      auto m = parse(sub.bytes);
      EXPECT_TRUE(m.has_value()) << sub.bytes;
      if (m) nodes_.emplace(std::string(sub.name), std::move(*m));
    }
  }
  std::optional<SubManifestView> resolveFn(std::string_view hash) override {
    auto it = nodes_.find(std::string(hash));
    if (it == nodes_.end()) return std::nullopt;
    return SubManifestView{it->second.f, it->second.s};
  }

 private:
  std::map<std::string, Manifest> nodes_;
};

bool sameCard(const FCard& a, const FCard& b) {
  return a.filename == b.filename && a.hash == b.hash && a.perm == b.perm && a.old_name == b.old_name;
}

TEST(Zbits, CountsLeadingZeroBitsOfTheSha3) {
  for (const std::string& key : std::vector<std::string>{"", "a", "src/main.cpp", std::string("\0x", 2)}) {
    const std::string d = digest::raw(digest::Algo::sha3_256, key);
    uint16_t expect = 0;
    for (unsigned char b : d) {
      int lead = 0;
      while (lead < 8 && !(b & (0x80 >> lead))) ++lead;
      expect += lead;
      if (lead < 8) break;
    }
    EXPECT_EQ(zbits(key), expect) << key;
  }
  // A key scoring 7 has digest byte 0 equal to 1; one scoring 8 or more
  // starts with a zero byte.
  const std::string k7 = keyWithScore(7, 8);
  EXPECT_EQ(static_cast<unsigned char>(digest::raw(digest::Algo::sha3_256, k7)[0]), 0x01);
  const std::string k8 = keyWithScore(8, 9);
  const std::string d8 = digest::raw(digest::Algo::sha3_256, k8);
  EXPECT_EQ(static_cast<unsigned char>(d8[0]), 0x00);
  EXPECT_GE(static_cast<unsigned char>(d8[1]), 0x80);
}

TEST(ScanGroups, CutsByScoreSizeAndFoldsTheTail) {
  // Keys are built from the scores wanted: score s means at least s and
  // below the next threshold that matters in the case.
  struct Case {
    const char* what;
    std::vector<uint16_t> scores;  // minimum score of each key (exact band below)
    uint16_t threshold;
    size_t min, max;
    std::vector<size_t> expect;
  };
  const Case cases[] = {
      {"empty", {}, 2, 1, 16, {}},
      {"one key", {0}, 2, 1, 16, {0, 1}},
      {"k=2 example", {0, 3, 1, 2, 0}, 2, 1, 16, {0, 1, 3, 5}},
      {"k=3 example, tail folded", {0, 0, 5, 0, 0, 4}, 3, 2, 32, {0, 2, 6}},
      {"k=1 cuts after one member", {0, 1, 1, 0}, 1, 0, 8, {0, 1, 2, 4}},
      {"k=1 max closes a group", std::vector<uint16_t>(10, 0), 1, 0, 8, {0, 8, 10}},
      {"short tail kept when the pair is too big", {0, 0, 0, 0, 3}, 3, 2, 4, {0, 4, 5}},
      {"short tail folded when the pair fits", {0, 0, 3}, 3, 2, 4, {0, 3}},
      {"score below threshold never cuts", {0, 2, 2, 2}, 3, 1, 16, {0, 4}},
      {"min holds back a boundary", {0, 3, 0, 3}, 3, 2, 16, {0, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> owned;
    for (size_t i = 0; i < c.scores.size(); ++i) {
      const uint16_t s = c.scores[i];
      // Scores 0..(threshold-1) are placed just below the threshold band
      // they stand for; scores at or above the threshold are at least that.
      const uint16_t lo = s >= c.threshold ? c.threshold : 0;
      const uint16_t hi = s >= c.threshold ? 257 : c.threshold;
      owned.push_back(keyWithScore(lo, hi, "c" + std::to_string(i) + "-"));
    }
    std::vector<std::string_view> keys(owned.begin(), owned.end());
    EXPECT_EQ(scanGroups(keys, c.threshold, c.min, c.max), c.expect);
  }
}

TEST(BuildTree, FlatForEmptyAndSingleGroupSets) {
  FileSet none({});
  EXPECT_TRUE(buildTree(none.cards, 1, HashAlgo::sha3_256).flat());
  // Low-scoring names under k = 3 (min 2): every file stays in one group.
  std::set<std::string> names;
  for (int i = 0; names.size() < 20; ++i) names.insert(keyWithScore(0, 3, "f" + std::to_string(i) + "-"));
  FileSet one_group(names);
  const TreeBuild b = buildTree(one_group.cards, 3, HashAlgo::sha3_256);
  EXPECT_TRUE(b.subs.empty());
  EXPECT_TRUE(b.s.empty());
}

TEST(BuildTree, TwoFilesFormATreeUnderSmallK) {
  const std::string a = "a";
  std::string b;
  for (int i = 0;; ++i) {
    b = "b" + std::to_string(i);
    if (zbits(b) >= 2 && zbits(b) < 4) break;  // cuts at the leaves, but not at height 1 for k = 2
  }
  FileSet fs({a, b});
  for (uint8_t k : {1, 2}) {
    SCOPED_TRACE(int(k));
    const TreeBuild t = buildTree(fs.cards, k, HashAlgo::sha3_256);
    ASSERT_EQ(t.subs.size(), 2u);
    // The interior cut cannot merge two nodes into fewer than two groups
    // without reaching a single group, so only the leaves exist.
    EXPECT_EQ(t.subs[0].height, 0);
    EXPECT_EQ(t.subs[1].height, 0);
    ASSERT_EQ(t.s.size(), 2u);
    EXPECT_EQ(t.s[0].filename, a);
    EXPECT_EQ(t.s[1].filename, b);
    EXPECT_EQ(t.s[0].hash, t.subs[0].name);
    EXPECT_EQ(t.s[1].hash, t.subs[1].name);
  }
  // With k = 3 the second group cannot start before the first holds 2.
  EXPECT_TRUE(buildTree(fs.cards, 3, HashAlgo::sha3_256).flat());
}

TEST(BuildTree, NodeTextsUseTheShortEscapeSet) {
  // Names with a space, a tab and a backslash; k = 1 with every name
  // scoring at least 1 puts each file in its own leaf.
  std::vector<std::string> names;
  for (const std::string base : {"a b", "c\td", "e\\f"}) {
    for (int i = 0;; ++i) {
      std::string n = base + std::to_string(i);
      if (zbits(n) >= 1) {
        names.push_back(n);
        break;
      }
    }
  }
  FileSet fs(std::set<std::string>(names.begin(), names.end()));
  const TreeBuild t = buildTree(fs.cards, 1, HashAlgo::sha3_256);
  ASSERT_FALSE(t.flat());
  const std::string& first = *fs.names.begin();  // "a b..."
  std::string escaped = first;
  escaped.replace(1, 1, "\\s");
  EXPECT_EQ(t.subs[0].bytes.substr(0, 2 + escaped.size()), "F " + escaped);
  bool tab_raw = false, backslash_doubled = false;
  for (const auto& sub : t.subs) {
    if (sub.bytes.find('\t') != std::string_view::npos) tab_raw = true;
    if (sub.bytes.find("e\\\\f") != std::string_view::npos) backslash_doubled = true;
    if (sub.height > 0 && sub.key == first) {
      EXPECT_TRUE(sub.bytes.starts_with("S " + escaped + " "));
    }
  }
  EXPECT_EQ(t.s[0].filename, first);
  EXPECT_TRUE(tab_raw);
  EXPECT_TRUE(backslash_doubled);
  // A leaf is its F lines then a Z line over everything before it.
  const std::string_view leaf = t.subs[0].bytes;
  const size_t z = leaf.rfind("Z ");
  ASSERT_NE(z, std::string_view::npos);
  EXPECT_EQ(leaf.substr(z), "Z " + selfChecksum(leaf.substr(0, z)) + "\n");
}

TEST(BuildTree, FlattensBackToTheInputAndIsCanonical) {
  std::mt19937 rng(12345);
  const size_t sizes[] = {2, 3, 9, 40, 300, 1500};
  uint16_t deepest = 0;
  for (size_t n : sizes) {
    FileSet fs(randomNames(rng, n));
    for (uint8_t k : {1, 2, 3, 5}) {
      for (HashAlgo algo : {HashAlgo::sha1, HashAlgo::sha3_256}) {
        SCOPED_TRACE(::testing::Message() << "n=" << n << " k=" << int(k) << " algo=" << int(algo));
        const TreeBuild t = buildTree(fs.cards, k, algo);
        const TreeBuild again = buildTree(fs.cards, k, algo);
        ASSERT_EQ(t.subs.size(), again.subs.size());
        for (size_t i = 0; i < t.subs.size(); ++i) {
          EXPECT_EQ(t.subs[i].bytes, again.subs[i].bytes);
          EXPECT_EQ(t.subs[i].name, artifactName(algo, t.subs[i].bytes));
        }
        if (t.flat()) continue;
        ASSERT_GE(t.s.size(), 2u);

        // Heights never decrease along the list and the root lists the top
        // level.
        uint16_t top = 0;
        for (size_t i = 0; i < t.subs.size(); ++i) {
          if (i) {
            EXPECT_GE(t.subs[i].height, t.subs[i - 1].height);
          }
          top = std::max(top, t.subs[i].height);
        }
        EXPECT_LT(top, 16);
        deepest = std::max(deepest, top);
        size_t at_top = 0;
        for (const auto& sub : t.subs) at_top += sub.height == top;
        EXPECT_EQ(at_top, t.s.size());

        MemResolver resolver(t);
        Manifest root;
        root.s = t.s;
        ASSERT_TRUE(root.flattenTree(resolver).has_value());
        ASSERT_TRUE(root.flattened.has_value());
        ASSERT_EQ(root.flattened->size(), fs.cards.size());
        for (size_t i = 0; i < fs.cards.size(); ++i)
          EXPECT_TRUE(sameCard((*root.flattened)[i], fs.cards[i])) << i;

        // The walk over the same nodes gives the same files.
        TreeWalk walk(resolver, t.s);
        size_t i = 0;
        while (true) {
          auto f = walk.next();
          ASSERT_TRUE(f.has_value());
          if (!*f) break;
          ASSERT_LT(i, fs.cards.size());
          EXPECT_TRUE(sameCard(**f, fs.cards[i]));
          ++i;
        }
        EXPECT_EQ(i, fs.cards.size());
      }
    }
  }
  EXPECT_GE(deepest, 2);  // the sets above reach interior levels
}

TEST(BuildTree, HashAlgorithmChangesNamesButNotGrouping) {
  std::mt19937 rng(7);
  FileSet fs(randomNames(rng, 400));
  const TreeBuild a = buildTree(fs.cards, 2, HashAlgo::sha1);
  const TreeBuild b = buildTree(fs.cards, 2, HashAlgo::sha3_256);
  ASSERT_FALSE(a.flat());
  ASSERT_EQ(a.subs.size(), b.subs.size());
  for (size_t i = 0; i < a.subs.size(); ++i) {
    EXPECT_EQ(a.subs[i].key, b.subs[i].key);
    EXPECT_EQ(a.subs[i].height, b.subs[i].height);
    EXPECT_EQ(a.subs[i].name.size(), 40u);
    EXPECT_EQ(b.subs[i].name.size(), 64u);
    if (a.subs[i].height == 0) {
      EXPECT_EQ(a.subs[i].bytes, b.subs[i].bytes);
    } else {
      EXPECT_NE(a.subs[i].bytes, b.subs[i].bytes);
    }
  }
}

TEST(BuildTree, KeysAndRootCardsBorrowTheInputNames) {
  std::mt19937 rng(99);
  FileSet fs(randomNames(rng, 200));
  const TreeBuild t = buildTree(fs.cards, 1, HashAlgo::sha3_256);
  ASSERT_FALSE(t.flat());
  auto inInput = [&](std::string_view v) {
    return std::any_of(fs.cards.begin(), fs.cards.end(),
                       [&](const FCard& c) { return c.filename.data() == v.data(); });
  };
  for (const auto& sub : t.subs) EXPECT_TRUE(inInput(sub.key));
  for (const auto& s : t.s) EXPECT_TRUE(inInput(s.filename));
}

TEST(BuildTree, InteriorLevelsStopWhenACutMergesNothing) {
  // Every name scores at least 2: with k = 1 (min 0) each key starts a
  // group at the leaves and again at height 1 (threshold 2), so that cut
  // merges nothing and only leaves exist.
  std::set<std::string> names;
  for (int i = 0; names.size() < 3; ++i) names.insert(keyWithScore(2, 257, "n" + std::to_string(i) + "-"));
  FileSet fs(names);
  const TreeBuild t = buildTree(fs.cards, 1, HashAlgo::sha3_256);
  ASSERT_EQ(t.subs.size(), 3u);
  for (const auto& sub : t.subs) EXPECT_EQ(sub.height, 0);
  EXPECT_EQ(t.s.size(), 3u);
}

}  // namespace
}  // namespace yot::artifact
