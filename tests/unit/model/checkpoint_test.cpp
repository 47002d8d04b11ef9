// The rebuild checkpoint: its file format, planting after a full
// derivation, re-anchoring by the growth rule, building and verification.
#include <gtest/gtest.h>

#include <functional>

#include "base/bytes.hpp"
#include "artifact/artifact.hpp"
#include "model/checkpoint.hpp"
#include "base/crc32.hpp"
#include "model/repository.hpp"
#include "model/repository_fixture.hpp"

namespace yot::checkpoint {
namespace {

using repository::Repository;
using repository::testing::Ci;
using repository::testing::checkinText;
using repository::testing::controlText;
using repository::testing::linear;
using repository::testing::Repo;
using repository::testing::stamp;

Claim sampleClaim(const std::string& name) {
  Claim c;
  c.checkin_hash = name;
  c.prefix_key = {4096, 17, 4000, 0xDEADBEEF};
  c.shun_fp = 0x01020304;
  for (size_t i = 0; i < 32; ++i) c.fileset_fingerprint[i] = static_cast<uint8_t>(i * 7);
  return c;
}

void refreshCrc(std::string& b) {
  const uint32_t crc = crc32::Crc32::hash(std::string_view(b).substr(0, b.size() - 4));
  bytes::store32(b.data() + b.size() - 4, crc);
}

TEST(CheckpointFormat, RoundTripAndExactSize) {
  const std::string name(64, 'a');
  const std::string b = serialize(sampleClaim(name), "trunk", "records");
  ASSERT_EQ(b.size(), 87u + 64 + 5 + 7);
  auto p = parse(b);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->claim.checkin_hash, name);
  EXPECT_EQ(p->claim.prefix_key, (logstore::LogStore::LogKey{4096, 17, 4000, 0xDEADBEEF}));
  EXPECT_EQ(p->claim.shun_fp, 0x01020304u);
  EXPECT_EQ(p->claim.fileset_fingerprint, sampleClaim(name).fileset_fingerprint);
  EXPECT_EQ(p->main_branch, "trunk");
  EXPECT_EQ(p->body, "records");
  // An empty body and a 40-digit name are fine too.
  EXPECT_TRUE(parse(serialize(sampleClaim(std::string(40, 'b')), "x", "")));
}

TEST(CheckpointFormat, RejectsEveryBrokenField) {
  const std::string good = serialize(sampleClaim(std::string(40, 'c')), "trunk", "body");
  struct Case {
    const char* what;
    std::function<void(std::string&)> spoil;
    bool fix_crc;
  };
  const Case cases[] = {
      {"one byte more", [](std::string& b) { b.insert(b.size() - 4, "x"); }, true},
      {"one byte less", [](std::string& b) { b.erase(b.size() - 5, 1); }, true},
      {"reserved field 1", [](std::string& b) { b[10] = 1; }, true},
      {"version 4", [](std::string& b) { b[8] = 4; }, true},
      {"magic", [](std::string& b) { b[0] = 'X'; }, true},
      {"name length 41", [](std::string& b) { b[44] = 41; }, true},
      {"empty main branch", [](std::string& b) { b[77] = 0; b[78] = 0; }, true},
      {"a flipped bit", [](std::string& b) { b[90] ^= 1; }, false},
      {"bad crc", [](std::string& b) { b.back() ^= 0x10; }, false},
      {"short", [](std::string& b) { b.resize(86); }, false},
  };
  ASSERT_TRUE(parse(good));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string b = good;
    c.spoil(b);
    if (c.fix_crc) refreshCrc(b);
    EXPECT_FALSE(parse(b));
  }
}

class CheckpointTest : public ::testing::Test {
 protected:
  std::unique_ptr<Repository> openRepo(bool bypass = false) {
    auto repo = std::make_unique<Repository>();
    EXPECT_TRUE(repo->open(r.fd(), bypass, repocache::LoadMode::full).has_value());
    return repo;
  }
  std::optional<Loaded> load() {
    auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
    return tryLoad(r.fd(), f.storage);
  }
  Repo r;
};

// The stored form gives back exactly the records it was made of: names the
// log holds below the prefix end (the artifacts, their parents, tag and
// pick targets, file contents) as frames, every other name (a phantom
// parent, a name above the prefix, a tag on a name the log lacks) as text.
// Damage, or a frame the log does not hold below the prefix, gives nothing.
TEST_F(CheckpointTest, PackedBodyGivesBackItsRecords) {
  auto names = linear(r, 3);
  Ci orphan;
  orphan.date = stamp(40);
  orphan.parents = {names[2], repository::testing::sha3hex("never stored")};
  orphan.files = {{"f0", std::nullopt}, {"new", repository::testing::sha3hex("new")}};
  orphan.baseline = names[0];
  orphan.tags = {"*branch * side", "+sym-x " + repository::testing::sha3hex("absent")};
  const std::string o = r.put(checkinText(orphan));
  r.put(controlText(stamp(50), {"+closed " + o, "-sym-x " + names[1]}));
  const std::string late = linear(r, 1, 60, o).front();
  auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
  auto log = logstore::LogStore::openReadOnly(f.storage).value();
  std::string body;
  ASSERT_TRUE(repoview::captureRecords(log, 64, log.logKey()->end, body));
  const uint64_t below = log.offsetOf(*log.lookup(*repository::decodeName(late)));
  for (uint64_t prefix : {below, log.logKey()->end}) {
    SCOPED_TRACE(prefix);
    auto stored = pack(log, body, prefix);
    ASSERT_TRUE(stored);
    EXPECT_LT(stored->size(), body.size());
    EXPECT_EQ(unpack(log, *stored, prefix), body);
    // The last check-in lies above the shorter prefix: named by its text.
    EXPECT_EQ(unpack(log, *stored, below), prefix == below ? std::optional(body) : std::nullopt);
    std::string spoiled = *stored;
    spoiled[spoiled.size() / 2] ^= 0x04;
    EXPECT_FALSE(unpack(log, spoiled, prefix));
    EXPECT_FALSE(unpack(log, stored->substr(0, stored->size() - 1), prefix));
    EXPECT_FALSE(unpack(log, *stored + "x", prefix));
    EXPECT_FALSE(unpack(log, "", prefix));
  }
  EXPECT_FALSE(pack(log, body + "\x07", log.logKey()->end));  // not a record body
}

TEST_F(CheckpointTest, EmptyRepositoryGetsNoCheckpointAndBuildFindsNoAnchor) {
  auto repo = openRepo();
  EXPECT_FALSE(r.has("checkpoint"));
  auto b = build(*repo, r.fd(), std::nullopt);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), Error::CheckinNotFound);
}

TEST_F(CheckpointTest, PlantedAfterFullDerivationAtNewestCheckin) {
  auto names = linear(r, 5);
  r.put(controlText(stamp(100), {"+sym-v1 " + names[2]}));
  {
    auto repo = openRepo(true);  // --no-cache neither plants nor advances
    EXPECT_FALSE(r.has("checkpoint"));
    EXPECT_TRUE(r.has("repo"));
  }
  openRepo();  // the cache as it stands: nothing planted
  EXPECT_FALSE(r.has("checkpoint"));
  r.drop("repo");
  auto repo = openRepo();
  auto cp = load();
  ASSERT_TRUE(cp);
  EXPECT_EQ(cp->claim.checkin_hash, names[4]);
  EXPECT_EQ(cp->main_branch, "trunk");
  // The body holds exactly the records below the anchor's frame end: the
  // five check-ins, not the control artifact after them.
  std::string expected;
  {
    auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
    auto log = logstore::LogStore::openReadOnly(f.storage).value();
    ASSERT_TRUE(repoview::captureRecords(log, 64, cp->claim.prefix_key.end, expected));
    auto anchor_rid = log.lookup(*repository::decodeName(names[4]));
    ASSERT_TRUE(anchor_rid);
    EXPECT_EQ(cp->claim.prefix_key, log.logKeyAt(*anchor_rid).value());
    EXPECT_EQ(unpack(log, cp->body, cp->claim.prefix_key.end), expected);
    // Stored packed: smaller than the records, and every name the log
    // holds is written as its frame (here all of them).
    EXPECT_LT(cp->body.size(), expected.size() / 2);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(cp->buf->find(names[i]), std::string::npos) << i;
  }
  // A second derivation does not replace an existing checkpoint.
  const std::string before = r.member("checkpoint");
  r.drop("repo");
  linear(r, 1, 10, names[4]);
  r.drop("checkpoint");
  r.dir.put(".yot-cache/checkpoint", before + "x");  // damaged, but present
  openRepo();
  EXPECT_EQ(r.member("checkpoint"), before + "x");
  // A checkpoint of an earlier format is replaced by the next derivation.
  std::string old_format = before;
  old_format[8] = 5;
  refreshCrc(old_format);
  r.dir.put(".yot-cache/checkpoint", old_format);
  r.drop("repo");
  openRepo();
  ASSERT_TRUE(load());
  EXPECT_NE(r.member("checkpoint"), old_format);
}

TEST_F(CheckpointTest, AdvancesOnlyAfterFourMebibytesOfGrowth) {
  auto names = linear(r, 3);
  openRepo();
  auto cp = load();
  ASSERT_TRUE(cp);
  const std::string anchor(cp->claim.checkin_hash);
  const uint64_t prefix_end = cp->claim.prefix_key.end;
  const std::string next = linear(r, 1, 10, names[2]).front();
  // Fill with a raw frame so that the growth is exactly 8 bytes short of
  // 4 MiB (frame spans are multiples of 8).
  const uint64_t grown = r.size() - prefix_end;
  const uint64_t want = kAdvanceGrowth - 8 - grown;
  const uint64_t payload = want - 32 - 26;  // a 32-byte digest, no padding when aligned
  ASSERT_EQ(logstore::frameSpan(32, payload), want);
  r.withLog([&](logstore::LogStore& s) {
    const std::string bytes(payload, 'z');
    ASSERT_TRUE(s.put(repository::testing::sha3raw(bytes), bytes));
  });
  ASSERT_EQ(r.size() - prefix_end, kAdvanceGrowth - 8);
  openRepo();  // extends or resumes, then advances
  EXPECT_EQ(load()->claim.checkin_hash, anchor);
  // Eight more bytes: a frame of span 8 is impossible, so grow by one more
  // small frame and check that it is past the threshold.
  r.withLog([&](logstore::LogStore& s) {
    const std::string bytes = "x";
    ASSERT_TRUE(s.put(repository::testing::sha3raw(bytes), bytes));
  });
  ASSERT_GE(r.size() - prefix_end, kAdvanceGrowth);
  r.drop("repo");
  openRepo();
  auto moved = load();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->claim.checkin_hash, next);
  // The old body was reused: it is a prefix of the new one.
  auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
  auto log = logstore::LogStore::openReadOnly(f.storage).value();
  const auto old_records = unpack(log, cp->body, cp->claim.prefix_key.end);
  const auto new_records = unpack(log, moved->body, moved->claim.prefix_key.end);
  ASSERT_TRUE(old_records && new_records);
  EXPECT_EQ(new_records->substr(0, old_records->size()), *old_records);
}

TEST_F(CheckpointTest, BuildAtNamedCheckinAndErrors) {
  auto names = linear(r, 4);
  const std::string base = r.put(checkinText([&] {
    Ci c;
    c.date = stamp(20);
    c.parents = {names[3]};
    c.baseline = repository::testing::sha3hex("no such baseline");
    c.files["g"] = repository::testing::sha3hex("g");
    return c;
  }()));
  const std::string ctl = r.put(controlText(stamp(30), {"+sym-x " + names[1]}));
  auto repo = openRepo();
  auto rep = build(*repo, r.fd(), names[1]);
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->checkinHash(), names[1]);
  EXPECT_EQ(rep->files, 1u);
  EXPECT_EQ(load()->claim.checkin_hash, names[1]);

  auto missing_base = build(*repo, r.fd(), base);
  ASSERT_FALSE(missing_base);
  EXPECT_EQ(missing_base.error(), Error::Corrupt);
  auto control = build(*repo, r.fd(), ctl);
  ASSERT_FALSE(control);
  EXPECT_EQ(control.error(), Error::NotACheckin);
  auto unknown = build(*repo, r.fd(), std::string(64, 'e'));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), Error::CheckinNotFound);
  // Failed builds wrote nothing.
  EXPECT_EQ(load()->claim.checkin_hash, names[1]);
}

TEST_F(CheckpointTest, VerifyReportsEachVerdict) {
  EXPECT_TRUE(std::holds_alternative<NoCheckpoint>(verify(r.fd()).value()));
  auto names = linear(r, 3);
  openRepo();
  auto ok = verify(r.fd());
  ASSERT_TRUE(ok);
  ASSERT_TRUE(std::holds_alternative<BuildReport>(*ok));
  EXPECT_EQ(std::get<BuildReport>(*ok).files, 1u);
  EXPECT_EQ(std::get<BuildReport>(*ok).checkinHash(), names[2]);

  // A shun added since: stale.
  r.withLog([&](logstore::LogStore& s) {
    ASSERT_TRUE(s.putShun(std::string(32, '\x01'), 1, "test"));
  });
  EXPECT_TRUE(std::holds_alternative<Stale>(verify(r.fd()).value()));
  // A body that differs from a fresh capture: derivation mismatch.
  auto cp = load();
  ASSERT_TRUE(cp);
  auto f = logstore::openStoreFileRead(r.fd(), ".yot").value();
  auto log = logstore::LogStore::openReadOnly(f.storage).value();
  Claim claim = cp->claim;
  claim.shun_fp = logstore::shunFingerprint(log.shun_entries);
  const std::string anchor(claim.checkin_hash);
  claim.checkin_hash = anchor;
  std::string body(cp->body);
  store(r.fd(), claim, "trunk", body + "x");
  EXPECT_TRUE(std::holds_alternative<DerivationMismatch>(verify(r.fd()).value()));
  claim.fileset_fingerprint[0] ^= 1;
  store(r.fd(), claim, "trunk", body);
  EXPECT_TRUE(std::holds_alternative<FilesetMismatch>(verify(r.fd()).value()));
  // An anchor the history does not hold: stale, not a failure; and the
  // verification leaves the sidecar it checked as it was.
  claim.fileset_fingerprint[0] ^= 1;
  const std::string unknown(64, 'e');
  claim.checkin_hash = unknown;
  store(r.fd(), claim, "trunk", body);
  const std::string planted = *load()->buf;
  auto unknown_anchor = verify(r.fd());
  ASSERT_TRUE(unknown_anchor);
  EXPECT_TRUE(std::holds_alternative<Stale>(*unknown_anchor));
  EXPECT_EQ(*load()->buf, planted);
  r.dir.put(".yot-cache/checkpoint", "garbage");
  EXPECT_TRUE(std::holds_alternative<Stale>(verify(r.fd()).value()));
  EXPECT_TRUE(drop(r.fd()));
  EXPECT_TRUE(drop(r.fd()));
  EXPECT_FALSE(r.has("checkpoint"));
}

TEST_F(CheckpointTest, VerifyBuildsTheAnchorsTreeOfManyFiles) {
  Ci c;
  c.date = stamp(0);
  for (int i = 0; i < 60; ++i)
    c.files["dir " + std::to_string(i) + "/f"] = repository::testing::sha3hex(std::to_string(i));
  const std::string name = r.put(checkinText(c));
  openRepo();
  // The file set is large enough to form a tree at the verification's k.
  std::vector<artifact::FCard> cards;
  for (const auto& [path, hash] : c.files) cards.push_back({path, *hash, std::nullopt, std::nullopt});
  ASSERT_FALSE(artifact::buildTree(cards, 1, artifact::HashAlgo::sha3_256).flat());

  auto ok = verify(r.fd());
  ASSERT_TRUE(ok);
  ASSERT_TRUE(std::holds_alternative<BuildReport>(*ok));
  EXPECT_EQ(std::get<BuildReport>(*ok).files, 60u);
  EXPECT_EQ(std::get<BuildReport>(*ok).checkinHash(), name);
}

}  // namespace
}  // namespace yot::checkpoint
