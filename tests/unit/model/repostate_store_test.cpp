// Artifact stores: MemStore, OverlayStore, TrapStore, tree deferrals.
#include <gtest/gtest.h>

#include <string>

#include "store/container.hpp"
#include "store/delta.hpp"
#include "model/repostate.hpp"

namespace {

using namespace yot::repostate;

std::string hx(int n) {
  std::string s = std::to_string(n);
  return std::string(40 - s.size(), 'a') + s;
}

std::string containerOf(std::string_view plain) { return *yot::container::encode(plain); }

TEST(MemStoreTest, RidsAreDenseFromOneAndStable) {
  MemStore m;
  EXPECT_EQ(m.count(), 0u);
  EXPECT_EQ(m.intern(hx(1)), 1u);
  EXPECT_EQ(m.intern(hx(2)), 2u);
  EXPECT_EQ(m.put(hx(3), "three"), 3u);
  EXPECT_EQ(m.intern(hx(1)), 1u);  // known: old rid, nothing added
  EXPECT_EQ(m.count(), 3u);
  EXPECT_EQ(m.lookup(hx(4)), std::nullopt);  // lookup never adds
  EXPECT_EQ(m.count(), 3u);
  for (Rid r = 1; r <= 3; ++r) EXPECT_EQ(m.lookup(m.hashOf(r)), r);
  // Hashes compare byte for byte: no case folding.
  EXPECT_EQ(m.lookup("AAAA" + hx(1).substr(4)), std::nullopt);
}

TEST(MemStoreTest, PutKeepsFirstBytesAndPhantomsHoldNothing) {
  MemStore m;
  const Rid p = m.intern(hx(1));
  EXPECT_FALSE(m.held(p));
  EXPECT_EQ(m.content(p), std::nullopt);
  EXPECT_EQ(m.put(hx(1), "first"), p);
  EXPECT_EQ(m.put(hx(1), "second"), p);
  EXPECT_EQ(m.content(p), "first");
  const Rid e = m.put(hx(2), "");  // empty content is present
  EXPECT_TRUE(m.held(e));
  ASSERT_TRUE(m.content(e).has_value());
  EXPECT_EQ(*m.content(e), "");
  EXPECT_EQ(m.heldCount(), 2u);
}

TEST(MemStoreTest, FullWireFormInflatesOnceAndIsKept) {
  MemStore m;
  const Rid r = m.intern(hx(1));
  const std::string c = containerOf("hello world");
  m.retain(r, WireIngest{WireIngest::Full{c}});
  EXPECT_TRUE(m.held(r));
  ASSERT_TRUE(m.wire(r));
  EXPECT_EQ(m.wire(r)->container, c);
  EXPECT_FALSE(m.wire(r)->delta);
  EXPECT_EQ(m.content(r), "hello world");
  EXPECT_EQ(m.content(r), "hello world");
  EXPECT_EQ(m.inflated_bytes, 11u);  // decompressed once
  // A second retain does nothing.
  m.retain(r, WireIngest{WireIngest::Full{containerOf("other")}});
  EXPECT_EQ(m.wire(r)->container, c);
}

TEST(MemStoreTest, DamagedContainerAndMissingDeltaSourceGiveNothing) {
  MemStore m;
  const Rid bad = m.intern(hx(1));
  const std::string damaged("\0\0\0\7garbage", 11);
  m.retain(bad, WireIngest{WireIngest::Full{damaged}});
  EXPECT_TRUE(m.held(bad));
  EXPECT_EQ(m.content(bad), std::nullopt);

  const Rid d = m.intern(hx(2));
  const std::string dl = containerOf(*yot::delta::create("base", "target"));
  m.retain(d, WireIngest{WireIngest::Delta{hx(99), dl, 6}});
  EXPECT_EQ(m.content(d), std::nullopt);  // source unknown to this store
  ASSERT_TRUE(m.wire(d) && m.wire(d)->delta);
  EXPECT_EQ(m.wire(d)->delta->src_hash, hx(99));
  EXPECT_EQ(m.wire(d)->delta->target_size, 6u);
  // A delta whose source is a phantom cannot be produced either.
  m.intern(hx(99));
  EXPECT_EQ(m.content(d), std::nullopt);
}

// A chain of `n` deltas over one full entry: rid 1 holds bytes, rid k+1 is a
// delta against rid k. Each version differs from the previous one.
void buildChain(MemStore& m, int n) {
  std::string prev = "version 0 of the text, long enough to delta against\n";
  m.put(hx(0), prev);
  for (int k = 1; k <= n; ++k) {
    std::string next = prev + "line " + std::to_string(k) + "\n";
    const Rid r = m.intern(hx(k));
    m.retain(r, WireIngest{WireIngest::Delta{hx(k - 1), containerOf(*yot::delta::create(prev, next)), next.size()}});
    prev = std::move(next);
  }
}

TEST(MemStoreTest, DeltaChainsUpToSixtyFourDeep) {
  {
    MemStore m;
    buildChain(m, 64);
    auto top = m.content(65);
    ASSERT_TRUE(top);
    EXPECT_TRUE(top->ends_with("line 64\n"));
  }
  {
    MemStore m;
    buildChain(m, 65);
    EXPECT_EQ(m.content(66), std::nullopt);  // 65 deltas below the top
    auto lower = m.content(65);              // 64 below: fine
    ASSERT_TRUE(lower);
    EXPECT_TRUE(lower->ends_with("line 64\n"));
    // Now the top's source holds bytes, so the top materializes too.
    ASSERT_TRUE(m.content(66));
    EXPECT_TRUE(m.content(66)->ends_with("line 65\n"));
  }
}

TEST(MemStoreTest, ReleasePersistedKeepsOnlyHeld) {
  MemStore m;
  const Rid r = m.put(hx(1), "bytes");
  m.retain(r, WireIngest{WireIngest::Full{containerOf("bytes")}});
  m.releasePersisted(r);
  EXPECT_TRUE(m.held(r));
  EXPECT_EQ(m.content(r), std::nullopt);
  EXPECT_EQ(m.wire(r), std::nullopt);
  m.retain(r, WireIngest{WireIngest::Full{containerOf("bytes")}});
  EXPECT_EQ(m.wire(r), std::nullopt);
  EXPECT_EQ(m.hashOf(r), hx(1));
  EXPECT_EQ(m.lookup(hx(1)), r);
}

TEST(OverlayStoreTest, BaseRidsKeepNumbersAndAddedFollow) {
  MemStore base;
  base.put(hx(1), "one");
  const Rid phantom = base.intern(hx(2));
  OverlayStore o(base);
  EXPECT_EQ(o.count(), 2u);

  // Upgrading a base phantom: base rid, new bytes, count unchanged.
  EXPECT_EQ(o.put(hx(2), "two"), phantom);
  EXPECT_EQ(o.count(), 2u);
  EXPECT_EQ(o.content(phantom), "two");
  EXPECT_TRUE(o.held(phantom));
  EXPECT_FALSE(base.held(phantom));  // the base is never written

  // A base entry with content is left alone.
  EXPECT_EQ(o.put(hx(1), "uno"), 1u);
  EXPECT_EQ(o.content(1), "one");

  // New hashes go to the added store above base_count.
  const Rid a = o.intern(hx(3));
  EXPECT_EQ(a, 3u);
  EXPECT_EQ(o.lookup(hx(3)), 3u);
  EXPECT_EQ(o.hashOf(3), hx(3));
  EXPECT_EQ(o.put(hx(4), "four"), 4u);
  EXPECT_EQ(o.content(4), "four");
  EXPECT_EQ(base.count(), 2u);
  EXPECT_EQ(base.lookup(hx(3)), std::nullopt);
  EXPECT_EQ(o.count(), 4u);

  // What the request stored: the upgraded phantom and the one held addition.
  EXPECT_EQ(o.writtenCount(), 2u);
}

TEST(OverlayStoreTest, RetainGoesToShadowOnlyWhenBaseCannotServe) {
  MemStore base;
  base.put(hx(1), "one");
  const Rid phantom = base.intern(hx(2));
  OverlayStore o(base);
  const std::string c = containerOf("two");
  o.retain(1, WireIngest{WireIngest::Full{c}});  // base holds it: nothing
  EXPECT_EQ(o.wire(1), std::nullopt);
  o.retain(phantom, WireIngest{WireIngest::Full{c}});
  ASSERT_TRUE(o.wire(phantom));
  EXPECT_EQ(o.wire(phantom)->container, c);
  EXPECT_TRUE(o.held(phantom));
  EXPECT_EQ(o.content(phantom), "two");
  EXPECT_EQ(o.shadowFor(phantom), o.shadowFor(phantom));
  EXPECT_EQ(o.upgraded().count(), 1u);
}

TEST(TrapStoreDeathTest, EveryOperationStopsTheProcess) {
  TrapStore t;
  ArtifactStore& s = t.store();
  const char* msg = "image-backed RepoState: raw store read; use the hashOf/ridCount/lookup doors";
  EXPECT_DEATH(s.intern(hx(1)), msg);
  EXPECT_DEATH(s.put(hx(1), "x"), msg);
  EXPECT_DEATH(s.content(1), msg);
  EXPECT_DEATH(s.hashOf(1), msg);
  EXPECT_DEATH(s.lookup(hx(1)), msg);
  EXPECT_DEATH(s.count(), msg);
  EXPECT_DEATH(s.wire(1), msg);
  EXPECT_DEATH(s.retain(1, WireIngest{WireIngest::Full{""}}), msg);
  EXPECT_DEATH(s.held(1), msg);
}

TEST(TreeDeferralsTest, TreesReadyWhenTheirLastSubArrives) {
  MemStore m;
  TreeDeferrals d(m);
  d.deferProcessing(hx(1), hx(10));
  d.deferProcessing(hx(1), hx(10));  // recorded once
  d.deferProcessing(hx(1), hx(11));
  d.deferProcessing(hx(2), hx(10));
  EXPECT_EQ(d.waiting().at(*m.lookup(hx(1))), 2u);
  EXPECT_TRUE(d.onArrival(hx(99)).empty());  // unknown name
  auto ready = d.onArrival(hx(10));
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0], *m.lookup(hx(2)));
  EXPECT_TRUE(d.onArrival(hx(10)).empty());  // already consumed
  ready = d.onArrival(hx(11));
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0], *m.lookup(hx(1)));
  EXPECT_TRUE(d.waiting().empty());
}

TEST(DeltaManifestArtifactTest, BCardBeforeLaterLetters) {
  struct Case {
    std::string_view text;
    bool delta;
  } cases[] = {
      {"B abc\nC x\nD 2026-01-01\n", true},
      {"A x y\nB abc\n", true},
      {"C x\nB abc\n", false},  // a letter after B came first
      {"C x\nD y\n", false},
      {"Bx\nB abc\n", true},    // "Bx" is no card line; the second line is
      {"B\nC x\n", true},       // bare B card
      {"", false},
      {"B", false},             // no space or newline after the letter
      {"O x\nB abc\n", true},   // O is no card letter: its line is no card line
      {"V x\nB abc\n", true},   // nor is V
      {"W 3\nB abc\n", false},  // W is one
  };
  for (const auto& c : cases) EXPECT_EQ(deltaManifestArtifact(c.text), c.delta) << c.text;
}

}  // namespace
