// The open store: opening and torn-tail recovery, the index, reading through
// delta chains and caches, appending under the storage policy with its
// rollback rules, and the configuration, shun and user records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/container.hpp"
#include "store/delta.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "testutil/hex.hpp"

namespace yot::logstore {
namespace {

using testutil::MemStorage;


using testutil::sha3raw;
using testutil::unhex;

// Text that changes a little from one version to the next, so that deltas
// pay.
std::string version(int i, size_t lines = 40) {
  std::string s;
  for (size_t l = 0; l < lines; ++l)
    s += "line " + std::to_string(l) + " of a file that grows slowly " +
         (l == static_cast<size_t>(i) % lines ? std::to_string(i) : std::string("x")) + "\n";
  return s;
}

LogStore openRW(MemStorage& m, uint8_t kind = 2) {
  auto s = LogStore::open(m, kind);
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

Rid putText(LogStore& s, std::string_view text, std::optional<Rid> hint = std::nullopt) {
  auto r = s.putArtifact(sha3raw(text), text, hint);
  EXPECT_TRUE(r.has_value());
  return r.value_or(0);
}

std::string read(const LogStore& s, Rid rid) {
  auto r = s.content(rid);
  EXPECT_TRUE(r.has_value());
  if (!r || !*r) return "<none>";
  return **r;
}

// A chain of `deltas` deltas put by hand over version(0, 10) stored whole:
// element i is the rid of version(i, 10), each a delta on the one before.
std::vector<Rid> putChain(LogStore& s, int deltas) {
  std::string prev = version(0, 10);
  std::vector<Rid> chain{putText(s, prev)};
  for (int i = 1; i <= deltas; ++i) {
    std::string next = version(i, 10);
    chain.push_back(s.putDelta(sha3raw(next), delta::create(prev, next).value(), chain.back()).value());
    prev = next;
  }
  return chain;
}

// ---- opening and recovery ------------------------------------------------------------

TEST(LogStoreOpen, EmptyAndShortFiles) {
  // Empty, or the start of a header whose write never finished: the
  // appender writes the header anew.
  const std::string header = encodeFileHeader(2);
  for (size_t len : {size_t{0}, size_t{1}, size_t{6}, size_t{7}, size_t{40}, size_t{63}}) {
    MemStorage m;
    m.data = header.substr(0, len);
    MemStorage ro = m.reopened();
    EXPECT_EQ(LogStore::openReadOnly(ro).error(), Error::Corrupt) << len;
    auto s = LogStore::open(m, 7);
    ASSERT_TRUE(s) << len;
    EXPECT_EQ(s->end, 64u);
    EXPECT_EQ(s->hash_kind, 7);
    EXPECT_EQ(m.data.size(), 64u);
    EXPECT_EQ(m.data.substr(0, 4), "yotL");
  }
}

// A short file that is not the start of a header is some other file: it is
// not a store, and nothing is written to it.
TEST(LogStoreOpen, ShortForeignFileIsCorruptAndUntouched) {
  std::string damaged_header = encodeFileHeader(2).substr(0, 40);
  damaged_header[20] = 'x';
  for (const std::string& bytes : {std::string(40, 'x'), std::string("yotM"), std::string("host\n"),
                                   damaged_header}) {
    MemStorage m;
    m.data = bytes;
    EXPECT_EQ(LogStore::open(m, 2).error(), Error::Corrupt) << bytes;
    EXPECT_EQ(m.data, bytes);
  }
}

TEST(LogStoreOpen, ExistingHeaderKindWins) {
  MemStorage m;
  { openRW(m, 2); }
  EXPECT_EQ(openRW(m, 0).hash_kind, 2);
}

struct TornCase {
  const char* name;
  size_t cut;  // bytes removed from the end of the last frame
};

class LogStoreTorn : public ::testing::TestWithParam<TornCase> {};

TEST_P(LogStoreTorn, AppendOpenCutsReadOnlyOpenStopsAndKeepsBytes) {
  MemStorage m;
  uint64_t last_off;
  {
    LogStore s = openRW(m);
    putText(s, "first artifact");
    Rid r = putText(s, "second artifact, cut short");
    last_off = s.offsetOf(r);
  }
  const size_t full = m.data.size();
  m.truncate(full - GetParam().cut);
  const std::string torn_bytes = m.data;

  // A reader beside the writer (or after a crash) sees the log up to the
  // torn frame, and leaves the file alone.
  MemStorage ro = m.reopened();
  auto r = LogStore::openReadOnly(ro);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entryCount(), 1u);
  EXPECT_EQ(r->end, last_off);
  EXPECT_EQ(read(*r, 1), "first artifact");
  EXPECT_EQ(ro.data, torn_bytes);

  // The next appender cuts the torn frame off and goes on from there.
  LogStore s = openRW(m);
  EXPECT_EQ(m.data.size(), last_off);
  EXPECT_EQ(s.entryCount(), 1u);
  EXPECT_EQ(s.frame_count, 1u);
  Rid again = putText(s, "second artifact, cut short");
  EXPECT_EQ(read(s, again), "second artifact, cut short");
}

INSTANTIATE_TEST_SUITE_P(Cuts, LogStoreTorn,
                         ::testing::Values(TornCase{"last3", 3}, TornCase{"last1", 1},
                                           TornCase{"intoPayload", 20}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(LogStoreOpen, FileEndingFiveBytesIntoAHeaderIsTorn) {
  MemStorage m;
  uint64_t last_off;
  {
    LogStore s = openRW(m);
    putText(s, "kept");
    last_off = s.offsetOf(putText(s, "lost"));
  }
  m.truncate(last_off + 5);
  MemStorage ro = m.reopened();
  auto r = LogStore::openReadOnly(ro);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entryCount(), 1u);
  EXPECT_EQ(openRW(m).end, last_off);
}

TEST(LogStoreOpen, DamagedWholeFramesAreCorruptNotTorn) {
  MemStorage m;
  uint64_t last_off, first_off;
  {
    LogStore s = openRW(m);
    first_off = s.offsetOf(putText(s, "first artifact in the log"));
    last_off = s.offsetOf(putText(s, "last artifact in the log"));
  }
  // A flipped bit in the first six bytes of the final frame.
  MemStorage hdr = m.reopened();
  hdr.data[last_off + 1] ^= 0x10;
  MemStorage hdr_ro = hdr.reopened();
  EXPECT_EQ(LogStore::openReadOnly(hdr_ro).error(), Error::Corrupt);
  EXPECT_EQ(LogStore::open(hdr, 2).error(), Error::Corrupt);
  EXPECT_EQ(hdr.data.size(), m.data.size());  // nothing repaired

  // Damage inside a whole frame's payload does not stop the walk; reading
  // that artifact is Corrupt.
  MemStorage pay = m.reopened();
  pay.data[first_off + 22 + 32 + 6] ^= 1;
  auto s = LogStore::openReadOnly(pay);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->content(1).error(), Error::Corrupt);
  EXPECT_EQ(read(*s, 2), "last artifact in the log");

  // A version-2 header.
  MemStorage ver = m.reopened();
  ver.data[4] = 2;
  EXPECT_EQ(LogStore::openReadOnly(ver).error(), Error::Corrupt);
}

// A reader whose walk reads the first bytes of a crashed frame's header
// while an appender cuts that frame and writes another in its place: the
// mixed header fails its CRC once, and the reader looks again.
class RacingRepair final : public storage::StorageFile {
 public:
  std::string before, after;
  uint64_t racy_offset = 0;
  bool raced = false;
  storage::Result<void> append(std::string_view) override { return std::unexpected(storage::Error::Io); }
  // The first read that reaches `racy_offset` sees the old bytes for the
  // fixed part of the frame header there (10 bytes) and the new ones
  // everywhere else: the repair overtook it in the middle of its copy.
  storage::Result<size_t> pread(uint64_t offset, std::span<char> dest) override {
    if (offset >= after.size()) return size_t{0};
    const size_t n = std::min<uint64_t>(dest.size(), after.size() - offset);
    std::memcpy(dest.data(), after.data() + offset, n);
    if (!raced && offset <= racy_offset && racy_offset < offset + n) {
      raced = true;
      const uint64_t stop = std::min<uint64_t>({racy_offset + 10, offset + n, before.size()});
      for (uint64_t i = racy_offset; i < stop; ++i) dest[i - offset] = before[i];
    }
    return n;
  }
  storage::Result<void> sync() override { return {}; }
  storage::Result<uint64_t> size() override { return before.size(); }
  storage::Result<void> truncate(uint64_t) override { return std::unexpected(storage::Error::Io); }
};

TEST(LogStoreOpen, ReaderLooksAgainWhenARepairRacesItsWalk) {
  MemStorage crashed, repaired;
  uint64_t at;
  {
    LogStore a = openRW(crashed), b = openRW(repaired);
    putText(a, "common");
    putText(b, "common");
    at = a.end;
    a.putUser({"login", "pw", "", "", 1}).value();  // digest field of 5 bytes
    putText(b, "the frame written after the repair");  // 32 bytes
  }
  crashed.truncate(crashed.data.size() - 2);
  RacingRepair r;
  r.before = crashed.data;
  r.after = repaired.data;
  r.racy_offset = at;
  auto s = LogStore::openReadOnly(r);
  ASSERT_TRUE(s) << static_cast<int>(s.error());
  EXPECT_TRUE(r.raced);
  EXPECT_GE(s->entryCount(), 1u);
}

// ---- appending and durability ------------------------------------------------------------

TEST(LogStoreAppend, CommitIsTheOneSync) {
  MemStorage m;
  LogStore s = openRW(m);
  for (int i = 0; i < 20; ++i) putText(s, version(i));
  s.putShun(sha3raw("x"), 1, "r").value();
  s.putConfig(Config{}).value();
  EXPECT_EQ(m.syncs, 0);
  ASSERT_TRUE(s.commit());
  EXPECT_EQ(m.syncs, 1);
  m.fail_sync = true;
  EXPECT_EQ(s.commit().error(), Error::Storage);
}

TEST(LogStoreAppend, FailedAppendIsCutBackAndFailedCutBackPoisons) {
  MemStorage m;
  LogStore s = openRW(m);
  putText(s, "before");
  const uint64_t end = s.end, frames = s.frame_count;
  const size_t entries = s.entryCount();

  m.fail_append_after = 30;  // a partial frame reaches the file
  EXPECT_EQ(s.putArtifact(sha3raw("lost"), "lost").error(), Error::Storage);
  EXPECT_EQ(m.data.size(), end);
  EXPECT_EQ(s.end, end);
  EXPECT_EQ(s.frame_count, frames);
  EXPECT_EQ(s.entryCount(), entries);
  EXPECT_FALSE(s.lookup(sha3raw("lost")));
  EXPECT_FALSE(s.poisoned);
  putText(s, "after");  // the store goes on

  m.fail_append_after = 30;
  m.fail_truncate = true;
  EXPECT_EQ(s.putArtifact(sha3raw("x"), "x").error(), Error::Storage);
  EXPECT_TRUE(s.poisoned);
  m.fail_truncate = false;
  EXPECT_EQ(s.putArtifact(sha3raw("y"), "y").error(), Error::Storage);
  EXPECT_EQ(s.putConfig(Config{}).error(), Error::Storage);
  EXPECT_EQ(s.putUserReset().error(), Error::Storage);
  EXPECT_EQ(read(s, 1), "before");  // reads go on

  // The next open repairs the partial frame and keeps the committed ones.
  MemStorage again = m.reopened();
  LogStore t = openRW(again);
  EXPECT_EQ(t.entryCount(), 2u);
  EXPECT_EQ(read(t, 2), "after");
}

TEST(LogStoreAppend, SameDigestTwiceWritesOneFrame) {
  MemStorage m;
  LogStore s = openRW(m);
  Rid a = putText(s, "same");
  const uint64_t end = s.end;
  EXPECT_EQ(putText(s, "same"), a);
  EXPECT_EQ(s.putZlib(sha3raw("same"), "same").value(), a);
  EXPECT_EQ(s.put(sha3raw("same"), "same").value(), a);
  EXPECT_EQ(s.end, end);
}

TEST(LogStoreAppend, StoragePolicy) {
  // Base of 49 bytes: never tried; at 50 a delta is tried and pays.
  for (size_t base_len : {size_t{49}, size_t{50}}) {
    MemStorage m;
    LogStore s = openRW(m);
    const std::string base(base_len, 'a');
    const std::string next = base + "b";
    putText(s, base);
    Rid r = putText(s, next);
    EXPECT_EQ(s.kindOf(r), base_len < 50 ? FrameKind::zlib : FrameKind::delta) << base_len;
    EXPECT_EQ(read(s, r), next);
  }
  MemStorage m;
  LogStore s = openRW(m);
  putText(s, version(0));
  EXPECT_EQ(s.kindOf(putText(s, "")), FrameKind::zlib);  // an empty artifact
  // Unrelated bytes do not pay as a delta.
  EXPECT_EQ(s.kindOf(putText(s, std::string(200, 'q'))), FrameKind::zlib);
}

// The delta is taken only when 4 x its length < 3 x the artifact's length:
// walk the literal tail of a target across the threshold and compare each
// choice with the rule.
TEST(LogStoreAppend, DeltaThresholdIsThreeQuarters) {
  std::string base;
  for (int i = 0; i < 8; ++i) base += "block " + std::to_string(i) + " of the shared base\n";
  bool saw_equal = false, saw_delta = false, saw_zlib = false;
  for (size_t k = 0; k < 160; ++k) {
    std::string target = base.substr(0, 64);
    for (size_t i = 0; i < k; ++i) target.push_back(static_cast<char>('A' + (i * 7) % 26));
    const size_t d = delta::create(base, target).value().size();
    MemStorage m;
    LogStore s = openRW(m);
    Rid b = putText(s, base);
    Rid t = putText(s, target, b);
    const bool pays = 4 * d < 3 * target.size();
    EXPECT_EQ(s.kindOf(t), pays ? FrameKind::delta : FrameKind::zlib) << k;
    EXPECT_EQ(read(s, t), target);
    saw_equal |= 4 * d == 3 * target.size();
    (pays ? saw_delta : saw_zlib) = true;
  }
  EXPECT_TRUE(saw_delta && saw_zlib);
  EXPECT_TRUE(saw_equal) << "no target landed exactly on 75%";
}

TEST(LogStoreAppend, ChainsStayShortAndReadBack) {
  MemStorage m;
  LogStore s = openRW(m);
  std::vector<std::string> texts;
  std::vector<Rid> rids;
  for (int i = 0; i < 60; ++i) {
    texts.push_back(version(i));
    rids.push_back(putText(s, texts.back(), rids.empty() ? std::nullopt : std::optional(rids.back())));
  }
  unsigned max_depth = 0;
  for (Rid r : rids) max_depth = std::max<unsigned>(max_depth, s.depthOf(r));
  EXPECT_GT(max_depth, 1u);
  EXPECT_LE(max_depth, 16u);
  ASSERT_TRUE(s.commit());

  // Read back from a fresh reader: without a cache, with a small cache and
  // with one that memoizes every frame; all must agree byte for byte.
  MemStorage ro = m.reopened();
  LogStore r = LogStore::openReadOnly(ro).value();
  ASSERT_EQ(r.entryCount(), rids.size());
  PlaintextCache small(4096, 2), all(1 << 20, 1000, true);
  for (size_t i = 0; i < rids.size(); ++i) {
    EXPECT_EQ(read(r, rids[i]), texts[i]);
    EXPECT_EQ(r.depthOf(rids[i]), s.depthOf(rids[i])) << "depth recomputed on open";
    EXPECT_EQ(**r.contentCached(rids[i], small), texts[i]);
    EXPECT_EQ(**r.contentCached(rids[i], all), texts[i]);
  }
  EXPECT_GT(all.hits, 0u);
  EXPECT_LE(small.size(), 2u);
  EXPECT_GT(small.evicted, 0u);
}

TEST(LogStoreAppend, DepthCapsOfPolicyAndReader) {
  MemStorage m;
  LogStore s = openRW(m);
  // Hand-made chain by putDelta: 34 deltas deep.
  std::string prev = version(0, 10);
  Rid prev_rid = putText(s, prev);
  std::vector<Rid> chain{prev_rid};
  for (int i = 1; i <= 34; ++i) {
    std::string next = version(i, 10);
    auto d = delta::create(prev, next).value();
    prev_rid = s.putDelta(sha3raw(next), d, prev_rid).value();
    EXPECT_EQ(s.depthOf(prev_rid), i <= 32 ? i : i - 33);
    chain.push_back(prev_rid);
    prev = next;
  }
  EXPECT_EQ(read(s, chain[32]), version(32, 10));  // 32 deltas: inside the budget
  // One more would not read back: that one is stored whole.
  EXPECT_EQ(s.kindOf(chain[33]), FrameKind::zlib);
  EXPECT_EQ(read(s, chain[34]), version(34, 10));
  // The policy takes a base at depth 15 but not at 16.
  auto kid = [&](Rid base, int salt) {
    std::string t = **s.content(base) + "tail " + std::to_string(salt) + "\n";
    return s.putArtifactPreferring(sha3raw(t), t, base).value();
  };
  Rid at15 = kid(chain[15], 1);
  EXPECT_EQ(s.kindOf(at15), FrameKind::delta);
  EXPECT_EQ(s.depthOf(at15), 16);
  Rid at16 = kid(chain[16], 2);
  EXPECT_NE(s.deltaBaseHashOf(at16).value_or(""), s.hashOf(chain[16]));
}

TEST(LogStoreAppend, BadDeltaBaseOffsetsAreCorrupt) {
  MemStorage m;
  LogStore s = openRW(m);
  Rid base = putText(s, version(1));
  auto c = container::encode(delta::create(version(1), version(2)).value()).value();
  const uint64_t own = s.end;
  Rid zero = s.putDeltaContainer(sha3raw("a"), c, uint64_t{0}, uint8_t{1}).value();
  Rid self = s.putDeltaContainer(sha3raw("b"), c, s.end, uint8_t{1}).value();
  EXPECT_EQ(s.content(zero).error(), Error::Corrupt);
  EXPECT_EQ(s.content(self).error(), Error::Corrupt);
  EXPECT_EQ(s.offsetOf(zero), own);
  // The digest the frame carries must be the entry's.
  Rid good = s.putDeltaContainer(sha3raw(version(2)), c, base).value();
  EXPECT_EQ(read(s, good), version(2));
  EXPECT_EQ(s.contentAtOffset(s.offsetOf(good), 32, sha3raw("other"), nullptr).error(), Error::Corrupt);
}

TEST(LogStoreAppend, PackedPutKeepsSourceWhenNotShorter) {
  MemStorage m;
  LogStore s = openRW(m);
  const std::string t = version(3);
  auto c = container::encode(t).value();
  const uint64_t span = frameSpan(32, c.size());
  const uint64_t end = s.end;
  auto kept = s.putArtifactPacked(sha3raw(t), t, {}, true, span).value();
  EXPECT_TRUE(kept.kept);
  EXPECT_EQ(s.end, end);
  auto wrote = s.putArtifactPacked(sha3raw(t), t, {}, true, span + 8).value();
  EXPECT_FALSE(wrote.kept);
  EXPECT_EQ(read(s, wrote.rid), t);
  EXPECT_EQ(s.base_memo.size(), 0u);
  // An existing digest answers its rid.
  auto again = s.putArtifactPacked(sha3raw(t), t, {}, true, 0).value();
  EXPECT_EQ(again.rid, wrote.rid);
  EXPECT_FALSE(again.kept);
}

TEST(LogStoreAppend, BatchRollsBackWhole) {
  MemStorage m;
  LogStore s = openRW(m);
  putText(s, version(0));
  const std::string a = version(1), b = version(2), c = version(3);
  Rid phantom = s.intern(sha3raw(b));
  const auto before = s.snapshotBatch();
  const std::string bytes_before = m.data;
  const std::string da = sha3raw(a), db = sha3raw(b), dc = sha3raw(c);
  std::vector<LogStore::ArtifactBatchItem> items = {
      {da, a, Rid{1}}, {db, b, std::nullopt}, {dc, c, std::nullopt}};
  m.appends_before_fail = 2;  // the third node fails half-written
  m.fail_append_after = 40;
  EXPECT_EQ(s.putArtifactBatch(items).error(), Error::Storage);
  EXPECT_EQ(m.data, bytes_before);
  const auto after = s.snapshotBatch();
  EXPECT_EQ(after.end, before.end);
  EXPECT_EQ(after.frame_count, before.frame_count);
  EXPECT_EQ(after.entry_count, before.entry_count);
  EXPECT_FALSE(s.lookup(sha3raw(a)));
  EXPECT_TRUE(s.isPhantom(phantom));
  EXPECT_EQ(s.lookup(sha3raw(b)), phantom);
  EXPECT_EQ(s.base_memo.size(), 0u);

  // The same batch then goes through whole; the phantom keeps its rid.
  auto rids = s.putArtifactBatch(items).value();
  EXPECT_EQ(rids[1], phantom);
  EXPECT_EQ(read(s, phantom), b);
  EXPECT_EQ(read(s, rids[2]), c);
}

// ---- lookups, phantoms, shunning, wire forms -----------------------------------------

TEST(LogStoreLookup, HexPrefixes) {
  MemStorage m;
  LogStore s = openRW(m);
  // Names chosen so that "abcde" is shared and "abcd0" is not.
  const std::string n1 = unhex("abcde1" + std::string(34, '0'));
  const std::string n2 = unhex("abcde2" + std::string(34, '0'));
  const std::string n3 = unhex("abcd01" + std::string(34, '0'));
  const std::string ph = unhex("ffee00" + std::string(34, '0'));
  Rid r1 = s.put(n1, "one").value();
  s.put(n2, "two").value();
  Rid r3 = s.put(n3, "three").value();
  s.intern(ph);
  struct Case {
    const char* prefix;
    std::optional<Rid> rid;
    bool ambiguous;
  } cases[] = {
      {"abcde", std::nullopt, true},  {"abcd", std::nullopt, true}, {"abcde1", r1, false},
      {"abcd0", r3, false},           {"ABCD01", r3, false},        {"ABCD0", std::nullopt, false},
      {"ffee", std::nullopt, false},  {"1234", std::nullopt, false}, {"abcde10", r1, false},
  };
  for (const auto& c : cases) {
    auto r = s.resolveHexPrefix(c.prefix);
    if (c.ambiguous) {
      EXPECT_EQ(r.error(), Error::Ambiguous) << c.prefix;
    } else {
      ASSERT_TRUE(r) << c.prefix;
      EXPECT_EQ(*r, c.rid) << c.prefix;
    }
  }
  EXPECT_EQ(s.lookup(n1), r1);
  EXPECT_TRUE(s.lookup(ph));
  EXPECT_FALSE(s.lookup(unhex(std::string(40, '7'))));
}

TEST(LogStoreLookup, PhantomsAndPersistedOrder) {
  MemStorage m;
  LogStore s = openRW(m);
  Rid a = putText(s, version(1));
  Rid ph = s.intern(sha3raw(version(2)));
  EXPECT_EQ(s.intern(sha3raw(version(2))), ph);
  EXPECT_TRUE(s.isPhantom(ph));
  EXPECT_FALSE(s.content(ph).value());
  EXPECT_FALSE(s.plaintextSize(ph));
  Rid b = putText(s, version(3));
  EXPECT_EQ(s.ridsInPersistedOrder(), (std::vector<Rid>{a, b}));
  // Filling the phantom keeps its rid; its frame comes last in the file.
  EXPECT_EQ(putText(s, version(2)), ph);
  EXPECT_FALSE(s.isPhantom(ph));
  EXPECT_EQ(s.lookup(sha3raw(version(2))), ph);
  EXPECT_EQ(read(s, ph), version(2));
  EXPECT_EQ(s.ridsInPersistedOrder(), (std::vector<Rid>{a, b, ph}));
}

TEST(LogStoreLookup, ShunnedArtifactsPerReadMask) {
  MemStorage m;
  LogStore s = openRW(m);
  const std::string base = version(1);
  Rid rb = putText(s, base);
  Rid rz = s.putZlib(sha3raw("zlib one"), "zlib one").value();
  ASSERT_TRUE(s.putShun(s.hashOf(rb), 100, "bad base"));
  ASSERT_TRUE(s.commit());
  for (int reopen = 0; reopen < 2; ++reopen) {
    MemStorage ro = m.reopened();
    LogStore r = reopen ? LogStore::openReadOnly(ro).value() : std::move(s);
    EXPECT_TRUE(r.shunned(r.hashOf(rb)));
    EXPECT_FALSE(r.content(rb).value());
    EXPECT_EQ(**r.contentUnmasked(rb), base);
    EXPECT_FALSE(r.contentOfEntry(r.entry(rb), LogStore::ReadMask::masked, nullptr).value());
    EXPECT_FALSE(r.wire(rb).value());
    EXPECT_FALSE(r.plaintextSize(rb));
    EXPECT_EQ(**r.content(rz), "zlib one");
    EXPECT_EQ(r.contentUnmasked(99).error(), Error::Corrupt);
    if (!reopen) s = std::move(r);
  }
  // A shunned base is not used by the storage policy.
  s.base_memo.clear();
  Rid kid = putText(s, base + "one more line\n", rb);
  EXPECT_EQ(s.kindOf(kid), FrameKind::zlib);
}

TEST(LogStoreRead, WireFormsSizesAndPrefixes) {
  MemStorage m;
  LogStore s = openRW(m);
  const std::string b = version(1), t = version(2);
  Rid rb = putText(s, b);
  Rid rt = putText(s, t);
  Rid rr = s.put(sha3raw("raw bytes"), "raw bytes").value();
  ASSERT_EQ(s.kindOf(rt), FrameKind::delta);
  EXPECT_FALSE(s.wire(rr).value());

  auto wz = s.wire(rb).value().value();
  auto& full = std::get<LogStore::Wire::Full>(wz.form);
  EXPECT_EQ(container::decode(full.container, 1 << 20).value(), b);

  auto wd = s.wire(rt).value().value();
  auto& d = std::get<LogStore::Wire::Delta>(wd.form);
  EXPECT_EQ(d.target_size, t.size());
  EXPECT_EQ(d.baseHash(), s.hashOf(rb));
  EXPECT_EQ(delta::apply(b, container::decode(d.container, 1 << 20).value()).value(), t);
  EXPECT_EQ(s.deltaBaseHashOf(rt), std::string(s.hashOf(rb)));
  EXPECT_FALSE(s.deltaBaseHashOf(rb));

  EXPECT_EQ(s.plaintextSize(rb), b.size());
  EXPECT_EQ(s.plaintextSize(rt), t.size());
  EXPECT_EQ(s.plaintextSize(rr), 9u);
  EXPECT_EQ(s.plaintextSize(digest::toHex(s.hashOf(rt))), t.size());
  EXPECT_FALSE(s.plaintextSize(digest::toHex(sha3raw("absent"))));
  EXPECT_FALSE(s.plaintextSize(std::string_view("abcd")));
  EXPECT_EQ(s.declaredPayloadLenOf(rb), b.size());
  EXPECT_FALSE(s.declaredPayloadLenOf(rr));
  EXPECT_EQ(s.contentPrefixUnmasked(rb, 7), b.substr(0, 7));
  EXPECT_EQ(s.contentPrefixUnmasked(rr, 3), "raw");
  EXPECT_EQ(s.contentPrefixUnmasked(rt, 3), t.substr(0, 3));
}

TEST(LogStoreRead, ContentThroughACacheRebuildsSharedBasesOnce) {
  MemStorage m;
  LogStore s = openRW(m);
  std::vector<Rid> rids;
  for (int i = 0; i < 6; ++i) rids.push_back(putText(s, version(i)));
  MemStorage ro = m.reopened();
  LogStore r = LogStore::openReadOnly(ro).value();
  PlaintextCache cache(1 << 20, 100);
  for (Rid x : rids) ASSERT_TRUE(r.contentCached(x, cache).value());
  const auto misses = cache.misses;
  for (Rid x : rids) EXPECT_EQ(**r.contentCached(x, cache), version(static_cast<int>(x - 1)));
  // Every delta frame and every base is now cached; only undeltaed leaves
  // that are no base miss again.
  EXPECT_LT(cache.misses - misses, rids.size());
}

// A chain read through a cache leaves every base of the chain in it (not
// the artifact read), so that a later read of any of them is a hit; a cache
// that already holds a base in the middle stops the walk there. A chain
// whose middle delta is damaged is Corrupt, with and without a cache.
TEST(LogStoreRead, AChainReadThroughACacheLeavesItsBasesThere) {
  MemStorage m;
  LogStore s = openRW(m);
  const std::vector<Rid> chain = putChain(s, 6);
  ASSERT_EQ(s.depthOf(chain.back()), 6);
  MemStorage ro = m.reopened();
  LogStore r = LogStore::openReadOnly(ro).value();
  PlaintextCache cache(1 << 20, 100);
  EXPECT_EQ(r.contentAtOffset(r.offsetOf(chain[6]), 32, std::nullopt, &cache).value(), version(6, 10));
  EXPECT_EQ(cache.size(), 6u);
  EXPECT_EQ(cache.get(r.offsetOf(chain[6])), nullptr);
  for (int i = 0; i < 6; ++i) {
    const std::string* held = cache.get(r.offsetOf(chain[static_cast<size_t>(i)]));
    ASSERT_NE(held, nullptr) << i;
    EXPECT_EQ(*held, version(i, 10)) << i;
  }
  // Only the bases above the one held are rebuilt.
  PlaintextCache mid(1 << 20, 100);
  mid.put(r.offsetOf(chain[3]), version(3, 10));
  EXPECT_EQ(r.contentAtOffset(r.offsetOf(chain[6]), 32, std::nullopt, &mid).value(), version(6, 10));
  EXPECT_EQ(mid.size(), 3u);
  EXPECT_EQ(mid.get(r.offsetOf(chain[2])), nullptr);
  // The budget counts the deltas applied, not the frames read.
  EXPECT_EQ(r.contentAtOffset(r.offsetOf(chain[6]), 6, std::nullopt, nullptr).value(), version(6, 10));
  EXPECT_EQ(r.contentAtOffset(r.offsetOf(chain[6]), 5, std::nullopt, nullptr).error(), Error::Corrupt);

  // A delta in the middle whose checksum does not match its result, and a
  // good one on top of it.
  MemStorage bm;
  LogStore b = openRW(bm);
  const Rid b0 = putText(b, version(0, 10));
  std::string wrong = delta::create(version(0, 10), version(1, 10)).value();
  wrong[wrong.size() - 2] = wrong[wrong.size() - 2] == '0' ? '1' : '0';
  const Rid b1 = b.putDeltaContainer(sha3raw(version(1, 10)), container::encode(wrong).value(), b0).value();
  const Rid b2 = b.putDeltaContainer(sha3raw(version(2, 10)),
                                     container::encode(delta::create(version(1, 10), version(2, 10)).value()).value(),
                                     b1)
                     .value();
  EXPECT_EQ(b.content(b2).error(), Error::Corrupt);
  PlaintextCache after(1 << 20, 100);
  EXPECT_EQ(b.contentCached(b2, after).error(), Error::Corrupt);
  EXPECT_EQ(read(b, b0), version(0, 10));
}

// Bases large beside the cache's budget are not kept on the way up a chain,
// except those the caller wants; what the read returns is the same.
TEST(LogStoreRead, AChainReadKeepsLargeIntermediateBasesOnlyWhenWanted) {
  MemStorage m;
  LogStore s = openRW(m);
  const std::vector<Rid> chain = putChain(s, 6);
  const uint64_t top = s.offsetOf(chain[6]);
  // Each version is over a sixteenth of the budget.
  const uint64_t budget = 16 * (version(0, 10).size() - 1);
  PlaintextCache plain(budget, 100);
  EXPECT_EQ(s.contentAtOffset(top, 32, std::nullopt, &plain).value(), version(6, 10));
  EXPECT_EQ(plain.size(), 0u);
  PlaintextCache wanting(budget, 100);
  wanting.wanted = {s.offsetOf(chain[0]), s.offsetOf(chain[4])};
  EXPECT_EQ(s.contentAtOffset(top, 32, std::nullopt, &wanting).value(), version(6, 10));
  EXPECT_EQ(wanting.size(), 2u);
  ASSERT_TRUE(wanting.get(s.offsetOf(chain[0])));
  EXPECT_EQ(*wanting.get(s.offsetOf(chain[4])), version(4, 10));
  EXPECT_FALSE(wanting.get(s.offsetOf(chain[5])));
}

// A put whose first candidate is rebuilt through the chain of the others
// keeps those on the way and reads them from the memo; the file written is
// byte for byte the one a store with room for every base writes.
TEST(LogStorePut, CandidatesPassedOnTheWayAreKeptAndTheChoiceIsTheSame) {
  MemStorage m;
  {
    LogStore s = openRW(m);
    const Rid last = putChain(s, 7).back();
    ASSERT_EQ(s.depthOf(last), 7);
    ASSERT_TRUE(s.commit());
  }
  const std::string next = version(8, 10);
  MemStorage tight = m.reopened(), roomy = m.reopened();
  LogStore a = openRW(tight), b = openRW(roomy);
  a.base_memo.max_bytes = 16 * (next.size() - 1);
  const Rid newest = static_cast<Rid>(a.entryCount());
  const std::vector<Rid> tried = a.baseCandidates(newest);
  ASSERT_EQ(tried.size(), 5u);
  EXPECT_EQ(tried[0], newest);
  ASSERT_TRUE(a.putArtifact(sha3raw(next), next, newest));
  ASSERT_TRUE(b.putArtifact(sha3raw(next), next, newest));
  EXPECT_EQ(tight.data, roomy.data);
  EXPECT_TRUE(a.base_memo.wanted.empty());
  for (size_t i = 1; i < tried.size(); ++i) EXPECT_TRUE(a.base_memo.get(a.offsetOf(tried[i]))) << i;
  EXPECT_FALSE(a.base_memo.get(a.offsetOf(tried.back() - 1)));
}

TEST(PlaintextCacheTest, Budgets) {
  PlaintextCache by_bytes(100, 10);
  by_bytes.put(64, std::string(101, 'x'));
  EXPECT_EQ(by_bytes.oversized, 1u);
  EXPECT_EQ(by_bytes.size(), 0u);
  by_bytes.put(64, std::string(60, 'a'));
  by_bytes.put(128, std::string(60, 'b'));  // evicts 64 for bytes
  EXPECT_EQ(by_bytes.evicted_for_bytes, 1u);
  EXPECT_FALSE(by_bytes.get(64));
  EXPECT_EQ(by_bytes.bytes_used, 60u);

  PlaintextCache by_entries(1000, 2);
  by_entries.put(1, "one");
  by_entries.put(2, "two");
  ASSERT_TRUE(by_entries.get(1));  // 2 is now least recent
  by_entries.put(3, "three");
  EXPECT_EQ(by_entries.evicted_for_entries, 1u);
  EXPECT_FALSE(by_entries.get(2));
  EXPECT_EQ(*by_entries.get(1), "one");
  by_entries.put(1, "changed");  // present: left as it is
  EXPECT_EQ(*by_entries.get(1), "one");
  EXPECT_EQ(by_entries.hits, 3u);
  by_entries.clear();
  EXPECT_EQ(by_entries.size(), 0u);
  EXPECT_EQ(by_entries.bytes_used, 0u);
}

TEST(PlaintextCacheTest, OwnedPutsKeepTheBytesUnderTheSameBudgets) {
  PlaintextCache c(100, 2);
  c.putOwned(1, std::string(101, 'x'));
  EXPECT_EQ(c.oversized, 1u);
  EXPECT_EQ(c.size(), 0u);
  std::string a(60, 'a');
  const char* kept = a.data();
  c.putOwned(64, std::move(a));
  ASSERT_TRUE(c.get(64));
  EXPECT_EQ(c.get(64)->data(), kept);  // the buffer given, not a copy
  c.putOwned(64, std::string(10, 'z'));  // present: left as it is
  EXPECT_EQ(*c.get(64), std::string(60, 'a'));
  c.putOwned(128, std::string(60, 'b'));  // evicts 64 for bytes
  EXPECT_EQ(c.evicted_for_bytes, 1u);
  EXPECT_FALSE(c.get(64));
  c.putOwned(2, std::string(20, 'c'));
  c.putOwned(3, std::string(20, 'd'));  // evicts 128 for entries
  EXPECT_EQ(c.evicted_for_entries, 1u);
  EXPECT_FALSE(c.get(128));
  EXPECT_EQ(c.bytes_used, 40u);
}

// ---- log keys ---------------------------------------------------------------------------

TEST(LogStoreKeys, KeysDescribeTheLog) {
  MemStorage m;
  LogStore s = openRW(m);
  const LogStore::LogKey empty = s.logKey().value();
  EXPECT_EQ(empty, (LogStore::LogKey{64, 0, 64, 0}));
  EXPECT_TRUE(LogStore::validateTail(m, empty));
  Rid a = putText(s, version(1));
  s.putShun(sha3raw("gone"), 5, "why").value();
  Rid b = putText(s, version(2));
  const LogStore::LogKey k = s.logKey().value();
  EXPECT_EQ(k.end, m.data.size());
  EXPECT_EQ(k.frame_count, 3u);
  EXPECT_EQ(k.last_frame_offset, s.offsetOf(b));
  EXPECT_EQ(s.logKeyAt(b).value(), k);
  const LogStore::LogKey ka = s.logKeyAt(a).value();
  EXPECT_EQ(ka.frame_count, 1u);
  EXPECT_EQ(ka.end, s.offsetOf(a) + s.frameSpanOf(a));

  EXPECT_FALSE(LogStore::validateTail(m, empty));
  EXPECT_TRUE(LogStore::validatePrefix(m, empty));
  EXPECT_TRUE(LogStore::validateTail(m, k));
  EXPECT_FALSE(LogStore::validateTail(m, ka));
  EXPECT_TRUE(LogStore::validatePrefix(m, ka));
  LogStore::LogKey wrong = ka;
  wrong.last_header_crc ^= 1;
  EXPECT_FALSE(LogStore::validatePrefix(m, wrong));
}

// The key of every prefix of a log that spans many read windows, with
// frames smaller and larger than a window, counts each frame once.
TEST(LogStoreKeys, KeysOfEveryPrefixOfALongLog) {
  MemStorage m;
  LogStore s = openRW(m);
  std::vector<Rid> rids;
  for (int i = 0; i < 600; ++i) {
    std::string text = "artifact " + std::to_string(i) + "\n";
    // Incompressible bytes keep the frames large: some well over a window.
    const size_t len = i % 97 == 0 ? 400000 : 1500;
    uint64_t x = 0x9E3779B97F4A7C15ull * (i + 1);
    for (size_t k = 0; k < len; ++k) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      text.push_back(static_cast<char>(x));
    }
    rids.push_back(putText(s, text));
  }
  ASSERT_GT(m.data.size(), size_t(2) << 20);
  for (size_t i = 0; i < rids.size(); ++i) {
    const LogStore::LogKey k = s.logKeyAt(rids[i]).value();
    EXPECT_EQ(k.frame_count, i + 1) << i;
    EXPECT_EQ(k.last_frame_offset, s.offsetOf(rids[i])) << i;
    EXPECT_EQ(k.end, s.offsetOf(rids[i]) + s.frameSpanOf(rids[i])) << i;
    EXPECT_TRUE(LogStore::validatePrefix(m, k)) << i;
  }
  EXPECT_EQ(s.logKeyAt(rids.back()).value(), s.logKey().value());
}

// ---- configuration, shun and user records ------------------------------------------------

Config fullConfig() {
  Config c;
  c.hash_policy = 2;
  c.default_branch = "trunk";
  c.project_id = "pid";
  c.project_code = std::string(40, 'c');
  c.login_user = "alice";
  c.login_secret_hex = std::string(40, 'f');
  c.remote_url = "https://example.invalid/repo";
  c.seen_submanifest = true;
  c.enable_submanifests = true;
  c.submanifest_k = 7;
  c.submanifest_auto_retune = true;
  c.seen_delta_manifest = true;
  c.autosync_off = true;
  c.autosync_set = true;
  c.clearsign = true;
  c.clearsign_set = true;
  std::array<uint8_t, 32> shape;
  for (int i = 0; i < 32; ++i) shape[i] = static_cast<uint8_t>(i * 7);
  c.submanifest_settled_cost_shape = shape;
  c.ignore_glob = "*.o,*.a";
  c.pgp_command = "gpg --clearsign -o ";
  c.keep_glob = "keep";
  c.editor = "vi";
  c.attachment_size_limit = "10M";
  c.mimetypes = "m";
  return c;
}

Config roundTrip(const Config& c) {
  auto p = encodeConfig(c);
  EXPECT_TRUE(p);
  auto back = parseConfig(p.value_or(""));
  EXPECT_TRUE(back);
  return back.value_or(Config{});
}

TEST(ConfigRecord, RoundTripsAndWriterRules) {
  EXPECT_EQ(roundTrip(fullConfig()), fullConfig());
  EXPECT_EQ(roundTrip(Config{}), Config{});
  {
    Config only_shape;
    only_shape.submanifest_settled_cost_shape = fullConfig().submanifest_settled_cost_shape;
    EXPECT_EQ(encodeConfig(only_shape).value()[1 + 12 + 4], 1);  // marker 1
    EXPECT_EQ(roundTrip(only_shape), only_shape);
  }
  // ignore_glob of 28 bytes alone gets a "," so that the record never has
  // the older form's length; 27, 29 or a cost shape leave it as it is.
  for (size_t len : {size_t{27}, size_t{28}, size_t{29}}) {
    Config c;
    c.ignore_glob = std::string(len, 'g');
    EXPECT_EQ(roundTrip(c).ignore_glob, len == 28 ? c.ignore_glob + "," : c.ignore_glob) << len;
    c.submanifest_settled_cost_shape = std::array<uint8_t, 32>{};
    EXPECT_EQ(roundTrip(c), c) << len;
  }
  {
    Config c;
    c.ignore_glob = std::string(20, 'g');
    c.pgp_command = std::string(6, 'p');
    EXPECT_EQ(roundTrip(c).ignore_glob, c.ignore_glob + ",");
  }
  // Form 5 padded off 36 bytes after the base strings: 4 + 1 + 1 + 2 + 28.
  {
    Config c;
    c.keep_glob = std::string(25, 'k');
    const std::string p = encodeConfig(c).value();
    EXPECT_EQ(p[1 + 12 + 4], 5);
    EXPECT_NE(p.size() - (1 + 12), 36u);
    EXPECT_EQ(roundTrip(c), c);
  }
  {
    Config c;
    c.keep_glob = "k";
    EXPECT_EQ(encodeConfig(c).value()[1 + 12 + 4], 5);
  }
  {
    Config c;
    c.clearsign = true;
    Config back = roundTrip(c);
    EXPECT_TRUE(back.clearsign_set);
    c.clearsign_set = true;
    EXPECT_EQ(back, c);
  }
}

TEST(ConfigRecord, OlderFormsAndBadPayloads) {
  auto str = [](std::string_view s) {
    std::string o;
    o.push_back(static_cast<char>(s.size()));
    o.push_back(0);
    return o + std::string(s);
  };
  const std::string three = std::string(1, '\2') + str("main") + str("id") + str("code");
  Config c = parseConfig(three).value();
  EXPECT_EQ(c.project_code, "code");
  EXPECT_TRUE(c.login_user.empty());
  const std::string six = three + str("u") + str("s") + str("r");
  EXPECT_EQ(parseConfig(six + "\1").value().seen_submanifest, true);
  EXPECT_EQ(parseConfig(six + "\1\1").error(), Error::Corrupt);
  EXPECT_EQ(parseConfig(six + std::string("\1\1\5", 3)).value().submanifest_k, 5);
  // Four sub-manifest bytes and a bare cost shape.
  Config older = parseConfig(six + std::string(4, '\1') + std::string(32, '\7')).value();
  ASSERT_TRUE(older.submanifest_settled_cost_shape);
  EXPECT_EQ((*older.submanifest_settled_cost_shape)[0], 7);
  // An extension that breaks its form reads as none.
  Config bad_ext = parseConfig(six + std::string(4, '\1') + "\x09zz").value();
  EXPECT_TRUE(bad_ext.enable_submanifests);
  EXPECT_FALSE(bad_ext.seen_delta_manifest);
  EXPECT_EQ(parseConfig("").error(), Error::Corrupt);
  EXPECT_EQ(parseConfig(std::string(1, '\2') + "\xff\x00").error(), Error::Corrupt);
  EXPECT_EQ(parseConfig(std::string(5712, '\0')).error(), Error::Corrupt);
}

TEST(ConfigRecord, TooLongRecordIsRefusedBeforeWriting) {
  MemStorage m;
  LogStore s = openRW(m);
  Config c;
  for (std::string* f : {&c.default_branch, &c.project_id, &c.project_code, &c.login_user,
                         &c.login_secret_hex, &c.remote_url, &c.ignore_glob, &c.pgp_command,
                         &c.keep_glob, &c.manifest, &c.before_commit, &c.before_commit_trust,
                         &c.binary_glob, &c.crlf_glob, &c.editor, &c.autosync_mode, &c.crnl_glob,
                         &c.clean_glob, &c.empty_dirs, &c.encoding_glob, &c.dotfiles,
                         &c.mimetypes, &c.attachment_size_limit})
    *f = std::string(255, 'v');
  const uint64_t end = s.end;
  EXPECT_EQ(s.putConfig(c).error(), Error::ConfigTooLong);
  EXPECT_EQ(s.end, end);
  EXPECT_FALSE(s.readConfig().value());
  Config one_long;
  one_long.editor = std::string(256, 'e');
  EXPECT_EQ(s.putConfig(one_long).error(), Error::ConfigTooLong);
  // The longest record a reader takes is written and read back.
  c.attachment_size_limit.clear();
  while (!encodeConfig(c)) c.mimetypes.pop_back();
  ASSERT_TRUE(s.putConfig(c));
  EXPECT_EQ(s.readConfig().value()->config, c);
}

TEST(ConfigRecord, NewestRecordWinsAcrossReopen) {
  MemStorage m;
  {
    LogStore s = openRW(m);
    EXPECT_FALSE(s.readConfig().value());
    Config a;
    a.default_branch = "first";
    s.putConfig(a).value();
    putText(s, "between");
    s.putConfig(fullConfig()).value();
    s.commit().value();
  }
  MemStorage ro = m.reopened();
  LogStore r = LogStore::openReadOnly(ro).value();
  auto got = r.readConfig().value();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->config, fullConfig());
  EXPECT_EQ(got->backing, encodeConfig(fullConfig()).value());
}

TEST(ShunAndUsers, RecordsAndTables) {
  MemStorage m;
  {
    LogStore s = openRW(m);
    EXPECT_EQ(s.putShun("short", 1, "r").error(), Error::BadKey);
    EXPECT_EQ(s.putShun(sha3raw("a"), 1, std::string(201, 'r')).error(), Error::ReasonTooLong);
    s.putShun(sha3raw("a"), 10, "first reason").value();
    const uint64_t end = s.end;
    s.putShun(sha3raw("a"), 20, "second reason").value();
    EXPECT_EQ(s.end, end);
    s.putShun(std::string(20, '\x01'), -5, "").value();

    EXPECT_EQ(s.putUser({"", "", "", "", 0}).error(), Error::LoginTooLong);
    EXPECT_EQ(s.putUser({std::string(33, 'l'), "", "", "", 0}).error(), Error::LoginTooLong);
    EXPECT_EQ(s.putUser({"bob", std::string(256, 'p'), "", "", 0}).error(), Error::FieldTooLong);
    s.putUser({"old", "pw", "cap", "info", 1}).value();
    s.putUserReset().value();
    EXPECT_TRUE(s.userTable().empty());
    s.putUser({"zed", "z1", "c", "", 5}).value();
    s.putUser({"amy", "a1", "c", "", 5}).value();
    s.putUser({"amy", "a2", "c", "", 5}).value();  // same mtime: the first stays
    s.putUser({"zed", "z2", "c", "", 6}).value();  // later mtime wins
    s.commit().value();
  }
  MemStorage ro = m.reopened();
  LogStore r = LogStore::openReadOnly(ro).value();
  ASSERT_EQ(r.shun_entries.size(), 2u);
  EXPECT_EQ(r.shun_entries[0].reason, "first reason");
  EXPECT_EQ(r.shun_entries[0].epoch, 10);
  EXPECT_EQ(r.shun_entries[1].epoch, -5);
  EXPECT_TRUE(r.shunned(std::string(20, '\x01')));
  EXPECT_NE(shunFingerprint(r.shun_entries), 0u);
  EXPECT_EQ(shunFingerprint({}), 0u);
  auto t = r.userTable();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0]->login, "amy");
  EXPECT_EQ(t[0]->pw, "a1");
  EXPECT_EQ(t[1]->login, "zed");
  EXPECT_EQ(t[1]->pw, "z2");
  EXPECT_EQ(r.user_entries.size(), 5u);
}

TEST(ShunAndUsers, MalformedRecordFramesMakeOpeningCorrupt) {
  auto frame = [](FrameKind kind, std::string digest, std::string payload) {
    MemStorage m;
    LogStore s = openRW(m);
    s.appendFrame(digest, payload, kind, 0).value();
    MemStorage ro = m.reopened();
    return LogStore::openReadOnly(ro);
  };
  std::string reason201;
  reason201.append(8, '\0');
  reason201 += std::string("\xc9\x00", 2) + std::string(201, 'r');
  EXPECT_EQ(frame(FrameKind::shun, sha3raw("a"), reason201).error(), Error::Corrupt);
  EXPECT_EQ(frame(FrameKind::shun, "short", std::string(10, '\0')).error(), Error::Corrupt);
  EXPECT_TRUE(frame(FrameKind::shun, sha3raw("a"), std::string(10, '\0')));
  EXPECT_EQ(frame(FrameKind::user, "u", std::string(781, '\0')).error(), Error::Corrupt);
  EXPECT_EQ(frame(FrameKind::user, "u", std::string("\1", 1) + std::string(9, '\0')).error(),
            Error::Corrupt);
  EXPECT_EQ(frame(FrameKind::user, "u", std::string(16, '\0')).error(), Error::Corrupt);
  EXPECT_TRUE(frame(FrameKind::user, "u", std::string(15, '\0')));
}

// ---- the store file and its lock ------------------------------------------------------

class StoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = "/tmp/yot-storefile-" + io::randomHex(12);
    ASSERT_TRUE(io::mkdirAt(io::cwd, dir_, 0700));
    fd_ = std::move(io::openAt(io::cwd, dir_, io::directory).value());
  }
  void TearDown() override { (void)io::removeTreeAt(io::cwd, dir_); }
  std::string dir_;
  io::Fd fd_;
};

TEST_F(StoreFileTest, CreatedOwnerOnlyAndReadBack) {
  EXPECT_FALSE(openStoreFileAppend(fd_.get(), ".yot", false));
  {
    auto f = openStoreFileAppend(fd_.get(), ".yot", true).value();
    EXPECT_EQ(io::fstat(f.fd.get()).value().mode & 0777, 0600u);
    LogStore s = LogStore::open(f.storage, 2).value();
    putText(s, "stored");
    s.commit().value();
  }
  auto f = openStoreFileRead(fd_.get(), ".yot").value();
  LogStore r = LogStore::openReadOnly(f.storage).value();
  EXPECT_EQ(read(r, 1), "stored");
}

TEST_F(StoreFileTest, AppenderFollowsAGenerationSwappedInWhileItWaited) {
  auto held = openStoreFileAppend(fd_.get(), ".yot", true).value();
  const uint64_t old_ino = io::fstat(held.fd.get()).value().ino;
  std::optional<StoreFile> got;
  std::thread waiter([&] {
    auto f = openStoreFileAppend(fd_.get(), ".yot", false);
    if (f) got.emplace(std::move(*f));
  });
  // The waiter is blocked in its lock once the kernel lists a waiting
  // request ("->") on the old file's inode.
  auto waiting = [&] {
    auto locks = io::readFileAt(io::cwd, "/proc/locks", 1 << 20);
    if (!locks) return false;
    const std::string ino = ":" + std::to_string(old_ino) + " ";
    size_t at = 0;
    while (at < locks->size()) {
      const size_t nl = std::min(locks->find('\n', at), locks->size());
      const std::string_view line(locks->data() + at, nl - at);
      if (line.find("->") != std::string_view::npos && line.find(ino) != std::string_view::npos) return true;
      at = nl + 1;
    }
    return false;
  };
  for (int tries = 0; !waiting(); ++tries) {
    if (tries == 20000) {
      held.fd = io::Fd();
      waiter.join();
      FAIL() << "the waiter never blocked in its lock";
    }
    io::sleepMs(1);
  }
  // A rewrite swaps a new generation in, then lets go of the old lock.
  {
    auto fresh = io::openAt(fd_.get(), ".yot-new", io::read_write | io::create, 0600).value();
    ASSERT_TRUE(io::renameAt(fd_.get(), ".yot-new", fd_.get(), ".yot"));
  }
  const uint64_t new_ino = io::statAt(fd_.get(), ".yot", true).value().ino;
  held.fd = io::Fd();
  waiter.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(io::fstat(got->fd.get()).value().ino, new_ino);
}

}  // namespace
}  // namespace yot::logstore
