// The crosslink feed's record source: the records member is taken only
// when it holds for this log (key and shun fingerprint), extended when the
// log has grown, and always gives what a derivation from the store gives;
// and the line form of a record, escapes included.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "base/sidecar.hpp"
#include "history/crosslink.hpp"
#include "model/repocache.hpp"
#include "model/repository_fixture.hpp"

namespace yot::history {
namespace {

using repository::testing::checkinText;
using repository::testing::controlText;
using repository::testing::Ci;
using repository::testing::Repo;
using repository::testing::sha3hex;
using repository::testing::stamp;

struct Opened {
  logstore::StoreFile file;
  std::optional<logstore::LogStore> log;
};
std::unique_ptr<Opened> openLog(const Repo& repo) {
  auto o = std::make_unique<Opened>();
  o->file = logstore::openStoreFileRead(repo.fd(), ".yot").value();
  o->log.emplace(logstore::LogStore::openReadOnly(o->file.storage).value());
  return o;
}

std::string derived(const logstore::LogStore& log) {
  std::string body;
  EXPECT_TRUE(repoview::captureRecords(log, 0, log.end, body).has_value());
  return body;
}

// The names of the check-in records of `body` whose change set is unknown.
std::set<std::string> unknownChangeSets(std::string_view body) {
  std::set<std::string> names;
  repoview::RecordIter it(body);
  for (;;) {
    auto rec = it.next();
    EXPECT_TRUE(rec.has_value());
    if (!rec || !*rec) return names;
    if ((*rec)->kind == repoview::RecordKind::manifest && !(*rec)->files_known) names.emplace((*rec)->hash);
  }
}

// The records and member bytes a derivation gives for the log, writing
// nothing.
RecordBody derivation(const logstore::LogStore& log) {
  auto r = crosslinkRecords(-1, log);
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(r->source, RecordSource::derived);
  EXPECT_EQ(r->records(), derived(log));
  return std::move(*r);
}

// The body crosslink reads from `repo` and where it came from; the member
// left on disk is then the one a derivation writes for the log.
RecordSource readAndCheck(const Repo& repo) {
  auto o = openLog(repo);
  auto r = crosslinkRecords(repo.fd(), *o->log);
  EXPECT_TRUE(r.has_value());
  if (!r) return RecordSource::derived;
  const RecordBody fresh = derivation(*o->log);
  EXPECT_EQ(r->records(), fresh.records());
  EXPECT_EQ(r->member(), fresh.member());
  EXPECT_EQ(repo.member(std::string(kRecordsMember)), fresh.member());
  return r->source;
}

TEST(CrosslinkSource, MemberHoldsForThisLogOnly) {
  Repo repo;
  // An empty log has a member too.
  EXPECT_EQ(readAndCheck(repo), RecordSource::derived);
  EXPECT_EQ(readAndCheck(repo), RecordSource::member);

  Ci a;
  a.date = stamp(0);
  a.files = {{"f", sha3hex("f1")}};
  const std::string ca = repo.put(checkinText(a));
  Ci b = a;
  b.date = stamp(1);
  b.parents = {ca};
  b.files = {{"f", sha3hex("f2")}};
  const std::string cb = repo.put(checkinText(b));
  EXPECT_EQ(readAndCheck(repo), RecordSource::extended);
  EXPECT_EQ(readAndCheck(repo), RecordSource::member);

  // A member that differs from the store's records proves it was read; a
  // member keyed to the log is trusted as it stands.
  {
    auto o = openLog(repo);
    std::string body = derived(*o->log);
    auto cut = repoview::recordPrefixBelow(*o->log, body, o->log->offsetOf(2));
    ASSERT_TRUE(cut && *cut > 0 && *cut < body.size());
    const std::string member = std::string(derivation(*o->log).member().substr(0, 38)) + body.substr(0, *cut);
    std::string sealed = member;
    sidecar::seal(sealed);
    repocache::storeMember(repo.fd(), kRecordsMember, sealed);
    auto r = crosslinkRecords(repo.fd(), *o->log);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->source, RecordSource::member);
    EXPECT_EQ(r->records(), body.substr(0, *cut));
  }
  repo.drop(std::string(kRecordsMember));
  EXPECT_EQ(readAndCheck(repo), RecordSource::derived);

  // Without a store directory nothing is read or written.
  repo.drop(std::string(kRecordsMember));
  {
    auto o = openLog(repo);
    EXPECT_EQ(crosslinkRecords(-1, *o->log)->source, RecordSource::derived);
  }
  EXPECT_FALSE(repo.has(std::string(kRecordsMember)));
  EXPECT_EQ(readAndCheck(repo), RecordSource::derived);

  // A damaged member, one cut short, one of another version and one from
  // another log are rebuilt.
  const std::string good = repo.member(std::string(kRecordsMember));
  auto plant = [&](std::string bytes) {
    repocache::storeMember(repo.fd(), kRecordsMember, bytes);
    EXPECT_EQ(readAndCheck(repo), RecordSource::derived);
  };
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x20;
  plant(flipped);
  plant(good.substr(0, good.size() - 1));
  plant(good.substr(0, 20));
  plant("");
  std::string v2 = good;
  v2[4] = 2;
  plant(v2);
  {
    Repo other;
    Ci d = a;
    d.comment = "another";
    other.put(checkinText(d));
    EXPECT_EQ(readAndCheck(other), RecordSource::derived);
    plant(other.member(std::string(kRecordsMember)));
  }
  // A CRC-sound member whose records do not decode is not streamed.
  {
    std::string bad = good.substr(0, 38) + std::string(9, '\xff');
    sidecar::seal(bad);
    plant(bad);
  }

  // A shun row: the fingerprint differs, so the member is not extended.
  repo.withLog([&](logstore::LogStore& s) { ASSERT_TRUE(s.putShun(*digest::fromHex(cb), 1, "x").has_value()); });
  EXPECT_EQ(readAndCheck(repo), RecordSource::derived);
  {
    auto o = openLog(repo);
    EXPECT_EQ(derived(*o->log).find(cb), std::string::npos);
  }
  // A member of a longer log that began alike (a store cut back) is not
  // read.
  Repo shorter, longer;
  shorter.put(checkinText(a));
  longer.put(checkinText(a));
  Ci c = a;
  c.date = stamp(5);
  c.parents = {ca};
  longer.put(checkinText(c));
  EXPECT_EQ(readAndCheck(longer), RecordSource::derived);
  repocache::storeMember(shorter.fd(), kRecordsMember, longer.member(std::string(kRecordsMember)));
  EXPECT_EQ(readAndCheck(shorter), RecordSource::derived);
}

// A generated history of check-ins (branches, merges, manifests written as
// deltas on a baseline, tags) and control artifacts, arriving in a
// pull-like order: in batches, children often before their parents and
// deltas before their baselines. After every batch the member crosslink
// extends holds exactly what a derivation over the store as it stands
// gives, byte for byte.
TEST(CrosslinkSource, ExtensionAgreesWithDerivationWhateverTheArrivalOrder) {
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  auto rnd = [&](uint64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % n;
  };
  struct Made {
    std::string name;
    std::map<std::string, std::optional<std::string>> files;  // the whole set
    bool full = true;
  };
  std::vector<Made> made;
  std::vector<std::string> texts;
  for (int i = 0; i < 60; ++i) {
    Ci c;
    c.date = stamp(i);
    c.comment = "c" + std::to_string(i);
    c.user = i % 3 ? "u" : "a\\sb";
    std::map<std::string, std::optional<std::string>> files;
    if (!made.empty()) {
      const Made& p = made[made.size() - 1 - rnd(std::min<size_t>(made.size(), 4))];
      c.parents = {p.name};
      files = p.files;
      if (made.size() > 2 && rnd(5) == 0) c.parents.push_back(made[rnd(made.size())].name);
    }
    const std::string path = "d/f" + std::to_string(rnd(6));
    const std::string content = sha3hex("v" + std::to_string(i));
    files[path] = content;
    if (files.size() > 2 && rnd(4) == 0) files.erase(files.begin());
    if (i % 7 == 3) c.tags = {"*branch b" + std::to_string(i), "*sym-b" + std::to_string(i)};
    // A delta on the parent when the parent is a full manifest.
    const Made* base = nullptr;
    if (!made.empty() && rnd(3) == 0) {
      for (const Made& m : made)
        if (m.name == c.parents.front() && m.full) base = &m;
    }
    if (base) {
      c.baseline = base->name;
      for (const auto& [p, h] : files)
        if (!base->files.count(p) || base->files.at(p) != h) c.files[p] = h;
      for (const auto& [p, h] : base->files)
        if (!files.count(p)) c.files[p] = std::nullopt;
    } else {
      c.files = files;
    }
    texts.push_back(checkinText(c));
    made.push_back({sha3hex(texts.back()), files, base == nullptr});
    if (i % 11 == 5) texts.push_back(controlText(stamp(i), {"+closed " + made[rnd(made.size())].name}));
  }
  for (int order = 0; order < 3; ++order) {
    Repo repo;
    std::vector<std::string> pending = texts;
    if (order > 0) {
      // Shuffled within windows, so that a child often comes first.
      const size_t w = order == 1 ? 6 : 16;
      for (size_t i = 0; i < pending.size(); i += w)
        for (size_t j = std::min(pending.size(), i + w); j > i + 1; --j)
          std::swap(pending[j - 1], pending[i + rnd(j - i)]);
    }
    EXPECT_EQ(readAndCheck(repo), RecordSource::derived);
    size_t at = 0, batches = 0;
    std::set<std::string> were_unknown;
    while (at < pending.size()) {
      const size_t n = std::min(pending.size() - at, size_t{1} + rnd(order == 1 ? 3 : 9));
      repo.append(std::vector<std::string>(pending.begin() + at, pending.begin() + at + n));
      at += n;
      ++batches;
      EXPECT_EQ(readAndCheck(repo), RecordSource::extended) << "order " << order << " batch " << batches;
      auto o = openLog(repo);
      for (const std::string& name : unknownChangeSets(derived(*o->log))) were_unknown.insert(name);
    }
    EXPECT_EQ(readAndCheck(repo), RecordSource::member);
    // Every parent and baseline has arrived; on the way some had not, and
    // the change sets then unknown are known now.
    auto o = openLog(repo);
    if (order > 0) {
      EXPECT_GT(were_unknown.size(), unknownChangeSets(derived(*o->log)).size()) << "order " << order;
    }
  }
}

TEST(CrosslinkLines, EscapesAndRawComment) {
  repoview::DecodedRecord rec;
  rec.hash = "h1";
  rec.mtime = 42;
  rec.parents = {"p1", "p2"};
  rec.user = "a b";
  rec.comment = "x\ny";
  rec.tags = {{"name", std::nullopt, "v", repostate::TagType::propagate},
              {"closed", std::nullopt, std::nullopt, repostate::TagType::cancel},
              {"sym-x\ty", "t1", "", repostate::TagType::singleton}};
  rec.files = {{"dir/a b\\c", std::nullopt, repoview::FileDisp::added},
               {"g", std::nullopt, repoview::FileDisp::deleted}};
  rec.files_known = true;
  std::string sink, scratch;
  {
    cli::Writer out(&sink);
    writeCrosslinkRecord(out, scratch, rec);
    rec.user = {};
    rec.comment = {};
    rec.tags.clear();
    rec.files_known = false;
    writeCrosslinkRecord(out, scratch, rec);
  }
  EXPECT_EQ(sink,
            "checkin h1 42 p1 p2\nuser a\\sb\ncomment 3\nx\ny\n"
            "tag *name * v\ntag -closed *\ntag +sym-x\\ty t1 \n"
            "file A dir/a\\sb\\\\c\nfile D g\nend\n"
            "checkin h1 42 p1 p2\ncomment 0\n\nfiles unknown\nend\n");
}

}  // namespace
}  // namespace yot::history
