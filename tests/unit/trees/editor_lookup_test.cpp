// Single-path lookups in flat and tree roots: agreement with the full build,
// the remembered validated root, the touched-path lookup, and the table of
// damaged trees each lookup must refuse.
#include <gtest/gtest.h>

#include <deque>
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

const std::string H(64, 'c');

TreeFormat treeFormat(uint8_t height_max = 16) { return TreeFormat{HashAlgo::sha3_256, TreeFormat::Tree{1, height_max}}; }

// The budget comes before the format here, the other way round from the helper of the same name in
// editor_cursor_test.cpp.
std::unique_ptr<TreeEditor> editorOver(TreeStore& store, size_t budget = TreeEditor::kDefaultCacheBytes,
                                       TreeFormat format = treeFormat()) {
  return std::move(*TreeEditor::init(store, format, budget));
}

std::string leafOf(std::vector<std::string> names) {
  std::vector<FCard> cards;
  for (const auto& n : names) cards.push_back(FCard{n, H, {}, {}, {}});
  return leafText(cards);
}

using fakes::BuiltTree;

// Asks both lookups for every file and for a name just behind it, so each must find what the build
// put in and give nothing for a gap, without an error.
TEST(TreeEditorLookup, FindsEveryFileOfABuiltTree) {
  BuiltTree t(400, 3);
  ASSERT_FALSE(t.build.flat());
  auto editor = editorOver(t.store);
  artifact::Arena arena;
  for (const FCard& f : t.files.cards) {
    auto hit = editor->lookup(t.root(), f.filename);
    ASSERT_TRUE(hit.has_value()) << f.filename;
    ASSERT_TRUE(hit->has_value()) << f.filename;
    EXPECT_TRUE(sameFCard(**hit, f));
    EXPECT_NE((*hit)->filename.data(), f.filename.data());  // a copy
    auto touched = editor->lookupTouchedTree(t.build.s, f.filename, 0, Ancestors{}, arena);
    ASSERT_TRUE(touched.has_value());
    ASSERT_TRUE(touched->has_value());
    EXPECT_TRUE(sameFCard(**touched, f));
    // Just above the name, nothing.
    const std::string after = std::string(f.filename) + '\x01';
    // The guard keeps the check honest should the generated names happen to include this one.
    if (!t.files.names.contains(after)) {
      EXPECT_EQ(*editor->lookup(t.root(), after), std::nullopt);
      EXPECT_EQ(*editor->lookupTouchedTree(t.build.s, after, 0, Ancestors{}, arena), std::nullopt);
    }
  }
  EXPECT_GT(editor->touched_search_steps, 0u);
  // A path before the first card is absent, and the touched lookup loads
  // nothing for it.
  auto cold = editorOver(t.store, 0);
  const size_t loads = t.store.loads;
  EXPECT_EQ(*cold->lookupTouchedTree(t.build.s, "", 0, Ancestors{}, arena), std::nullopt);
  EXPECT_EQ(t.store.loads, loads);
}

TEST(TreeEditorLookup, ValidatesEachRootOnce) {
  BuiltTree t(300, 11);
  BuiltTree other(200, 12);
  // Puts the nodes of both trees in one store, so one editor can reach either root without
  // rebindStore, which would itself clear the memo. Nodes are named by their content, so a name in
  // both trees stands for the same bytes.
  for (const auto& [name, bytes] : other.store.nodes) t.store.nodes[name] = bytes;
  auto editor = editorOver(t.store, 0);  // no cache: every load reaches the store
  const std::string_view path = t.files.cards[t.files.cards.size() / 2].filename;
  size_t before = t.store.loads;
  ASSERT_TRUE(editor->lookup(t.root(), path));
  const size_t first = t.store.loads - before;
  EXPECT_GT(first, t.build.subs.size());  // every node, then the descent
  before = t.store.loads;
  ASSERT_TRUE(editor->lookup(t.root(), path));
  const size_t second = t.store.loads - before;
  // The difference is exactly the validation pass. If the tree had 40 nodes and the descent loaded
  // 3, the first lookup would load 43 and the second 3.
  EXPECT_EQ(second, first - t.build.subs.size());
  // Another root replaces the memo; coming back validates again.
  ASSERT_TRUE(editor->lookup(other.root(), other.files.cards[0].filename));
  before = t.store.loads;
  ASSERT_TRUE(editor->lookup(t.root(), path));
  EXPECT_EQ(t.store.loads - before, first);
  // Rebinding forgets it too.
  editor->rebindStore(t.store);
  // The same store was bound again, so it is the call that drops the memo and not a change of
  // store.
  before = t.store.loads;
  ASSERT_TRUE(editor->lookup(t.root(), path));
  EXPECT_EQ(t.store.loads - before, first);
}

TEST(TreeEditorLookup, FlatRootsAndFormats) {
  MemTreeStore store;
  std::vector<FCard> flat{FCard{"a", H, {}, {}, {}}, FCard{"b", H, "x", {}, artifact::FileMode::executable}};
  auto tree_editor = editorOver(store);
  auto hit = tree_editor->lookup(RootView::flat(flat), "b");
  ASSERT_TRUE(hit && *hit);
  EXPECT_TRUE(sameFCard(**hit, flat[1]));
  EXPECT_EQ(*tree_editor->lookup(RootView::flat(flat), "c"), std::nullopt);
  // Returns a pointer into the given list, or null when the name is absent; the editor's lookup
  // hands out a copy instead.
  EXPECT_EQ(lookupFlat(flat, "a"), &flat[0]);
  EXPECT_EQ(lookupFlat(flat, ""), nullptr);

  const std::string leaf = store.add(leafOf({"a"}));
  std::vector<SCard> root{{"a", leaf}};
  auto flat_editor = editorOver(store, 0, TreeFormat{HashAlgo::sha3_256, TreeFormat::Flat{}});
  // The formats are not symmetric: an editor for trees answers for a flat root, as above, but one
  // for flat manifests refuses a tree root.
  EXPECT_EQ(flat_editor->lookup(RootView::tree(root), "a").error(), Error::InvalidFormat);
  // A tree root without cards counts as damaged, not as an empty tree. A height limit of 0 is
  // accepted by init and only refused at the lookup, as MalformedNode and not HeightExceeded.
  EXPECT_EQ(tree_editor->lookup(RootView::tree({}), "a").error(), Error::MalformedNode);
  EXPECT_EQ(editorOver(store, 0, treeFormat(0))->lookup(RootView::tree(root), "a").error(), Error::MalformedNode);
}

// A chain of `interior` one-child nodes above the leaf ["a"].
std::vector<SCard> chain(MemTreeStore& store, size_t interior) {
  std::string name = store.add(leafOf({"a"}));
  for (size_t i = 0; i < interior; ++i) name = store.add(interiorText(std::vector<SCard>{{"a", name}}));
  static std::deque<std::string> names;
  return {SCard{"a", names.emplace_back(name)}};
}

TEST(TreeEditorLookup, DamagedTreesAreRefused) {
  MemTreeStore store;
  const std::string ab = store.add(leafOf({"a", "b"}));
  const std::string cd = store.add(leafOf({"c", "d"}));
  const std::string ac = store.add(leafOf({"a", "c"}));
  // Adding the leaf and then dropping it yields a well-formed name with no node behind it.
  const std::string gone = store.add(leafOf({"g"}));
  store.drop(gone);
  // The Z card makes this a complete check-in manifest, so the refusal must come from the type of
  // the artifact and not from a failed parse.
  std::string checkin = "D 2024-01-01T00:00:00\nF c " + H + "\n";
  artifact::appendZCard(checkin);
  const std::string not_sub = store.add(checkin);

  struct Case {
    const char* what;
    std::vector<SCard> root;
    std::string path;
    std::optional<Error> lookup_error;   // full validation
    std::optional<Error> touched_error;  // the touched path only
  };
  // The two error columns differ where the damage is off the path. The touched lookup ignores the
  // missing g on the way to "a", yet on the way to "d" it must notice that the leaf [a, c] to the
  // left overlaps [c, d]. With a limit of 16, 15 interior levels and a leaf just fit; one more
  // fails the full validation, while the touched lookup refuses only from 17 interior levels on.
  const std::vector<Case> cases = {
      {"valid", {{"a", ab}, {"c", cd}}, "d", std::nullopt, std::nullopt},
      {"root out of order", {{"c", cd}, {"a", ab}}, "d", Error::MalformedNode, Error::MalformedNode},
      {"child's first name differs from its card", {{"a", ab}, {"bb", cd}}, "c", Error::MalformedNode,
       Error::MalformedNode},
      {"leaf reaches into its right neighbour", {{"a", ac}, {"c", cd}}, "d", Error::MalformedNode,
       Error::MalformedNode},
      {"missing node", {{"a", ab}, {"g", gone}}, "g", Error::MissingNode, Error::MissingNode},
      {"missing node off the touched path", {{"a", ab}, {"c", cd}, {"g", gone}}, "a", Error::MissingNode,
       std::nullopt},
      {"not a sub-manifest", {{"a", ab}, {"c", not_sub}}, "c", Error::WrongNodeType, Error::WrongNodeType},
      {"15 interior levels and a leaf", chain(store, 15), "a", std::nullopt, std::nullopt},
      {"16 interior levels and a leaf", chain(store, 16), "a", Error::HeightExceeded, std::nullopt},
      {"17 interior levels and a leaf", chain(store, 17), "a", Error::HeightExceeded, Error::HeightExceeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto editor = editorOver(store);
    auto got = editor->lookup(RootView::tree(c.root), c.path);
    if (c.lookup_error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), *c.lookup_error);
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_TRUE(got->has_value());
    }
    artifact::Arena arena;
    // Uses an editor of its own, so nodes cached by the full lookup above cannot affect the
    // result. The arena is declared outside because that editor is gone after this statement.
    auto touched = editorOver(store)->lookupTouchedTree(c.root, c.path, 0, Ancestors{}, arena);
    if (c.touched_error) {
      ASSERT_FALSE(touched.has_value());
      EXPECT_EQ(touched.error(), *c.touched_error);
    } else {
      EXPECT_TRUE(touched.has_value());
    }
    // Nothing is remembered from a root that failed.
    if (c.lookup_error) {
      auto again = editor->lookup(RootView::tree(c.root), c.path);
      EXPECT_FALSE(again.has_value());
    }
  }
}

}  // namespace
}  // namespace yot::submanifest_editor
