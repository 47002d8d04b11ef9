// The generation writer: the copy of one frame in each source form, the
// lineage hints, and the writer's refusals, over in-memory stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "maintenance/pack.hpp"
#include "store/container.hpp"
#include "store/delta.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "testutil/hex.hpp"

namespace yot::pack {
namespace {

using logstore::FrameKind;
using logstore::LogStore;
using logstore::Rid;
using testutil::MemStorage;
using testutil::sha3hex;
using testutil::sha3raw;

// A failed open ends the test here, since value() has nothing to hand back. The store keeps
// working on m, so the MemStorage has to outlive the store returned.
LogStore openRW(MemStorage& m) { return LogStore::open(m, 2).value(); }

// Text that changes a little from one version to the next.
std::string version(int i, size_t lines = 10) {
  std::string s;
  for (size_t l = 0; l < lines; ++l)
    s += "line " + std::to_string(l) + " of a file " +
         (l == static_cast<size_t>(i) % lines ? std::to_string(i) : std::string("x")) + "\n";
  return s;
}

std::string read(const LogStore& s, Rid rid) {
  auto r = s.contentUnmasked(rid);
  if (!r || !*r) return "<none>";
  return **r;
}

// Returns the encoded bytes as stored, whichever of the two forms the frame has. Equal results on
// both sides show that a frame was carried over without being encoded again. A rid with no wire
// form gives an empty string, while a failed read ends the test at value().
std::string containerOf(const LogStore& s, Rid rid) {
  auto w = s.wireUnmasked(rid).value();
  if (!w) return {};
  if (auto* f = std::get_if<LogStore::Wire::Full>(&w->form)) return f->container;
  return std::get<LogStore::Wire::Delta>(w->form).container;
}

// ---- copySrcFrame: one row per source form ---------------------------------------

TEST(PackCopySrcFrame, EachSourceForm) {
  // The setups capture these two by reference. The base is version 32 so that the depth row can
  // reach exactly this text as the 32nd step of a chain that starts at version(0).
  const std::string base = version(32), target = version(33);
  struct Row {
    // Setup has to return a rid, so the lambdas check with EXPECT: the ASSERT macros return
    // without a value and would not compile there.
    const char* name;
    // Fills the source and the destination; returns the source rid to copy.
    std::function<Rid(LogStore& src, LogStore& dst)> setup;
    FrameKind want;
    bool same_container;  // the source's stored container, unchanged
    uint8_t want_depth;
  };
  const Row rows[] = {
      {"raw", [&](LogStore& src, LogStore&) { return src.insert(sha3raw(target), target, FrameKind::raw, 0, 0).value(); },
       FrameKind::raw, false, 0},
      {"zlib container unchanged", [&](LogStore& src, LogStore&) { return src.putZlib(sha3raw(target), target).value(); },
       FrameKind::zlib, true, 0},
      {"delta copied over a base in the destination",
       [&](LogStore& src, LogStore& dst) {
         const Rid b = src.putZlib(sha3raw(base), base).value();
         // The base goes into the destination first, under the same hash, because a delta can be
         // copied only where its base is present. The source base is stored whole, which gives the
         // copied delta a depth of 1.
         EXPECT_TRUE(dst.putZlib(sha3raw(base), base));
         return src.putDelta(sha3raw(target), delta::create(base, target).value(), b).value();
       },
       FrameKind::delta, true, 1},
      {"delta over a base at depth 32 re-encoded whole",
       [&](LogStore& src, LogStore& dst) {
         const Rid b = src.putZlib(sha3raw(base), base).value();
         // The destination holds the base as the 32nd delta of a chain.
         std::string prev = version(0);
         Rid at = dst.putZlib(sha3raw(prev), prev).value();
         for (int i = 1; i <= 32; ++i) {
           const std::string next = version(i);
           at = dst.putDelta(sha3raw(next), delta::create(prev, next).value(), at).value();
           prev = next;
         }
         EXPECT_EQ(dst.depthOf(at), 32);
         EXPECT_EQ(dst.hashOf(at), sha3raw(base));
         return src.putDelta(sha3raw(target), delta::create(base, target).value(), b).value();
       },
       FrameKind::zlib, false, 0},
      {"delta whose base was dropped encoded afresh",
       [&](LogStore& src, LogStore&) {
         // Only the source gets the base. The destination stays empty, so the delta has nothing to
         // stand on there and the target must be encoded from its full text.
         const Rid b = src.putZlib(sha3raw(base), base).value();
         return src.putDelta(sha3raw(target), delta::create(base, target).value(), b).value();
       },
       FrameKind::zlib, false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // New stores for each row, so that a base placed by one row cannot serve another.
    MemStorage sm, dm;
    LogStore src = openRW(sm), dst = openRW(dm);
    const Rid rid = row.setup(src, dst);
    // The result is a rid of the destination, so the checks below use it with dst, and rid with
    // src. The full text is passed in as well, which the two re-encoding rows depend on.
    auto copied = copySrcFrame(src, dst, rid, target, {});
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(dst.hashOf(*copied), sha3raw(target));
    EXPECT_EQ(dst.kindOf(*copied), row.want);
    EXPECT_EQ(dst.depthOf(*copied), row.want_depth);
    if (row.same_container) {
      EXPECT_EQ(containerOf(dst, *copied), containerOf(src, rid));
    }
    EXPECT_EQ(read(dst, *copied), target);
  }
}

// ---- delta hints --------------------------------------------------------------------

// Card text with its Z card.
std::string withZ(std::string text) { return text + "Z " + artifact::selfChecksum(text) + "\n"; }

struct Tree {
  std::map<std::string, std::string> files;  // name -> content hex
  std::map<std::string, std::string> subs;   // S card name -> sub-manifest hex
};

// The map yields the names in sorted order, so the cards come out sorted however the tree was
// filled.
std::string cardsOf(const Tree& t, char letter, const std::map<std::string, std::string>& m) {
  std::string s;
  for (const auto& [name, hex] : m) s += std::string(1, letter) + " " + name + " " + hex + "\n";
  (void)t;
  return s;
}

// Cards are written in letter order: C, D, F, P, S, U, then Z. The date is fixed, so two check-ins
// with the same tree differ only by comment or parent; if both matched, they would be one artifact
// with one hash.
std::string checkinText(const Tree& t, const std::string& comment, std::optional<std::string> parent) {
  std::string s = "C " + comment + "\nD 2024-01-01T00:00:00\n" + cardsOf(t, 'F', t.files);
  if (parent) s += "P " + *parent + "\n";
  s += cardsOf(t, 'S', t.subs) + "U tester\n";
  return withZ(s);
}
// With only F, S and Z cards there is nothing here to mark a check-in. File names inside are full
// paths from the root, such as d/f inside the sub-manifest for d, and this lets them match the
// same path in a flat check-in.
std::string subText(const Tree& t) { return withZ(cardsOf(t, 'F', t.files) + cardsOf(t, 'S', t.subs)); }

// A source store built artifact by artifact, naming each by a label.
struct Source {
  // Declared before the store because members are initialised in order and the store opens on this
  // storage.
  MemStorage m;
  LogStore s = openRW(m);
  std::map<std::string, Rid> rid;
  std::map<std::string, std::string> hex;

  // Returns the content hash in hex, ready to be named by an F, S or P card. The order of calls is
  // the order in the store, so an artifact must be put before whatever names it, and earlier
  // versions before later ones. Reusing a label replaces its entries in both maps.
  std::string put(const std::string& label, const std::string& bytes, bool zlib = false) {
    rid[label] = zlib ? s.putZlib(sha3raw(bytes), bytes).value() : s.put(sha3raw(bytes), bytes).value();
    return hex[label] = sha3hex(bytes);
  }
  std::string blob(const std::string& label) { return put(label, "content of " + label + "\n"); }

  // Keeps the order of the hints, which the tests compare. A rid without an entry gives an empty
  // list, while a label that was never put throws from at(), so a misspelt label cannot pass as
  // having no hints.
  std::vector<Rid> hintsOf(const HintMap& h, const std::string& label) {
    std::vector<Rid> out;
    auto it = h.find(rid.at(label));
    if (it != h.end())
      for (uint8_t k = 0; k < it->second.len; ++k) out.push_back(static_cast<Rid>(it->second.buf[k]));
    return out;
  }
  // Walks the artifacts in persisted order. The filter defaults to keeping everything; tests that
  // shun an artifact pass their own.
  HintMap derive(const Filter& f = keepAll()) {
    HintMap h;
    const auto rids = s.ridsInPersistedOrder();
    EXPECT_TRUE(deriveCandidateHints(s, rids, f, h).has_value());
    return h;
  }
};

TEST(PackHints, PathHistory) {
  {
    SCOPED_TRACE("A, B, A over three check-ins");
    Source src;
    src.blob("A");
    src.blob("B");
    std::optional<std::string> parent;
    // The map size makes the labels unique: cA2, cB3 and cA4. The third check-in has the same tree
    // and comment as the first, but its P card gives it another hash.
    for (const char* label : {"A", "B", "A"})
      parent = src.put(std::string("c") + label + std::to_string(src.rid.size()),
                       checkinText({{{"f", src.hex[label]}}, {}}, "x", parent));
    const HintMap h = src.derive();
    EXPECT_EQ(src.hintsOf(h, "B"), std::vector<Rid>{src.rid["A"]});
    // The third check-in puts A after B, yet A gets no hint. B already has A as a candidate, and a
    // hint back would let the two lean on each other.
    EXPECT_TRUE(src.hintsOf(h, "A").empty());
  }
  {
    SCOPED_TRACE("eight versions: the five before, nearest first");
    Source src;
    std::optional<std::string> parent;
    for (int i = 1; i <= 8; ++i) {
      const std::string v = "v" + std::to_string(i);
      src.blob(v);
      parent = src.put("c" + std::to_string(i), checkinText({{{"f", src.hex[v]}}, {}}, v, parent));
    }
    const HintMap h = src.derive();
    // Version 8 has seven predecessors on this path, and the list holds five, so v2 and v1 fall
    // off the far end.
    EXPECT_EQ(src.hintsOf(h, "v8"),
              (std::vector<Rid>{src.rid["v7"], src.rid["v6"], src.rid["v5"], src.rid["v4"], src.rid["v3"]}));
    // A check-in takes its direct parent as candidate, not the line of ancestors behind it.
    EXPECT_EQ(src.hintsOf(h, "c8"), std::vector<Rid>{src.rid["c7"]});
  }
}

TEST(PackHints, PathVersionsDoNotDependOnVisitOrder) {
  // Flat check-ins on two branches, visited in file order: each visit
  // follows one that is not its parent, versions come back, a file goes.
  Source src;
  for (const char* b : {"A1", "A2", "A3", "B1", "B2"}) src.blob(b);
  auto tree = [&](std::initializer_list<std::pair<const char*, const char*>> files) {
    Tree t;
    for (const auto& [name, label] : files) t.files[name] = src.hex[label];
    return t;
  };
  // Path f runs A1, A2, A1, A3, A2 in store order, and path g runs B1, B1, B2, absent, B1. Only c2
  // and c5 follow their own parent directly: c3 goes back to c1, and c4 goes back to c2 past c3.
  const std::string c1 = src.put("c1", checkinText(tree({{"f", "A1"}, {"g", "B1"}}), "one", std::nullopt));
  const std::string c2 = src.put("c2", checkinText(tree({{"f", "A2"}, {"g", "B1"}}), "two", c1));
  src.put("c3", checkinText(tree({{"f", "A1"}, {"g", "B2"}}), "three", c1));
  const std::string c4 = src.put("c4", checkinText(tree({{"f", "A3"}}), "four", c2));
  src.put("c5", checkinText(tree({{"f", "A2"}, {"g", "B1"}, {"h", "A3"}}), "five", c4));
  const HintMap h = src.derive();
  EXPECT_TRUE(src.hintsOf(h, "A1").empty());
  EXPECT_EQ(src.hintsOf(h, "A2"), std::vector<Rid>{src.rid["A1"]});
  // A2 stays ahead of A1 although c3, visited just before c4, has A1 at f: a version that comes
  // back does not move up the list. The later use of A3 at the new path h adds nothing.
  EXPECT_EQ(src.hintsOf(h, "A3"), (std::vector<Rid>{src.rid["A2"], src.rid["A1"]}));
  EXPECT_EQ(src.hintsOf(h, "B2"), std::vector<Rid>{src.rid["B1"]});
  // B1 is back in c5 after B2 and after a check-in without g, but as the first version of its path
  // it still gets no hint.
  EXPECT_TRUE(src.hintsOf(h, "B1").empty());
  // The hint follows the P card: c1, not c2, which stands just before c3 in the store.
  EXPECT_EQ(src.hintsOf(h, "c3"), std::vector<Rid>{src.rid["c1"]});
  EXPECT_EQ(src.hintsOf(h, "c5"), std::vector<Rid>{src.rid["c4"]});
}

TEST(PackHints, ParentPairing) {
  {
    SCOPED_TRACE("a shunned parent gives no hint; the child's tree counts alone");
    Source src;
    src.blob("A1");
    src.blob("A2");
    const std::string c1 = src.put("c1", checkinText({{{"f", src.hex["A1"]}}, {}}, "one", std::nullopt));
    src.put("c2", checkinText({{{"f", src.hex["A2"]}}, {}}, "two", c1));
    NameSet drop;
    // The filter goes by content hash, so the name is computed from the check-in's text. A1 itself
    // is kept, but the dropped c1 was the one place that linked it to path f, so A2 finds no
    // earlier version.
    drop.add(sha3raw(read(src.s, src.rid["c1"])));
    const HintMap h = src.derive(drop.filter());
    EXPECT_TRUE(src.hintsOf(h, "c2").empty());
    EXPECT_TRUE(src.hintsOf(h, "A2").empty());
  }
  {
    SCOPED_TRACE("a tree-shaped child of a flat parent: sub-manifests recorded whole");
    Source src;
    src.blob("A1");
    src.blob("A2");
    // In these braces the first part of the tree holds the files and the second the S cards.
    const std::string c1 = src.put("c1", checkinText({{{"d/f", src.hex["A1"]}}, {}}, "flat", std::nullopt));
    const std::string s2 = src.put("s2", subText({{{"d/f", src.hex["A2"]}}, {}}));
    src.put("c2", checkinText({{}, {{"d", s2}}}, "tree", c1));
    const HintMap h = src.derive();
    EXPECT_EQ(src.hintsOf(h, "c2"), std::vector<Rid>{src.rid["c1"]});
    // The flat parent has no sub-manifest for d to pair with s2. The file below it still pairs,
    // because both check-ins name it by the same full path d/f.
    EXPECT_TRUE(src.hintsOf(h, "s2").empty());
    EXPECT_EQ(src.hintsOf(h, "A2"), std::vector<Rid>{src.rid["A1"]});
  }
  {
    SCOPED_TRACE("a changed sub-manifest gets the parent's, which comes earlier");
    Source src;
    src.blob("A1");
    src.blob("A2");
    src.blob("B");
    const std::string s1 = src.put("s1", subText({{{"d/f", src.hex["A1"]}}, {}}));
    const std::string u = src.put("u", subText({{{"e/g", src.hex["B"]}}, {}}));
    const std::string c1 = src.put("c1", checkinText({{}, {{"d", s1}, {"e", u}}}, "one", std::nullopt));
    const std::string s2 = src.put("s2", subText({{{"d/f", src.hex["A2"]}}, {}}));
    src.put("c2", checkinText({{}, {{"d", s2}, {"e", u}}}, "two", c1));
    const HintMap h = src.derive();
    EXPECT_EQ(src.hintsOf(h, "s2"), std::vector<Rid>{src.rid["s1"]});
    EXPECT_EQ(src.hintsOf(h, "A2"), std::vector<Rid>{src.rid["A1"]});
    // Both check-ins name the same u, so it has no earlier version to be compared with.
    EXPECT_TRUE(src.hintsOf(h, "u").empty());
  }
}

TEST(PackHints, TreesThatCannotBeWalkedStopOnlyTheirCheckin) {
  struct Row {
    const char* name;
    // Returns the hash the check-ins' S card "t" names.
    std::function<std::string(Source&)> tree;
  };
  const Row rows[] = {
      {"17 levels of sub-manifests",
       [](Source& src) {
         // The leaf and the sixteen levels above it make 17. Each level is written after the one
         // below because it needs that hash, and the top one's hash is returned for the S card t.
         std::string below = src.put("leaf", subText({{{"t/x", src.blob("x")}}, {}}));
         for (int level = 16; level >= 1; --level)
           below = src.put("sub" + std::to_string(level), subText({{}, {{"t/x", below}}}));
         return below;
       }},
      {"a reference to nothing held", [](Source&) { return sha3hex("never stored"); }},
      {"a reference to a phantom",
       [](Source& src) {
         // The store is given the hash alone, so the name is known to it while there is no content
         // to read.
         src.s.intern(sha3raw("only named"));
         return sha3hex("only named");
       }},
      {"a reference to a file, not a sub-manifest", [](Source& src) { return src.blob("not a tree"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Source src;
    src.blob("A1");
    src.blob("A2");
    const std::string t = row.tree(src);
    const std::string g1 = src.put("g1", subText({{{"g/a", src.hex["A1"]}}, {}}));
    // S cards come out in name order, so g stands before t. The expectations below rely on this:
    // g2 and its file are reached before the reference that stops the walk.
    const std::string c1 = src.put("c1", checkinText({{}, {{"g", g1}, {"t", t}}}, "one", std::nullopt));
    const std::string g2 = src.put("g2", subText({{{"g/a", src.hex["A2"]}}, {}}));
    src.put("c2", checkinText({{}, {{"g", g2}, {"t", t}}}, "two", c1));
    const HintMap h = src.derive();
    // What was walked before the bad reference still counts; nothing fails.
    EXPECT_EQ(src.hintsOf(h, "c2"), std::vector<Rid>{src.rid["c1"]});
    EXPECT_EQ(src.hintsOf(h, "g2"), std::vector<Rid>{src.rid["g1"]});
    EXPECT_EQ(src.hintsOf(h, "A2"), std::vector<Rid>{src.rid["A1"]});
    // And the writer packs such a store.
    MemStorage dm;
    LogStore dst = openRW(dm);
    // Packing walks the same broken trees, so a store with such a reference must still be copied
    // in full.
    EXPECT_TRUE(packLog(src.s, dst, keepAll(), {}).has_value());
  }
}

TEST(PackHints, ClearSignedZlibCheckinIsNotSniffed) {
  Source src;
  src.blob("A1");
  src.blob("A2");
  const std::string c1 = src.put("c1", checkinText({{{"f", src.hex["A1"]}}, {}}, "one", std::nullopt));
  const std::string signed_text = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" +
                                  checkinText({{{"f", src.hex["A2"]}}, {}}, "two", c1) +
                                  "-----BEGIN PGP SIGNATURE-----\n\nAAAA\n-----END PGP SIGNATURE-----\n";
  // The text begins with the signature header instead of a C card, and it is stored through
  // putZlib. Were it taken for a check-in, c2 would get c1 as a hint and A2 would get A1, so the
  // two empty lists below show that it was passed over.
  src.put("c2", signed_text, true);
  const HintMap h = src.derive();
  EXPECT_TRUE(src.hintsOf(h, "c2").empty());
  EXPECT_TRUE(src.hintsOf(h, "A2").empty());
}

TEST(PackHints, SubManifestsMetBeforeTheirCheckinGiveTheSameHints) {
  // Visiting a sub-manifest only learns that it is no check-in, so leaving
  // every sub-manifest out of the walk must not change a hint: each is then
  // read afresh where a check-in's tree names it, instead of being met in
  // file order first. Two levels, a file changing in each check-in, some
  // versions coming back.
  Source src;
  std::map<std::string, std::string> files = {{"a/x/f", ""}, {"a/g", ""}, {"b/h", ""}, {"b/y/k", ""}};
  std::vector<std::string> sub_labels;
  std::optional<std::string> parent;
  int made = 0;
  // Returns the hash of the sub-manifest and stores it only if it is new, since a subtree that did
  // not change has the same bytes as before. The counter moves on in either case, so labels are
  // unique but have gaps. With four calls per check-in, its parity sends the trees under a through
  // put and those under b through putZlib.
  auto sub = [&](const Tree& t) {
    const std::string label = "s" + std::to_string(made++);
    const std::string bytes = subText(t);
    if (src.s.lookup(sha3raw(bytes))) return sha3hex(bytes);
    sub_labels.push_back(label);
    return src.put(label, bytes, made % 2 == 0);
  };
  for (int i = 0; i < 14; ++i) {
    auto it = files.begin();
    // Pass i changes the file at position i % 4 in name order. The content number wraps at 9, so
    // pass 9 gives a/x/f its first content, v0, once more, and with it the sub-manifest from pass
    // 0.
    std::advance(it, i % files.size());
    it->second = src.blob("v" + std::to_string(i % 9) + it->first);
    if (i < 4)
      for (auto& [name, hex] : files)
        if (hex.empty()) hex = src.blob("v0" + name);
    // Inner sub-manifests come first because the outer ones name their hashes, and the check-in
    // comes after all four.
    const std::string ax = sub({{{"a/x/f", files["a/x/f"]}}, {}});
    const std::string by = sub({{{"b/y/k", files["b/y/k"]}}, {}});
    const std::string a = sub({{{"a/g", files["a/g"]}}, {{"a/x", ax}}});
    const std::string b = sub({{{"b/h", files["b/h"]}}, {{"b/y", by}}});
    parent = src.put("c" + std::to_string(i), checkinText({{}, {{"a", a}, {"b", b}}}, std::to_string(i), parent));
  }
  // Guards the comparison below: with few sub-manifests, leaving them out would prove little.
  ASSERT_GT(sub_labels.size(), 10u);

  // Compares only the first len entries of each buffer, as what lies beyond is not part of the
  // hints.
  auto asMap = [](const HintMap& h) {
    std::map<uint64_t, std::vector<uint64_t>> m;
    for (const auto& [rid, p] : h) m[rid].assign(p.buf.begin(), p.buf.begin() + p.len);
    return m;
  };
  const HintMap all = src.derive();
  std::vector<Rid> without;
  for (const Rid r : src.s.ridsInPersistedOrder()) {
    const bool is_sub = std::any_of(sub_labels.begin(), sub_labels.end(),
                                    [&](const std::string& l) { return src.rid.at(l) == r; });
    if (!is_sub) without.push_back(r);
  }
  HintMap fresh;
  // The left-out sub-manifests are still in the store and can be read by hash; they are missing
  // only from the list that is walked.
  ASSERT_TRUE(deriveCandidateHints(src.s, without, keepAll(), fresh).has_value());
  EXPECT_EQ(asMap(all), asMap(fresh));
  // Two empty maps would also be equal. The last sub-manifest made is the one for a in pass 13,
  // which differs from its parent's, so a hint must be there.
  EXPECT_FALSE(src.hintsOf(all, sub_labels.back()).empty());
}

TEST(PackHints, PushHintKeepsFiveDistinct) {
  HintMap h;
  // The second 7 is skipped as already present, and 7, 8, 9, 10 and 11 fill the list. 12 and 13
  // come too late: a full list keeps its first entries, so candidates must be pushed best first.
  for (uint64_t b : {7, 8, 7, 9, 10, 11, 12, 13}) pushHint(h, 1, b);
  EXPECT_EQ(h[1].len, 5);
  EXPECT_EQ((std::vector<uint64_t>(h[1].buf.begin(), h[1].buf.end())), (std::vector<uint64_t>{7, 8, 9, 10, 11}));
}

// ---- the writer -----------------------------------------------------------------

TEST(PackLog, KeepAllPreservesNamesContentsOrderAndContainers) {
  MemStorage sm;
  LogStore src = openRW(sm);
  logstore::Config c1, c2;
  c1.project_code = "first";
  c2.project_code = "second";
  ASSERT_TRUE(src.putConfig(c1));
  // Incompressible bytes: no delta can beat the stored container.
  std::string noise;
  // A xorshift generator with a fixed seed, so the noise is the same in each run.
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 4000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    noise.push_back(static_cast<char>(x));
  }
  std::vector<std::string> contents = {noise};
  for (int i = 0; i < 20; ++i) contents.push_back(version(i, 60));
  std::vector<Rid> rids;
  for (const auto& c : contents) rids.push_back(src.putZlib(sha3raw(c), c).value());
  // A second configuration after the artifacts: the packed store must carry this later one, which
  // the check for "second" at the end confirms.
  ASSERT_TRUE(src.putConfig(c2));
  ASSERT_TRUE(src.commit());

  MemStorage dm;
  LogStore dst = openRW(dm);
  auto st = packLog(src, dst, keepAll(), {});
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->artifacts, contents.size());
  EXPECT_EQ(st->dropped, 0u);
  EXPECT_GT(st->deltas, 0u);
  EXPECT_LT(st->bytes_after, st->bytes_before);
  // The test never commits dst itself, so this one sync comes from the writer. Reopening the
  // storage below then checks what was really written out.
  EXPECT_EQ(dm.syncs, 1);

  MemStorage re = dm.reopened();
  LogStore back = LogStore::openReadOnly(re).value();
  const auto order = back.ridsInPersistedOrder();
  ASSERT_EQ(order.size(), contents.size());
  // The order is part of the contract, so position i in the packed store must hold the i-th
  // content put into the source.
  for (size_t i = 0; i < contents.size(); ++i) {
    EXPECT_EQ(back.hashOf(order[i]), sha3raw(contents[i])) << i;
    EXPECT_EQ(read(back, order[i]), contents[i]) << i;
  }
  EXPECT_EQ(back.kindOf(order[0]), FrameKind::zlib);
  // The noise was stored first. No delta made it smaller, so its source container must arrive byte
  // for byte.
  EXPECT_EQ(containerOf(back, order[0]), containerOf(src, rids[0]));
  auto cfg = back.readConfig().value();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->config.project_code, "second");
}

TEST(PackLog, DroppingTheBaseOfAChain) {
  MemStorage sm;
  LogStore src = openRW(sm);
  std::string prev = version(0, 60);
  std::vector<std::string> v{prev};
  std::vector<Rid> chain{src.putZlib(sha3raw(prev), prev).value()};
  for (int i = 1; i <= 4; ++i) {
    v.push_back(version(i, 60));
    // Each version is a delta over the one before, so chain[i] and v[i] belong together, and
    // version 4 rests on version 0 through three others.
    chain.push_back(src.putDelta(sha3raw(v[i]), delta::create(v[i - 1], v[i]).value(), chain.back()).value());
  }
  NameSet drop;
  drop.add(src.hashOf(chain[0]));
  MemStorage dm;
  LogStore dst = openRW(dm);
  auto st = packLog(src, dst, drop.filter(), {});
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->dropped, 1u);
  EXPECT_FALSE(dst.lookup(src.hashOf(chain[0])).has_value());
  // Version 1 has lost its base and must be written from its full text. Versions 2 to 4 still have
  // theirs, and all four must read back unchanged.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(read(dst, dst.lookup(sha3raw(v[i])).value()), v[i]);
  // The later members' small deltas over surviving bases are copied as
  // they are.
  const Rid last = dst.lookup(sha3raw(v[4])).value();
  EXPECT_EQ(dst.kindOf(last), FrameKind::delta);
  EXPECT_EQ(containerOf(dst, last), containerOf(src, chain[4]));
}

TEST(PackLog, Refusals) {
  const std::string a = version(1, 30), b = version(2, 30);
  struct Row {
    const char* name;
    std::function<void(LogStore& src, MemStorage& sm, std::vector<logstore::ShunRecord>& rows,
                       NameSet& drop)>
        setup;
    bool ok;
  };
  const Row rows[] = {
      {"a new row for a digest already shunned",
       [&](LogStore& src, MemStorage&, auto& rows, NameSet&) {
         ASSERT_TRUE(src.putShun(sha3raw(b), 1, "old"));
         rows.push_back({sha3raw(b), 2, "again"});
       },
       false},
      {"two new rows for one digest",
       [&](LogStore&, MemStorage&, auto& rows, NameSet&) {
         rows.push_back({sha3raw(b), 2, "one"});
         rows.push_back({sha3raw(b), 3, "two"});
       },
       false},
      {"a damaged kept artifact",
       [&](LogStore& src, MemStorage& sm, auto&, NameSet&) {
         const Rid r = src.lookup(sha3raw(a)).value();
         // Same length, other bytes, checksums made good: only the name tells.
         std::string other = a;
         other[3] ^= 1;
         // Cuts the storage at the start of a's frame, which takes b away too, as it was stored
         // later. The offset must be looked up before the cut, and the store opened again so that
         // its index matches the shorter data. The altered text then goes in under a's old name.
         sm.data.resize(src.offsetOf(r));
         src = LogStore::open(sm, 2).value();
         ASSERT_TRUE(src.insert(sha3raw(a), other, FrameKind::raw, 0, 0));
       },
       false},
      {"a damaged dropped artifact is never read",
       [&](LogStore& src, MemStorage& sm, auto&, NameSet& drop) {
         drop.add(sha3raw(a));
         // Makes a read inside the dropped artifact's range fail. The pack can succeed only if it
         // decides by name and leaves that content alone.
         sm.fail_read_at = src.offsetOf(src.lookup(sha3raw(a)).value()) + 8;
       },
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MemStorage sm;
    LogStore src = openRW(sm);
    ASSERT_TRUE(src.insert(sha3raw(a), a, FrameKind::raw, 0, 0));
    ASSERT_TRUE(src.putZlib(sha3raw(b), b));
    std::vector<logstore::ShunRecord> new_rows;
    NameSet drop;
    row.setup(src, sm, new_rows, drop);
    MemStorage dm;
    LogStore dst = openRW(dm);
    auto st = packLog(src, dst, drop.filter(), new_rows);
    EXPECT_EQ(st.has_value(), row.ok);
    if (!row.ok) {
      EXPECT_EQ(st.error(), Error::Corrupt);
      // A refusal must leave the destination without a sync, so no half-written generation is made
      // durable.
      EXPECT_EQ(dm.syncs, 0);
    }
  }
}

TEST(PackLog, OneUserRowPerLoginAndTheShunTable) {
  MemStorage sm;
  LogStore src = openRW(sm);
  const std::string kept = version(1), shunned = version(2);
  ASSERT_TRUE(src.putZlib(sha3raw(kept), kept));
  ASSERT_TRUE(src.putZlib(sha3raw(shunned), shunned));
  ASSERT_TRUE(src.putShun(sha3raw(shunned), 5, "gone"));
  // The times are written out of order. The row with time 30 must win, although the one with time
  // 20 was written last.
  for (int64_t t : {10, 30, 20}) ASSERT_TRUE(src.putUser({"alice", "pw" + std::to_string(t), "c", "", t}));
  ASSERT_TRUE(src.putUser({"bob", "pw", "c", "", 1}));
  MemStorage dm;
  LogStore dst = openRW(dm);
  const std::vector<logstore::ShunRecord> rows = {{sha3raw("never held"), 7, "new"}};
  auto st = packLog(src, dst, dropsIfShunned(src), rows);
  ASSERT_TRUE(st.has_value());
  // Counts only the rows passed in. The destination ends up with two shuns, because the one
  // already in the source is carried over first and the new row follows it.
  EXPECT_EQ(st->shuns_recorded, 1u);
  // The new row names a digest the source does not hold, so the one artifact dropped is the one
  // shunned earlier.
  EXPECT_EQ(st->dropped, 1u);
  ASSERT_EQ(dst.user_entries.size(), 2u);
  EXPECT_EQ(dst.user_entries[0].login, "alice");
  EXPECT_EQ(dst.user_entries[0].pw, "pw30");
  ASSERT_EQ(dst.shun_entries.size(), 2u);
  EXPECT_EQ(dst.shun_entries[0].reason, "gone");
  EXPECT_EQ(dst.shun_entries[1].reason, "new");
  EXPECT_FALSE(dst.lookup(sha3raw(shunned)).has_value());
}

}  // namespace
}  // namespace yot::pack
