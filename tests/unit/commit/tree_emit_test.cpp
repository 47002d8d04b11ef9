// The tree a commit emits, edited from its parent's tree, against the whole
// build of the same file set: random change sets over generated trees, each
// step stored once by the whole build and once by the edit in two logs that
// must end up holding the same artifacts in the same order, node for node.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "artifact/tree_fixture.hpp"
#include "base/digest.hpp"
#include "commit/submanifest.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"

namespace yot::commit {
namespace {

using artifact::FCard;

// A file set that owns its bytes, kept sorted by name.
struct Files {
  std::map<std::string, FCard> by_name;
  std::deque<std::string> owned;

  std::string_view keep(std::string s) { return owned.emplace_back(std::move(s)); }
  void set(const std::string& name, std::string_view content, bool exec = false) {
    FCard c{keep(name), keep(digest::hex(digest::Algo::sha3_256, content)), std::nullopt, std::nullopt,
            artifact::FileMode::regular};
    if (exec) c.perm = "x", c.mode = artifact::FileMode::executable;
    by_name[name] = c;
  }
  std::vector<FCard> cards() const {
    std::vector<FCard> out;
    for (const auto& [_, c] : by_name) out.push_back(c);
    return out;
  }
};

// One random change set: content edits, removals, additions and mode
// changes, spread or bunched, a few or many.
void change(std::mt19937& rng, Files& fs, int round) {
  std::vector<std::string> names;
  for (const auto& [n, _] : fs.by_name) names.push_back(n);
  std::uniform_int_distribution<size_t> pick(0, names.size() - 1);
  const size_t edits = std::vector<size_t>{1, 2, 5, 40, 300}[size_t(round) % 5];
  const bool bunched = round % 3 == 1;
  const size_t at = pick(rng);
  for (size_t e = 0; e < edits; ++e) {
    const std::string& name = names[bunched ? (at + e) % names.size() : pick(rng)];
    switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
      case 0: fs.by_name.erase(name); break;
      case 1: fs.set(name + "+new" + std::to_string(round), "added " + name); break;
      case 2: fs.set(name, "mode " + name, true); break;
      default: fs.set(name, "round " + std::to_string(round) + " " + name); break;
    }
  }
}

// Every artifact of a log in order: its name and its content.
std::vector<std::pair<std::string, std::string>> artifactsOf(logstore::LogStore& log) {
  std::vector<std::pair<std::string, std::string>> out;
  for (logstore::Rid r = 1; r <= log.entryCount(); ++r) {
    auto bytes = log.content(r);
    EXPECT_TRUE(bytes && *bytes);
    out.emplace_back(std::string(log.hashOf(r)), bytes && *bytes ? **bytes : std::string());
  }
  return out;
}

// The whole build stored as a commit stored it before the editor: every
// node in the build's order, those already stored found and skipped.
std::vector<artifact::SCard> storeWhole(logstore::LogStore& log, std::span<const FCard> files, uint8_t k,
                                        std::optional<artifact::TreeBuild>& keep) {
  keep = buildFullTree(files, k);
  if (!keep) return {};
  for (const auto& sub : keep->subs) EXPECT_TRUE(log.putArtifact(digest::raw(digest::Algo::sha3_256, sub.bytes), sub.bytes));
  return keep->s;
}

std::string cardsText(std::span<const artifact::SCard> s) {
  std::string t;
  for (const auto& c : s) artifact::appendSCard(t, c);
  return t;
}

TEST(CommitTreeEmission, EditOfTheParentsTreeStoresWhatTheWholeBuildStores) {
  for (uint8_t k : {2, 3, 5}) {
    for (uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << "k=" << int(k) << " seed=" << seed);
      std::mt19937 rng(seed * 100 + k);
      Files fs;
      for (const auto& n : artifact::treefix::randomNames(rng, 1500)) fs.set(n, "first " + n);
      testutil::MemStorage mem_whole, mem_edit;
      auto whole = logstore::LogStore::open(mem_whole, 2).value();
      auto edit = logstore::LogStore::open(mem_edit, 2).value();
      CanonicalTrees canon;

      std::vector<FCard> prev_files;
      std::optional<EmittedTree> prev;
      std::string prev_raw;
      for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        if (round) change(rng, fs, round);
        const std::vector<FCard> files = fs.cards();
        std::optional<artifact::TreeBuild> kept;
        const std::vector<artifact::SCard> want = storeWhole(whole, files, k, kept);

        const ParentTree parent{prev_raw, prev ? prev->s : std::span<const artifact::SCard>(), prev_files};
        auto got = emitTree(edit, files, k, prev ? &parent : nullptr, canon);
        ASSERT_TRUE(got);
        EXPECT_EQ(cardsText(got->s), cardsText(want));
        // From the second round on the parent's tree is edited, not rebuilt.
        EXPECT_EQ(got->edit.has_value(), round > 0 && !prev->s.empty());

        // A stand-in for the check-in that names the tree, in both logs.
        const std::string manifest = "check-in " + std::to_string(round) + "\n" + cardsText(got->s);
        const std::string raw = digest::raw(digest::Algo::sha3_256, manifest);
        ASSERT_TRUE(whole.putArtifact(raw, manifest));
        ASSERT_TRUE(edit.putArtifact(raw, manifest));
        EXPECT_EQ(artifactsOf(edit), artifactsOf(whole));

        canon.add(canonicalTreeKey(raw, k));
        prev_raw = raw;
        prev_files = files;
        prev = std::move(*got);
      }
    }
  }
}

TEST(CommitTreeEmission, WholeBuildWithoutAKnownCanonicalParent) {
  std::mt19937 rng(5);
  Files fs;
  for (const auto& n : artifact::treefix::randomNames(rng, 800)) fs.set(n, n);
  const std::vector<FCard> first = fs.cards();
  testutil::MemStorage mem;
  auto log = logstore::LogStore::open(mem, 2).value();
  CanonicalTrees canon;
  auto parent_tree = emitTree(log, first, 3, nullptr, canon);
  ASSERT_TRUE(parent_tree);
  ASSERT_FALSE(parent_tree->s.empty());
  fs.set(std::string(first[17].filename), "changed");
  const std::vector<FCard> next = fs.cards();
  const std::string raw(32, '\x07');
  const ParentTree parent{raw, parent_tree->s, first};
  std::optional<artifact::TreeBuild> kept;
  testutil::MemStorage mem_whole;
  auto whole = logstore::LogStore::open(mem_whole, 2).value();
  const std::string want = cardsText(storeWhole(whole, next, 3, kept));

  // Not listed, listed at another k: built whole.
  canon.add(canonicalTreeKey(raw, 4));
  auto unlisted = emitTree(log, next, 3, &parent, canon);
  ASSERT_TRUE(unlisted);
  EXPECT_FALSE(unlisted->edit);
  EXPECT_EQ(cardsText(unlisted->s), want);

  // Listed, but its root names nodes the store does not hold: the edit
  // fails on them and the whole build takes over.
  canon.add(canonicalTreeKey(raw, 3));
  std::vector<artifact::SCard> bogus(parent_tree->s.begin(), parent_tree->s.end());
  const std::string missing(64, 'a');
  for (auto& c : bogus) c.hash = missing;
  const ParentTree broken{raw, bogus, first};
  auto fallback = emitTree(log, next, 3, &broken, canon);
  ASSERT_TRUE(fallback);
  EXPECT_FALSE(fallback->edit);
  EXPECT_EQ(cardsText(fallback->s), want);

  // Listed and sound: edited.
  auto edited = emitTree(log, next, 3, &parent, canon);
  ASSERT_TRUE(edited);
  EXPECT_TRUE(edited->edit);
  EXPECT_EQ(cardsText(edited->s), want);
}

TEST(CommitTreeEmission, ANewLeafIsStoredAgainstTheLeafItReplaces) {
  // Spread edits over a large tree: every edited leaf is new. Stored whole
  // each one costs about its own compressed size; against the leaf it
  // replaces, a delta of the changed lines.
  std::mt19937 rng(11);
  Files fs;
  for (const auto& n : artifact::treefix::randomNames(rng, 6000)) fs.set(n, "v1 " + n);
  const std::vector<FCard> first = fs.cards();
  testutil::MemStorage mem_whole, mem_edit;
  auto whole = logstore::LogStore::open(mem_whole, 2).value();
  auto edit = logstore::LogStore::open(mem_edit, 2).value();
  std::optional<artifact::TreeBuild> kept;
  const std::vector<artifact::SCard> root = storeWhole(whole, first, 5, kept);
  CanonicalTrees canon;
  auto base = emitTree(edit, first, 5, nullptr, canon);
  ASSERT_TRUE(base);
  const std::string raw(32, '\x01');
  canon.add(canonicalTreeKey(raw, 5));
  const uint64_t whole_before = mem_whole.data.size(), edit_before = mem_edit.data.size();
  const size_t entries_before = edit.entryCount();

  for (size_t i = 0; i < first.size(); i += 97) fs.set(std::string(first[i].filename), "v2");
  const std::vector<FCard> next = fs.cards();
  std::optional<artifact::TreeBuild> kept2;
  const std::vector<artifact::SCard> want = storeWhole(whole, next, 5, kept2);
  const ParentTree parent{raw, base->s, first};
  auto got = emitTree(edit, next, 5, &parent, canon);
  ASSERT_TRUE(got && got->edit);
  EXPECT_EQ(cardsText(got->s), cardsText(want));
  EXPECT_EQ(artifactsOf(edit), artifactsOf(whole));

  size_t leaves = 0, leaf_deltas = 0;
  for (logstore::Rid r = logstore::Rid(entries_before + 1); r <= edit.entryCount(); ++r) {
    const std::string bytes = **edit.content(r);
    if (bytes[0] != 'F') continue;
    ++leaves;
    leaf_deltas += edit.entry(r).depth > 0;
  }
  EXPECT_GT(leaves, 40u);
  EXPECT_EQ(leaf_deltas, leaves);
  const uint64_t grew_whole = mem_whole.data.size() - whole_before, grew_edit = mem_edit.data.size() - edit_before;
  EXPECT_LT(grew_edit * 3, grew_whole) << grew_edit << " against " << grew_whole;
}

TEST(CommitTreeEmission, CanonicalTreeKeysDependOnTheCheckinAndK) {
  const std::string a(32, 'a'), b(32, 'b');
  EXPECT_EQ(canonicalTreeKey(a, 3), canonicalTreeKey(a, 3));
  EXPECT_NE(canonicalTreeKey(a, 3), canonicalTreeKey(a, 4));
  EXPECT_NE(canonicalTreeKey(a, 3), canonicalTreeKey(b, 3));
  CanonicalTrees canon;
  canon.add(canonicalTreeKey(a, 3));
  auto back = CanonicalTrees::parse(canon.encode());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->holds(canonicalTreeKey(a, 3)));
  EXPECT_FALSE(back->holds(canonicalTreeKey(b, 3)));
}

}  // namespace
}  // namespace yot::commit
