// The crosslink feed's record source: the cache's records are taken only
// when they describe exactly this log (key and shun fingerprint) and the
// cache keeps them; and the line form of a record, escapes included.
#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "history/crosslink.hpp"
#include "model/repocache.hpp"
#include "model/repository_fixture.hpp"

namespace yot::history {
namespace {

using repository::testing::checkinText;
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

// Caches `body` for the log as it stands, with no image.
void cacheBody(const Repo& repo, std::string_view body) {
  auto o = openLog(repo);
  repocache::store(repo.fd(), o->log->logKey().value(), logstore::shunFingerprint(o->log->shun_entries),
                   "trunk", body, {});
}

TEST(CrosslinkSource, CacheRecordsOnlyForThisLog) {
  Repo repo;
  Ci a;
  a.date = stamp(0);
  a.files = {{"f", sha3hex("f1")}};
  const std::string ca = repo.put(checkinText(a));
  Ci b = a;
  b.date = stamp(1);
  b.parents = {ca};
  b.files = {{"f", sha3hex("f2")}};
  repo.put(checkinText(b));

  std::string first;
  {
    auto o = openLog(repo);
    const std::string body = derived(*o->log);
    auto cut = repoview::recordPrefixBelow(*o->log, body, o->log->offsetOf(2));
    ASSERT_TRUE(cut && *cut > 0 && *cut < body.size());
    // A cache whose records differ from the store's proves which was read.
    first = body.substr(0, *cut);
  }
  cacheBody(repo, first);
  EXPECT_EQ(cachedRecordBody(repo.fd(), *openLog(repo)->log), first);

  // An append: the key differs.
  Ci c = b;
  c.date = stamp(2);
  repo.put(checkinText(c));
  EXPECT_FALSE(cachedRecordBody(repo.fd(), *openLog(repo)->log));
  cacheBody(repo, first);
  EXPECT_TRUE(cachedRecordBody(repo.fd(), *openLog(repo)->log));

  // A shun row: the key and the fingerprint differ; with only the
  // fingerprint differing it is refused too.
  repo.withLog([&](logstore::LogStore& s) { ASSERT_TRUE(s.putShun(*digest::fromHex(ca), 1, "x").has_value()); });
  EXPECT_FALSE(cachedRecordBody(repo.fd(), *openLog(repo)->log));
  {
    auto o = openLog(repo);
    repocache::store(repo.fd(), o->log->logKey().value(), 0, "trunk", first, {});
  }
  EXPECT_FALSE(cachedRecordBody(repo.fd(), *openLog(repo)->log));
}

TEST(CrosslinkSource, AnImageCacheHoldsNoRecords) {
  Repo repo;
  Ci a;
  a.date = stamp(0);
  repo.put(checkinText(a));
  auto o = openLog(repo);
  repocache::store(repo.fd(), o->log->logKey().value(), logstore::shunFingerprint(o->log->shun_entries),
                   "trunk", {}, std::string(400, 'i'));
  EXPECT_FALSE(cachedRecordBody(repo.fd(), *o->log));
  Repo bare;  // no cache at all
  EXPECT_FALSE(cachedRecordBody(bare.fd(), *o->log));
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
