// The new check-in manifest end to end below the verb: the parent loaded
// from a store (full, delta, tree-shaped, damaged), the base list under an
// overlay, renames, the new list in both modes, the R card with a sparse
// store's tolerance and the full-or-delta choice, every composed text read
// back by the artifact reader and its R card checked against one computed
// here by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "base/digest.hpp"
#include "commit/compose.hpp"
#include "commit/manifest.hpp"
#include "commit/parent.hpp"
#include "model/repocache.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "workspace/checkout.hpp"
#include "workspace/checkout_testutil.hpp"
#include "workspace/cone.hpp"
#include "testutil/hex.hpp"

namespace yot::commit {
namespace {

using artifact::FCard;
using testutil::MemStorage;
using testutil::ScratchDir;

using testutil::sha3hex;

// The R card computed from its definition: MD5 over name, blank, decimal
// size, line feed and the bytes of every file in order.
std::string handR(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string all;
  for (const auto& [name, bytes] : files) all += name + " " + std::to_string(bytes.size()) + "\n" + bytes;
  return digest::hex(digest::Algo::md5, all);
}

struct Repo {
  MemStorage mem;
  logstore::LogStore log = std::move(*logstore::LogStore::open(mem, 2));
  cli::Arena arena;

  // Stores the bytes and returns a card for them.
  FCard blob(std::string_view name, std::string_view bytes, std::optional<std::string_view> perm = {}) {
    const std::string raw = digest::raw(digest::Algo::sha3_256, bytes);
    EXPECT_TRUE(log.putArtifact(raw, bytes).has_value());
    FCard c;
    c.filename = arena.keep(std::string(name));
    c.hash = arena.keep(digest::toHex(raw));
    c.perm = perm;
    c.mode = artifact::fileModeOf(perm);
    return c;
  }
  // Stores a manifest text and returns its name.
  std::string put(const std::string& text) {
    const std::string raw = digest::raw(digest::Algo::sha3_256, text);
    EXPECT_TRUE(log.putArtifact(raw, text).has_value());
    return digest::toHex(raw);
  }
  std::string compose(const ManifestCards& cards, const FileCards& files) {
    return composeManifestText(cards, files, {});
  }
};

// File cards as given: a B card (when a delta) and the F cards, which must
// outlive the value.
FileCards given(std::optional<std::string_view> baseline, std::span<const FCard> f, bool delta) {
  FileCards out;
  out.baseline = baseline;
  out.f = f;
  out.delta = delta;
  return out;
}

ManifestCards cardsOf(std::optional<std::string_view> parent, std::optional<std::string> r) {
  ManifestCards m;
  m.comment = "a comment\nwith two lines";
  m.timestamp = "2026-01-02T03:04:05.678";
  m.author = "alice";
  m.parent = parent;
  m.r = std::move(r);
  return m;
}

std::string names(std::span<const FCard> cards) {
  std::string s;
  for (const auto& c : cards) {
    s += std::string(c.filename);
    if (!c.hash) s += "(gone)";
    if (c.old_name) s += "<" + std::string(*c.old_name);
    if (c.perm) s += ":" + std::string(*c.perm);
    s += " ";
  }
  return s;
}

TEST(NewManifest, FirstCommitCarriesBranchTagsAndTheRCardOfItsFiles) {
  Repo r;
  std::vector<FCard> captured = {r.blob("a", "A\n"), r.blob("dir/b", "bee\n", "x")};
  auto rc = aggregateChecksum(r.log, -1, captured);
  ASSERT_TRUE(rc && rc->has_value());
  EXPECT_EQ(**rc, handR({{"a", "A\n"}, {"dir/b", "bee\n"}}));

  ManifestCards m = cardsOf(std::nullopt, **rc);
  m.branch = "trunk";
  const std::string text = composeManifestText(m, chooseFileCards(nullptr, captured, false, true), {});
  auto parsed = artifact::parse(text);
  ASSERT_TRUE(parsed) << text;
  EXPECT_TRUE(parsed->p.empty());
  EXPECT_FALSE(parsed->b);
  EXPECT_EQ(parsed->r->checksum, handR({{"a", "A\n"}, {"dir/b", "bee\n"}}));
  EXPECT_EQ(parsed->c->comment, "a comment\nwith two lines");
  EXPECT_EQ(parsed->d->timestamp, "2026-01-02T03:04:05.678");
  EXPECT_EQ(parsed->u->login, "alice");
  EXPECT_EQ(names(parsed->f), "a dir/b:x ");
  ASSERT_EQ(parsed->t.size(), 2u);
  EXPECT_EQ(parsed->t[0].name, "branch");
  EXPECT_EQ(parsed->t[0].value, std::optional<std::string_view>("trunk"));
  EXPECT_EQ(parsed->t[1].name, "sym-trunk");

  // An empty check-in: the MD5 of no bytes at all.
  auto empty = aggregateChecksum(r.log, -1, {});
  ASSERT_TRUE(empty && empty->has_value());
  EXPECT_EQ(**empty, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(NewManifest, ParentsAndTheChoiceBetweenFullAndDelta) {
  Repo r;
  std::vector<FCard> files;
  std::vector<std::pair<std::string, std::string>> bytes;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "src/file" + std::to_string(10 + i) + ".c";
    const std::string body = "int f" + std::to_string(i) + ";\n";
    files.push_back(r.blob(name, body));
    bytes.emplace_back(name, body);
  }
  const std::string root = r.put(r.compose(cardsOf(std::nullopt, handR(bytes)), given(std::nullopt, files, false)));

  auto parent = loadParent(r.log, root);
  ASSERT_TRUE(parent);
  EXPECT_FALSE(parent->isDelta());
  EXPECT_EQ(parent->effective().size(), 12u);
  EXPECT_EQ(r.log.lookup(*fullNameDigest(root)), parent->rid);

  // One file changes and one goes away.
  const auto eff = parent->effective();
  std::vector<FCard> next(eff.begin(), eff.end());
  next[3] = r.blob(next[3].filename, "int changed;\n");
  bytes[3].second = "int changed;\n";
  next.erase(next.begin() + 7);
  bytes.erase(bytes.begin() + 7);

  // Never seen a delta: full on top of a full parent.
  FileCards full = chooseFileCards(&*parent, next, false, false);
  EXPECT_FALSE(full.delta);
  EXPECT_EQ(full.f.size(), 11u);
  // Seen: a delta against the parent, the changed card and a name-only card.
  FileCards delta = chooseFileCards(&*parent, next, false, true);
  ASSERT_TRUE(delta.delta);
  EXPECT_EQ(delta.baseline, std::optional<std::string_view>(root));
  EXPECT_EQ(names(delta.f), "src/file13.c src/file17.c(gone) ");
  // A tree emitted: neither F cards nor a B card.
  FileCards tree = chooseFileCards(&*parent, next, true, true);
  EXPECT_TRUE(tree.f.empty());
  EXPECT_FALSE(tree.baseline);

  auto rc = aggregateChecksum(r.log, -1, next);
  ASSERT_TRUE(rc && rc->has_value());
  EXPECT_EQ(**rc, handR(bytes));
  ManifestCards m = cardsOf(root, **rc);
  const std::string other = sha3hex("other side");
  m.merge_parent = other;
  const std::string text = composeManifestText(m, delta, {});
  auto parsed = artifact::parse(text);
  ASSERT_TRUE(parsed) << text;
  EXPECT_EQ(parsed->b->hash, root);
  EXPECT_EQ(*parsed->p[0].parents, root + " " + other);
  EXPECT_EQ(parsed->p[0].count, 2u);
  EXPECT_EQ(parsed->r->checksum, handR(bytes));

  // On a delta parent a new delta names the parent's baseline, never the
  // parent, and is computed against the baseline's own cards.
  m.merge_parent = "";
  const std::string child = r.put(composeManifestText(m, delta, {}));
  auto dparent = loadParent(r.log, child);
  ASSERT_TRUE(dparent);
  ASSERT_TRUE(dparent->isDelta());
  EXPECT_EQ(dparent->effective().size(), 11u);
  EXPECT_EQ(names(dparent->effective()).find("file17"), std::string::npos);
  const auto deff = dparent->effective();
  std::vector<FCard> third(deff.begin(), deff.end());
  third[0] = r.blob(third[0].filename, "int again;\n");
  FileCards d2 = chooseFileCards(&*dparent, third, false, false);
  ASSERT_TRUE(d2.delta);
  EXPECT_EQ(d2.baseline, std::optional<std::string_view>(root));
  EXPECT_EQ(names(d2.f), "src/file10.c src/file13.c src/file17.c(gone) ");
  // When the delta would not be strictly cheaper the manifest is full.
  std::vector<FCard> all_new;
  for (const auto& c : dparent->effective()) all_new.push_back(r.blob(c.filename, std::string(c.filename) + "!"));
  EXPECT_FALSE(chooseFileCards(&*dparent, all_new, false, true).delta);
}

TEST(NewManifest, TreeShapedParentIsFlattened) {
  Repo r;
  std::vector<FCard> files;
  for (int i = 0; i < 300; ++i) files.push_back(r.blob("d/f" + std::to_string(1000 + i), std::to_string(i)));
  artifact::TreeBuild tb = artifact::buildTree(files, 2, artifact::HashAlgo::sha3_256);
  ASSERT_FALSE(tb.s.empty());
  for (const auto& sub : tb.subs) r.put(std::string(sub.bytes));
  ManifestCards m = cardsOf(std::nullopt, std::nullopt);
  const std::string name = r.put(composeManifestText(m, chooseFileCards(nullptr, files, true, false), tb.s));
  auto parent = loadParent(r.log, name);
  ASSERT_TRUE(parent);
  EXPECT_TRUE(parent->hasTree());
  ASSERT_EQ(parent->effective().size(), 300u);
  EXPECT_EQ(parent->effective()[299].filename, "d/f1299");
  // No delta is tried on top of a tree.
  EXPECT_FALSE(chooseFileCards(&*parent, parent->effective(), false, true).delta);
}

TEST(NewManifest, ParentDefectsAreNamed) {
  Repo r;
  const FCard a = r.blob("a", "A");
  const std::string blob_name = std::string(*a.hash);
  const std::string missing = sha3hex("not stored");
  // A delta manifest whose baseline the store lacks, and one whose baseline
  // is itself a delta.
  ManifestCards m = cardsOf(std::nullopt, std::nullopt);
  const std::vector<FCard> just_a = {a};
  const std::string no_base = r.put(composeManifestText(m, given(missing, just_a, true), {}));
  const std::string full = r.put(composeManifestText(m, given(std::nullopt, just_a, false), {}));
  const std::string delta = r.put(composeManifestText(cardsOf(full, std::nullopt), given(full, just_a, true), {}));
  const std::string delta2 = r.put(composeManifestText(cardsOf(delta, std::nullopt), given(delta, just_a, true), {}));
  const std::string junk = r.put("not an artifact\n");

  struct Case {
    std::string name;
    std::string detail;
  };
  const Case cases[] = {
      {"abc", "the checkout names it in a form this build cannot decode"},
      {missing, "not present in this repository"},
      {blob_name, "SyntaxError"},
      {junk, "SyntaxError"},
      {no_base, "its baseline is not present in this repository"},
      {delta2, "its baseline is not a baseline manifest"},
  };
  for (const auto& c : cases) {
    auto p = loadParent(r.log, c.name);
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error().kind, ParentError::Kind::defect);
    EXPECT_EQ(p.error().detail, c.detail) << c.name;
  }
  // A phantom: the name is known, the bytes are not.
  r.log.intern(digest::raw(digest::Algo::sha3_256, "phantom"));
  auto ph = loadParent(r.log, sha3hex("phantom"));
  ASSERT_FALSE(ph);
  EXPECT_EQ(ph.error().detail, "its content is unreadable");
  EXPECT_TRUE(loadParent(r.log, delta));
}

TEST(NewManifest, OverlayAppliesOnlyWithAPendingMerge) {
  ScratchDir dir;
  const std::vector<update::OverlayEntry> entries = {{"b", std::nullopt, std::nullopt}, {"c", "cc", "x"}};
  const std::string payload = *update::encodeOverlay(entries);
  ASSERT_TRUE(yot::checkout::updateSections(
      dir.fd(), {yot::checkout::SectionUpdate{payload, yot::checkout::SectionTag::merge_overlay}}));
  FCard a, b;
  a.filename = "a";
  a.hash = "aa";
  b.filename = "b";
  b.hash = "bb";
  const std::vector<FCard> eff = {a, b};
  auto merged = baseList(dir.fd(), eff, true);
  ASSERT_TRUE(merged);
  EXPECT_EQ(names(merged->cards), "a c:x ");
  auto plain = baseList(dir.fd(), eff, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(names(plain->cards), "a b ");
  EXPECT_EQ(plain->cards.data(), eff.data());  // the list given, not a copy

  ASSERT_TRUE(yot::checkout::updateSections(
      dir.fd(), {yot::checkout::SectionUpdate{std::string_view("YOTOVLY1\x01"), yot::checkout::SectionTag::merge_overlay}}));
  auto bad = baseList(dir.fd(), eff, true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().detail, "the pending merge's overlay record is unreadable");
}

// Lookups by path in sorted order, out of order, of absent paths and of
// cards whose hash names no stored blob.
TEST(NewManifest, BlobIndexFindsEachPathsCardAndBlob) {
  Repo r;
  FCard b, cd, ce;
  const std::string never_stored = sha3hex("never stored");
  b.filename = "b";
  b.hash = never_stored;
  cd.filename = "c/d";  // no hash
  ce.filename = "c/e";
  ce.hash = "not a name";
  const std::vector<FCard> base = {r.blob("a", "A"), b, cd, ce, r.blob("f", "F")};
  const auto rid = [&](std::string_view name) { return r.log.lookup(*fullNameDigest(name)); };
  struct Case {
    std::string_view path;
    int card;  // index into base, -1: none
    bool rid;
  };
  const Case cases[] = {
      {"a", 0, true},    {"b", 1, false},    {"bb", -1, false}, {"c/d", 2, false}, {"c/e", 3, false},
      {"f", 4, true},    {"g", -1, false},   {"a", 0, true},    {"", -1, false},   {"c/e", 3, false},
      {"c/d", 2, false}, {"f", 4, true},     {"f", 4, true},    {"e", -1, false},  {"a", 0, true},
  };
  BlobIndex index(r.log, base);
  for (const auto& c : cases) {
    const BlobIndex::Hit hit = index.find(c.path);
    SCOPED_TRACE(std::string(c.path));
    if (c.card < 0) {
      EXPECT_EQ(hit.card, nullptr);
      EXPECT_FALSE(hit.rid);
      continue;
    }
    ASSERT_EQ(hit.card, &base[static_cast<size_t>(c.card)]);
    EXPECT_EQ(hit.rid.has_value(), c.rid);
    if (c.rid) {
      EXPECT_EQ(*hit.rid, *rid(*hit.card->hash));
    }
  }
  std::array<char, 32> raw;
  EXPECT_EQ(fullNameDigestInto(std::string(64, 'A'), raw), 32u);
  EXPECT_EQ(std::string_view(raw.data(), 32), std::string(32, '\xAA'));
  EXPECT_EQ(fullNameDigestInto(std::string(40, 'f'), raw), 20u);
  EXPECT_EQ(fullNameDigestInto(std::string(63, 'a'), raw), 0u);
  EXPECT_EQ(fullNameDigestInto(std::string(39, 'a') + "g", raw), 0u);
  // Every byte value in every position of a name agrees with the general
  // decoder.
  for (const size_t len : {size_t{40}, size_t{64}}) {
    for (size_t at = 0; at < len; at += 7) {
      for (int b = 0; b < 256; ++b) {
        std::string name(len, '7');
        name[at] = static_cast<char>(b);
        const auto want = digest::fromHex(name);
        const size_t got = fullNameDigestInto(name, raw);
        ASSERT_EQ(got != 0, want.has_value()) << at << " " << b;
        if (want) {
          EXPECT_EQ(std::string_view(raw.data(), got), *want) << at << " " << b;
        }
      }
    }
  }
}

// Blobs looked up all at once on worker threads give the answers of
// lookups one by one: stored, never stored, without a hash, a bad name, and
// one content under many paths.
TEST(NewManifest, BlobIndexLookedUpAtOnceAnswersAsOneByOne) {
  Repo r;
  std::vector<FCard> base;
  for (int i = 0; i < 30000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%06d", i);
    if (i % 1000 == 7) {
      FCard c;
      c.filename = r.arena.keep(std::string(name));
      if (i % 3 == 0) c.hash = r.arena.keep(sha3hex("absent " + std::to_string(i)));
      if (i % 3 == 1) c.hash = "not a name";
      base.push_back(c);
    } else {
      base.push_back(r.blob(name, std::to_string(i % 5000)));
    }
  }
  BlobIndex one(r.log, base), all(r.log, base);
  all.lookupAll(3);
  for (const FCard& c : base) {
    const BlobIndex::Hit a = one.find(c.filename), b = all.find(c.filename);
    ASSERT_EQ(a.card, b.card) << c.filename;
    ASSERT_EQ(a.rid, b.rid) << c.filename;
  }
  EXPECT_TRUE(all.find("f000100").rid);
  EXPECT_FALSE(all.find("f001007").rid);
  EXPECT_EQ(all.find("zz").card, nullptr);
}

TEST(NewManifest, RenamesAndCarryForward) {
  Repo r;
  std::vector<FCard> base = {r.blob("a", "A"), r.blob("b", "B"), r.blob("old", "O")};
  // "old" was moved to "new", and "x" to "y" which is not captured.
  std::vector<FCard> captured = {r.blob("new", "O")};
  const std::vector<managed::Rename> renames = {{"old", "new"}, {"x", "y"}};
  auto moved = applyRenames(r.arena, captured, renames);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0], "new");
  EXPECT_EQ(names(captured), "new<old:w ");

  // Named paths: everything else is carried, the old path is not.
  auto carried = compose::composeFCards({base, captured, nullptr, compose::ComposePolicy::carry_forward});
  EXPECT_EQ(names(carried.f), "a b new<old:w ");
  EXPECT_FALSE(carried.unchanged);
  // The delta list always repeats a card with an old name.
  EXPECT_EQ(names(deltaList(carried.f, base)), "new<old:w old(gone) ");
  // The R card covers carried files from the store.
  auto rc = aggregateChecksum(r.log, -1, carried.f);
  ASSERT_TRUE(rc && rc->has_value());
  EXPECT_EQ(**rc, handR({{"a", "A"}, {"b", "B"}, {"new", "O"}}));
  const std::string text = composeManifestText(cardsOf(std::nullopt, **rc), given(std::nullopt, carried.f, false), {});
  auto parsed = artifact::parse(text);
  ASSERT_TRUE(parsed) << text;
  EXPECT_EQ(names(parsed->f), "a b new<old:w ");

  // A snapshot without a cone drops what was not captured.
  auto snap = compose::composeFCards({base, captured, nullptr, compose::ComposePolicy::snapshot});
  EXPECT_EQ(names(snap.f), "new<old:w ");
}

// The rename pass as first written: every rename against every card, the
// first card of the new name taking it.
std::vector<std::string_view> plainRenames(cli::Arena& arena, std::span<FCard> captured,
                                           std::span<const managed::Rename> renames) {
  std::vector<std::string_view> moved;
  for (const auto& r : renames) {
    for (auto& c : captured) {
      if (c.filename != r.new_) continue;
      c.old_name = arena.keep(r.old);
      if (!c.perm) c.perm = "w";
      moved.push_back(c.filename);
      break;
    }
  }
  return moved;
}

std::string renamed(std::span<const FCard> cards) {
  std::string out;
  for (const auto& c : cards)
    out += std::string(c.filename) + "<" + std::string(c.old_name.value_or("-")) + ":" +
           std::string(c.perm.value_or("-")) + " ";
  return out;
}

TEST(NewManifest, RenamesAgreeWithThePlainPassOnRandomSets) {
  std::mt19937 rng(20260101);
  const std::string_view letters[] = {"a", "b", "B", "a/b", "a.b", "\xc3\xa9", "z", "a b"};
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  auto word = [&] {
    std::string w;
    for (size_t k = 1 + pick(3); k > 0; --k) w += letters[pick(std::size(letters))];
    return w;
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> paths;
    for (size_t k = pick(40); k > 0; --k) paths.push_back(word());
    std::sort(paths.begin(), paths.end(),
              [](const std::string& x, const std::string& y) { return artifact::compareBytes(x, y) < 0; });
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::vector<FCard> cards;
    for (const auto& p : paths) {
      FCard c;
      c.filename = p;
      if (pick(3) == 0) c.perm = "x";
      cards.push_back(c);
    }
    // New paths mostly among the captured ones, some twice, some not at all.
    std::vector<managed::Rename> renames;
    for (size_t k = pick(20); k > 0; --k) {
      std::string to = !paths.empty() && pick(4) != 0 ? paths[pick(paths.size())] : word();
      renames.push_back({word(), std::move(to)});
    }
    cli::Arena arena;
    std::vector<FCard> fast = cards, plain = cards;
    const auto got = applyRenames(arena, fast, renames);
    const auto want = plainRenames(arena, plain, renames);
    EXPECT_EQ(got, want);
    EXPECT_EQ(renamed(fast), renamed(plain));
  }
}

TEST(NewManifest, RenamesOverALargeList) {
  // 20,000 captured files, every fourth the new path of a rename, given
  // newest first; and renames whose new path was not captured.
  std::vector<std::string> paths;
  for (int i = 0; i < 20000; ++i) paths.push_back("dir" + std::to_string(i % 7) + "/f" + std::to_string(i));
  std::sort(paths.begin(), paths.end(),
            [](const std::string& x, const std::string& y) { return artifact::compareBytes(x, y) < 0; });
  std::vector<FCard> cards(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) cards[i].filename = paths[i];
  std::vector<managed::Rename> renames;
  for (size_t i = paths.size(); i-- > 0;) {
    if (i % 4 == 0) renames.push_back({"was/" + std::to_string(i), paths[i]});
    if (i % 40 == 1) renames.push_back({"was/x" + std::to_string(i), paths[i] + "/gone"});
  }
  ASSERT_EQ(renames.size(), 5000u + 500u);
  cli::Arena arena;
  const auto moved = applyRenames(arena, cards, renames);
  ASSERT_EQ(moved.size(), 5000u);
  for (size_t i = 0; i < cards.size(); ++i) {
    if (i % 4 == 0) {
      ASSERT_EQ(cards[i].old_name, "was/" + std::to_string(i)) << i;
      ASSERT_EQ(cards[i].perm, "w");
      ASSERT_EQ(moved[(cards.size() - 1 - i) / 4], cards[i].filename);
    } else {
      ASSERT_FALSE(cards[i].old_name) << i;
      ASSERT_FALSE(cards[i].perm);
    }
  }
}

TEST(NewManifest, SparseStoreLeavesOutTheRCard) {
  Repo r;
  ScratchDir store_dir;
  FCard in = r.blob("in/a", "A");
  FCard out;
  out.filename = "out/b";
  out.hash = r.arena.keep(sha3hex("never stored"));
  const std::vector<FCard> list = {in, out};

  // No store cone: the absent blob is a defect.
  auto none = aggregateChecksum(r.log, store_dir.fd(), list);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().detail, "a parent F card names a blob this repository lacks");

  const std::vector<std::string_view> members = {"in"};
  auto cone = cone::Cone::init(members, {});
  ASSERT_TRUE(cone);
  repocache::writeStoreCone(store_dir.fd(), &*cone);
  auto sparse = aggregateChecksum(r.log, store_dir.fd(), list);
  ASSERT_TRUE(sparse);
  EXPECT_FALSE(sparse->has_value());
  // A file the cone covers must be present even in a sparse store.
  FCard in_missing = out;
  in_missing.filename = "in/c";
  const std::vector<FCard> inside = {in, in_missing};
  auto lacking = aggregateChecksum(r.log, store_dir.fd(), inside);
  ASSERT_FALSE(lacking);
  EXPECT_EQ(lacking.error().detail, "a parent F card names a blob this repository lacks");

  // Without an R card the manifest still reads back.
  const std::string text = composeManifestText(cardsOf(std::nullopt, std::nullopt), given(std::nullopt, list, false), {});
  auto parsed = artifact::parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->r);

  // Cards the R card cannot take.
  FCard bare;
  bare.filename = "z";
  const std::vector<FCard> no_hash = {bare};
  EXPECT_EQ(aggregateChecksum(r.log, -1, no_hash).error().detail, "a parent F card carries no hash");
  bare.hash = "xyz";
  const std::vector<FCard> odd = {bare};
  EXPECT_EQ(aggregateChecksum(r.log, -1, odd).error().detail, "a parent F card names a blob in an undecodable form");
}

TEST(NewManifest, StreamedChecksumStandsOnlyForTheFilesFed) {
  Repo r;
  std::vector<FCard> files = {r.blob("a", "A"), r.blob("b", "B")};
  StreamedChecksum s;
  s.feed(files[0].filename, *files[0].hash, "A");
  s.feed(files[1].filename, *files[1].hash, "B");
  const std::vector<FCard> one = {files[0]};
  EXPECT_FALSE(s.finalFor(one));
  EXPECT_EQ(s.finalFor(files), handR({{"a", "A"}, {"b", "B"}}));
  EXPECT_EQ(*aggregateChecksum(r.log, -1, files), handR({{"a", "A"}, {"b", "B"}}));
}

// The streamed value stands only for the blobs fed: the same names naming
// other blobs (a card changed after its file was read) leave it unused.
TEST(NewManifest, StreamedChecksumStandsOnlyForTheBlobsFed) {
  Repo r;
  const std::vector<FCard> files = {r.blob("a", "A"), r.blob("b", "B")};
  const FCard other = r.blob("b", "other B");
  for (size_t i = 0; i < files.size(); ++i) {
    StreamedChecksum s;
    s.feed(files[0].filename, *files[0].hash, "A");
    s.feed(files[1].filename, *files[1].hash, "B");
    std::vector<FCard> changed = files;
    changed[i].hash = i == 0 ? r.blob("a", "other A").hash : other.hash;
    EXPECT_FALSE(s.finalFor(changed)) << i;
    EXPECT_EQ(s.finalFor(files), handR({{"a", "A"}, {"b", "B"}})) << i;
  }
}

// Rids given for the files are taken only when they name the files' blobs;
// wrong, unknown or misaligned ones change nothing.
TEST(NewManifest, KnownBlobsOnlyStandForTheirOwnContent) {
  Repo r;
  const std::vector<FCard> files = {r.blob("a", "A"), r.blob("b", "B"), r.blob("c", "C")};
  const std::string want = handR({{"a", "A"}, {"b", "B"}, {"c", "C"}});
  std::vector<logstore::Rid> rids;
  for (const auto& f : files) rids.push_back(*r.log.lookup(*fullNameDigest(*f.hash)));
  const std::vector<std::vector<logstore::Rid>> cases = {
      rids,
      {rids[1], rids[0], rids[2]},
      {0, 0, 0},
      {rids[0], 999, 0},
      {rids[0]},
  };
  for (const auto& known : cases) {
    auto got = aggregateChecksum(r.log, -1, files, known);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, want);
  }
  FCard lacking = files[2];
  const std::string not_stored = sha3hex("not stored");
  lacking.hash = not_stored;
  const std::vector<FCard> with_lacking = {files[0], files[1], lacking};
  auto bad = aggregateChecksum(r.log, -1, with_lacking, rids);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().detail, "a parent F card names a blob this repository lacks");
}

TEST(NewManifest, CherryPickAndBackoutQCards) {
  for (auto [op, sign] : {std::pair{"+abc", artifact::QSign::cherrypick}, std::pair{"-abc", artifact::QSign::backout}}) {
    const std::string target = sha3hex("target");
    const std::string special = std::string(op).substr(0, 1) + target;
    const std::string parent = sha3hex("p");
    ManifestCards m = cardsOf(parent, std::nullopt);
    m.special_op = special;
    m.branch = std::nullopt;
    m.inherited = {"sym-old"};
    m.close = true;
    auto parsed = artifact::parse(composeManifestText(m, {}, {}));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->q.size(), 1u);
    EXPECT_EQ(parsed->q[0].target, target);
    EXPECT_EQ(parsed->q[0].sign, sign);
    ASSERT_EQ(parsed->t.size(), 2u);
    EXPECT_EQ(parsed->t[0].name, "closed");
    EXPECT_EQ(parsed->t[1].name, "sym-old");
    EXPECT_EQ(parsed->t[1].sign, artifact::TSign::cancel);
  }
}

}  // namespace
}  // namespace yot::commit
