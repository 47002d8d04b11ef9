// Tree-shaped manifests: the walk over sub-manifests, the resolvers over the
// log and a repository, and the memo of sub-manifest views.
#include "model/repository/tree_resolver.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <map>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "model/repostate/submanifest_memo.hpp"
#include "store/mem_storage.hpp"
#include "store/storage.hpp"
#include "testutil/hex.hpp"

namespace yot::repository {
namespace {

using artifact::FCard;
using artifact::FileMode;
using artifact::SCard;
using artifact::SubManifestView;
using repostate::SubManifestMemo;

// ---------------------------------------------------------------------------
// Fixtures

using testutil::MemStorage;

using testutil::sha3hex;
using testutil::sha3raw;

FCard file(std::string_view name, std::string_view hash, std::optional<std::string_view> perm = std::nullopt,
           std::optional<std::string_view> old = std::nullopt) {
  return FCard{name, hash, perm, old, artifact::fileModeOf(perm)};
}

// Content hashes of the files in the trees below.
const std::string HA = sha3hex("content a");
const std::string HB = sha3hex("content b");
const std::string HC = sha3hex("content c");
const std::string HD = sha3hex("content d");
const std::string HE = sha3hex("content e");

// Sub-manifest and manifest texts, stored in a log under their SHA3 names.
struct LogFixture {
  MemStorage file;
  std::optional<logstore::LogStore> log;

  LogFixture() {
    auto s = logstore::LogStore::open(file, 0);
    EXPECT_TRUE(s.has_value());
    log.emplace(std::move(*s));
  }

  std::string put(const std::string& text) {
    EXPECT_TRUE(log->putArtifact(sha3raw(text), text).has_value());
    return sha3hex(text);
  }
  // Stores `text` under the name of `other`.
  std::string putMisnamed(const std::string& text, const std::string& other) {
    EXPECT_TRUE(log->putArtifact(sha3raw(other), text).has_value());
    return sha3hex(other);
  }
  static std::string leafText(std::initializer_list<FCard> files) {
    std::string t;
    for (const FCard& f : files) artifact::appendFCardTokens(t, f);
    artifact::appendZCard(t);
    return t;
  }
  std::string leaf(std::initializer_list<FCard> files) { return put(leafText(files)); }
  std::string interior(std::initializer_list<std::pair<std::string_view, std::string>> subs) {
    std::string t;
    for (const auto& [name, hash] : subs) artifact::appendSCard(t, SCard{name, hash});
    artifact::appendZCard(t);
    return put(t);
  }
};

// A check-in manifest with the given S cards (tree) or F cards (flat).
artifact::Manifest treeManifest(std::initializer_list<std::pair<std::string_view, std::string>> subs) {
  std::string t = "D 2024-01-02T03:04:05\n";
  for (const auto& [name, hash] : subs) artifact::appendSCard(t, SCard{name, hash});
  t += "U u\n";
  artifact::appendZCard(t);
  auto m = artifact::parse(t);
  EXPECT_TRUE(m.has_value()) << t;
  return m.value_or(artifact::Manifest{});
}
artifact::Manifest flatManifest(std::initializer_list<FCard> files) {
  std::string t = "D 2024-01-02T03:04:05\n";
  for (const FCard& f : files) artifact::appendFCard(t, f);
  t += "U u\n";
  artifact::appendZCard(t);
  auto m = artifact::parse(t);
  EXPECT_TRUE(m.has_value()) << t;
  return m.value_or(artifact::Manifest{});
}

std::vector<std::string> render(std::span<const FCard> files) {
  std::vector<std::string> out;
  for (const FCard& f : files) {
    std::string line;
    artifact::appendFCardTokens(line, f);
    line += "mode=" + std::to_string(int(f.mode));
    out.push_back(line);
  }
  return out;
}

// Sub-manifest views by made-up names, for trees the reader would refuse.
struct MapResolver final : artifact::SubResolver {
  struct Node {
    std::vector<FCard> files;
    std::vector<SCard> subs;
  };
  std::map<std::string, Node, std::less<>> nodes;
  std::deque<std::string> keep;  // names the nodes' S cards point at
  int calls = 0;

  std::optional<SubManifestView> resolveFn(std::string_view hash) override {
    ++calls;
    auto it = nodes.find(hash);
    if (it == nodes.end()) return std::nullopt;
    return SubManifestView{it->second.files, it->second.subs};
  }
};

std::expected<std::vector<std::string>, artifact::Error> flattenWith(artifact::SubResolver& r,
                                                                     std::vector<SCard> root) {
  artifact::Manifest m;
  m.s = std::move(root);
  auto w = m.flattenTree(r);
  if (!w) {
    EXPECT_FALSE(m.flattened);
    return std::unexpected(w.error());
  }
  std::vector<std::string> names;
  for (const FCard& f : *m.flattened) names.emplace_back(f.filename);
  return names;
}

// ---------------------------------------------------------------------------
// The walk

TEST(TreeFlatten, SameFilesAsTheFlatManifest) {
  LogFixture fx;
  // Files a, b/c, b/d (executable), b/e (renamed), d (a link), e: one leaf
  // at the root, an interior node holding two leaves, and a last leaf.
  std::string l1 = fx.leaf({file("a", HA), file("b/c", HB)});
  std::string l2 = fx.leaf({file("b/d", HC, "x")});
  std::string l3 = fx.leaf({file("b/e", HD, "w", "old name")});
  std::string in = fx.interior({{"b/d", l2}, {"b/e", l3}});
  std::string l4 = fx.leaf({file("d", HE, "l"), file("e", HA)});
  artifact::Manifest tree = treeManifest({{"a", l1}, {"b/d", in}, {"d", l4}});
  artifact::Manifest flat = flatManifest({file("a", HA), file("b/c", HB), file("b/d", HC, "x"),
                                          file("b/e", HD, "w", "old name"), file("d", HE, "l"),
                                          file("e", HA)});

  ASSERT_TRUE(flattenTreeFromLog(*fx.log, tree).has_value());
  ASSERT_TRUE(tree.flattened);
  EXPECT_EQ(render(*tree.flattened), render(flat.f));
  EXPECT_EQ(artifact::fileSetFingerprint(*tree.flattened), artifact::fileSetFingerprint(flat.f));
  EXPECT_EQ(tree.s.size(), 3u);  // the S cards stay

  // The flattened cards are copies: they outlive everything the walk read.
  artifact::Manifest moved = std::move(tree);
  EXPECT_EQ(render(*moved.flattened), render(flat.f));

  // Through a memo the result is the same.
  MemoSlot slot;
  artifact::Manifest again = treeManifest({{"a", l1}, {"b/d", in}, {"d", l4}});
  ASSERT_TRUE(flattenTreeFromLogMemo(*fx.log, again, slot).has_value());
  EXPECT_EQ(render(*again.flattened), render(flat.f));
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->misses, 5u);

  // A flat manifest is left as it is.
  ASSERT_TRUE(flattenTreeFromLog(*fx.log, flat).has_value());
  EXPECT_FALSE(flat.flattened);
}

TEST(TreeFlatten, EmptySCardListGivesNoFiles) {
  MapResolver r;
  auto names = flattenWith(r, {});
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
  EXPECT_EQ(r.calls, 0);
}

TEST(TreeFlatten, MalformedTrees) {
  const std::string H = HA;
  using Node = MapResolver::Node;
  struct Case {
    const char* what;
    std::map<std::string, Node, std::less<>> nodes;
    std::vector<SCard> root;
    std::expected<std::vector<std::string>, artifact::Error> want;
  };
  std::vector<Case> cases = {
      {"leaves in order across a boundary",
       {{"l1", Node{{file("a", H), file("b", H)}, {}}}, {"l2", Node{{file("c", H)}, {}}}},
       {{"a", "l1"}, {"c", "l2"}},
       std::vector<std::string>{"a", "b", "c"}},
      {"an empty leaf contributes nothing",
       {{"l1", Node{{file("a", H)}, {}}}, {"empty", Node{}}},
       {{"a", "l1"}, {"b", "empty"}},
       std::vector<std::string>{"a"}},
      {"a leaf's first file before the previous leaf's last",
       {{"l1", Node{{file("a", H), file("c", H)}, {}}}, {"l2", Node{{file("b", H)}, {}}}},
       {{"a", "l1"}, {"b", "l2"}},
       std::unexpected(artifact::Error::OrderViolation)},
      {"a leaf out of order inside",
       {{"l1", Node{{file("a", H), file("c", H), file("b", H)}, {}}}},
       {{"a", "l1"}},
       std::unexpected(artifact::Error::OrderViolation)},
      {"a leaf whose first file is not named like its S card",
       {{"l1", Node{{file("b", H)}, {}}}},
       {{"a", "l1"}},
       std::unexpected(artifact::Error::FirstFilenameMismatch)},
      {"an interior node whose first S card is not named like its S card",
       {{"i", Node{{}, {{"b", "l1"}}}}, {"l1", Node{{file("b", H)}, {}}}},
       {{"a", "i"}},
       std::unexpected(artifact::Error::FirstFilenameMismatch)},
      {"a sub-manifest naming itself",
       {{"i", Node{{}, {{"a", "i"}}}}},
       {{"a", "i"}},
       std::unexpected(artifact::Error::ReferenceCycle)},
      {"a sub-manifest naming an ancestor",
       {{"i", Node{{}, {{"a", "j"}}}}, {"j", Node{{}, {{"a", "i"}}}}},
       {{"a", "i"}},
       std::unexpected(artifact::Error::ReferenceCycle)},
      {"the same leaf on two paths is no cycle; the order refuses it",
       {{"i", Node{{}, {{"a", "la"}, {"k", "lk"}}}},
        {"la", Node{{file("a", H)}, {}}},
        {"lk", Node{{file("k", H)}, {}}}},
       {{"a", "i"}, {"k", "lk"}},
       std::unexpected(artifact::Error::OrderViolation)},
      {"a sub-manifest the resolver does not know",
       {{"l1", Node{{file("a", H)}, {}}}},
       {{"a", "l1"}, {"b", "missing"}},
       std::unexpected(artifact::Error::SubUnresolvable)},
      {"an S card out of order with the root's files",
       {{"l1", Node{{file("a", H), file("b", H)}, {}}}, {"l2", Node{{file("b", H)}, {}}}},
       {{"a", "l1"}, {"b", "l2"}},
       std::unexpected(artifact::Error::OrderViolation)},
  };
  for (auto& c : cases) {
    MapResolver r;
    r.nodes = c.nodes;
    EXPECT_EQ(flattenWith(r, c.root), c.want) << c.what;
  }
}

TEST(TreeFlatten, DepthLimit) {
  // A chain of `interiors` interior nodes below the root, then one leaf.
  auto chain = [](MapResolver& r, int interiors) {
    for (int i = 1; i <= interiors; ++i) {
      const std::string& next = r.keep.emplace_back(i == interiors ? "leaf" : "i" + std::to_string(i + 1));
      r.nodes["i" + std::to_string(i)] = MapResolver::Node{{}, {SCard{"a", next}}};
    }
    r.nodes["leaf"] = MapResolver::Node{{file("a", HA)}, {}};
  };
  {
    MapResolver r;
    chain(r, 15);
    EXPECT_EQ(flattenWith(r, {{"a", "i1"}}), (std::vector<std::string>{"a"}));
  }
  {
    MapResolver r;
    chain(r, 16);
    EXPECT_EQ(flattenWith(r, {{"a", "i1"}}), std::unexpected(artifact::Error::DepthExceeded));
    // The sixteenth interior node was read; nothing below it was asked for.
    EXPECT_EQ(r.calls, 16);
  }
}

// ---------------------------------------------------------------------------
// Resolving through the log and a repository

TEST(TreeResolverLog, WhatGivesNothingAndWhatFails) {
  LogFixture fx;
  std::string leaf = fx.leaf({file("a", HA)});
  std::string ctrl_text = "D 2024-01-02T03:04:05\nT +sym-x " + HA + "\nU u\n";
  artifact::appendZCard(ctrl_text);
  std::string control = fx.put(ctrl_text);
  std::string misnamed = fx.putMisnamed(LogFixture::leafText({file("a", HB)}), "some other text");
  std::string shunned_text = LogFixture::leafText({file("a", HC)});
  std::string shunned = fx.put(shunned_text);
  ASSERT_TRUE(fx.log->putShun(sha3raw(shunned_text), 0, "test").has_value());
  const std::string phantom = sha3hex("never stored");
  fx.log->intern(sha3raw("never stored"));

  struct Case {
    std::string name;
    bool resolves;
  };
  std::string upper = leaf;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& c : std::vector<Case>{{leaf, true},
                                         {upper, true},
                                         {"not hex", false},
                                         {leaf.substr(0, 63), false},
                                         {control, false},
                                         {shunned, false},
                                         {phantom, false},
                                         {sha3hex("unknown"), false}}) {
    TreeResolver r(&*fx.log);
    auto v = r.resolveFn(c.name);
    EXPECT_EQ(v.has_value(), c.resolves) << c.name;
    EXPECT_FALSE(r.fault) << c.name;
    if (v) {
      ASSERT_EQ(v->files.size(), 1u);
      EXPECT_EQ(v->files[0].filename, "a");
    }
  }

  // Bytes that do not hash to their name are Corrupt, and once a failure is
  // recorded nothing more resolves.
  TreeResolver r(&*fx.log);
  EXPECT_FALSE(r.resolveFn(misnamed));
  EXPECT_EQ(r.fault, TreeError::Corrupt);
  EXPECT_FALSE(r.resolveFn(leaf));

  artifact::Manifest m = treeManifest({{"a", misnamed}});
  EXPECT_EQ(flattenTreeFromLog(*fx.log, m), std::unexpected(TreeError::Corrupt));
  MemoSlot slot;
  EXPECT_EQ(flattenTreeFromLogMemo(*fx.log, m, slot), std::unexpected(TreeError::Corrupt));
  EXPECT_FALSE(m.flattened);

  // A name that resolves to nothing is the walk's SubUnresolvable.
  artifact::Manifest c = treeManifest({{"a", control}});
  EXPECT_EQ(flattenTreeFromLog(*fx.log, c), std::unexpected(TreeError::SubUnresolvable));

  // A read that fails is CannotRead.
  fx.file.fail_reads = true;
  artifact::Manifest ok = treeManifest({{"a", leaf}});
  EXPECT_EQ(flattenTreeFromLog(*fx.log, ok), std::unexpected(TreeError::CannotRead));
}

// Versions of one subtree stored as deltas, read through a caller's
// plaintext cache: each rebuilds to its own files and leaves its bytes for
// the next version; bytes the cache holds are still checked against the
// name, and a shunned name still gives nothing.
TEST(TreeResolverLog, ThroughACache) {
  LogFixture fx;
  std::vector<std::string> names;
  std::vector<logstore::Rid> rids;
  for (int v = 0; v < 6; ++v) {
    std::string t;
    for (int i = 0; i < 40; ++i) {
      const std::string name = "file" + std::to_string(100 + i);
      const std::string content = sha3hex("content " + std::to_string(i == 7 ? v : i));
      artifact::appendFCardTokens(t, file(name, content));
    }
    artifact::appendZCard(t);
    std::optional<logstore::Rid> prev;
    if (!rids.empty()) prev = rids.back();
    auto rid = fx.log->putArtifactPreferring(sha3raw(t), t, prev);
    ASSERT_TRUE(rid.has_value());
    rids.push_back(*rid);
    names.push_back(sha3hex(t));
  }
  ASSERT_EQ(fx.log->kindOf(rids.back()), logstore::FrameKind::delta);

  logstore::PlaintextCache cache(1 << 20, 64);
  for (int v = 0; v < 6; ++v) {
    TreeResolver r(&*fx.log, &cache);
    auto view = r.resolveFn(names[v]);
    ASSERT_TRUE(view.has_value()) << v;
    EXPECT_FALSE(r.fault);
    ASSERT_EQ(view->files.size(), 40u);
    EXPECT_EQ(*view->files[7].hash, sha3hex("content " + std::to_string(v))) << v;
  }
  EXPECT_GT(cache.size(), 0u);

  // Wrong bytes where the cache holds the last version: Corrupt, not a view.
  const uint64_t at = fx.log->entry(rids.back()).offset;
  ASSERT_NE(cache.get(at), nullptr);
  cache.clear();
  cache.put(at, LogFixture::leafText({file("a", HA)}));
  {
    TreeResolver r(&*fx.log, &cache);
    EXPECT_FALSE(r.resolveFn(names.back()));
    EXPECT_EQ(r.fault, TreeError::Corrupt);
  }
  // A shunned name gives nothing even while the cache holds its bytes.
  cache.clear();
  const std::string shunned_text = LogFixture::leafText({file("s", HB)});
  const std::string shunned = fx.put(shunned_text);
  const auto shunned_rid = fx.log->lookup(sha3raw(shunned_text));
  ASSERT_TRUE(shunned_rid.has_value());
  cache.put(fx.log->entry(*shunned_rid).offset, shunned_text);
  ASSERT_TRUE(fx.log->putShun(sha3raw(shunned_text), 0, "test").has_value());
  {
    TreeResolver r(&*fx.log, &cache);
    EXPECT_FALSE(r.resolveFn(shunned));
    EXPECT_FALSE(r.fault);
  }
}

TEST(TreeResolverLog, HashMatches) {
  EXPECT_TRUE(hashMatches(sha3raw("x"), "x"));
  EXPECT_FALSE(hashMatches(sha3raw("x"), "y"));
  EXPECT_TRUE(hashMatches(digest::raw(digest::Algo::sha1, "x"), "x"));
  EXPECT_FALSE(hashMatches(sha3raw("x").substr(0, 16), "x"));
}

// The repository's bytes, with a failure to inject.
struct FakeRepo final : BlobSource {
  LogFixture* fx = nullptr;
  std::optional<TreeError> fail;
  std::expected<std::optional<std::string>, TreeError> blob(std::string_view name) override {
    if (fail) return std::unexpected(*fail);
    for (logstore::Rid r = 1; r <= fx->log->entryCount(); ++r) {
      const std::string_view h = fx->log->hashOf(r);
      if (digest::toHex(h) == name) return fx->log->content(*fx->log->lookup(h)).value();
    }
    return std::optional<std::string>();
  }
};

TEST(TreeResolverRepository, FlattenIfTree) {
  LogFixture fx;
  std::string l1 = fx.leaf({file("a", HA)});
  std::string l2 = fx.leaf({file("b", HB)});
  FakeRepo repo;
  repo.fx = &fx;
  MemoSlot slot;

  artifact::Manifest m = treeManifest({{"a", l1}, {"b", l2}});
  ASSERT_TRUE(flattenIfTreeFrom(repo, slot, m).has_value());
  EXPECT_EQ(render(*m.flattened), render(std::vector<FCard>{file("a", HA), file("b", HB)}));

  // A walk failure without a recorded one is the walk's own: the tree's
  // fault, never a baseline's.
  artifact::Manifest bad = treeManifest({{"a", l2}});
  EXPECT_EQ(flattenIfTreeFrom(repo, slot, bad), std::unexpected(TreeError::FirstFilenameMismatch));
  artifact::Manifest missing = treeManifest({{"a", sha3hex("nothing")}});
  EXPECT_EQ(flattenIfTreeFrom(repo, slot, missing), std::unexpected(TreeError::SubUnresolvable));

  // A recorded failure is reported as itself; the memo's hits need no read.
  repo.fail = TreeError::CannotRead;
  artifact::Manifest fresh = treeManifest({{"a", l1}, {"c", fx.leaf({file("c", HC)})}});
  EXPECT_EQ(flattenIfTreeFrom(repo, slot, fresh), std::unexpected(TreeError::CannotRead));
  artifact::Manifest cached = treeManifest({{"a", l1}, {"b", l2}});
  EXPECT_TRUE(flattenIfTreeFrom(repo, slot, cached).has_value());

  // A manifest without S cards is left unchanged.
  artifact::Manifest flat = flatManifest({file("a", HA)});
  EXPECT_TRUE(flattenIfTreeFrom(repo, slot, flat).has_value());
  EXPECT_FALSE(flat.flattened);
}

// ---------------------------------------------------------------------------
// The memo

TEST(SubManifestMemoTest, ConsecutiveWalksReadOnlyWhatChanged) {
  LogFixture fx;
  std::string la = fx.leaf({file("a", HA)});
  std::string lb = fx.leaf({file("b", HB)});
  std::string lc = fx.leaf({file("c", HC)});
  std::string lc2 = fx.leaf({file("c", HD)});
  std::string i1 = fx.interior({{"b", lb}, {"c", lc}});
  std::string i2 = fx.interior({{"b", lb}, {"c", lc2}});

  MemoSlot slot;
  artifact::Manifest first = treeManifest({{"a", la}, {"b", i1}});
  ASSERT_TRUE(flattenTreeFromLogMemo(*fx.log, first, slot).has_value());
  EXPECT_EQ(slot->misses, 4u);
  EXPECT_EQ(slot->hits, 0u);
  EXPECT_EQ(slot->walk_gen, 2u);

  artifact::Manifest second = treeManifest({{"a", la}, {"b", i2}});
  ASSERT_TRUE(flattenTreeFromLogMemo(*fx.log, second, slot).has_value());
  EXPECT_EQ(slot->misses, 6u);  // i2 and lc2
  EXPECT_EQ(slot->hits, 2u);    // la and lb
  EXPECT_EQ(slot->walk_gen, 3u);

  // The same as without the memo.
  artifact::Manifest plain = treeManifest({{"a", la}, {"b", i2}});
  ASSERT_TRUE(flattenTreeFromLog(*fx.log, plain).has_value());
  EXPECT_EQ(render(*second.flattened), render(*plain.flattened));
  EXPECT_EQ(render(*plain.flattened),
            render(std::vector<FCard>{file("a", HA), file("b", HB), file("c", HD)}));

  // Between walks the memo reads through nothing: the resolver is gone.
  EXPECT_EQ(slot->inner, nullptr);
  EXPECT_FALSE(slot->resolveFn(sha3hex("anything")));
  EXPECT_TRUE(slot->resolveFn(la));
}

// A resolver that answers every name with one leaf whose file name is
// `len` bytes long, so that each entry is charged exactly `len` bytes.
struct SizedResolver final : artifact::SubResolver {
  std::string names = std::string(4096, 'n');
  std::vector<FCard> cards;
  std::map<std::string, size_t, std::less<>> sizes;
  std::optional<SubManifestView> resolveFn(std::string_view hash) override {
    auto it = sizes.find(hash);
    if (it == sizes.end()) return std::nullopt;
    cards.assign(1, FCard{std::string_view(names).substr(0, it->second), std::nullopt, std::nullopt,
                          std::nullopt, FileMode::regular});
    return SubManifestView{cards, {}};
  }
};

TEST(SubManifestMemoTest, Budgets) {
  // The adaptive budget: 1.25 times what the last walk touched, never below
  // the 64 MiB floor.
  SubManifestMemo m;
  EXPECT_EQ(m.budget, uint64_t{64} << 20);
  EXPECT_EQ(m.floor, uint64_t{64} << 20);
  EXPECT_EQ(m.walk_gen, 1u);
  EXPECT_TRUE(m.adaptive);
  EXPECT_FALSE(m.degraded);
  SizedResolver r;
  m.walk_touched = uint64_t{100} << 20;
  m.beginWalk(r);
  EXPECT_EQ(m.budget, uint64_t{125} << 20);
  EXPECT_EQ(m.walk_touched, 0u);
  m.walk_touched = uint64_t{10} << 20;
  m.beginWalk(r);
  EXPECT_EQ(m.budget, uint64_t{64} << 20);

  // With a small floor: lookups never evict; the next walk evicts least
  // recently used entries down to its budget.
  SubManifestMemo s;
  s.floor = 0;
  s.budget = 0;
  r.sizes = {{"a", 100}, {"b", 200}, {"c", 300}, {"d", 400}};
  s.adaptive = false;
  s.budget = 500;
  s.beginWalk(r);
  for (const char* n : {"a", "b", "c", "d"}) ASSERT_TRUE(s.resolveFn(n));
  EXPECT_EQ(s.retained, 1000u);
  EXPECT_EQ(s.size(), 4u);
  EXPECT_EQ(s.walk_touched, 1000u);
  ASSERT_TRUE(s.resolveFn("a"));  // a hit: a becomes the most recent, counted once
  EXPECT_EQ(s.walk_touched, 1000u);
  EXPECT_EQ(s.hits, 1u);
  s.beginWalk(r);
  // b (200) and c (300) were least recently used: 1000 - 500 = 500 <= 500.
  EXPECT_EQ(s.retained, 500u);
  EXPECT_EQ(s.evicted, 2u);
  EXPECT_TRUE(s.contains("a"));
  EXPECT_FALSE(s.contains("b"));
  EXPECT_FALSE(s.contains("c"));
  EXPECT_TRUE(s.contains("d"));
  EXPECT_EQ(s.budget, 500u);  // not adaptive: unchanged

  // Adaptive with a small floor: the budget follows the distinct entries the
  // last walk used.
  s.adaptive = true;
  ASSERT_TRUE(s.resolveFn("a"));  // 100, a hit
  ASSERT_TRUE(s.resolveFn("b"));  // 200, read again
  ASSERT_TRUE(s.resolveFn("a"));
  EXPECT_EQ(s.walk_touched, 300u);
  s.beginWalk(r);
  EXPECT_EQ(s.budget, 375u);
  // d (400) was least recently used; then 300 <= 375.
  EXPECT_FALSE(s.contains("d"));
  EXPECT_EQ(s.retained, 300u);

  // Moving the memo keeps its entries and empties the source.
  SubManifestMemo moved = std::move(s);
  EXPECT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved.retained, 300u);
  EXPECT_EQ(s.size(), 0u);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(s.retained, 0u);
  ASSERT_TRUE(moved.resolveFn("a"));
  EXPECT_EQ(moved.resolveFn("a")->files[0].filename.size(), 100u);
}

TEST(SubManifestMemoTest, EntriesAreDeepCopies) {
  MapResolver r;
  r.nodes["leaf"] = MapResolver::Node{{file("a", HA, "x", "was")}, {}};
  r.nodes["in"] = MapResolver::Node{{}, {{"a", "leaf"}}};
  SubManifestMemo m;
  m.beginWalk(r);
  auto leaf = m.resolveFn("leaf");
  auto in = m.resolveFn("in");
  ASSERT_TRUE(leaf && in);
  EXPECT_EQ(m.retained, 1 + HA.size() + 1 + 3 + 1 + 4);
  r.nodes.clear();  // the inner views are gone
  auto again = m.resolveFn("leaf");
  ASSERT_TRUE(again);
  EXPECT_EQ(render(again->files), render(std::vector<FCard>{file("a", HA, "x", "was")}));
  EXPECT_EQ(m.resolveFn("in")->subs[0].hash, "leaf");
}

TEST(TreeDiffSeamTest, ReadsThroughTheMemoAndRecordsFaults) {
  LogFixture fx;
  std::string la = fx.leaf({file("a", HA)});
  std::string bad = fx.putMisnamed("junk", "other");
  MemoSlot slot;
  {
    TreeDiffSeam seam(*fx.log, slot);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->inner, &seam.owner);
    EXPECT_TRUE(seam.resolver().resolveFn(la));
    EXPECT_FALSE(seam.owner.fault);
  }
  EXPECT_EQ(slot->inner, nullptr);
  EXPECT_TRUE(slot->contains(la));
  {
    TreeDiffSeam seam(*fx.log, slot);
    EXPECT_TRUE(seam.resolver().resolveFn(la));  // a hit: nothing read
    EXPECT_TRUE(seam.owner.scratch.empty());
    EXPECT_FALSE(seam.resolver().resolveFn(bad));
    EXPECT_EQ(seam.owner.fault, TreeError::Corrupt);
    seam.end();
    EXPECT_TRUE(seam.owner.scratch.empty());
  }
  EXPECT_EQ(treeErrorName(TreeError::FirstFilenameMismatch), "FirstFilenameMismatch");
}

}  // namespace
}  // namespace yot::repository
