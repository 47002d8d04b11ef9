// The sparse classification, the shun set's name forms, the elided set and
// the cone classifier of the store view with its memo.
#include <gtest/gtest.h>

#include "sync/logindex_store.hpp"
#include "sync/reposets.hpp"
#include "sync/sparse.hpp"
#include "sync/sync_fixture.hpp"

namespace yot::sparse {
namespace {

using namespace synctest;

cone::Cone coneOf(std::vector<std::string_view> m, std::vector<std::string_view> x = {}) {
  return cone::Cone::init(m, x).value();
}

// Two check-ins: `shared` at an in-cone path of one and an out-of-cone path
// of the other; `inside` and `outside` named once each; `loose` named by
// nothing; `attached` the source of an attachment.
struct Classified {
  repostate::MemStore mem;
  std::string shared = blobText(1), inside = blobText(2), outside = blobText(3), loose = blobText(4),
              attached = blobText(5);
  std::string c1, c2, att;
  // Blobs go in first, then the artifacts that name them, so the store ends up holding bytes for
  // eight texts and one bare name. The two check-ins share no path: c1 lists only src/, c2 only
  // doc/.
  Classified() {
    for (const auto* b : {&shared, &inside, &outside, &loose, &attached}) mem.put(sha3hex(*b), *b);
    c1 = checkinText({{"src/a", sha3hex(shared)}, {"src/b", sha3hex(inside)}}, 1);
    c2 = checkinText({{"doc/a", sha3hex(shared)}, {"doc/b", sha3hex(outside)}}, 2);
    // Written by hand because the fixture has no helper for attachments: an A card with target and
    // source, then D and U. appendZCard has to run last, as it closes the text with its checksum.
    att = "A notes.txt wikipage " + sha3hex(attached) + "\nD " + stamp(3) + "\nU u\n";
    artifact::appendZCard(att);
    for (const auto* t : {&c1, &c2, &att}) mem.put(sha3hex(*t), *t);
    // intern gives the name a rid but no bytes, which makes the case of an artifact known and not
    // yet received.
    mem.intern(sha3hex("never arrived"));
  }
  // Takes the artifact's bytes, not its name, and expects that the name has been interned already.
  repostate::Rid rid(const std::string& bytes) { return mem.lookup(sha3hex(bytes)).value(); }
};

TEST(SparseClassification, KeepsArtifactsInConeBlobsAndUnnamedOnes) {
  Classified f;
  auto c = classifyKeepRids(f.mem, coneOf({"src"}));
  // The vectors are indexed by rid directly and slot 0 stands for no artifact, hence one slot more
  // than the count.
  ASSERT_EQ(c.keep.size(), f.mem.count() + 1);
  struct Case {
    std::string what;
    repostate::Rid rid;
    bool elided;
  } cases[] = {
      {"a blob named in and out of the cone", f.rid(f.shared), false},
      {"a blob named inside only", f.rid(f.inside), false},
      {"a blob named outside only", f.rid(f.outside), true},
      {"a blob no F card names", f.rid(f.loose), false},
      {"an attachment's source", f.rid(f.attached), false},
      {"a check-in outside the cone", f.rid(f.c2), false},
      {"the attachment", f.rid(f.att), false},
      {"a name without bytes", f.mem.lookup(sha3hex("never arrived")).value(), false},
  };
  for (const auto& k : cases) EXPECT_EQ(c.elided(k.rid), k.elided) << k.what;
  // Both flags are set for `shared`: src/a in c1 marks it kept, doc/a in c2 marks it out_only.
  // Since the table above expects it not elided, keep has to win over out_only.
  EXPECT_TRUE(c.keep[f.rid(f.shared)] && c.out_only[f.rid(f.shared)]);
  EXPECT_FALSE(c.keep[0] || c.out_only[0]);
  // A rid added after the classification is never elided.
  EXPECT_FALSE(c.elided(f.mem.put(sha3hex("late"), "late")));

  // The set answers by name, going through the store to reach the rid that the classification is
  // indexed by.
  reposets::RepoElidedSet elided(c, f.mem);
  EXPECT_TRUE(elided.contains(sha3hex(f.outside)));
  EXPECT_FALSE(elided.contains(sha3hex(f.shared)));
  // This name has no rid at all, so the lookup's failure must read as not elided.
  EXPECT_FALSE(elided.contains(sha3hex("not in the store")));
}

TEST(RepoShunSet, NameForms) {
  reposets::RepoShunSet s;
  const std::string name3 = sha3hex("x"), name1 = sha1hex("y");
  EXPECT_FALSE(s.containsWireName(name3));  // empty set
  // The set holds raw digests, 32 bytes for name3 and 20 for name1, while the queries below are
  // hex text.
  s.digests.insert(logstore::DigestKey(testutil::unhex(name3)));
  s.digests.insert(logstore::DigestKey(testutil::unhex(name1)));
  std::string upper = name3;
  // The cast to unsigned char is needed because std::toupper is undefined for a negative char.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string with_g = name3;
  // The length stays at 64, so only the check of the digits can refuse this name.
  with_g[5] = 'g';
  // The false cases cover lengths of 65, 41, 62 and 0, a bad digit at full length, and a
  // well-formed name that was never inserted.
  struct Case {
    std::string name;
    bool in;
  } cases[] = {
      {name3, true},          {upper, true},          {name1, true},
      {name3 + "a", false},   {name1 + "0", false},   {with_g, false},
      {name3.substr(0, 62), false}, {"", false},      {sha3hex("other"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(s.containsWireName(c.name), c.in) << c.name;
  const sync::ShunSet& as_set = s;
  EXPECT_TRUE(as_set.contains(upper));
  EXPECT_FALSE(sync::NoneShunSet().contains(name3));
}

TEST(ShunHexToDigest, FullNamesOnly) {
  const std::string name3 = sha3hex("x"), name1 = sha1hex("y");
  std::string mixed = name3;
  // Raises every second character only, so that one name can carry digits of both cases; it must
  // still decode to name3's digest.
  for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
  struct Case {
    std::string name;
    std::optional<std::string> digest;
  } cases[] = {
      {name3, testutil::unhex(name3)}, {mixed, testutil::unhex(name3)}, {name1, testutil::unhex(name1)},
      {name3.substr(0, 63), std::nullopt}, {name1 + "0", std::nullopt}, {name1.substr(0, 38), std::nullopt},
      {"", std::nullopt}, {std::string(40, 'g'), std::nullopt}, {name1.substr(0, 39) + " ", std::nullopt},
  };
  for (const auto& c : cases) {
    // Room for the longer digest. A 40-digit name yields just 20 bytes, so the length must come
    // from the returned value and not from the buffer.
    std::array<char, 32> buf;
    const auto d = reposets::shunHexToDigest(c.name, buf);
    // The digest is copied into a string so that it compares by content and length, and a refused
    // name compares equal to nullopt.
    EXPECT_EQ(d ? std::optional<std::string>(*d) : std::nullopt, c.digest) << c.name;
  }
}

TEST(ConeClassifier, BoundsOfTheConeGiven) {
  MemLog l;
  l.put(blobText(1));
  l.commit();
  auto v = logindex::LogIndexStore::open(l.m).value();
  std::vector<std::string> paths;
  // Gives p1000 to p1255, all of the same width, so no path lies under another and none can be
  // folded away: the number of paths passed is the number in the cone.
  for (int i = 0; i < 256; ++i) paths.push_back("p" + std::to_string(1000 + i));
  std::vector<std::string_view> all(paths.begin(), paths.end());
  std::span<const std::string_view> s(all);
  EXPECT_EQ(v->classifyCone({}, {}), nullptr);                 // no member
  EXPECT_EQ(v->classifyCone(s.first(0), s.first(3)), nullptr);  // exclusions only
  EXPECT_NE(v->classifyCone(s.first(255), {}), nullptr);       // 255 paths
  EXPECT_EQ(v->classifyCone(s.first(256), {}), nullptr);       // 256 paths
  EXPECT_NE(v->classifyCone(s.first(250), std::span<const std::string_view>()), nullptr);
  const std::vector<std::string_view> members = {"p1000"}, dead = {"q/x"};
  EXPECT_EQ(v->classifyCone(members, dead), nullptr);  // an exclusion under no member
  // A path that climbs with .. is no valid member, so the answer is null as for the other refused
  // cones.
  const std::vector<std::string_view> bad = {"../x"};
  EXPECT_EQ(v->classifyCone(bad, {}), nullptr);
  EXPECT_EQ(sync::NeverClassify().classify(members, {}), nullptr);
}

TEST(ConeClassifier, MemoisedByTheConesDigestWithEscapesUndone) {
  MemLog l;
  const std::string in_blob = blobText(1), out_blob = blobText(2);
  l.put(in_blob);
  l.put(out_blob);
  // Rids follow the order of the puts: 1 is in_blob, 2 is out_blob, 3 is this check-in. The F card
  // spells the space in the directory's name as \s.
  l.put(checkinText({{"my\\sdir/a", sha3hex(in_blob)}, {"other/b", sha3hex(out_blob)}}, 1));
  l.commit();
  auto v = logindex::LogIndexStore::open(l.m).value();
  // Both lists come down to the single member "my dir": the first once its escape is undone, the
  // second because "my dir/a" already lies under "my dir".
  const std::vector<std::string_view> escaped = {"my\\sdir"}, plain_twice = {"my dir", "my dir/a"};
  const auto* keep = v->classifyCone(escaped, {});
  ASSERT_NE(keep, nullptr);
  EXPECT_TRUE((*keep)[1]);
  EXPECT_FALSE((*keep)[2]);
  // The check-in is kept although it also names a path outside the cone; only blobs are left out.
  EXPECT_TRUE((*keep)[3]);
  // Taken after the first classification, so that any later read of the store file shows as a
  // higher count.
  const uint64_t reads = l.m.preads;
  // The memo has to outlive this call, since the next lookup expects the same pointer without a
  // read.
  v->releaseTransient();
  // The same canonical cone, spelt otherwise: the same set, nothing read.
  EXPECT_EQ(v->classifyCone(plain_twice, {}), keep);
  EXPECT_EQ(l.m.preads, reads);
  // Another cone replaces the memo.
  const std::vector<std::string_view> other = {"other"};
  // From here on only keep2 is used, as the set behind keep has been replaced. The flags of the
  // two blobs swap, because other/b is now the path inside.
  const auto* keep2 = v->classifyCone(other, {});
  ASSERT_NE(keep2, nullptr);
  EXPECT_GT(l.m.preads, reads);
  EXPECT_FALSE((*keep2)[1]);
  EXPECT_TRUE((*keep2)[2]);
  // Asks through the interface, which must reach the same memo and so return the same pointer.
  sync::ConeClassifier& as_classifier = *v;
  EXPECT_EQ(as_classifier.classify(other, {}), keep2);
}

}  // namespace
}  // namespace yot::sparse
