// The log-index sidecar: a store opened from it must be the store a full
// walk builds (the same entries and rids, configuration, shun and user
// tables, lookups), and a sidecar that does not describe the file, or whose
// bytes are damaged, must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "base/bytes.hpp"
#include "base/crc32.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "store/colliding_hash.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "testutil/hex.hpp"

namespace yot::logstore {
namespace {

using testutil::MemStorage;

using testutil::sha3raw;

std::string text(int i, int lines = 30) {
  std::string s;
  for (int l = 0; l < lines; ++l)
    s += "line " + std::to_string(l) + (l == i % lines ? " changed " + std::to_string(i) : "") + "\n";
  return s;
}

// Appends a random mix of every kind of frame: artifacts that become raw,
// zlib and delta frames, digests of 20 and 32 bytes sharing prefixes (for
// prefix resolution), configuration records, shuns of 32-byte digests, user
// rows and resets, and a second frame for a digest already stored (written
// past the store, as another writer's copy would be). `sha1_shun` adds a
// shun of a 20-byte digest; without `sha1_names` every digest is 32 bytes
// long (the sidecar's entries are then read in place).
void grow(MemStorage& f, std::mt19937& rng, int ops, bool sha1_shun = false, bool sha1_names = true) {
  {
    LogStore s = LogStore::open(f, 2).value();
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int i = 0; i < ops; ++i) {
      const int serial = static_cast<int>(rng() % 100000);
      switch (pick(9)) {
        case 0:
        case 1:
        case 2: {
          std::optional<Rid> hint;
          if (s.entryCount() > 0 && pick(2)) hint = static_cast<Rid>(1 + pick(int(s.entryCount())));
          if (hint && s.isPhantom(*hint)) hint.reset();
          const std::string t = text(serial);
          s.putArtifact(sha3raw(t), t, hint).value();
          break;
        }
        case 3: {
          std::string d = sha3raw(std::to_string(serial));
          d[0] = static_cast<char>(0xab);  // many names start "ab"
          if (pick(2) && sha1_names) d.resize(20);
          s.put(d, "raw " + std::to_string(serial)).value();
          break;
        }
        case 4: {
          const std::string t = "zlib " + std::to_string(serial);
          s.putZlib(sha3raw(t), t).value();
          break;
        }
        case 5: {
          Config c;
          c.default_branch = "b" + std::to_string(serial);
          c.ignore_glob = std::string(static_cast<size_t>(pick(40)), 'g');
          s.putConfig(c).value();
          break;
        }
        case 6: {
          std::string d = s.entryCount() > 0 && pick(2)
                              ? std::string(s.hashOf(static_cast<Rid>(1 + pick(int(s.entryCount())))))
                              : sha3raw("shun " + std::to_string(serial));
          if (d.size() != 32) d = sha3raw(d);
          s.putShun(d, serial - 50000, std::string(static_cast<size_t>(pick(20)), 'r')).value();
          break;
        }
        case 7:
          if (pick(5) == 0)
            s.putUserReset().value();
          else
            s.putUser({"u" + std::to_string(pick(4)), "pw", "cap" + std::to_string(serial), "info",
                       pick(3)})
                .value();
          break;
        case 8:
          break;
      }
    }
    if (sha1_shun) s.putShun(std::string(20, '\x5a'), 7, "a SHA-1 name").value();
    s.commit().value();
  }
  if (rng() % 2) {
    // A second frame for a stored digest: both get entries, the later one
    // names the digest.
    LogStore r = LogStore::openReadOnly(f).value();
    if (r.entryCount() > 0) {
      const Rid rid = static_cast<Rid>(1 + rng() % r.entryCount());
      f.data += encodeFrame(r.hashOf(rid), "again", FrameKind::raw, 0);
    }
  }
}

std::vector<std::string> hexNames(const LogStore& s) {
  std::vector<std::string> out;
  for (Rid r = 1; r <= s.entryCount(); ++r) out.push_back(digest::toHex(s.hashOf(r)));
  return out;
}

// Everything a reader can observe of an open store, compared field by field.
void expectSameStore(const LogStore& got, const LogStore& want) {
  ASSERT_EQ(got.entryCount(), want.entryCount());
  for (Rid r = 1; r <= want.entryCount(); ++r) {
    const auto &a = got.entry(r), &b = want.entry(r);
    ASSERT_EQ(a.hash(), b.hash()) << r;
    EXPECT_EQ(a.offset, b.offset) << r;
    EXPECT_EQ(a.payload_len, b.payload_len) << r;
    EXPECT_EQ(a.kind, b.kind) << r;
    EXPECT_EQ(a.depth, b.depth) << r;
    EXPECT_EQ(a.phantom, b.phantom) << r;
    EXPECT_EQ(got.lookup(b.hash()), want.lookup(b.hash())) << r;
  }
  EXPECT_EQ(got.lookup(sha3raw("never stored")), std::nullopt);
  EXPECT_EQ(got.digestsDistinct(), want.digestsDistinct());
  EXPECT_EQ(got.end, want.end);
  EXPECT_EQ(got.frame_count, want.frame_count);
  EXPECT_EQ(got.last_frame_offset, want.last_frame_offset);
  EXPECT_EQ(got.logKey().value(), want.logKey().value());
  EXPECT_EQ(got.hash_kind, want.hash_kind);
  EXPECT_EQ(got.config_offset, want.config_offset);
  auto ca = got.readConfig().value(), cb = want.readConfig().value();
  ASSERT_EQ(ca.has_value(), cb.has_value());
  if (ca) {
    EXPECT_EQ(ca->config, cb->config);
  }
  ASSERT_EQ(got.shun_entries.size(), want.shun_entries.size());
  for (size_t i = 0; i < want.shun_entries.size(); ++i) {
    EXPECT_EQ(got.shun_entries[i].hash, want.shun_entries[i].hash);
    EXPECT_EQ(got.shun_entries[i].epoch, want.shun_entries[i].epoch);
    EXPECT_EQ(got.shun_entries[i].reason, want.shun_entries[i].reason);
    EXPECT_TRUE(got.shunned(want.shun_entries[i].hash));
  }
  EXPECT_EQ(shunFingerprint(got.shun_entries), shunFingerprint(want.shun_entries));
  ASSERT_EQ(got.user_entries.size(), want.user_entries.size());
  for (size_t i = 0; i < want.user_entries.size(); ++i) {
    const auto &a = got.user_entries[i], &b = want.user_entries[i];
    EXPECT_EQ(std::tie(a.login, a.pw, a.cap, a.info, a.mtime),
              std::tie(b.login, b.pw, b.cap, b.info, b.mtime));
  }
  EXPECT_EQ(got.user_base, want.user_base);
  auto ta = got.userTable(), tb = want.userTable();
  ASSERT_EQ(ta.size(), tb.size());
  for (size_t i = 0; i < ta.size(); ++i) EXPECT_EQ(ta[i]->pw, tb[i]->pw);
  // Prefix resolution, through the rid directory on one side and a scan on
  // the other: every name at 5 digits and in full, and the crowded "ab".
  for (const auto& h : hexNames(want)) {
    for (size_t n : {size_t{5}, h.size()}) {
      auto a = got.resolveHexPrefix(h.substr(0, n)), b = want.resolveHexPrefix(h.substr(0, n));
      ASSERT_EQ(a.has_value(), b.has_value()) << h.substr(0, n);
      if (a) {
        EXPECT_EQ(*a, *b) << h.substr(0, n);
      }
    }
  }
  for (std::string p : {"ab", "abab", "AB12", "abc", "0000"}) {
    auto a = got.resolveHexPrefix(p), b = want.resolveHexPrefix(p);
    ASSERT_EQ(a.has_value(), b.has_value()) << p;
    if (a) {
      EXPECT_EQ(*a, *b) << p;
    }
  }
  // Contents, masked, of a few rids.
  for (Rid r = 1; r <= want.entryCount(); r += 3) {
    auto a = got.content(r), b = want.content(r);
    ASSERT_EQ(a.has_value(), b.has_value());
    if (a) {
      EXPECT_EQ(*a, *b);
    }
  }
}

std::string indexOf(MemStorage& f) {
  LogStore s = LogStore::openReadOnly(f).value();
  return s.serializeIndex().value();
}

// ---- the differential test ---------------------------------------------------------------

enum class After { unchanged, grew, truncated, torn_tail, rewritten_tail, regenerated };

struct DiffCase {
  const char* name;
  After after;
  // Whether the sidecar must still be taken, and with the extended flag.
  bool adopted;
  bool extended;
};

// Changes the log `f` after its sidecar was written, as `after` says.
void applyAfter(MemStorage& f, After after, std::mt19937& rng, unsigned seed) {
  switch (after) {
    case After::unchanged:
      break;
    case After::grew:
      grow(f, rng, 1 + static_cast<int>(seed % 9), seed % 3 == 0);
      break;
    case After::truncated: {
      // Cut back to the end of an earlier frame.
      LogStore s = LogStore::openReadOnly(f).value();
      const uint64_t last = s.last_frame_offset;
      f.data.resize(last);
      break;
    }
    case After::torn_tail:
      // An appender is writing a frame right now: the sidecar still fits.
      f.data += encodeFrame(sha3raw("half"), "written halfway", FrameKind::raw, 0).substr(0, 20);
      break;
    case After::rewritten_tail: {
      // A rewrite left another frame where the key's last frame was.
      LogStore s = LogStore::openReadOnly(f).value();
      f.data.resize(s.last_frame_offset);
      f.data += encodeFrame(sha3raw("other"), "another last frame", FrameKind::raw, 0);
      grow(f, rng, 3);
      break;
    }
    case After::regenerated: {
      std::mt19937 other(seed + 1000);
      f.data.clear();
      grow(f, other, 60);
      break;
    }
  }
}

class LogIndexDifferential : public ::testing::TestWithParam<DiffCase> {};

TEST_P(LogIndexDifferential, IndexedOpenEqualsFullWalk) {
  const DiffCase& c = GetParam();
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    MemStorage f;
    // Odd seeds: digests of both lengths (mostly), the sidecar's entries
    // after the first of another length copied; even seeds: one length,
    // all read in place.
    grow(f, rng, 5 + static_cast<int>(seed * 7), false, seed % 2 == 1);
    const std::string idx = indexOf(f);
    size_t sidecar_entries = 0;
    size_t leading = 0;  // how many sidecar digests from the first on share its length
    {
      LogStore s = LogStore::openReadOnly(f).value();
      sidecar_entries = s.entryCount();
      while (leading < sidecar_entries && s.hashOf(leading + 1).size() == s.hashOf(1).size()) ++leading;
    }
    const std::string before = f.data;
    applyAfter(f, c.after, rng, seed);
    LogStore full = LogStore::openReadOnly(f).value();
    bool extended = true;
    auto indexed = LogStore::openReadOnlyIndexed(f, idx, extended);
    ASSERT_TRUE(indexed.has_value());
    ASSERT_EQ(indexed->has_value(), c.adopted);
    if (!c.adopted) continue;
    EXPECT_EQ(extended, c.extended);
    EXPECT_EQ((*indexed)->borrowed_entries, sidecar_entries);
    EXPECT_EQ((*indexed)->inPlaceEntries(), leading);
    expectSameStore(**indexed, full);
    // The sidecar of the extended store is the sidecar of the full walk.
    EXPECT_EQ((*indexed)->serializeIndex().has_value(), full.serializeIndex().has_value());
    if (auto a = (*indexed)->serializeIndex()) {
      EXPECT_EQ(*a, full.serializeIndex().value());
    }
  }
}

// The appender's open from the sidecar: whatever the file became, the store
// is the one the full walk with repair builds, the file is cut the same
// way, and the next artifacts are stored frame for frame the same (the
// storage policy sees the same entries, depths and bases).
TEST_P(LogIndexDifferential, AppendingOpenEqualsFullWalk) {
  const DiffCase& c = GetParam();
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    MemStorage f;
    grow(f, rng, 5 + static_cast<int>(seed * 7), false, seed % 2 == 1);
    const std::string idx = indexOf(f);
    applyAfter(f, c.after, rng, seed);
    MemStorage g = f;
    LogStore walked = LogStore::open(g, 2).value();
    LogStore indexed = LogStore::openIndexed(f, 2, idx).value();
    EXPECT_EQ(f.data, g.data);
    expectSameStore(indexed, walked);
    for (int i = 0; i < 6; ++i) {
      const std::string t = text(static_cast<int>(seed) * 100 + i);
      EXPECT_EQ(indexed.putArtifact(sha3raw(t), t).value(), walked.putArtifact(sha3raw(t), t).value());
    }
    indexed.putShun(sha3raw("late"), 1, "r").value();
    walked.putShun(sha3raw("late"), 1, "r").value();
    EXPECT_TRUE(indexed.commit());
    EXPECT_TRUE(walked.commit());
    EXPECT_EQ(f.data, g.data);
    expectSameStore(LogStore::openReadOnly(f).value(), LogStore::openReadOnly(g).value());
  }
}

// A store carried over to its grown file (from a sidecar open and from a
// full walk alike) is the store an open of that file builds: the same
// answers, the same sidecar, and for an appender the same cut and the same
// next frames. A file that no longer holds the older log as its prefix is
// refused and left as it was.
TEST_P(LogIndexDifferential, CarriedStoreEqualsFullWalk) {
  const DiffCase& c = GetParam();
  for (unsigned seed = 1; seed <= 8; ++seed) {
    for (const bool from_sidecar : {true, false}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (from_sidecar ? " sidecar" : " walk"));
      std::mt19937 rng(seed);
      MemStorage f;
      grow(f, rng, 5 + static_cast<int>(seed * 7), false, seed % 2 == 1);
      const std::string idx = indexOf(f);
      // Frames the sidecar does not cover yet: the older store then holds
      // entries of its own beside the borrowed ones.
      if (seed % 4 == 1) grow(f, rng, 3);
      // The older store reads the file as it was; the grown file is `f`.
      MemStorage was = f;
      bool extended = false;
      std::optional<LogStore> older;
      if (from_sidecar) {
        auto o = LogStore::openReadOnlyIndexed(was, idx, extended).value();
        ASSERT_TRUE(o);
        older.emplace(std::move(*o));
      } else {
        older.emplace(LogStore::openReadOnly(was).value());
      }
      applyAfter(f, c.after, rng, seed);
      const std::string changed = f.data;
      auto carried = older->carriedReadOnly(f);
      ASSERT_TRUE(carried.has_value());
      EXPECT_EQ(f.data, changed);
      ASSERT_EQ(carried->has_value(), c.adopted);
      MemStorage g = f;
      auto appending = older->carriedForAppend(f);
      ASSERT_TRUE(appending.has_value());
      ASSERT_EQ(appending->has_value(), c.adopted);
      if (!c.adopted) {
        EXPECT_EQ(f.data, changed);
        continue;
      }
      LogStore full = LogStore::openReadOnly(g).value();
      expectSameStore(**carried, full);
      EXPECT_EQ((*carried)->serializeIndex().has_value(), full.serializeIndex().has_value());
      if (auto a = (*carried)->serializeIndex()) {
        EXPECT_EQ(*a, full.serializeIndex().value());
      }
      LogStore walked = LogStore::open(g, 2).value();
      EXPECT_EQ(f.data, g.data);
      LogStore& mine = **appending;
      expectSameStore(mine, walked);
      for (int i = 0; i < 6; ++i) {
        const std::string t = text(static_cast<int>(seed) * 100 + i);
        EXPECT_EQ(mine.putArtifact(sha3raw(t), t).value(), walked.putArtifact(sha3raw(t), t).value());
      }
      mine.putShun(sha3raw("late"), 1, "r").value();
      walked.putShun(sha3raw("late"), 1, "r").value();
      EXPECT_TRUE(mine.commit());
      EXPECT_TRUE(walked.commit());
      EXPECT_EQ(f.data, g.data);
      expectSameStore(LogStore::openReadOnly(f).value(), LogStore::openReadOnly(g).value());
    }
  }
}

TEST(LogIndex, StoreWithUncommittedAppendsOrPhantomsIsNotCarried) {
  MemStorage f;
  std::mt19937 rng(9);
  grow(f, rng, 20);
  {
    LogStore s = LogStore::open(f, 2).value();
    s.putZlib(sha3raw("pending"), "pending").value();
    MemStorage g = f;
    EXPECT_FALSE(s.carriedReadOnly(g).value().has_value());
  }
  LogStore r = LogStore::openReadOnly(f).value();
  ASSERT_TRUE(r.carriedReadOnly(f).value().has_value());
  (void)r.intern(sha3raw("only named"));
  EXPECT_FALSE(r.carriedReadOnly(f).value().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    States, LogIndexDifferential,
    ::testing::Values(DiffCase{"unchanged", After::unchanged, true, false},
                      DiffCase{"grew", After::grew, true, true},
                      DiffCase{"truncated", After::truncated, false, false},
                      DiffCase{"torn_tail", After::torn_tail, true, false},
                      DiffCase{"rewritten_tail", After::rewritten_tail, false, false},
                      DiffCase{"regenerated", After::regenerated, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reading only what is needed --------------------------------------------------------

TEST(LogIndex, FittingSidecarReadsNoFrameBeforeTheTail) {
  MemStorage f;
  std::mt19937 rng(7);
  grow(f, rng, 200);
  const std::string idx = indexOf(f);
  const uint64_t frames = LogStore::openReadOnly(f).value().frame_count;
  ASSERT_GT(frames, 100u);

  bool extended = true;
  f.preads = 0;
  auto s = LogStore::openReadOnlyIndexed(f, idx, extended).value();
  ASSERT_TRUE(s);
  EXPECT_FALSE(extended);
  // The store header and the last frame header; nothing else.
  EXPECT_LE(f.preads, 4u);

  {
    LogStore w = LogStore::open(f, 2).value();
    w.putZlib(sha3raw("one more"), "one more").value();
  }
  f.preads = 0;
  auto e = LogStore::openReadOnlyIndexed(f, idx, extended).value();
  ASSERT_TRUE(e);
  EXPECT_TRUE(extended);
  EXPECT_EQ(e->entryCount(), s->entryCount() + 1);
  EXPECT_LE(f.preads, 8u);
  EXPECT_EQ(e->lookup(sha3raw("one more")), static_cast<Rid>(e->entryCount()));
}

TEST(LogIndex, AppendingOpenFromAFittingSidecarReadsNoFrameBeforeTheTail) {
  MemStorage f;
  std::mt19937 rng(11);
  grow(f, rng, 200);
  const std::string idx = indexOf(f);
  f.preads = 0;
  LogStore s = LogStore::openIndexed(f, 2, idx).value();
  EXPECT_LE(f.preads, 4u);
  EXPECT_EQ(s.borrowed_entries, s.entryCount());
  const std::string t = text(77777);
  const Rid rid = s.putArtifact(sha3raw(t), t).value();
  s.commit().value();
  EXPECT_EQ(LogStore::openReadOnly(f).value().content(rid).value(), std::optional<std::string>(t));
}

TEST(LogIndex, AppendingOpenCutsZerosAndTornFramesAfterTheSidecar) {
  for (int tail : {0, 1}) {
    SCOPED_TRACE(tail);
    MemStorage f;
    std::mt19937 rng(5);
    grow(f, rng, 30);
    const std::string idx = indexOf(f);
    {
      LogStore w = LogStore::open(f, 2).value();
      w.putZlib(sha3raw("after the sidecar"), "after the sidecar").value();
    }
    const size_t good = f.data.size();
    if (tail == 0)
      f.data.append(4096, '\0');
    else
      f.data += encodeFrame(sha3raw("torn"), "torn frame", FrameKind::raw, 0).substr(0, 30);
    LogStore s = LogStore::openIndexed(f, 2, idx).value();
    EXPECT_EQ(f.data.size(), good);
    EXPECT_EQ(s.end, good);
    EXPECT_TRUE(s.lookup(sha3raw("after the sidecar")));
    s.putZlib(sha3raw("next"), "next").value();
    EXPECT_TRUE(LogStore::openReadOnly(f).value().lookup(sha3raw("next")));
  }
}

TEST(LogIndex, AppendingOpenWithoutAUsableSidecarWalks) {
  MemStorage f;
  std::mt19937 rng(3);
  grow(f, rng, 40);
  std::string idx = indexOf(f);
  idx[idx.size() / 2] ^= 1;  // CRC fails
  for (const std::string& bad : {idx, std::string(), std::string("YOTLGIDX")}) {
    LogStore s = LogStore::openIndexed(f, 2, bad).value();
    EXPECT_EQ(s.borrowed_entries, 0u);
    expectSameStore(s, LogStore::openReadOnly(f).value());
  }
  // An empty file gets its header as `open` gives it; the sidecar of
  // another store is not taken for it.
  MemStorage empty;
  LogStore e = LogStore::openIndexed(empty, 2, indexOf(f)).value();
  EXPECT_EQ(e.entryCount(), 0u);
  EXPECT_EQ(empty.data.size(), 64u);
}

TEST(LogIndex, EmptyLog) {
  MemStorage f;
  { (void)LogStore::open(f, 2).value(); }
  const std::string idx = indexOf(f);
  EXPECT_EQ(idx.size(), 72u);
  bool extended = true;
  auto s = LogStore::openReadOnlyIndexed(f, idx, extended).value();
  ASSERT_TRUE(s);
  EXPECT_FALSE(extended);
  EXPECT_EQ(s->entryCount(), 0u);
  EXPECT_EQ(s->logKey().value(), (LogStore::LogKey{64, 0, 64, 0}));
  EXPECT_EQ(s->lookup(sha3raw("x")), std::nullopt);
  EXPECT_EQ(s->resolveHexPrefix("abcd").value(), std::nullopt);
}

// ---- refusing a sidecar -------------------------------------------------------------------

void recrc(std::string& b) {
  const uint32_t c = crc32::Crc32::hash(std::string_view(b).substr(0, b.size() - 4));
  bytes::store32(b.data() + b.size() - 4, c);
}

bool opens(MemStorage& f, std::string idx) {
  bool extended = false;
  auto s = LogStore::openReadOnlyIndexed(f, std::move(idx), extended);
  EXPECT_TRUE(s.has_value());
  return s && *s;
}

class LogIndexDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    LogStore s = LogStore::open(f, 2).value();
    a = s.putZlib(sha3raw("a"), "a").value();
    b = s.put(std::string(20, '\x11'), "b").value();
    s.putShun(sha3raw("gone"), 1, "r").value();
    s.putUser({"amy", "pw", "c", "i", 3}).value();
    s.putConfig(Config{}).value();
    idx = s.serializeIndex().value();
  }
  // Offsets in the sidecar of this store.
  static constexpr size_t kEntry1 = 68;        // 32-byte digest: 47 bytes
  static constexpr size_t kEntry2 = 68 + 47;   // 20-byte digest: 35 bytes
  static constexpr size_t kShun = 68 + 47 + 35;
  static constexpr size_t kUser = kShun + 43;
  MemStorage f;
  Rid a = 0, b = 0;
  std::string idx;
};

TEST_F(LogIndexDamage, TheGoodSidecarOpens) {
  ASSERT_TRUE(opens(f, idx));
  EXPECT_EQ(idx.size(), kUser + 15 + 3 + 2 + 1 + 1 + 8 + 4);
}

TEST_F(LogIndexDamage, EveryFlippedBitAndEveryCutIsRefused) {
  for (size_t i = 0; i < idx.size(); ++i) {
    std::string bad = idx;
    bad[i] = static_cast<char>(bad[i] ^ (1 << (i % 8)));
    EXPECT_FALSE(opens(f, bad)) << "flip at " << i;
  }
  for (size_t n = 0; n < idx.size(); ++n) EXPECT_FALSE(opens(f, idx.substr(0, n))) << "cut at " << n;
  EXPECT_FALSE(opens(f, idx + std::string(4, '\0')));
}

TEST_F(LogIndexDamage, StructuralFaultsUnderAGoodCrcAreRefused) {
  struct Case {
    const char* what;
    void (*mutate)(std::string&);
  };
  const Case cases[] = {
      {"version 2", [](std::string& x) { x[8] = 2; }},
      {"other hash kind", [](std::string& x) { x[10] = 1; }},
      {"byte 11 set", [](std::string& x) { x[11] = 1; }},
      {"user_base above U", [](std::string& x) { x[64] = 2; }},
      {"more entries than fit", [](std::string& x) { x[48] = static_cast<char>(0xff); }},
      {"one entry fewer", [](std::string& x) { x[48] = 1; }},
      {"digest length 0", [](std::string& x) { x[kEntry1] = 0; }},
      {"digest length 33", [](std::string& x) { x[kEntry1] = 33; }},
      {"kind 3", [](std::string& x) { x[kEntry1 + 1] = 3; }},
      {"offset below 64", [](std::string& x) { std::memset(&x[kEntry1 + 7], 0, 8); }},
      {"offset at the key's end", [](std::string& x) { std::memcpy(&x[kEntry1 + 7], &x[12], 8); }},
      {"entries out of file order", [](std::string& x) { std::memcpy(&x[kEntry2 + 7], &x[kEntry1 + 7], 8); }},
      {"reason of 201 bytes", [](std::string& x) { x[kShun + 8] = static_cast<char>(201); x[kShun + 9] = 0; }},
      {"login length 0", [](std::string& x) { x[kUser + 8] = 0; }},
      {"login length 33", [](std::string& x) { x[kUser + 8] = 33; }},
      {"pw of 256 bytes", [](std::string& x) { x[kUser + 9] = 0; x[kUser + 10] = 1; }},
      {"rid 0 in the directory", [](std::string& x) { std::memset(&x[x.size() - 12], 0, 4); }},
      {"rid 3 in the directory", [](std::string& x) { x[x.size() - 12] = 3; }},
      {"one rid twice", [](std::string& x) { std::memcpy(&x[x.size() - 8], &x[x.size() - 12], 4); }},
      {"directory not in digest order",
       [](std::string& x) {
         std::string a = x.substr(x.size() - 12, 4);
         x.replace(x.size() - 12, 4, x.substr(x.size() - 8, 4));
         x.replace(x.size() - 8, 4, a);
       }},
      {"configuration offset past the end", [](std::string& x) { std::memcpy(&x[40], &x[12], 8); }},
  };
  for (const auto& c : cases) {
    std::string bad = idx;
    c.mutate(bad);
    recrc(bad);
    EXPECT_FALSE(opens(f, bad)) << c.what;
  }
}

TEST_F(LogIndexDamage, AStoreWhoseHeaderIsDamagedIsRefused) {
  f.data[6] = 9;  // hash kind, under the header CRC
  EXPECT_FALSE(opens(f, idx));
}

// ---- lookups and shuns ---------------------------------------------------------------------

TEST(LogIndex, DuplicateDigestsNameTheLaterFrameBothWays) {
  MemStorage f;
  {
    LogStore s = LogStore::open(f, 2).value();
    s.put(sha3raw("dup"), "first").value();
    s.put(sha3raw("other"), "other").value();
  }
  f.data += encodeFrame(sha3raw("dup"), "second", FrameKind::raw, 0);
  const std::string idx = indexOf(f);
  f.data += encodeFrame(sha3raw("dup"), "third", FrameKind::raw, 0);
  LogStore full = LogStore::openReadOnly(f).value();
  bool extended = false;
  auto s = LogStore::openReadOnlyIndexed(f, idx, extended).value();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->lookup(sha3raw("dup")), 4u);
  expectSameStore(*s, full);
  // Without the later frame, the sidecar's own directory names rid 3.
  f.data.resize(LogStore::openReadOnly(f).value().offsetOf(4));
  auto p = LogStore::openReadOnlyIndexed(f, idx, extended).value();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->lookup(sha3raw("dup")), 3u);
  EXPECT_EQ(p->content(3).value(), std::optional<std::string>("second"));
}

// Lookups through a large rid directory: names spread evenly, crowds that
// share their first bytes (so that a guess from the leading bits lands far
// off), SHA-1 names beside SHA3 ones, names that are prefixes of others and
// a digest stored twice. Every stored name and every near miss is answered
// as the walk's index answers it.
TEST(LogIndex, LookupsThroughALargeDirectoryAgreeWithTheWalk) {
  MemStorage f;
  std::vector<std::string> names;
  {
    LogStore s = LogStore::open(f, 2).value();
    for (int i = 0; i < 3000; ++i) {
      std::string d = sha3raw("spread " + std::to_string(i));
      if (i % 3 == 0) d.replace(0, 6, std::string("\xab\xab\xab\xab\xab", 5) + char(i % 7));
      if (i % 11 == 0) d.replace(0, 8, std::string(8, '\0'));
      if (i % 13 == 0) d.replace(0, 8, std::string(8, '\xff'));
      if (i % 5 == 0) d.resize(20);
      names.push_back(d);
      s.put(d, "blob " + std::to_string(i)).value();
    }
    // A 20-byte name that is the start of a 32-byte one.
    std::string longer = names[5] + std::string(12, '\x01');
    names.push_back(longer);
    s.put(longer, "longer").value();
    s.commit().value();
  }
  f.data += encodeFrame(names[42], "again", FrameKind::raw, 0);
  const std::string idx = indexOf(f);
  LogStore full = LogStore::openReadOnly(f).value();
  bool extended = false;
  auto s = LogStore::openReadOnlyIndexed(f, idx, extended).value();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->lookup(names[42]), full.lookup(names[42]));
  EXPECT_EQ(s->lookup(names[42]), static_cast<Rid>(names.size() + 1));
  auto nearby = [](std::string d, int step) {
    for (size_t i = d.size(); i-- > 0;) {
      const auto b = static_cast<unsigned char>(d[i]);
      d[i] = static_cast<char>(b + step);
      if ((step > 0 && b != 0xff) || (step < 0 && b != 0)) break;
    }
    return d;
  };
  for (const std::string& d : names) {
    ASSERT_EQ(s->lookup(d), full.lookup(d)) << digest::toHex(d);
    ASSERT_TRUE(s->lookup(d).has_value());
    for (const std::string& miss : {nearby(d, 1), nearby(d, -1), d.substr(0, 19), d + '\0'}) {
      EXPECT_EQ(s->lookup(miss), full.lookup(miss)) << digest::toHex(miss);
    }
  }
  for (const std::string& miss : {std::string(32, '\0'), std::string(32, '\xff'), std::string(20, '\xab')}) {
    EXPECT_EQ(s->lookup(miss), full.lookup(miss)) << digest::toHex(miss);
  }
}

TEST(LogIndex, SidecarOfAStoreGrownFromOneEqualsTheFullWalks) {
  // The directory of the sidecar's entries is merged with the later ones.
  MemStorage f;
  {
    LogStore s = LogStore::open(f, 2).value();
    for (int i = 0; i < 2000; ++i) {
      std::string d = sha3raw("merge " + std::to_string(i));
      if (i % 4 == 0) d.resize(20);
      s.put(d, "blob " + std::to_string(i)).value();
    }
    s.commit().value();
  }
  const std::string idx = indexOf(f);
  {
    LogStore s = LogStore::open(f, 2).value();
    for (int i = 0; i < 300; ++i) s.put(sha3raw("later " + std::to_string(i)), "later").value();
    s.commit().value();
  }
  f.data += encodeFrame(sha3raw("merge 7"), "again", FrameKind::raw, 0);
  bool extended = false;
  auto s = LogStore::openReadOnlyIndexed(f, idx, extended).value();
  ASSERT_TRUE(s);
  EXPECT_TRUE(extended);
  EXPECT_EQ(s->serializeIndex().value(), LogStore::openReadOnly(f).value().serializeIndex().value());
}

TEST(LogIndex, AppendingToAStoreOpenedFromTheSidecarKeepsNamesUnique) {
  MemStorage f;
  {
    LogStore s = LogStore::open(f, 2).value();
    s.putZlib(sha3raw("kept"), "kept").value();
  }
  bool extended = false;
  auto s = LogStore::openReadOnlyIndexed(f, indexOf(f), extended).value();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->putZlib(sha3raw("kept"), "kept").value(), 1u);
  EXPECT_EQ(s->intern(sha3raw("kept")), 1u);
  EXPECT_EQ(s->intern(sha3raw("new")), 2u);
  EXPECT_TRUE(s->isPhantom(2));
}

TEST(LogIndex, ShunOfASha1NameIsNeverCarriedBySidecar) {
  MemStorage f;
  const std::string sha1_name(20, '\x42');
  {
    LogStore s = LogStore::open(f, 2).value();
    s.put(sha1_name, "a SHA-1 artifact").value();
    s.putShun(sha3raw("other"), 1, "").value();
  }
  const std::string idx = indexOf(f);
  {
    LogStore s = LogStore::open(f, 2).value();
    s.putShun(sha1_name, 2, "bad").value();
    EXPECT_EQ(s.serializeIndex().error(), Error::BadKey);
  }
  // A sidecar from before the shun still fits a prefix: the shun comes from
  // the walk over the later frames, with its own length.
  bool extended = false;
  auto s = LogStore::openReadOnlyIndexed(f, idx, extended).value();
  ASSERT_TRUE(s);
  EXPECT_TRUE(extended);
  EXPECT_TRUE(s->shunned(sha1_name));
  EXPECT_EQ(s->content(1).value(), std::nullopt);
  EXPECT_EQ(s->serializeIndex().error(), Error::BadKey);
}

// A store whose rids are not those an open of its file gives has no
// sidecar (every reader would refuse it): a phantom still interned, and one
// filled after a later frame. The next open numbers the entries afresh and
// has one again, which opens the store the full walk opens.
TEST(LogIndex, StoreWhoseRidsDoNotFollowItsFramesHasNoSidecar) {
  for (bool filled : {false, true}) {
    SCOPED_TRACE(filled ? "filled after a later frame" : "phantom");
    for (bool from_sidecar : {false, true}) {
      SCOPED_TRACE(from_sidecar ? "opened from the sidecar" : "walked");
      MemStorage f;
      {
        LogStore s = LogStore::open(f, 2).value();
        s.putZlib(sha3raw("first"), "first").value();
        s.commit().value();
      }
      LogStore s = from_sidecar ? LogStore::openIndexed(f, 2, indexOf(f)).value() : LogStore::open(f, 2).value();
      ASSERT_TRUE(s.serializeIndex());
      const Rid phantom = s.intern(sha3raw("wanted later"));
      EXPECT_EQ(s.serializeIndex().error(), Error::BadKey);
      s.putZlib(sha3raw("second"), "second").value();
      if (filled) s.putZlib(sha3raw("wanted later"), "wanted later").value();
      ASSERT_EQ(s.isPhantom(phantom), !filled);
      s.commit().value();
      EXPECT_EQ(s.serializeIndex().error(), Error::BadKey);

      LogStore full = LogStore::openReadOnly(f).value();
      ASSERT_EQ(full.entryCount(), filled ? 3u : 2u);
      EXPECT_EQ(full.lookup(sha3raw("second")), Rid{2});
      bool extended = true;
      auto indexed = LogStore::openReadOnlyIndexed(f, full.serializeIndex().value(), extended).value();
      ASSERT_TRUE(indexed);
      EXPECT_FALSE(extended);
      expectSameStore(*indexed, full);
    }
  }
}

// The sidecar mapped from a file serves the same store as its bytes handed
// over in a string, in place or copied.
TEST(LogIndex, MappedSidecarEqualsTheSameBytesInAString) {
  for (bool mixed : {false, true}) {
    SCOPED_TRACE(mixed ? "mixed" : "uniform");
    MemStorage f;
    std::mt19937 rng(mixed ? 21 : 22);
    grow(f, rng, 60, false, mixed);
    const std::string idx = indexOf(f);
    const std::string path = "/tmp/yot-logindex-" + io::randomHex(8);
    {
      auto fd = io::openAt(io::cwd, path, io::write_only | io::create | io::exclusive, 0600).value();
      io::writeAll(fd.get(), idx).value();
    }
    auto fd = io::openAt(io::cwd, path, io::read_only).value();
    (void)io::unlinkAt(io::cwd, path);
    bool extended = true;
    auto mapped = LogStore::openReadOnlyIndexed(f, io::mapReadOnly(fd.get(), idx.size()).value(), extended).value();
    ASSERT_TRUE(mapped);
    EXPECT_FALSE(extended);
    auto owned = LogStore::openReadOnlyIndexed(f, idx, extended).value();
    ASSERT_TRUE(owned);
    EXPECT_EQ(mapped->inPlaceEntries(), owned->inPlaceEntries());
    EXPECT_EQ(mapped->inPlaceEntries() < mapped->entryCount(), mixed);
    expectSameStore(*mapped, *owned);
    // Moving the store keeps its views into the sidecar good.
    LogStore moved = std::move(*mapped);
    expectSameStore(moved, LogStore::openReadOnly(f).value());
    LogStore app = LogStore::openIndexed(f, 2, io::mapReadOnly(fd.get(), idx.size()).value()).value();
    EXPECT_EQ(app.borrowed_entries, app.entryCount());
    expectSameStore(app, LogStore::openReadOnly(f).value());
  }
}

// A sidecar whose checks passed for one file status is trusted again only
// for a file of exactly that status: any other device, inode, size,
// modification or change time gets the full checks, which refuse damaged
// bytes; a store opened on the remembered checks is the full walk's.
TEST(LogIndex, ARememberedCheckHoldsOnlyForTheSameFile) {
  for (bool mixed : {false, true}) {
    SCOPED_TRACE(mixed ? "mixed" : "uniform");
    MemStorage f;
    std::mt19937 rng(mixed ? 31 : 32);
    grow(f, rng, 60, false, mixed);
    const std::string idx = indexOf(f);
    const std::string path = "/tmp/yot-logindex-" + io::randomHex(8);
    const auto write = [&](std::string_view bytes) {
      (void)io::unlinkAt(io::cwd, path);
      auto fd = io::openAt(io::cwd, path, io::write_only | io::create | io::exclusive, 0600).value();
      io::writeAll(fd.get(), bytes).value();
    };
    const auto mapOf = [&](size_t len) {
      auto fd = io::openAt(io::cwd, path, io::read_only).value();
      return io::mapReadOnly(fd.get(), len).value();
    };
    const auto opensAs = [&](size_t len, const io::Stat* st) {
      bool extended = false;
      auto s = LogStore::openReadOnlyIndexed(f, mapOf(len), extended, st);
      EXPECT_TRUE(s.has_value());
      return s && *s;
    };
    // A status no other test's file has.
    io::Stat seen;
    seen.dev = 0xfeed0000 + (mixed ? 1 : 0);
    seen.ino = std::stoull(io::randomHex(12), nullptr, 16);
    seen.size = idx.size();
    seen.mtime_sec = seen.ctime_sec = 1'700'000'000;
    seen.mtime_nsec = seen.ctime_nsec = 123'456'789;

    write(idx);
    ASSERT_TRUE(opensAs(idx.size(), &seen));
    {
      bool extended = true;
      auto again = LogStore::openReadOnlyIndexed(f, mapOf(idx.size()), extended, &seen).value();
      ASSERT_TRUE(again);
      EXPECT_FALSE(extended);
      EXPECT_EQ(again->inPlaceEntries() < again->entryCount(), mixed);
      expectSameStore(*again, LogStore::openReadOnly(f).value());
      LogStore app = LogStore::openIndexed(f, 2, mapOf(idx.size()), &seen).value();
      EXPECT_EQ(app.borrowed_entries, app.entryCount());
      expectSameStore(app, LogStore::openReadOnly(f).value());
    }

    // The same bytes damaged: a digest in the middle of the entries.
    std::string bad = idx;
    bad[idx.size() / 2] = static_cast<char>(bad[idx.size() / 2] ^ 0x40);
    write(bad);
    EXPECT_FALSE(opensAs(bad.size(), nullptr));
    struct Case {
      const char* what;
      void (*change)(io::Stat&);
    };
    const Case cases[] = {
        {"device", [](io::Stat& s) { ++s.dev; }},
        {"inode", [](io::Stat& s) { ++s.ino; }},
        {"modification seconds", [](io::Stat& s) { ++s.mtime_sec; }},
        {"modification nanoseconds", [](io::Stat& s) { ++s.mtime_nsec; }},
        {"change seconds", [](io::Stat& s) { ++s.ctime_sec; }},
        {"change nanoseconds", [](io::Stat& s) { ++s.ctime_nsec; }},
    };
    for (const auto& c : cases) {
      io::Stat other = seen;
      c.change(other);
      EXPECT_FALSE(opensAs(bad.size(), &other)) << c.what;
      // A check that failed is not remembered either.
      EXPECT_FALSE(opensAs(bad.size(), &other)) << c.what << ", again";
      EXPECT_FALSE(LogStore::openIndexed(f, 2, mapOf(bad.size()), &other).value().borrowed_entries) << c.what;
    }
    // Cut short, with the status's size following it.
    write(std::string_view(idx).substr(0, idx.size() - 1));
    io::Stat shorter = seen;
    shorter.size = idx.size() - 1;
    EXPECT_FALSE(opensAs(idx.size() - 1, &shorter));
    EXPECT_FALSE(opensAs(idx.size() - 1, &seen));  // the status does not describe these bytes
    // Under the remembered status itself the damage is not looked for:
    // which is why only a status whose change time lies safely in the past
    // may be handed in.
    write(bad);
    EXPECT_TRUE(opensAs(bad.size(), &seen));
    (void)io::unlinkAt(io::cwd, path);
  }
}

// A batch that cannot be made durable is cut back off an appender opened
// from the sidecar; the entries read in place stay as they were.
TEST(LogIndex, FailedCommitAfterAnInPlaceOpenDropsOnlyTheBatch) {
  MemStorage f;
  std::mt19937 rng(31);
  grow(f, rng, 80, false, false);
  const std::string idx = indexOf(f);
  const std::string before = f.data;
  LogStore s = LogStore::openIndexed(f, 2, idx).value();
  ASSERT_EQ(s.inPlaceEntries(), s.entryCount());
  const size_t n = s.entryCount();
  const Rid phantom = s.intern(sha3raw("wanted later"));
  const std::string t = text(4242);
  s.putArtifact(sha3raw(t), t).value();
  s.putZlib(sha3raw("wanted later"), "wanted later").value();
  EXPECT_FALSE(s.isPhantom(phantom));
  f.fail_sync = true;
  EXPECT_FALSE(s.commit());
  EXPECT_EQ(f.data, before);
  EXPECT_EQ(s.entryCount(), n);
  EXPECT_EQ(s.lookup(sha3raw(t)), std::nullopt);
  EXPECT_EQ(s.lookup(sha3raw("wanted later")), std::nullopt);
  f.fail_sync = false;
  LogStore full = LogStore::openReadOnly(f).value();
  for (Rid r = 1; r <= n; ++r) {
    ASSERT_EQ(s.hashOf(r), full.hashOf(r)) << r;
    EXPECT_EQ(s.offsetOf(r), full.offsetOf(r)) << r;
    EXPECT_EQ(s.lookup(full.hashOf(r)), full.lookup(full.hashOf(r))) << r;
  }
}

// The digest index under hashes that crowd every digest into a few runs of
// slots: a walked store, one opened from the sidecar and an appender that
// grows its table past several sizes, interns phantoms, fills one and cuts
// its appends back answer every lookup as under the real hash.
TEST(LogIndex, CrowdedDigestHashesChangeNoAnswer) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    MemStorage f;
    grow(f, rng, 70, false, seed % 2 == 1);
    const std::string idx = indexOf(f);
    std::vector<std::string> names;
    std::vector<std::optional<Rid>> want;
    std::vector<std::string> later;  // appended in the crowded runs
    for (int i = 0; i < 300; ++i) later.push_back(text(seed * 1000 + static_cast<unsigned>(i)));
    {
      LogStore s = LogStore::open(f, 2).value();
      for (Rid r = 1; r <= s.entryCount(); ++r) names.emplace_back(s.hashOf(r));
      names.push_back(sha3raw("never stored"));
      names.push_back(names.front().substr(0, 20));
      for (const auto& n : names) want.push_back(s.lookup(n));
    }
    for (auto hash : {testutil::allAlikeHash, testutil::fewHomesHash}) {
      testutil::CollidingHash crowded(hash);
      LogStore full = LogStore::openReadOnly(f).value();
      bool extended = true;
      auto indexed = LogStore::openReadOnlyIndexed(f, idx, extended).value();
      ASSERT_TRUE(indexed);
      expectSameStore(*indexed, full);
      for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(full.lookup(names[i]), want[i]) << i;

      MemStorage g = f;
      LogStore app = LogStore::open(g, 2).value();
      const auto mark = app.appendMark();
      const size_t n = app.entryCount();
      const Rid phantom = app.intern(sha3raw("wanted later"));
      EXPECT_EQ(app.intern(names.front()), want.front());
      std::vector<Rid> rids;
      for (const auto& t : later) rids.push_back(app.putArtifact(sha3raw(t), t).value());
      app.putZlib(sha3raw("wanted later"), "wanted later").value();
      EXPECT_FALSE(app.isPhantom(phantom));
      for (size_t i = 0; i < later.size(); ++i) ASSERT_EQ(app.lookup(sha3raw(later[i])), rids[i]) << i;
      for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(app.lookup(names[i]), want[i]) << i;
      ASSERT_TRUE(app.cutBackTo(mark));
      EXPECT_EQ(app.entryCount(), n);
      EXPECT_EQ(app.lookup(sha3raw("wanted later")), std::nullopt);
      for (const auto& t : later) ASSERT_EQ(app.lookup(sha3raw(t)), std::nullopt);
      for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(app.lookup(names[i]), want[i]) << i;
      // Stored again after the cut, under the rids that follow the kept ones
      // (the phantom is gone).
      for (size_t i = 0; i < later.size(); ++i) {
        ASSERT_EQ(app.putArtifact(sha3raw(later[i]), later[i]).value(), rids[i] - 1) << i;
        ASSERT_EQ(app.lookup(sha3raw(later[i])), rids[i] - 1) << i;
      }
    }
  }
}

}  // namespace
}  // namespace yot::logstore
