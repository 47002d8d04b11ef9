// The log-index store view: rid space by frame offset, the appendix, shun
// masking, memos that change no answer, read faults, the facts read from
// the configuration.
#include <gtest/gtest.h>

#include "model/repocache.hpp"
#include "store/colliding_hash.hpp"
#include "store/logstore/frame.hpp"
#include "sync/logindex_store.hpp"
#include "sync/sync_fixture.hpp"
#include "workspace/checkout_testutil.hpp"

namespace yot::logindex {
namespace {

using namespace synctest;

std::unique_ptr<LogIndexStore> viewOf(MemStorage& m) {
  auto s = LogIndexStore::open(m);
  EXPECT_TRUE(s.has_value());
  return s ? std::move(*s) : nullptr;
}

TEST(LogIndexStore, EmptyLogGivesCountZeroAndTheFirstArtifactRidOne) {
  MemLog l;
  l.commit();
  for (bool by_put : {false, true}) {
    auto v = viewOf(l.m);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->count(), 0u);
    EXPECT_EQ(v->hash_policy, artifact::HashPolicy::auto_);  // no configuration record
    const std::string t = blobText(1);
    const auto rid = by_put ? v->put(sha3hex(t), t) : v->intern(sha3hex(t));
    EXPECT_EQ(rid, 1u);
    EXPECT_EQ(v->count(), 1u);
    EXPECT_EQ(v->held(1), by_put);
    EXPECT_EQ(v->lookup(sha3hex(t)), 1u);
    EXPECT_EQ(v->hashOf(1), sha3hex(t));
    if (by_put) {
      EXPECT_EQ(v->content(1), t);
    }
  }
}

// A log of three artifacts, the second shunned, the third a delta of the first.
struct Shunned {
  MemLog l;
  std::string a = blobText(1), b = blobText(2), c = blobText(1) + "one more line\n";
  std::string na, nb, nc;
  Shunned() {
    na = l.put(a);
    nb = l.put(b);
    nc = l.put(c, l.rid(na));
    EXPECT_EQ(l->kindOf(l.rid(nc)), logstore::FrameKind::delta);
    EXPECT_TRUE(l->putShun(sha3raw(b), 7, "spam").has_value());
    l.commit();
  }
};

TEST(LogIndexStore, ShunnedArtifactKeepsItsRidButIsHidden) {
  Shunned f;
  auto v = viewOf(f.l.m);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->count(), 3u);
  EXPECT_EQ(v->hashOf(2), f.nb);
  struct Case {
    const char* what;
    bool got;
    bool want;
  } cases[] = {
      {"lookup finds nothing", v->lookup(f.nb).has_value(), false},
      {"held is false", v->held(2), false},
      {"content is none", v->content(2).has_value(), false},
      {"wire is none", v->wire(2).has_value(), false},
      {"intern returns the rid", v->intern(f.nb) == 2, true},
      {"put returns the rid", v->put(f.nb, f.b) == 2, true},
      {"the appendix stays empty", v->count() == 3, true},
      {"other rids stay", v->content(1) == f.a && v->content(3) == f.c, true},
      {"the shun set has it", v->shun.containsWireName(f.nb), true},
      {"no read fault", v->read_fault, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  ASSERT_EQ(v->shun_rows.size(), 1u);
  EXPECT_EQ(v->shun_rows[0].hash, f.nb);
  EXPECT_EQ(v->shun_rows[0].epoch, 7);
  EXPECT_EQ(v->shun_rows[0].reason, "spam");
}

TEST(LogIndexStore, DeltaAgainstAShunnedBaseIsNotOfferedByWire) {
  MemLog l;
  const std::string a = blobText(1), c = blobText(1) + "more\n";
  const std::string na = l.put(a), nc = l.put(c, l.rid(na));
  ASSERT_EQ(l->kindOf(l.rid(nc)), logstore::FrameKind::delta);
  {
    l.commit();
    auto v = viewOf(l.m);
    auto w = v->wire(2);
    ASSERT_TRUE(w && w->delta);
    EXPECT_EQ(w->delta->src_hash, na);
    EXPECT_EQ(w->delta->target_size, c.size());
  }
  ASSERT_TRUE(l->putShun(sha3raw(a), 1, "").has_value());
  l.commit();
  auto v = viewOf(l.m);
  EXPECT_FALSE(v->wire(2).has_value());
  EXPECT_FALSE(v->read_fault);
  EXPECT_EQ(v->content(2), c);  // the content itself is not shunned
}

TEST(LogIndexStore, PutOfANameInTheLogReturnsTheLogRidAndKeepsNothing) {
  MemLog l;
  const std::string a = blobText(1);
  const std::string na = l.put(a);
  l.commit();
  auto v = viewOf(l.m);
  EXPECT_EQ(v->put(na, "other bytes"), 1u);
  EXPECT_EQ(v->intern(na), 1u);
  EXPECT_EQ(v->count(), 1u);
  EXPECT_EQ(v->content(1), a);
  // A new name goes to the appendix, after the log's rids.
  EXPECT_EQ(v->put(sha3hex("x"), "x"), 2u);
  EXPECT_EQ(v->content(2), "x");
  EXPECT_EQ(v->lookup(sha3hex("x")), 2u);
}

TEST(LogIndexStore, DamagedFrameGivesNoneAndReadFaultUntilReleased) {
  MemLog l;
  const std::string a = blobText(1), b = blobText(2);
  l.put(a);
  l.put(b);
  l.commit();
  const uint64_t off = l->offsetOf(2);
  auto v = viewOf(l.m);
  ASSERT_TRUE(v);
  const char saved = l.m.data[off + 40];
  l.m.data[off + 40] ^= 0x20;  // inside the second frame: its CRC fails
  EXPECT_FALSE(v->content(2).has_value());
  EXPECT_TRUE(v->read_fault);
  EXPECT_FALSE(v->wire(2).has_value());
  EXPECT_EQ(v->content(1), a);  // other artifacts still read
  EXPECT_TRUE(v->read_fault);
  v->releaseTransient();
  EXPECT_FALSE(v->read_fault);
  l.m.data[off + 40] = saved;
  EXPECT_EQ(v->content(2), b);
  EXPECT_FALSE(v->read_fault);
}

TEST(LogIndexStore, MemosAreCachesReleasingThemChangesNoAnswer) {
  Shunned f;
  auto v = viewOf(f.l.m);
  auto contents = [&] {
    std::string s;
    for (repostate::Rid r = 1; r <= v->count(); ++r) s += std::string(v->content(r).value_or("-")) + "\n";
    return s;
  };
  auto wires = [&] {
    std::string s;
    for (repostate::Rid r = 1; r <= v->count(); ++r) {
      auto w = v->wire(r);
      s += w ? std::string(w->container) + (w->delta ? std::string(w->delta->src_hash) : "") : "-";
      s += "\n";
    }
    return s;
  };
  const std::string first = contents(), first_wires = wires();
  uint64_t reads = f.l.m.preads;
  EXPECT_EQ(contents(), first);
  EXPECT_EQ(f.l.m.preads, reads);  // the second round came from the memos
  // Wire forms are read again each time (no memo holds them), alike.
  EXPECT_EQ(wires(), first_wires);
  EXPECT_GT(f.l.m.preads, reads);
  v->releaseTransient();
  reads = f.l.m.preads;
  EXPECT_EQ(contents(), first);
  EXPECT_EQ(wires(), first_wires);
  EXPECT_GT(f.l.m.preads, reads);
}

// The view's wire forms are the log's own, read in file order (through the
// read-ahead window) or in any other; a run in file order costs far fewer
// reads than one read per frame.
TEST(LogIndexStore, WireFormsAreTheLogsInAnyOrder) {
  MemLog l;
  std::vector<std::string> texts;
  std::optional<logstore::Rid> prev;
  for (int i = 0; i < 300; ++i) {
    texts.push_back(blobText(i / 50, 40) + "revision " + std::to_string(i) + "\n");
    const std::string name = l.put(texts.back(), i % 5 == 0 ? std::nullopt : prev);
    prev = l.rid(name);
  }
  l.commit();
  auto v = viewOf(l.m);
  ASSERT_TRUE(v);
  const auto expected = [&](repostate::Rid r) {
    const logstore::Rid lr = v->rids[r - 1];
    auto w = l->wireOfEntry(l->entry(lr), logstore::LogStore::ReadMask::masked).value();
    if (!w) return std::string("-");
    if (auto* d = std::get_if<logstore::LogStore::Wire::Delta>(&w->form))
      return d->container + "|" + digest::toHex(d->baseHash()) + "|" + std::to_string(d->target_size);
    return std::get<logstore::LogStore::Wire::Full>(w->form).container;
  };
  const auto got = [&](repostate::Rid r) {
    auto w = v->wire(r);
    if (!w) return std::string("-");
    std::string s(w->container);
    if (w->delta) s += "|" + std::string(w->delta->src_hash) + "|" + std::to_string(w->delta->target_size);
    return s;
  };
  size_t deltas = 0;

  for (repostate::Rid r = 1; r <= v->count(); ++r) {
    SCOPED_TRACE(r);
    const std::string e = expected(r);
    deltas += e.find('|') != std::string::npos;
    EXPECT_EQ(got(r), e);
  }
  EXPECT_GT(deltas, 150u);
  v->releaseTransient();
  const uint64_t in_order = l.m.preads;
  for (repostate::Rid r = 1; r <= v->count(); ++r) (void)got(r);
  EXPECT_LT(l.m.preads - in_order, v->count() / 4);
  for (repostate::Rid r = v->count(); r >= 1; --r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(got(r), expected(r));
  }
  EXPECT_FALSE(v->read_fault);
}

TEST(LogIndexStore, HashPolicyAndSettingsFromTheConfiguration) {
  struct Case {
    std::optional<uint8_t> stored;  // none: no configuration record
    artifact::HashPolicy want;
  } cases[] = {
      {std::nullopt, artifact::HashPolicy::auto_},
      {0, artifact::HashPolicy::sha1},
      {3, artifact::HashPolicy::sha3_only},
      {4, artifact::HashPolicy::shun_sha1},
      {5, artifact::HashPolicy::auto_},
      {200, artifact::HashPolicy::auto_},
  };
  for (const auto& c : cases) {
    MemLog l;
    if (c.stored) {
      logstore::Config cfg;
      cfg.hash_policy = *c.stored;
      cfg.binary_glob = "*.bin";
      cfg.crlf_glob = "*.txt";
      cfg.seen_submanifest = cfg.enable_submanifests = cfg.submanifest_auto_retune = true;
      cfg.submanifest_k = 6;
      ASSERT_TRUE(l->putConfig(cfg).has_value());
    }
    l.put(blobText(1));
    l.commit();
    auto v = viewOf(l.m);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->hash_policy, c.want) << int(c.stored.value_or(255));
    EXPECT_EQ(v->count(), 1u);  // the configuration frame is no rid
    EXPECT_EQ(v->policy_binary_glob, c.stored ? "*.bin" : "");
    EXPECT_EQ(v->policy_crlf_glob, c.stored ? "*.txt" : "");
    EXPECT_EQ(v->submanifest_k, c.stored ? 6 : 0);
    EXPECT_EQ(v->seen_submanifest && v->submanifests_enabled && v->submanifest_auto_retune, c.stored.has_value());
  }
}

TEST(LogIndexStore, RidsFollowFrameOffsetsNotEntryNumbers) {
  // Entry 1 is a phantom interned first and filled after entry 2 was
  // written: its frame comes second, and so does its rid.
  MemLog l;
  const std::string a = blobText(1), b = blobText(2);
  const auto phantom = l->intern(sha3raw(a));
  l.put(b);
  l.put(a);
  ASSERT_EQ(l.rid(sha3hex(a)), phantom);
  l.commit();
  EXPECT_LT(l->offsetOf(2), l->offsetOf(1));
  auto v = LogIndexStore::open(l.m).value();  // the walk numbers entries anew
  ASSERT_EQ(v->count(), 2u);
  EXPECT_EQ(v->hashOf(1), sha3hex(b));
  EXPECT_EQ(v->hashOf(2), sha3hex(a));
}

TEST(LogIndexStore, UpperCaseNamesAreOtherNames) {
  MemLog l;
  const std::string na = l.put(blobText(1));
  l.commit();
  auto v = viewOf(l.m);
  std::string upper = na;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_NE(upper, na);
  EXPECT_EQ(v->lookup(na), 1u);
  EXPECT_FALSE(v->lookup(upper).has_value());
  EXPECT_EQ(v->intern(upper), 2u);  // a new appendix name
  EXPECT_FALSE(v->held(2));
}

TEST(LogIndexStore, NamesAnswerAlikeFromTheWalkAndFromASidecar) {
  // Three artifacts, the last written past the store; with `repeat` a
  // second frame of the first name follows. Opened by the walk and from a
  // log-index sidecar covering the first two frames or all of them, every
  // view names each rid as the walk does, and a name repeated is the rid
  // of its first frame; so too when the digest index hashes every digest
  // alike.
  const std::string ta = blobText(1), tb = blobText(2), tc = blobText(3);
  for (const bool crowded : {false, true})
  for (const bool repeat : {false, true})
    for (const int cover : {0, 1, 2}) {
      SCOPED_TRACE(std::string(crowded ? "crowded, " : "") + (repeat ? "repeated, " : "") + "cover " +
                   std::to_string(cover));
      testutil::CollidingHash hashing(crowded ? testutil::allAlikeHash : nullptr);
      MemLog l;
      const std::string na = l.put(ta), nb = l.put(tb);
      l.commit();
      std::string sidecar = logstore::LogStore::openReadOnly(l.m).value().serializeIndex().value();
      l.m.data += logstore::encodeFrame(sha3raw(tc), tc, logstore::FrameKind::raw, 0);
      if (repeat) l.m.data += logstore::encodeFrame(sha3raw(ta), "again", logstore::FrameKind::raw, 0);
      if (cover == 2) sidecar = logstore::LogStore::openReadOnly(l.m).value().serializeIndex().value();
      const std::vector<std::string> by_rid =
          repeat ? std::vector<std::string>{na, nb, sha3hex(tc), na} : std::vector<std::string>{na, nb, sha3hex(tc)};

      testutil::ScratchDir d;
      d.put(".yot", l.m.data);
      if (cover != 0) {
        ASSERT_TRUE(io::mkdirAt(d.fd(), ".yot-cache", 0755));
        d.put(".yot-cache/index", sidecar);
      }
      auto fd = io::openRegularAt(d.fd(), ".yot", io::read_only).value();
      auto v = LogIndexStore::openFromFileIndexed(fd.get(), l.m.data.size(), repocache::tryMapLogIndex(d.fd())).value();
      EXPECT_EQ(v->log->borrowed_entries, cover == 0 ? 0u : cover == 1 ? 2u : by_rid.size());
      ASSERT_EQ(v->count(), by_rid.size());
      for (size_t i = 0; i < by_rid.size(); ++i) EXPECT_EQ(v->hashOf(i + 1), by_rid[i]) << i;
      EXPECT_EQ(v->lookup(na), 1u);
      EXPECT_EQ(v->lookup(nb), 2u);
      EXPECT_EQ(v->lookup(sha3hex(tc)), 3u);
      std::string upper = na;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      for (const std::string& other : {upper, sha3hex(blobText(4)), na.substr(0, 40), na.substr(1), std::string()})
        EXPECT_FALSE(v->lookup(other).has_value()) << other;
      EXPECT_EQ(v->put(na, ta), 1u);
      EXPECT_EQ(v->count(), by_rid.size());
    }
}

TEST(LogIndexStore, BuildFailsWithTheLogsErrors) {
  MemStorage short_file("not a store");
  EXPECT_EQ(LogIndexStore::open(short_file).error(), Error::Corrupt);
  MemLog l;
  l.put(blobText(1));
  l.commit();
  l.m.fail_reads = true;
  EXPECT_EQ(LogIndexStore::open(l.m).error(), Error::Storage);
}

}  // namespace
}  // namespace yot::logindex
