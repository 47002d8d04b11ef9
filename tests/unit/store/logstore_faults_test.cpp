// The store's answers to faults that bite only at the edges: artifacts past
// what a reader takes back, delta chains at the read limit, a tail of zeros
// left by a power loss, a failed commit, damaged shun and user records, and
// the first bytes of a delta artifact.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <string>
#include <vector>

#include "base/digest.hpp"
#include "store/container.hpp"
#include "store/delta.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "store/storestat.hpp"
#include "testutil/hex.hpp"

namespace yot::logstore {
namespace {

using testutil::MemStorage;

using testutil::sha3raw;

std::string version(int i, size_t lines = 10) {
  std::string s;
  for (size_t l = 0; l < lines; ++l)
    s += "line " + std::to_string(l) + " of a file that changes " +
         (l == static_cast<size_t>(i) % lines ? std::to_string(i) : std::string("x")) + "\n";
  return s;
}

std::string read(const LogStore& s, Rid rid) {
  auto r = s.content(rid);
  if (!r) return "<error>";
  if (!*r) return "<none>";
  return **r;
}

// ---- artifacts over 1 GiB ------------------------------------------------------------

// 1 GiB + 1 bytes of address space that are never touched: a writer that
// refuses by length alone costs nothing here.
class Huge {
 public:
  Huge() {
    p_ = ::mmap(nullptr, kLen, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  ~Huge() {
    if (p_ != MAP_FAILED) ::munmap(p_, kLen);
  }
  bool ok() const { return p_ != MAP_FAILED; }
  std::string_view view() const { return {static_cast<const char*>(p_), kLen}; }
  static constexpr size_t kLen = (size_t{1} << 30) + 1;

 private:
  void* p_;
};

TEST(LogStoreLimits, WriterRefusesWhatReadersRefuseAndAppendsNothing) {
  Huge huge;
  ASSERT_TRUE(huge.ok());
  MemStorage m;
  LogStore s = LogStore::open(m, 2).value();
  const Rid base = s.putArtifact(sha3raw(version(0)), version(0)).value();
  const size_t before = m.data.size();
  const std::string d = sha3raw("huge");

  EXPECT_EQ(s.putArtifact(d, huge.view()).error(), Error::InputTooLarge);
  EXPECT_EQ(s.putArtifactPreferring(d, huge.view(), base).error(), Error::InputTooLarge);
  EXPECT_EQ(s.putArtifactPacked(d, huge.view(), {}, false, 0).error(), Error::InputTooLarge);
  EXPECT_EQ(s.putZlib(d, huge.view()).error(), Error::InputTooLarge);
  EXPECT_EQ(s.put(d, huge.view()).error(), Error::InputTooLarge);
  // Stored shapes that declare more than a reader inflates.
  std::string declares("\x40\x00\x00\x01", 4);  // 2^30 + 1, big-endian
  declares += container::encode("x").value().substr(4);
  EXPECT_EQ(s.putContainer(d, declares).error(), Error::InputTooLarge);
  EXPECT_EQ(s.putDeltaContainer(d, declares, base).error(), Error::InputTooLarge);
  // A delta whose target is 2^30 + 1 bytes ("100001" in the delta's digits).
  EXPECT_EQ(s.putDelta(d, "100001\n0;", base).error(), Error::InputTooLarge);

  EXPECT_EQ(m.data.size(), before);
  EXPECT_EQ(s.end, before);
  EXPECT_EQ(s.entryCount(), 1u);
  EXPECT_FALSE(s.lookup(d));
}

// ---- delta chains at the read limit --------------------------------------------------

TEST(LogStoreLimits, DeltaPastTheReadLimitIsStoredWholeAndReadsBack) {
  for (bool as_container : {false, true}) {
    SCOPED_TRACE(as_container ? "putDeltaContainer" : "putDelta");
    MemStorage m;
    LogStore s = LogStore::open(m, 2).value();
    std::string prev = version(0);
    Rid prev_rid = s.putZlib(sha3raw(prev), prev).value();
    std::vector<Rid> chain{prev_rid};
    for (int i = 1; i <= 40; ++i) {
      const std::string next = version(i);
      const std::string d = delta::create(prev, next).value();
      prev_rid = as_container ? s.putDeltaContainer(sha3raw(next), container::encode(d).value(), prev_rid).value()
                              : s.putDelta(sha3raw(next), d, prev_rid).value();
      chain.push_back(prev_rid);
      prev = next;
    }
    // 32 deltas are what a read rebuilds; the 33rd starts over whole.
    EXPECT_EQ(s.depthOf(chain[32]), 32);
    EXPECT_EQ(s.kindOf(chain[32]), FrameKind::delta);
    EXPECT_EQ(s.kindOf(chain[33]), FrameKind::zlib);
    EXPECT_EQ(s.depthOf(chain[33]), 0);
    EXPECT_EQ(s.depthOf(chain[40]), 7);
    MemStorage ro = m.reopened();
    LogStore r = LogStore::openReadOnly(ro).value();
    for (int i = 0; i <= 40; ++i) EXPECT_EQ(read(r, chain[i]), version(i)) << i;
    EXPECT_EQ(r.depthOf(chain[40]), 7);
  }
}

TEST(LogStoreLimits, OffsetFormPastTheLimitIsStoredWhole) {
  MemStorage m;
  LogStore s = LogStore::open(m, 2).value();
  const Rid base = s.putZlib(sha3raw(version(0)), version(0)).value();
  const std::string c = container::encode(delta::create(version(0), version(1)).value()).value();
  const Rid r = s.putDeltaContainer(sha3raw(version(1)), c, s.offsetOf(base), uint8_t{33}).value();
  EXPECT_EQ(s.kindOf(r), FrameKind::zlib);
  EXPECT_EQ(read(s, r), version(1));
}

// ---- a tail of zeros ----------------------------------------------------------------------

TEST(LogStoreZeroTail, ZerosWhereAFrameShouldStartAreATornTail) {
  for (size_t zeros : {size_t{1}, size_t{9}, size_t{10}, size_t{64}, size_t{4096}, size_t{70000}}) {
    SCOPED_TRACE(zeros);
    MemStorage m;
    {
      LogStore s = LogStore::open(m, 2).value();
      for (int i = 0; i < 5; ++i) s.putArtifact(sha3raw(version(i)), version(i)).value();
      s.putUser(UserRecord{"amy", "pw", "c", "", 1}).value();
    }
    const size_t good = m.data.size();
    m.data.append(zeros, '\0');

    // A reader ends the log there; the statistics and the verifier agree.
    MemStorage ro = m.reopened();
    LogStore r = LogStore::openReadOnly(ro).value();
    EXPECT_EQ(r.end, good);
    EXPECT_EQ(r.entryCount(), 5u);
    EXPECT_EQ(read(r, 5), version(4));
    auto stat = storestat::walk(ro, ro.data.size());
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->count[1] + stat->count[2], 5u);
    auto v = FrameVerifier::init(ro).value();
    while (auto step = v.next()) EXPECT_FALSE(std::holds_alternative<FrameFault>(*step));
    EXPECT_EQ(v.totals().torn_tail_at, good);

    // The appender cuts them and goes on.
    LogStore a = LogStore::open(m, 2).value();
    EXPECT_EQ(m.data.size(), good);
    const Rid more = a.putArtifact(sha3raw("after"), "after").value();
    MemStorage again = m.reopened();
    EXPECT_EQ(read(LogStore::openReadOnly(again).value(), more), "after");
  }
}

TEST(LogStoreZeroTail, ZerosFollowedByAnythingElseStayDamage) {
  MemStorage m;
  { LogStore s = LogStore::open(m, 2).value(); s.putArtifact(sha3raw("a"), "a").value(); }
  const size_t good = m.data.size();
  m.data.append(4096, '\0');
  m.data.push_back('x');
  MemStorage ro = m.reopened();
  EXPECT_EQ(LogStore::openReadOnly(ro).error(), Error::Corrupt);
  EXPECT_EQ(LogStore::open(m, 2).error(), Error::Corrupt);
  EXPECT_EQ(m.data.size(), good + 4097);  // nothing cut
}

// ---- a failed commit ------------------------------------------------------------------------

TEST(LogStoreCommit, FailedSyncCutsTheBatchBackAndPoisons) {
  MemStorage m;
  LogStore s = LogStore::open(m, 2).value();
  const Rid a = s.putArtifact(sha3raw(version(1)), version(1)).value();
  const Rid phantom = s.intern(sha3raw(version(3)));
  s.putUser(UserRecord{"amy", "old", "c", "", 1}).value();
  ASSERT_TRUE(s.commit());
  const uint64_t end = s.end, frames = s.frame_count;

  // A batch of every kind of frame, and a phantom filled.
  s.putArtifact(sha3raw(version(2)), version(2)).value();
  s.putArtifact(sha3raw(version(3)), version(3)).value();
  s.putShun(sha3raw("bad"), 5, "r").value();
  s.putUser(UserRecord{"amy", "new", "c", "", 2}).value();
  s.putUserReset().value();
  s.putConfig(Config{}).value();
  m.fail_sync = true;
  EXPECT_EQ(s.commit().error(), Error::Storage);

  // Off the file and out of the handle.
  EXPECT_EQ(m.data.size(), end);
  EXPECT_EQ(s.end, end);
  EXPECT_EQ(s.frame_count, frames);
  EXPECT_TRUE(s.poisoned);
  EXPECT_EQ(s.entryCount(), 2u);
  EXPECT_FALSE(s.lookup(sha3raw(version(2))));
  EXPECT_TRUE(s.isPhantom(phantom));
  EXPECT_FALSE(s.isShunned(sha3raw("bad")));
  EXPECT_FALSE(s.readConfig().value());
  ASSERT_EQ(s.userTable().size(), 1u);
  EXPECT_EQ(s.userTable()[0]->pw, "old");
  EXPECT_EQ(read(s, a), version(1));
  // A retry through this handle is refused rather than taken as done.
  m.fail_sync = false;
  EXPECT_EQ(s.putArtifact(sha3raw(version(2)), version(2)).error(), Error::Storage);

  // A fresh open writes the batch again.
  LogStore t = LogStore::open(m, 2).value();
  EXPECT_EQ(t.entryCount(), 1u);
  EXPECT_FALSE(t.lookup(sha3raw(version(2))));
  const uint64_t before = t.frame_count;
  t.putArtifact(sha3raw(version(2)), version(2)).value();
  EXPECT_EQ(t.frame_count, before + 1);
  EXPECT_TRUE(t.commit());
}

TEST(LogStoreCutBack, BackToAMarkWithoutPoisoning) {
  MemStorage m;
  LogStore s = LogStore::open(m, 2).value();
  s.putArtifact(sha3raw(version(1)), version(1)).value();
  const Rid early = s.intern(sha3raw(version(4)));
  ASSERT_TRUE(s.commit());
  // Appended but not committed before the mark: kept by the cut.
  s.putArtifact(sha3raw(version(2)), version(2)).value();
  const std::string at_mark = m.data;
  const auto mark = s.appendMark();
  s.putArtifact(sha3raw(version(3)), version(3)).value();
  s.putArtifact(sha3raw(version(4)), version(4)).value();  // fills the phantom
  const Rid late = s.intern(sha3raw(version(5)));
  s.putShun(sha3raw("bad"), 5, "r").value();
  s.putConfig(Config{}).value();
  ASSERT_TRUE(s.cutBackTo(mark));
  EXPECT_EQ(m.data, at_mark);
  EXPECT_FALSE(s.poisoned);
  EXPECT_FALSE(s.lookup(sha3raw(version(3))));
  EXPECT_TRUE(s.isPhantom(early));
  EXPECT_FALSE(s.validRid(late));
  EXPECT_FALSE(s.isShunned(sha3raw("bad")));
  EXPECT_FALSE(s.readConfig().value());
  EXPECT_EQ(read(s, s.lookup(sha3raw(version(2))).value()), version(2));
  // The handle goes on, and a commit makes a mark stale.
  s.putArtifact(sha3raw(version(3)), version(3)).value();
  ASSERT_TRUE(s.commit());
  const std::string committed = m.data;
  EXPECT_EQ(s.cutBackTo(mark).error(), Error::Storage);
  EXPECT_EQ(m.data, committed);
  EXPECT_FALSE(s.poisoned);
  // A cut that fails poisons.
  const auto mark2 = s.appendMark();
  s.putArtifact(sha3raw(version(6)), version(6)).value();
  m.fail_truncate = true;
  EXPECT_EQ(s.cutBackTo(mark2).error(), Error::Storage);
  EXPECT_TRUE(s.poisoned);
}

TEST(LogStoreCommit, FailedSyncWithAFailedCutStillPoisons) {
  MemStorage m;
  LogStore s = LogStore::open(m, 2).value();
  s.putArtifact(sha3raw("a"), "a").value();
  m.fail_sync = true;
  m.fail_truncate = true;
  EXPECT_EQ(s.commit().error(), Error::Storage);
  EXPECT_TRUE(s.poisoned);
  EXPECT_EQ(s.entryCount(), 0u);
  // The frame the cut could not remove is zeros now, a torn tail that the
  // next open cuts.
  m.fail_truncate = false;
  EXPECT_EQ(LogStore::open(m, 2).value().entryCount(), 0u);
  EXPECT_EQ(m.data.size(), kFileHeaderSize);
}

// ---- damaged shun and user records ----------------------------------------------------------

// Every single-bit flip of a record's payload: the open goes on, the record
// is not taken for other data, and the verifier names the frame.
TEST(LogStoreRecords, FlippedRecordPayloadsAreNotLoaded) {
  MemStorage m;
  uint64_t user_at = 0, shun_at = 0, payload_at = 0;
  size_t user_len = 0, shun_len = 0;
  {
    LogStore s = LogStore::open(m, 2).value();
    s.putUser(UserRecord{"amy", "hash-a", "ci", "first", 1}).value();
    user_at = s.end;
    s.putUser(UserRecord{"bob", "hash-b", "o", "second", 2}).value();
    user_len = s.end - user_at;
    shun_at = s.end;
    s.putShun(sha3raw("shunned"), 7, "reason").value();
    shun_len = s.end - shun_at;
    s.putArtifact(sha3raw("after"), "after").value();
  }
  // The payload and the CRC after it.
  auto flipsOf = [&](uint64_t at, std::string_view digest, size_t span, auto check) {
    const size_t payload = 22 + digest.size();
    const size_t n = static_cast<unsigned char>(m.data[at]);
    ASSERT_LE(payload + n + 4, span);
    payload_at = at + payload;
    for (size_t byte = payload; byte < payload + n + 4; ++byte) {
      for (int bit = 0; bit < 8; ++bit) {
        MemStorage f = m.reopened();
        f.data[at + byte] ^= static_cast<char>(1 << bit);
        auto r = LogStore::openReadOnly(f);
        ASSERT_TRUE(r) << byte << ":" << bit;
        EXPECT_EQ(r->entryCount(), 1u);
        check(*r);
        auto v = FrameVerifier::init(f).value();
        bool named = false;
        while (auto step = v.next())
          if (auto* fault = std::get_if<FrameFault>(&*step)) named = fault->offset == at;
        EXPECT_TRUE(named) << byte << ":" << bit;
      }
    }
  };
  // A damaged row stands for its login as damaged, granting nothing.
  flipsOf(user_at, "bob", user_len, [](const LogStore& r) {
    auto t = r.userTable();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0]->login, "amy");
    EXPECT_EQ(t[0]->pw, "hash-a");
    EXPECT_FALSE(t[0]->damaged);
    EXPECT_EQ(t[1]->login, "bob");
    EXPECT_TRUE(t[1]->damaged);
    EXPECT_EQ(t[1]->pw, "");
    EXPECT_EQ(t[1]->cap, "");
  });
  // A damaged shun keeps refusing the digest its checked header names.
  flipsOf(shun_at, sha3raw("shunned"), shun_len, [](const LogStore& r) {
    EXPECT_TRUE(r.isShunned(sha3raw("shunned")));
    EXPECT_EQ(r.userTable().size(), 2u);
  });
  EXPECT_GT(payload_at, 0u);
}

// ---- the first bytes of any artifact ------------------------------------------------------

TEST(LogStoreRead, PrefixOfADeltaArtifact) {
  MemStorage m;
  LogStore s = LogStore::open(m, 2).value();
  const std::string b = version(1, 40), t = "changed start\n" + version(2, 40);
  s.putArtifact(sha3raw(b), b).value();
  const Rid rt = s.putArtifact(sha3raw(t), t).value();
  ASSERT_EQ(s.kindOf(rt), FrameKind::delta);
  EXPECT_EQ(s.contentPrefixUnmasked(rt, 7), t.substr(0, 7));
  EXPECT_EQ(s.contentPrefixUnmasked(rt, t.size() + 10), t);
  // Shunned artifacts are read too: the prefix is a maintenance read.
  s.putShun(sha3raw(t), 1, "").value();
  EXPECT_EQ(s.contentPrefixUnmasked(rt, 3), "cha");
}

}  // namespace
}  // namespace yot::logstore
