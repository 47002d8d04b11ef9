// The tree editor's format check, the loading and checking of one node, and
// the node cache: leases, the byte budget and its invariants under random
// workloads.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "trees/mem_tree_store.hpp"
#include "trees/submanifest_editor.hpp"

namespace yot::submanifest_editor {
namespace {

using artifact::FCard;
using artifact::HashAlgo;
using artifact::SCard;
using fakes::interiorText;
using fakes::leafText;
using fakes::MemTreeStore;

// Small manifests are put into an in-memory store that counts its loads, and the names it returns
// are handed to a TreeEditor's loadNode. A load either fails with a specific error or yields a
// lease, which refers to a shared cache entry or owns its node outright. Releasing or destroying a
// lease lowers the count on its entry, and only an entry without leases may be evicted. The tests
// read the editor's cache list, index and byte counters directly to check that these stay in step.
const std::string H(64, 'c');

TreeFormat treeFormat(uint8_t k = 2, uint8_t height_max = 16, HashAlgo algo = HashAlgo::sha3_256) {
  return TreeFormat{algo, TreeFormat::Tree{k, height_max}};
}

// Each call gives a separate editor with its own cache, so several with different budgets can
// share one store.
std::unique_ptr<TreeEditor> editorOver(TreeStore& store, size_t budget = TreeEditor::kDefaultCacheBytes,
                                       TreeFormat format = treeFormat()) {
  auto e = TreeEditor::init(store, format, budget);
  EXPECT_TRUE(e.has_value());
  return std::move(*e);
}

// Names go in as given, neither sorted nor deduplicated, which is how the tests make malformed
// leaves. The cards point into names and H, so the text is built before names goes away.
std::string leafOf(std::vector<std::string> names) {
  std::vector<FCard> cards;
  for (const auto& n : names) cards.push_back(FCard{n, H, {}, {}, {}});
  return leafText(cards);
}

TEST(TreeEditorInit, RefusesKOutsideOneToTwelve) {
  MemTreeStore store;
  for (int k : {0, 13, 15}) {
    auto e = TreeEditor::init(store, treeFormat(uint8_t(k)), 0);
    ASSERT_FALSE(e.has_value()) << k;
    EXPECT_EQ(e.error(), Error::InvalidFormat);
  }
  for (int k : {1, 12}) EXPECT_TRUE(TreeEditor::init(store, treeFormat(uint8_t(k)), 0).has_value()) << k;
  // A flat format carries no k, so there is no range to check.
  EXPECT_TRUE(TreeEditor::init(store, TreeFormat{HashAlgo::sha1, TreeFormat::Flat{}}, 0).has_value());
}

TEST(TreeEditorLoadNode, ErrorTable) {
  MemTreeStore store;
  const std::string good = store.add(leafOf({"a", "b"}));
  const std::string interior = store.add(interiorText(std::vector<SCard>{{"a", good}}));
  // A check-in manifest is no sub-manifest.
  std::string checkin = "D 2024-01-01T00:00:00\nF a " + H + "\n";
  artifact::appendZCard(checkin);
  const std::string not_sub = store.add(checkin);
  // The Z card is computed over exactly the text before it, so the checksum holds and the mix of F
  // and S cards is what gets the node refused.
  const std::string both = store.add("F a " + H + "\nS b " + good + "\nZ " + artifact::selfChecksum("F a " + H + "\nS b " + good + "\n") + "\n");
  const std::string dup = store.add(leafOf({"a", "a"}));
  const std::string hashless = store.add([] {
    std::string t = "F a\n";
    artifact::appendZCard(t);
    return t;
  }());
  const std::string unparsable = store.add("F a b c d e\n");
  const std::string corrupted = store.add(leafOf({"x"}));
  // The name stays that of the leaf with x while the store now returns the leaf with y. Those
  // bytes parse well, so only hashing them again shows the mismatch.
  store.corrupt(corrupted, leafOf({"y"}));
  // This name is well formed for SHA-1 but has 40 digits where SHA3-256 needs 64, so it is refused
  // before the store is asked.
  const std::string sha1 = artifact::artifactName(HashAlgo::sha1, leafOf({"a"}));
  const std::string failing = store.add(leafOf({"f"}));
  store.failing_loads.insert(failing);

  struct Case {
    const char* what;
    std::string name;
    std::optional<Error> error;
    bool reaches_store;
  };
  const Case cases[] = {
      {"leaf", good, std::nullopt, true},
      {"interior", interior, std::nullopt, true},
      {"41 characters", good + "0", Error::MalformedNode, false},
      {"SHA-1 name under SHA3-256", sha1, Error::MalformedNode, false},
      {"not in the store", artifact::artifactName(HashAlgo::sha3_256, "nothing"), Error::MissingNode, true},
      {"store failure", failing, Error::StorageFailure, true},
      {"bytes that do not hash to the name", corrupted, Error::MalformedNode, true},
      {"does not parse", unparsable, Error::MalformedNode, true},
      {"check-in manifest", not_sub, Error::WrongNodeType, true},
      {"F and S cards", both, Error::WrongNodeType, true},
      {"duplicate names", dup, Error::MalformedNode, true},
      {"F card without a hash", hashless, Error::MalformedNode, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new editor for each case keeps a node cached by an earlier case from hiding a store read
    // or filling the cache checked below.
    auto editor = editorOver(store);
    const size_t loads = store.loads;
    auto lease = editor->loadNode(c.name);
    // Loads that fail or find nothing are counted too, so 1 means that the name passed its check
    // and the store was asked.
    EXPECT_EQ(store.loads - loads, c.reaches_store ? 1u : 0u);
    if (c.error) {
      ASSERT_FALSE(lease.has_value());
      EXPECT_EQ(lease.error(), *c.error);
      EXPECT_EQ(editor->cache_bytes, 0u);
      EXPECT_TRUE(editor->cache.empty());
    } else {
      ASSERT_TRUE(lease.has_value());
      EXPECT_TRUE(lease->cached());
    }
  }
  // Names out of order in a leaf or an interior node.
  const std::string unsorted = store.add(leafOf({"b", "a"}));
  const std::string unsorted_s = store.add(interiorText(std::vector<SCard>{{"b", good}, {"a", good}}));
  auto editor = editorOver(store);
  EXPECT_EQ(editor->loadNode(unsorted).error(), Error::MalformedNode);
  EXPECT_EQ(editor->loadNode(unsorted_s).error(), Error::MalformedNode);
}

TEST(TreeEditorCache, LeasesShareAnEntryAndBudgetsDecideCaching) {
  MemTreeStore store;
  const std::string a = store.add(leafOf({"a"}));
  const std::string b = store.add(leafOf({"b"}));

  // Two loads while the first is held: one entry, two leases, one read.
  auto editor = editorOver(store);
  {
    auto l1 = editor->loadNode(a);
    auto l2 = editor->loadNode(a);
    ASSERT_TRUE(l1 && l2);
    EXPECT_EQ(store.loads, 1u);
    ASSERT_EQ(editor->cache.size(), 1u);
    EXPECT_EQ(editor->cache.front().leases, 2u);
    EXPECT_EQ(&l1->manifest(), &l2->manifest());
  }
  // Both leases ended with the block, yet the entry stays cached, now free to be evicted.
  EXPECT_EQ(editor->cache.front().leases, 0u);
  // The first entry also brings an index table of capacity 8, so the budget pays for the entry's
  // charge plus 224 bytes.
  EXPECT_EQ(editor->cache_bytes, editor->cache.front().charge + TreeEditor::indexTableBytes(8));
  EXPECT_EQ(TreeEditor::indexTableBytes(8), 224u);
  EXPECT_EQ(TreeEditor::indexTableBytes(0), 0u);

  // A zero budget caches nothing.
  auto uncached = editorOver(store, 0);
  for (int i = 0; i < 2; ++i) {
    auto l = uncached->loadNode(a);
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->cached());
  }
  EXPECT_EQ(uncached->cache_bytes, 0u);

  // A node whose charge alone exceeds the budget is handed out owned and
  // evicts nothing.
  const size_t one = editor->cache_bytes;
  // The budget is exactly one single-name leaf plus the index table, so a fits and there is no
  // room for b beside it.
  auto small = editorOver(store, one);
  auto la = small->loadNode(a);
  ASSERT_TRUE(la && la->cached());
  // Without this release the lease alone would keep a in the cache, and the size check after
  // loading big would not show that big evicts nothing.
  la->release();
  const std::string big = store.add(leafOf({"b1", "b2", "b3", "b4", "b5", "b6"}));
  auto lbig = small->loadNode(big);
  ASSERT_TRUE(lbig);
  EXPECT_FALSE(lbig->cached());
  EXPECT_EQ(small->cache.size(), 1u);

  // With every entry leased and the budget full, a further load is owned.
  auto held = small->loadNode(a);
  // b would fit in place of a, but a is leased and can't be evicted, so the load still succeeds
  // with a node outside the cache.
  auto lb = small->loadNode(b);
  ASSERT_TRUE(held && lb);
  EXPECT_TRUE(held->cached());
  EXPECT_FALSE(lb->cached());
  EXPECT_LE(small->cache_bytes, small->cache_bytes_max);
  // Once the lease is released, the older entry makes room.
  held->release();
  // lb still owns its copy, but that copy never entered the cache, so this load has to make room
  // by evicting a.
  auto lb2 = small->loadNode(b);
  ASSERT_TRUE(lb2);
  EXPECT_TRUE(lb2->cached());
  EXPECT_EQ(small->cache.size(), 1u);
  EXPECT_EQ(small->cache.front().name, b);
}

TEST(TreeEditorCache, BudgetInvariantsUnderRandomWorkloads) {
  MemTreeStore store;
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    std::vector<std::string> files;
    // Leaves hold 1 to 9 files, so their charges differ and one insertion may need several
    // evictions. For example, i = 10 gives n10-0 and n10-1.
    for (int j = 0; j <= i % 9; ++j) files.push_back("n" + std::to_string(i) + "-" + std::to_string(j));
    names.push_back(store.add(leafOf(files)));
  }
  std::mt19937 rng(5);
  for (size_t budget : {size_t{0}, size_t{1500}, size_t{6000}, size_t{40000}}) {
    SCOPED_TRACE(budget);
    auto editor = editorOver(store, budget);
    // Declared after editor and so destroyed before it: no lease outlives the cache it refers to,
    // even when a failed ASSERT returns early.
    std::vector<NodeLease> held;
    for (int step = 0; step < 800; ++step) {
      const int op = int(rng() % 10);
      if (op < 6 || held.empty()) {
        auto l = editor->loadNode(names[rng() % names.size()]);
        ASSERT_TRUE(l);
        // About a third of the leases are kept; the others end with this block, leaving their
        // entries evictable unless another lease holds them.
        if (rng() % 3 == 0) held.push_back(std::move(*l));
      } else {
        held.erase(held.begin() + long(rng() % held.size()));
      }
      if (step % 97 == 0) {
        // All leases are dropped first, so the store is rebound with none outstanding.
        held.clear();
        if (rng() % 2) editor->rebindStore(store);
      }
      // The charge is the entries plus the table; within the budget; the
      // index and the list agree; leases count the held ones.
      size_t sum = 0, leases = 0;
      for (const CacheEntry& e : editor->cache) {
        sum += e.charge;
        leases += e.leases;
        ASSERT_TRUE(editor->cache_index.contains(e.name));
      }
      // Each listed name was found in the index above, so with no name listed twice, equal sizes
      // rule out a stale index entry.
      ASSERT_EQ(editor->cache_index.size(), editor->cache.size());
      // The table is charged by its capacity, not by the entries in use, so an emptied cache whose
      // index keeps its capacity still carries that charge.
      ASSERT_EQ(editor->cache_bytes, sum + (editor->cache.empty() && editor->index_capacity == 0
                                                ? 0
                                                : TreeEditor::indexTableBytes(editor->index_capacity)));
      ASSERT_LE(editor->cache_bytes, budget);
      ASSERT_GE(editor->cache_high_water, editor->cache_bytes);
      size_t cached_held = 0;
      for (const NodeLease& l : held) {
        // Owned nodes have no entry to count them, so only cached leases are summed. Two leases on
        // one entry add two on both sides.
        cached_held += l.cached();
        ASSERT_FALSE(l.manifest().f.empty());  // a held node stays readable
      }
      ASSERT_EQ(leases, cached_held);
    }
    held.clear();
  }
}

}  // namespace
}  // namespace yot::submanifest_editor
