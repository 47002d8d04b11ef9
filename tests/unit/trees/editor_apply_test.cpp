// Tree edits against the full build: random file sets and random edit lists
// at k = 1 to 4 and both hash algorithms give the root the full build gives
// for the edited set, and every node an edit stores is one of that build's;
// the counters show the reuse; the overlay's rules and the failures.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "artifact/tree_fixture.hpp"
#include "trees/mem_tree_store.hpp"
#include "trees/submanifest_editor.hpp"

namespace yot::submanifest_editor {
namespace {

using artifact::FCard;
using artifact::HashAlgo;
using artifact::SCard;
using fakes::MemTreeStore;

TreeFormat treeFormat(uint8_t k, HashAlgo algo = HashAlgo::sha3_256, uint8_t height_max = 16) {
  return TreeFormat{algo, TreeFormat::Tree{k, height_max}};
}

std::unique_ptr<TreeEditor> editorOver(TreeStore& store, TreeFormat format,
                                       size_t budget = TreeEditor::kDefaultCacheBytes) {
  return std::move(*TreeEditor::init(store, format, budget));
}

// A file set kept as a map, with every string the cards point into owned by
// `strings`.
struct Model {
  std::deque<std::string> strings;
  std::map<std::string, FCard, std::less<>> files;

  std::string_view keep(std::string s) { return strings.emplace_back(std::move(s)); }
  FCard card(std::string_view name, std::string_view content, bool exec = false) {
    FCard c{keep(std::string(name)), keep(artifact::treefix::sha3hex(content)), std::nullopt, std::nullopt,
            artifact::FileMode::regular};
    if (exec) c.perm = "x", c.mode = artifact::FileMode::executable;
    return c;
  }
  void put(const FCard& c) { files.insert_or_assign(std::string(c.filename), c); }
  std::vector<FCard> cards() const {
    std::vector<FCard> out;
    for (const auto& [name, c] : files) out.push_back(c);
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, c] : files) out.push_back(name);
    return out;
  }
};

// Names of several shapes: short random ones (with spaces and backslashes),
// deep paths sharing long directory prefixes, and near-duplicates.
std::set<std::string> fileNames(std::mt19937& rng, size_t n) {
  std::set<std::string> names = artifact::treefix::randomNames(rng, n / 3);
  std::uniform_int_distribution<int> dir(0, 5);
  std::uniform_int_distribution<int> file(0, 999);
  while (names.size() < n) {
    std::string p;
    const int depth = 1 + dir(rng) % 4;
    for (int d = 0; d < depth; ++d) p += "src/dir " + std::to_string(dir(rng)) + "/";
    p += "file " + std::to_string(file(rng)) + (dir(rng) < 2 ? ".c" : ".hpp");
    names.insert(p);
    if (dir(rng) == 0) names.insert(p + "~");
  }
  return names;
}

// The full build of the model, its nodes by name.
struct Full {
  std::vector<FCard> cards;
  artifact::TreeBuild build;
  std::map<std::string, std::string, std::less<>> nodes;

  Full(const Model& m, uint8_t k, HashAlgo algo) : cards(m.cards()), build(artifact::buildTree(cards, k, algo)) {
    for (const auto& s : build.subs) nodes.emplace(std::string(s.name), std::string(s.bytes));
  }
};

std::string describe(const RootRun& r) {
  std::string out;
  if (const RootRun::Tree* t = r.asTree()) {
    for (const SCard& s : t->subs) out += "S " + std::string(s.filename) + " " + std::string(s.hash) + "\n";
  } else {
    for (const FCard& f : r.asFlat()->files) out += "F " + std::string(f.filename) + "\n";
  }
  return out;
}

std::string describe(const Full& f) {
  std::string out;
  if (f.build.flat()) {
    for (const FCard& c : f.cards) out += "F " + std::string(c.filename) + "\n";
  } else {
    for (const SCard& s : f.build.s) out += "S " + std::string(s.filename) + " " + std::string(s.hash) + "\n";
  }
  return out;
}

// Checks one edit result against the full build of the model.
void expectCanonical(const BuildResult& r, const Full& full, const MemTreeStore& store, size_t batches_before) {
  EXPECT_EQ(describe(r.root), describe(full)) << "root differs from the full build";
  if (full.build.flat()) {
    ASSERT_TRUE(r.root.asFlat());
    const auto& files = r.root.asFlat()->files;
    ASSERT_EQ(files.size(), full.cards.size());
    for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(sameFCard(files[i], full.cards[i])) << files[i].filename;
    EXPECT_EQ(r.tree_height, 0);
  }
  // Every node stored is one of the full build's, with its bytes, and the
  // store holds every node of the new tree.
  if (r.emitted_nodes > 0) {
    ASSERT_EQ(store.batches, batches_before + 1);
    EXPECT_EQ(store.last_batch.size(), r.emitted_nodes);
    for (const std::string& name : store.last_batch) EXPECT_TRUE(full.nodes.contains(name)) << "stray node " << name;
  } else {
    EXPECT_EQ(store.batches, batches_before);
  }
  for (const auto& [name, bytes] : full.nodes) {
    auto it = store.nodes.find(name);
    ASSERT_TRUE(it != store.nodes.end()) << "missing node " << name;
    EXPECT_EQ(it->second, bytes);
  }
}

// One random edit list of a given kind, applied to the model as it is made.
std::vector<TreeCommand> randomEdits(std::mt19937& rng, Model& m, int kind, int round) {
  std::vector<TreeCommand> out;
  std::vector<std::string> names = m.names();
  auto at = [&](size_t i) { return names[std::min(i, names.size() - 1)]; };
  auto pick = [&](size_t lo, size_t hi) {
    return std::uniform_int_distribution<size_t>(lo, std::max(lo, std::min(hi, names.size()) - 1))(rng);
  };
  auto fresh = [&](const std::string& near) {
    std::string n = near + (rng() % 2 ? " new" : "_") + std::to_string(rng() % 100000);
    return n;
  };
  auto upsert = [&](const std::string& name) {
    const FCard c = m.card(name, "r" + std::to_string(round) + name, rng() % 5 == 0);
    m.put(c);
    out.push_back(TreeCommand::upsert(c));
  };
  auto remove = [&](const std::string& name) {
    if (!m.files.contains(name)) return;
    out.push_back(TreeCommand::remove(m.keep(name)));
    m.files.erase(name);
  };
  auto rename = [&](const std::string& from, const std::string& to, bool copy) {
    if (!m.files.contains(from) || m.files.contains(to)) return;
    FCard c = m.files.at(from);
    c.filename = m.keep(to);
    const std::string_view f = m.keep(from);
    out.push_back(copy ? TreeCommand::copy(f, c.filename) : TreeCommand::rename(f, c.filename));
    if (!copy) m.files.erase(from);
    m.put(c);
  };
  if (names.empty()) kind = 3;
  const size_t n = names.size();
  switch (kind) {
    case 0:  // the first leaf
      upsert(at(pick(0, 3)));
      if (rng() % 2) remove(at(0));
      if (rng() % 2) upsert(std::string(1, char(' ' + rng() % 10)));
      break;
    case 1:  // the last leaf
      upsert(at(pick(n - std::min<size_t>(n, 4), n)));
      if (rng() % 2) remove(at(n - 1));
      if (rng() % 2) upsert(at(n - 1) + "z");
      break;
    case 2: {  // several edits far apart
      const int count = 2 + int(rng() % 5);
      for (int i = 0; i < count; ++i) {
        const size_t p = pick(0, n);
        switch (rng() % 4) {
          case 0: upsert(at(p)); break;
          case 1: remove(at(p)); break;
          case 2: upsert(fresh(at(p))); break;
          default: upsert(at(p) + " "); break;
        }
      }
      break;
    }
    case 3: {  // everything gone, then some of it back
      out.push_back(TreeCommand::deleteAll());
      std::map<std::string, FCard, std::less<>> before = std::move(m.files);
      m.files.clear();
      for (const auto& [name, c] : before) {
        const auto r = rng() % 10;
        if (r < 4) {
          m.put(c);
          out.push_back(TreeCommand::upsert(c));
        } else if (r == 4) {
          upsert(name);
        }
      }
      if (rng() % 2) upsert("added after clear");
      break;
    }
    case 4: {  // renames and copies across leaves
      const int count = 1 + int(rng() % 4);
      for (int i = 0; i < count; ++i) {
        const std::string from = at(pick(0, n));
        rename(from, fresh(at(pick(0, n))), rng() % 3 == 0);
      }
      break;
    }
    case 6: {  // a run of files gone, often the tail or the head
      const size_t len = 1 + rng() % std::min<size_t>(n, 24);
      const size_t from = rng() % 3 == 0 ? n - len : rng() % 3 == 0 ? 0 : pick(0, n - len + 1);
      for (size_t i = from; i < from + len && i < n; ++i) remove(names[i]);
      break;
    }
    case 7: {  // a run of new files next to each other
      const std::string base = at(pick(0, n));
      const size_t len = 1 + rng() % 20;
      for (size_t i = 0; i < len; ++i) upsert(base + "/" + std::to_string(i));
      break;
    }
    case 5:
    default: {  // a mixed run, path order not kept
      const int count = 1 + int(rng() % 12);
      for (int i = 0; i < count; ++i) {
        const size_t p = pick(0, n);
        switch (rng() % 5) {
          case 0: upsert(at(p)); break;
          case 1: remove(at(p)); break;
          case 2: upsert(fresh(at(p))); break;
          case 3: rename(at(p), fresh(at(pick(0, n))), false); break;
          default: upsert(at(p)); remove(at(p)); break;
        }
      }
      break;
    }
  }
  if (out.empty()) upsert(at(0) + "!");
  return out;
}

TEST(TreeEditorApply, AgreesWithTheFullBuild) {
  struct Case {
    uint8_t k;
    HashAlgo algo;
    size_t files;
    std::vector<int> kinds;  // the edit kinds of the rounds, in order
  };
  const std::vector<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 2, 4, 6, 3, 8};
  // The large tree skips the delete-all rounds, which walk it whole; the
  // small ones have them.
  const Case cases[] = {
      {1, HashAlgo::sha3_256, 3000, {0, 1, 2, 4, 6, 7}},
      {1, HashAlgo::sha1, 300, all},
      {2, HashAlgo::sha3_256, 500, {0, 1, 2, 4, 5, 6, 7, 8, 3}},
      {2, HashAlgo::sha1, 150, all},
      {3, HashAlgo::sha3_256, 600, {0, 1, 2, 4, 5, 6, 7, 8, 3}},
      {3, HashAlgo::sha1, 100, all},
      {4, HashAlgo::sha3_256, 700, {0, 1, 2, 4, 5, 6, 7, 8, 3}},
      {4, HashAlgo::sha1, 70, all},
      {1, HashAlgo::sha3_256, 40, all},
      {2, HashAlgo::sha3_256, 12, all},
  };
  uint32_t seed = 4100;
  for (const Case& c : cases) {
    ++seed;
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " k " << int(c.k) << " files " << c.files
                                      << (c.algo == HashAlgo::sha1 ? " sha1" : " sha3"));
    std::mt19937 rng(seed);
    Model m;
    for (const std::string& name : fileNames(rng, c.files)) m.put(m.card(name, name, rng() % 9 == 0));
    MemTreeStore store;
    auto editor = editorOver(store, treeFormat(c.k, c.algo));

    // The first edit starts from the flat list, later ones from the last
    // result, so successive edits chain.
    std::vector<FCard> flat = m.cards();
    BuildResult last;
    bool have = false;
    for (size_t round = 0; round < c.kinds.size(); ++round) {
      const int kind = c.kinds[round];
      SCOPED_TRACE(::testing::Message() << "round " << round << " kind " << kind);
      const std::vector<TreeCommand> edits = randomEdits(rng, m, kind, int(round));
      const size_t batches = store.batches;
      auto r = editor->apply(have ? last.root.view() : RootView::flat(flat), edits);
      ASSERT_TRUE(r.has_value()) << int(r.error());
      const Full full(m, c.k, c.algo);
      expectCanonical(*r, full, store, batches);
      if (::testing::Test::HasFailure()) return;
      last = std::move(*r);
      have = true;
    }
  }
}

}  // namespace
}  // namespace yot::submanifest_editor
namespace yot::submanifest_editor {
namespace {
// The leaf groups of a file set and the groups of leaves above them, as the
// partition rules cut them.
struct Cuts {
  std::vector<size_t> leaves;   // start of each leaf in the file list, then the count
  std::vector<size_t> parents;  // start of each parent in the leaf list, then the leaf count

  Cuts(const std::vector<std::string>& names, uint8_t k) {
    const size_t min = (size_t{1} << k) >> 2, max = size_t{4} << k;
    std::vector<std::string_view> keys(names.begin(), names.end());
    leaves = artifact::scanGroups(keys, k, min, max);
    std::vector<std::string_view> firsts;
    for (size_t i = 0; i + 1 < leaves.size(); ++i) firsts.push_back(names[leaves[i]]);
    parents = artifact::scanGroups(firsts, uint16_t(2 * k), min, max);
  }
};

// Edits at the end of the tree whose last group becomes short: it must fold
// into the group before it, which the run of the edit does not reach by
// itself.
TEST(TreeEditorApply, ShortLastGroupsFoldIntoTheirNeighbours) {
  int folds_tried = 0;
  for (uint32_t seed = 1; seed < 40 && folds_tried < 6; ++seed) {
    for (uint8_t k : {uint8_t(3), uint8_t(4)}) {
      std::mt19937 rng(seed * 31 + k);
      Model m;
      for (const std::string& name : fileNames(rng, 300 + rng() % 700)) m.put(m.card(name, name));
      const std::vector<std::string> names = m.names();
      const Cuts cuts(names, k);
      if (cuts.parents.size() < 3) continue;  // fewer than two parents
      const size_t last_parent_start = cuts.parents[cuts.parents.size() - 2];
      const size_t leaf_count = cuts.parents.back();
      if (leaf_count - last_parent_start < 4) continue;
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " k " << int(k));
      ++folds_tried;
      const Full before(m, k, HashAlgo::sha3_256);
      for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "tail after the first leaf of the last parent" : "adopted leaf takes the tail");
        MemTreeStore store;
        for (const auto& [name, bytes] : before.nodes) store.nodes[name] = bytes;
        auto editor = editorOver(store, treeFormat(k));
        Model edited = m;
        std::vector<TreeCommand> edits;
        if (variant == 0) {
          for (size_t i = cuts.leaves[last_parent_start + 1]; i < names.size(); ++i) {
            edits.push_back(TreeCommand::remove(names[i]));
            edited.files.erase(names[i]);
          }
        } else {
          const std::string& first = names[cuts.leaves[last_parent_start + 1]];
          const FCard changed = edited.card(first, "changed " + first);
          edits.push_back(TreeCommand::upsert(changed));
          edited.put(changed);
          for (size_t i = cuts.leaves[leaf_count - 1] + 1; i < names.size(); ++i) {
            edits.push_back(TreeCommand::remove(names[i]));
            edited.files.erase(names[i]);
          }
        }
        auto r = editor->apply(RootView::tree(before.build.s), edits);
        ASSERT_TRUE(r.has_value()) << int(r.error());
        expectCanonical(*r, Full(edited, k, HashAlgo::sha3_256), store, 0);
      }
    }
  }
  EXPECT_GT(folds_tried, 0);
}

// A tree of the full build in a store, for the edits below.
struct Stored {
  Model m;
  Full full;
  MemTreeStore store;
  Stored(size_t n, uint8_t k, uint32_t seed)
      : m([&] {
          std::mt19937 rng(seed);
          Model out;
          for (const std::string& name : fileNames(rng, n)) out.put(out.card(name, name));
          return out;
        }()),
        full(m, k, HashAlgo::sha3_256) {
    for (const auto& [name, bytes] : full.nodes) store.nodes[name] = bytes;
  }
  RootView root() const { return RootView::tree(full.build.s); }
};

// One changed file costs one node per level; an added or removed file a few
// more where the cut moves. Everything else is taken over.
TEST(TreeEditorApply, OneFileEditsEmitAboutOneNodePerLevel) {
  for (uint8_t k : {uint8_t(1), uint8_t(3)}) {
    Stored t(k == 1 ? 2500 : 3000, k, 77 + k);
    const std::vector<std::string> names = t.m.names();
    for (size_t at : {size_t(0), names.size() / 2, names.size() - 1}) {
      SCOPED_TRACE(::testing::Message() << "k " << int(k) << " file " << at);
      for (int variant = 0; variant < 3; ++variant) {
        auto editor = editorOver(t.store, treeFormat(k));
        Model edited = t.m;
        std::vector<TreeCommand> edits;
        if (variant == 0) {
          const FCard c = edited.card(names[at], "changed");
          edited.put(c);
          edits.push_back(TreeCommand::upsert(c));
        } else if (variant == 1) {
          const FCard c = edited.card(names[at] + " added", "added");
          edited.put(c);
          edits.push_back(TreeCommand::upsert(c));
        } else {
          edited.files.erase(names[at]);
          edits.push_back(TreeCommand::remove(names[at]));
        }
        const size_t loads = t.store.loads;
        const size_t batches = t.store.batches;
        auto r = editor->apply(t.root(), edits);
        ASSERT_TRUE(r.has_value());
        const Full full(edited, k, HashAlgo::sha3_256);
        expectCanonical(*r, full, t.store, batches);
        ASSERT_TRUE(r->tree_height.has_value());
        const size_t height = *r->tree_height;
        EXPECT_EQ(r->changed_paths, 1u);
        if (variant == 0) {
          EXPECT_EQ(r->emitted_nodes, height);  // the leaf and each node above it
        } else {
          EXPECT_LE(r->emitted_nodes, 3 * height);
        }
        EXPECT_GT(r->reused_nodes, 0u);
        // Only the neighbourhood of the edit is read.
        EXPECT_LE(t.store.loads - loads, 12 * height + 8);
      }
    }
  }
}

TEST(TreeEditorApply, OverlayRulesAndResults) {
  Stored t(300, 1, 5);
  const std::vector<std::string> names = t.m.names();
  const FCard& first = t.m.files.at(names[0]);
  const FCard& other = t.m.files.at(names[100]);
  auto editor = editorOver(t.store, treeFormat(1));
  const std::string absent = "zz absent";
  FCard fresh = t.m.card(absent, "fresh");
  FCard hashless = fresh;
  hashless.hash.reset();
  FCard changed = t.m.card(names[0], "changed");

  struct Case {
    const char* what;
    std::vector<TreeCommand> commands;
    std::optional<Error> error;
    size_t changed;
  };
  const Case cases[] = {
      {"an upsert of the old card", {TreeCommand::upsert(first)}, std::nullopt, 0},
      {"upsert then delete of a new path", {TreeCommand::upsert(fresh), TreeCommand::remove(absent)}, std::nullopt, 0},
      {"a change then its undoing", {TreeCommand::upsert(changed), TreeCommand::upsert(first)}, std::nullopt, 0},
      {"delete of a path not held", {TreeCommand::remove(absent)}, Error::MissingPath, 0},
      {"rename of a path not held", {TreeCommand::rename(absent, "x")}, Error::MissingPath, 0},
      {"rename onto itself", {TreeCommand::rename(names[0], names[0])}, Error::DuplicatePath, 0},
      {"copy onto a held path", {TreeCommand::copy(names[0], names[100])}, Error::DuplicatePath, 0},
      {"rename onto a path deleted first",
       {TreeCommand::remove(names[100]), TreeCommand::rename(names[0], names[100])}, std::nullopt, 2},
      {"copy", {TreeCommand::copy(names[100], absent)}, std::nullopt, 1},
      {"an upsert without a hash", {TreeCommand::upsert(hashless)}, Error::InvalidCommand, 0},
      {"delete-all, then one old card back", {TreeCommand::deleteAll(), TreeCommand::upsert(other)}, std::nullopt,
       names.size() - 1},
      {"delete-all, then a change", {TreeCommand::deleteAll(), TreeCommand::upsert(changed)}, std::nullopt,
       names.size()},
      {"rename after delete-all", {TreeCommand::deleteAll(), TreeCommand::rename(names[0], absent)},
       Error::MissingPath, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t batches = t.store.batches;
    const size_t stored = t.store.nodes.size();
    auto r = editor->apply(t.root(), c.commands);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(t.store.batches, batches);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << int(r.error());
    EXPECT_EQ(r->changed_paths, c.changed);
    EXPECT_LE(t.store.nodes.size(), stored + r->emitted_nodes);
  }

  // A rename keeps every field but the name, the old name included.
  const FCard& renamed_from = t.m.files.at(names[7]);
  auto r = editor->apply(t.root(), std::vector{TreeCommand::rename(names[7], absent)});
  ASSERT_TRUE(r.has_value());
  auto found = editor->lookup(r->root.view(), absent);
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ((*found)->hash, renamed_from.hash);
  EXPECT_EQ((*found)->perm, renamed_from.perm);
  EXPECT_EQ((*found)->old_name, renamed_from.old_name);
}

TEST(TreeEditorApply, EmptyListsFlatResultsAndFailures) {
  Stored t(300, 1, 6);
  auto editor = editorOver(t.store, treeFormat(1));
  const size_t loads = t.store.loads;

  // No commands: the root as it was, nothing read or stored.
  auto same = editor->apply(t.root(), {});
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(describe(same->root), describe(t.full));
  EXPECT_EQ(same->reused_nodes, t.full.build.s.size());
  EXPECT_EQ(same->emitted_nodes, 0u);
  EXPECT_FALSE(same->tree_height.has_value());
  EXPECT_EQ(t.store.loads, loads);
  const std::vector<FCard> two = {t.m.card("a", "a"), t.m.card("b", "b")};
  auto flat_same = editor->apply(RootView::flat(two), {});
  ASSERT_TRUE(flat_same.has_value());
  ASSERT_TRUE(flat_same->root.asFlat());
  EXPECT_EQ(flat_same->root.asFlat()->files.size(), 2u);
  EXPECT_EQ(flat_same->tree_height, 0);

  // Everything deleted: an empty flat root.
  auto gone = editor->apply(t.root(), std::vector{TreeCommand::deleteAll()});
  ASSERT_TRUE(gone.has_value());
  ASSERT_TRUE(gone->root.asFlat());
  EXPECT_TRUE(gone->root.asFlat()->files.empty());
  EXPECT_EQ(gone->changed_paths, t.m.files.size());
  EXPECT_EQ(gone->tree_height, 0);

  // A flat format refuses a tree root before anything else, and keeps a
  // large flat list flat.
  MemTreeStore empty;
  auto flat_editor = editorOver(empty, TreeFormat{HashAlgo::sha3_256, TreeFormat::Flat{}});
  auto refused = flat_editor->apply(t.root(), std::vector{TreeCommand::remove("nothing")});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error::InvalidFormat);
  const std::vector<FCard> cards = t.m.cards();
  const FCard extra = t.m.card("~ extra", "x");
  auto kept = flat_editor->apply(RootView::flat(cards), std::vector{TreeCommand::upsert(extra)});
  ASSERT_TRUE(kept.has_value());
  ASSERT_TRUE(kept->root.asFlat());
  EXPECT_EQ(kept->root.asFlat()->files.size(), cards.size() + 1);
  EXPECT_EQ(empty.batches, 0u);

  // A failing batch put fails the edit with the store's error.
  t.store.fail_puts = true;
  const FCard c = t.m.card(t.m.names()[10], "changed");
  auto failed = editor->apply(t.root(), std::vector{TreeCommand::upsert(c)});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), Error::StorageFailure);
  t.store.fail_puts = false;

  // A missing old node on the way is reported.
  t.store.drop(std::string(t.full.build.s.back().hash));
  auto cold = editorOver(t.store, treeFormat(1));
  auto missing = cold->apply(t.root(), std::vector{TreeCommand::upsert(t.m.card(t.m.names().back(), "z"))});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), Error::MissingNode);
}

// More seeds than the suite can afford: run with
// --gtest_also_run_disabled_tests, SEEDS setting the number.
TEST(TreeEditorApply, DISABLED_Stress) {
  const int seeds = getenv("SEEDS") ? atoi(getenv("SEEDS")) : 50;
  for (int s = 0; s < seeds; ++s) {
    std::mt19937 rng(9000 + s);
    const uint8_t k = uint8_t(1 + rng() % 4);
    const size_t n = 2 + rng() % (k >= 3 ? 600 : 200);
    const HashAlgo algo = rng() % 2 ? HashAlgo::sha1 : HashAlgo::sha3_256;
    SCOPED_TRACE(::testing::Message() << "seed " << 9000 + s << " k " << int(k) << " n " << n);
    Model m;
    for (const std::string& name : fileNames(rng, n)) m.put(m.card(name, name, rng() % 9 == 0));
    MemTreeStore store;
    auto editor = editorOver(store, treeFormat(k, algo));
    std::vector<FCard> flat = m.cards();
    BuildResult last;
    bool have = false;
    for (int round = 0; round < 12; ++round) {
      int kind = int(rng() % 9);
      if (kind == 3 && rng() % 2) kind = 1;
      SCOPED_TRACE(::testing::Message() << "round " << round << " kind " << kind);
      const std::vector<TreeCommand> edits = randomEdits(rng, m, kind, round);
      const size_t batches = store.batches;
      auto r = editor->apply(have ? last.root.view() : RootView::flat(flat), edits);
      ASSERT_TRUE(r.has_value()) << int(r.error());
      const Full full(m, k, algo);
      expectCanonical(*r, full, store, batches);
      if (::testing::Test::HasFailure()) return;
      last = std::move(*r);
      have = true;
    }
  }
}
}  // namespace
}  // namespace yot::submanifest_editor
