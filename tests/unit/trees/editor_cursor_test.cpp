// The old-tree cursor and the merged stream over trees of the full build:
// the prefix a seek leaves and the walk after it cover the tree exactly, in
// order; the merged stream against a map-applied overlay; the old
// partitioner against the full build's leaf groups; the table of damaged
// trees and the builder's prefix operations.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "artifact/submanifest_partition.hpp"
#include "trees/mem_tree_store.hpp"
#include "trees/submanifest_editor.hpp"

namespace yot::submanifest_editor {
namespace {

using artifact::FCard;
using artifact::HashAlgo;
using artifact::SCard;
using fakes::BuiltTree;
using fakes::interiorText;
using fakes::leafText;
using fakes::MemTreeStore;

// Stands in as the content hash of hand-made file cards. At 64 characters it has the length of a
// SHA3-256 digest in hex, which the default format here uses.
const std::string H(64, 'c');

TreeFormat treeFormat(uint8_t k = 1, uint8_t height_max = 16, HashAlgo algo = HashAlgo::sha3_256) {
  return TreeFormat{algo, TreeFormat::Tree{k, height_max}};
}

// The result of init is dereferenced at once, so the format and budget passed here must be ones
// that init accepts. The caller owns the editor and keeps the store alive as long as the editor is
// used.
std::unique_ptr<TreeEditor> editorOver(TreeStore& store, TreeFormat format = treeFormat(),
                                       size_t budget = TreeEditor::kDefaultCacheBytes) {
  return std::move(*TreeEditor::init(store, format, budget));
}

// What the full build says about each node: its height (a leaf is 1) and,
// for the leaves in file order, their names and first files.
struct Shape {
  std::map<std::string, EditorHeight, std::less<>> height;
  std::vector<std::string> leaves;
  std::vector<size_t> leaf_first;  // index into the file list
  std::map<std::string, std::string, std::less<>> leaf_of;  // file name -> leaf

  // The build counts a leaf as height 0 and the editor counts it as 1, hence the conversion;
  // s.height is still the build's number in the test that picks out the leaves. Names are copied
  // into strings, so a Shape needs neither the leases nor the editor afterwards.
  Shape(const BuiltTree& t, TreeEditor& editor) {
    for (const auto& s : t.build.subs) {
      height[std::string(s.name)] = EditorHeight::fromBuildHeight(s.height);
      if (s.height != 0) continue;
      leaves.emplace_back(s.name);
      auto lease = editor.loadNode(s.name);
      for (const FCard& f : lease->manifest().f) leaf_of[std::string(f.filename)] = std::string(s.name);
    }
    size_t i = 0;
    // The index only moves forward, which works because the leaves come in file order and each
    // holds at least one file. With leaves [a, b] and [c, d] it stops at 0 and then at 2. A leaf
    // out of order would send it past the end of the file list.
    for (const std::string& leaf : leaves) {
      while (leaf_of[std::string(t.files.cards[i].filename)] != leaf) ++i;
      leaf_first.push_back(i);
    }
  }
  // The leaf a path belongs to: the last whose first file is not after it.
  size_t leafFor(const BuiltTree& t, std::string_view path) const {
    size_t at = 0;
    for (size_t l = 0; l < leaves.size(); ++l) {
      if (artifact::compareBytes(t.files.cards[leaf_first[l]].filename, path) <= 0) at = l;
    }
    return at;
  }
};

// The file names below node `name`, in order.
void filesBelow(TreeEditor& editor, std::string_view name, std::vector<std::string>& out) {
  auto lease = editor.loadNode(name);
  ASSERT_TRUE(lease.has_value()) << name;
  for (const FCard& f : lease->manifest().f) out.emplace_back(f.filename);
  for (const SCard& s : lease->manifest().s) filesBelow(editor, s.hash, out);
}

// Keeps `origins` in step with the returned names by pushing one entry per file, with nullopt for
// a file that has no origin. An error is recorded as a failure and also ends the loop, so a broken
// cursor cannot make the test spin.
std::vector<std::string> drain(OldTreeCursor& c, std::vector<std::optional<std::string>>* origins = nullptr) {
  std::vector<std::string> out;
  for (;;) {
    auto e = c.next();
    EXPECT_TRUE(e.has_value());
    if (!e || !*e) return out;
    out.emplace_back((*e)->card.filename);
    if (origins) {
      origins->push_back((*e)->origin ? std::optional<std::string>(std::string(*(*e)->origin)) : std::nullopt);
    }
  }
}

// For every seek path the files below the prefix and the files of the walk are joined in one list,
// which must equal the whole file list. A file skipped, repeated or out of place at the seam
// between the two therefore shows up.
TEST(OldTreeCursor, PrefixThenWalkCoverTheTreeInOrder) {
  struct Case {
    size_t n;
    uint32_t seed;
    uint8_t k;
    HashAlgo algo;
  };
  for (const Case& c : {Case{300, 1, 1, HashAlgo::sha3_256}, Case{900, 2, 1, HashAlgo::sha1},
                        Case{600, 3, 2, HashAlgo::sha3_256}, Case{1200, 4, 3, HashAlgo::sha3_256}}) {
    SCOPED_TRACE("n " + std::to_string(c.n) + " seed " + std::to_string(c.seed) + " k " + std::to_string(c.k));
    BuiltTree t(c.n, c.seed, c.k, c.algo);
    ASSERT_FALSE(t.build.flat());
    // The format must carry the same k and algorithm the tree was built with; the cursor refuses
    // node names of another algorithm.
    const TreeFormat format = treeFormat(c.k, 16, c.algo);
    // This editor serves only to work out expected values. Each seek below gets an editor of its
    // own, so nothing loaded here is already in that editor's cache.
    auto probe = editorOver(t.store, format);
    const Shape shape(t, *probe);
    const size_t levels = shape.height.at(std::string(t.build.s.front().hash)).levels;
    std::vector<std::string> all;
    for (const FCard& f : t.files.cards) all.emplace_back(f.filename);

    // The empty path sorts before every file name, so its seek lands in leaf 0 and must leave no
    // prefix. The two high bytes probe the other end of the order.
    std::vector<std::string> paths{"", "\x7f", std::string(1, '\xff')};
    // Takes about a dozen names spread over the list. With 300 names the step is 1 + 25 = 26,
    // which gives the 12 indexes from 0 to 286.
    for (size_t i = 0; i < all.size(); i += 1 + all.size() / 12) paths.push_back(all[i]);
    paths.push_back(all[1]);
    paths.push_back(all.back());
    // Sorts just behind an existing name, for a seek to a path that need not be a file of the
    // tree.
    paths.push_back(all[all.size() / 2] + " ");
    for (const std::string& path : paths) {
      SCOPED_TRACE("seek " + path);
      auto editor = editorOver(t.store, format);  // empty: the seek's loads reach the store
      artifact::Arena arena;
      KnownNodes known;
      // Both editors load through the same store and share its counter, so it is read right before
      // init and compared before the probe is used again below.
      const size_t loads_before = t.store.loads;
      auto cursor = OldTreeCursor::init(*editor, t.root(), arena, known, path);
      ASSERT_TRUE(cursor.has_value());
      // Only the seek path and the rewind to the leaf before were loaded.
      EXPECT_LE(t.store.loads - loads_before, 2 * levels);

      // The prefix: left to right, higher subtrees first, each at its own
      // height, remembered, not loaded.
      std::vector<std::string> covered;
      for (size_t i = 0; i < cursor->prefix.size(); ++i) {
        const NativePrefixDescriptor& p = cursor->prefix[i];
        EXPECT_EQ(p.height, shape.height.at(std::string(p.descriptor.card.hash)));
        // A subtree in the prefix is reused whole, so its origin is its own hash. A file from the
        // walk carries the hash of its leaf instead, as checked further down.
        ASSERT_TRUE(p.descriptor.origin.has_value());
        EXPECT_EQ(*p.descriptor.origin, p.descriptor.card.hash);
        EXPECT_TRUE(known.contains(p.descriptor.card.hash));
        if (i) {
          EXPECT_TRUE(artifact::compareBytes(cursor->prefix[i - 1].descriptor.card.filename,
                                             p.descriptor.card.filename) < 0);
          EXPECT_GE(cursor->prefix[i - 1].height, p.height);
        }
        // Marks where this subtree's files begin in the joined list, so that the first of them can
        // be compared with the name on its card.
        const size_t from = covered.size();
        filesBelow(*probe, p.descriptor.card.hash, covered);
        EXPECT_EQ(covered[from], p.descriptor.card.filename);
      }

      // The walk starts at the first file of the leaf before the path's.
      const size_t leaf = shape.leafFor(t, path);
      // The walk begins one leaf early. A path in leaf 3 starts it at the first file of leaf 2 and
      // leaves leaves 0 and 1 to the prefix; a path in leaf 0 or 1 starts it at file 0, so the
      // prefix is empty. Since `start` is an index into the file list, it is also the number of
      // files the prefix must cover.
      const size_t start = shape.leaf_first[leaf == 0 ? 0 : leaf - 1];
      EXPECT_EQ(covered.size(), start);
      if (leaf <= 1) {
        EXPECT_TRUE(cursor->prefix.empty());
      }

      std::vector<std::optional<std::string>> origins;
      const std::vector<std::string> walked = drain(*cursor, &origins);
      ASSERT_FALSE(walked.empty());
      EXPECT_EQ(walked.front(), all[start]);
      for (size_t i = 0; i < walked.size(); ++i) EXPECT_EQ(origins[i], shape.leaf_of.at(walked[i]));
      covered.insert(covered.end(), walked.begin(), walked.end());
      EXPECT_EQ(covered, all);
      // A finished walk has closed every node it opened and has moved past the last root card.
      EXPECT_TRUE(cursor->frames.empty());
      EXPECT_EQ(cursor->root_index, t.build.s.size());
    }
  }
}

TEST(OldTreeCursor, WalksFlatRootsAndWholeTreesWithoutSeeking) {
  BuiltTree t(500, 9);
  MemTreeStore empty;
  auto editor = editorOver(t.store);
  artifact::Arena arena;
  KnownNodes known;
  std::vector<std::string> all;
  for (const FCard& f : t.files.cards) all.emplace_back(f.filename);

  // A flat root has no nodes to skip, so the seek to "m" changes nothing: files before "m" come
  // out as well, without an origin, and no node becomes known.
  auto flat = OldTreeCursor::init(*editor, RootView::flat(t.files.cards), arena, known, "m");
  ASSERT_TRUE(flat.has_value());
  std::vector<std::optional<std::string>> origins;
  EXPECT_EQ(drain(*flat, &origins), all);
  EXPECT_EQ(origins, std::vector<std::optional<std::string>>(all.size()));
  EXPECT_TRUE(known.index.empty());

  // `known` is still empty after the flat walk, so its size below counts the nodes of this walk
  // alone.
  auto whole = OldTreeCursor::init(*editor, t.root(), arena, known, std::nullopt);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(drain(*whole), all);
  EXPECT_EQ(known.size(), t.build.subs.size());  // every node met is known
  EXPECT_EQ(*whole->next(), std::nullopt);      // and the end stays the end
}

// Node texts by hand, for the damaged trees.
std::string leafOf(std::vector<std::string> names) {
  std::vector<FCard> cards;
  for (const auto& n : names) cards.push_back(FCard{n, H, {}, {}, {}});
  return leafText(cards);
}

struct Walk {
  Result<void> status;  // the first failure of init or of the walk
};

// Folds a failure of init and a failure of a later step into one status, since damage on the seek
// path can surface in either. Each call has its own editor and known nodes, so no case profits
// from nodes that another one loaded.
Walk walkAll(MemTreeStore& store, std::vector<SCard> root, std::optional<std::string_view> seek = std::nullopt,
             TreeFormat format = treeFormat()) {
  auto editor = editorOver(store, format);
  artifact::Arena arena;
  KnownNodes known;
  auto c = OldTreeCursor::init(*editor, RootView::tree(root), arena, known, seek);
  if (!c) return {std::unexpected(c.error())};
  for (;;) {
    auto e = c->next();
    if (!e) return {std::unexpected(e.error())};
    if (!*e) return {{}};
  }
}

TEST(OldTreeCursor, RefusesDamagedTrees) {
  MemTreeStore store;
  const std::string ab = store.add(leafOf({"a", "b"}));
  const std::string bc = store.add(leafOf({"b", "c"}));
  const std::string cd = store.add(leafOf({"c", "d"}));
  const std::string ef = store.add(leafOf({"e", "f"}));
  const std::string inner = store.add(interiorText(std::vector<SCard>{{"c", cd}, {"e", ef}}));
  const std::string missing = std::string(64, 'a');
  // The two root children differ in height, a leaf beside an interior node over two leaves, and
  // that is valid. The asserts below pin this down, so that the refusals of `ok` further on come
  // from the lower height limit alone.
  std::vector<SCard> ok{{"a", ab}, {"c", inner}};
  ASSERT_TRUE(walkAll(store, ok).status.has_value());
  ASSERT_TRUE(walkAll(store, ok, "f").status.has_value());

  struct Case {
    const char* what;
    std::vector<SCard> root;
    std::optional<std::string_view> seek;
    TreeFormat format;
    Error want;
  };
  // Each row breaks one rule and leaves the others intact. In the first, the cards a and b are in
  // order and match the first names of their leaves; only the files a, b, b, c repeat a name. With
  // height_max 1 just the leaves directly under the root fit, so the interior node under "c" is
  // one level too many. The last row gives a 64-digit name to a format whose names have 40 digits.
  const Case cases[] = {
      {"a leaf repeats its left neighbour's last name", {{"a", ab}, {"b", bc}}, std::nullopt, treeFormat(),
       Error::MalformedNode},
      {"a child's first name is not its card's", {{"a", ab}, {"cc", cd}}, std::nullopt, treeFormat(),
       Error::MalformedNode},
      {"the same, met by a seek", {{"a", ab}, {"cc", cd}}, "d", treeFormat(), Error::MalformedNode},
      {"root cards out of order", {{"c", cd}, {"a", ab}}, std::nullopt, treeFormat(), Error::MalformedNode},
      {"a seek in a root without cards", {}, "a", treeFormat(), Error::MalformedNode},
      {"a tree deeper than the format allows", ok, std::nullopt, treeFormat(1, 1), Error::HeightExceeded},
      {"the same, met by a seek", ok, "e", treeFormat(1, 1), Error::HeightExceeded},
      {"a missing node", {{"a", ab}, {"c", missing}}, std::nullopt, treeFormat(), Error::MissingNode},
      {"a name of the other algorithm", {{"a", ab}}, std::nullopt, treeFormat(1, 16, HashAlgo::sha1),
       Error::MalformedNode},
  };
  for (const Case& c : cases) {
    const Walk w = walkAll(store, c.root, c.seek, c.format);
    ASSERT_FALSE(w.status.has_value()) << c.what;
    EXPECT_EQ(w.status.error(), c.want) << c.what;
  }
}

TEST(OldTreeCursor, PrefixOperationsOfTheBuilder) {
  MemTreeStore store;
  std::vector<SCard> leaves;
  // The cards refer to these strings. A deque leaves its elements in place when it grows at the
  // end, so `n` and the earlier cards stay valid through the later emplace_back calls.
  static std::deque<std::string> names;
  for (int i = 0; i < 9; ++i) {
    const std::string& n = names.emplace_back(std::string(1, char('a' + i)));
    leaves.push_back(SCard{n, names.emplace_back(store.add(leafOf({n})))});
  }
  const std::string nine = store.add(interiorText(leaves));  // 4 * 2^1 + 1 children
  const std::string four = store.add(interiorText(std::span<const SCard>(leaves).first(4)));
  const std::string two = store.add(interiorText(std::span<const SCard>(leaves).subspan(4, 2)));
  // Three levels: top over [a..d] and [e, f], each over one-file leaves. Leaves g and h are left
  // for the prefix steps below.
  const std::string top = store.add(interiorText(std::vector<SCard>{{"a", four}, {"e", two}}));
  auto editor = editorOver(store);
  artifact::Arena arena;
  KnownNodes known;
  std::vector<SCard> root{{"a", top}};
  auto c = OldTreeCursor::init(*editor, RootView::tree(root), arena, known, std::nullopt);
  ASSERT_TRUE(c.has_value());

  // The height is the caller's claim and must fit the node. The card always says "a", so only
  // nodes whose first file is "a" can be passed.
  auto native = [&](std::string_view name, size_t h) {
    return c->nativeDescriptor(SCard{"a", name}, EditorHeight(h));
  };
  std::vector<Descriptor> out;
  // A leaf has no child cards to open, so asking for height 0 fails. The node with nine children
  // is one over the 8 that k = 1 allows. Neither failure may leave anything in `out`.
  EXPECT_EQ(c->reopenPrefixGroup(native(leaves[0].hash, 1), EditorHeight(0), out).error(), Error::WrongNodeType);
  EXPECT_EQ(c->reopenPrefixGroup(native(nine, 2), EditorHeight(1), out).error(), Error::MalformedNode);
  ASSERT_TRUE(out.empty());
  ASSERT_TRUE(c->reopenPrefixGroup(native(four, 2), EditorHeight(1), out));
  ASSERT_EQ(out.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i].card.filename, leaves[i].filename);
    EXPECT_EQ(out[i].origin, leaves[i].hash);
    EXPECT_TRUE(known.contains(leaves[i].hash));
  }

  // Opening the rightmost path of the top node down to the leaves: its left
  // child returns to the prefix at height 2, the leaves of its right child
  // come out.
  out.clear();
  ASSERT_TRUE(c->reopenRightmostPrefixAtHeight(native(top, 3), EditorHeight(1), out));
  ASSERT_EQ(c->prefix.size(), 1u);
  EXPECT_EQ(c->prefix[0].descriptor.card.hash, four);
  EXPECT_EQ(c->prefix[0].height, EditorHeight(2));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].card.filename, "e");
  EXPECT_EQ(out[1].card.filename, "f");

  // Moving by height keeps the others in order; none of a height moves none.
  c->appendNativePrefix(leaves[6], EditorHeight(1));
  c->appendNativePrefix(leaves[7], EditorHeight(1));
  out.clear();
  EXPECT_EQ(c->appendPrefixAtHeight(EditorHeight(5), out), 0u);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(c->appendPrefixAtHeight(EditorHeight(1), out), 2u);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].card.filename, "h");
  ASSERT_EQ(c->prefix.size(), 1u);

  // The suffix is filled from the root once, then stays.
  EXPECT_EQ(*c->fillSuffixFromRoot(EditorHeight(3)), true);
  EXPECT_EQ(c->suffix.size(), 1u);
  EXPECT_EQ(*c->fillSuffixFromRoot(EditorHeight(3)), true);
  // The second fill added nothing because the suffix already held a card. The only root card has
  // been taken by now, so once the suffix is emptied there is nothing to refill it from and the
  // answer is false.
  c->suffix.clear();
  EXPECT_EQ(*c->fillSuffixFromRoot(EditorHeight(3)), false);

  // Checkpoints: none open fails; one open over the top node records its
  // height; over a leaf, height 1.
  EXPECT_EQ(c->finishCheckpointFrame().error(), Error::MalformedNode);
  ASSERT_TRUE(c->descend(top, "a"));
  ASSERT_TRUE(c->finishCheckpointFrame());
  ASSERT_TRUE(c->checkpoint.has_value());
  // The height is counted down to the leaves: top, [a..d] and a leaf make 3.
  EXPECT_EQ(std::get<CheckpointState::Root>(c->checkpoint->value).height, EditorHeight(3));
  EXPECT_TRUE(c->frames.empty());
  ASSERT_TRUE(c->descend(leaves[0].hash, "a"));
  ASSERT_TRUE(c->descend(four, std::nullopt));
  EXPECT_EQ(c->recordRootCheckpoint().error(), Error::MalformedNode);  // two frames
  // Drops the frame of [a..d] and leaves the leaf's frame alone on the path, which is what the
  // checkpoint needs. The height recorded next is therefore the leaf's 1.
  c->discardLastFrame();
  ASSERT_TRUE(c->finishCheckpointFrame());
  EXPECT_EQ(std::get<CheckpointState::Root>(c->checkpoint->value).height, EditorHeight(1));
  // A cycle on the open path.
  ASSERT_TRUE(c->descend(top, std::nullopt));
  // Two open levels are far below the height limit of 16, so the refusal comes from the name
  // already being open and not from the depth.
  EXPECT_EQ(c->descend(top, std::nullopt).error(), Error::Cycle);
}

// The edited set by the obvious rule.
std::vector<std::string> applied(const std::vector<std::string>& old, const Overlay& overlay) {
  std::map<std::string, bool> set;
  if (!overlay.clear) {
    for (const auto& n : old) set[n] = true;
  }
  for (const OverlayEntry& e : overlay.entries) {
    if (e.value) set[std::string(e.path)] = true;
    else set.erase(std::string(e.path));
  }
  std::vector<std::string> out;
  for (const auto& [n, _] : set) out.push_back(n);
  return out;
}

TEST(MergedCursor, AgreesWithTheOverlayAppliedToAMap) {
  BuiltTree t(800, 21);
  auto editor = editorOver(t.store);
  std::vector<std::string> all;
  std::vector<std::string_view> keys;
  for (const FCard& f : t.files.cards) all.emplace_back(f.filename), keys.push_back(f.filename);
  // The old tree is the same for all seeds, so its expected leaf groups are computed once.
  const std::vector<size_t> old_groups = submanifest_partition::groups(keys, 1, 0, 8);

  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    artifact::Arena arena;
    // A map gives the overlay what it relies on, entries sorted by path with each path once. When
    // a path is drawn twice, the later value wins.
    std::map<std::string, std::optional<FCard>> touched;
    const size_t n = 1 + rng() % 30;
    for (size_t i = 0; i < n; ++i) {
      // About half the paths exist and half are a name with "+" behind it, mostly absent. As two
      // values in three are cards and the rest deletions, the mix has replacements, insertions,
      // deletions and deletions of absent names.
      std::string path = rng() % 2 ? all[rng() % all.size()] : all[rng() % all.size()] + "+";
      const std::string_view kept = arena.keep(path);
      touched[path] = rng() % 3 ? std::optional<FCard>(FCard{kept, H, {}, {}, {}}) : std::nullopt;
    }
    Overlay overlay;
    overlay.clear = seed % 4 == 0;
    // The middle field, which can hold the old card, stays empty even for paths of the old tree,
    // so the merge has to give the right result without it.
    for (auto& [path, value] : touched) overlay.entries.push_back(OverlayEntry{arena.keep(path), {}, value});
    const std::vector<std::string> want = applied(all, overlay);

    // From the start, and from a seek to the first touched path (what an
    // edit does; the prefix then stands for the files before).
    for (bool seek : {false, true}) {
      KnownNodes known;
      auto old = OldTreeCursor::init(*editor, t.root(), arena, known,
                                     seek ? std::optional<std::string_view>(overlay.entries.front().path)
                                          : std::nullopt);
      ASSERT_TRUE(old.has_value());
      std::vector<std::string> got;
      // The walk after a seek does not yield the files before its start, so they are added from
      // the prefix. Under `clear` no old file survives, and none may be added.
      if (seek && !overlay.clear) {
        for (const auto& p : old->prefix) filesBelow(*editor, p.descriptor.card.hash, got);
      }
      MergedCursor merged(*old, overlay, arena);
      for (;;) {
        auto e = merged.next();
        ASSERT_TRUE(e.has_value());
        if (!*e) break;
        got.emplace_back((*e)->card.filename);
        // Cards taken from the overlay have no origin, and old ones carry their leaf's. An old
        // card must never have a touched path, since the entry replaces or deletes it.
        EXPECT_EQ(merged.last_was_old, (*e)->origin.has_value());
        if (merged.last_was_old) {
          EXPECT_FALSE(touched.contains(got.back()));
        }
      }
      if (!seek || !overlay.clear) {
        EXPECT_EQ(got, want);
      }
      // After a seek the keys under the prefix do not pass through the merge, so only a walk from
      // the start can be held against the groups of the whole build.
      if (!seek) {
        // Every old key was pushed once, kept or not: the old cuts are the
        // full build's leaf groups.
        ASSERT_TRUE(merged.old_partitioner.has_value());
        EXPECT_EQ(merged.old_partitioner->finish(), old_groups);
      }
    }
  }
}

TEST(MergedCursor, FlatRootsAndTheLowerBound) {
  MemTreeStore store;
  std::vector<FCard> files{{"a", H, {}, {}, {}}, {"b", H, {}, {}, {}}, {"d", H, {}, {}, {}}};
  const std::string new_hash(64, 'e');
  Overlay overlay;
  overlay.entries = {{"b", files[1], FCard{"b", new_hash, {}, {}, {}}},
                     {"c", std::nullopt, std::nullopt},  // deleting what is absent yields nothing
                     {"d", files[2], std::nullopt}};
  // Gives the index of the first entry whose path is not before the argument: "c" finds itself at
  // 1, "cc" falls between c and d and gives 2, and "e" is past the end and gives the size, 3.
  EXPECT_EQ(overlay.lowerBound(""), 0u);
  EXPECT_EQ(overlay.lowerBound("c"), 1u);
  EXPECT_EQ(overlay.lowerBound("cc"), 2u);
  EXPECT_EQ(overlay.lowerBound("e"), 3u);
  auto flat_editor = editorOver(store, TreeFormat{HashAlgo::sha3_256, TreeFormat::Flat{}});
  artifact::Arena arena;
  KnownNodes known;
  // The seek to "b" does not shorten a flat walk, so "a" is still the first card below.
  auto old = OldTreeCursor::init(*flat_editor, RootView::flat(files), arena, known, "b");
  ASSERT_TRUE(old.has_value());
  MergedCursor merged(*old, overlay, arena);
  EXPECT_FALSE(merged.old_partitioner.has_value());
  auto a = merged.next();
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->card.filename, "a");
  EXPECT_TRUE(merged.last_was_old);
  auto b = merged.next();
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->card.hash, new_hash);
  EXPECT_FALSE(merged.last_was_old);
  // After b there is only the deletion of the absent c and that of d, so the stream ends. The old
  // cursor has still read d, which is why it is the previous card.
  EXPECT_EQ(*merged.next(), std::nullopt);
  EXPECT_EQ(old->previous_card, "d");
}

}  // namespace
}  // namespace yot::submanifest_editor
