// The records library: the shared rules of the record verbs and the
// record append with its ticket check beside other writers.
#include <gtest/gtest.h>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "records/records.hpp"
#include "store/logstore.hpp"

namespace yot::records {
namespace {

using logstore::LogStore;

struct TempDir {
  std::string path = "/tmp/yot-records-" + io::randomHex(12);
  io::Fd fd;
  TempDir() {
    EXPECT_TRUE(io::mkdirAt(io::cwd, path, 0700));
    fd = io::openAt(io::cwd, path, io::directory).value();
  }
  ~TempDir() { (void)io::removeTreeAt(io::cwd, path); }
  int get() const { return fd.get(); }
};

// A store at DIR/.yot holding `artifacts`, each stored whole.
void makeStore(int dir, const std::string& name, const std::vector<std::string>& artifacts) {
  auto f = logstore::openStoreFileAppend(dir, name, true).value();
  LogStore s = LogStore::open(f.storage, 2).value();
  for (const auto& a : artifacts) ASSERT_TRUE(s.putZlib(digest::raw(digest::Algo::sha3_256, a), a));
  ASSERT_TRUE(s.commit());
}

uint64_t storeSize(int dir) { return io::statAt(dir, ".yot", false).value().size; }

std::string wikiText(std::string_view title, std::string_view body) {
  artifact::Manifest m;
  m.kind = artifact::ArtifactType::wiki;
  m.d = artifact::DCard{"2026-01-01T00:00:00.000"};
  m.l = artifact::LCard{title};
  m.u = artifact::UCard{"alice"};
  m.w = body;
  return artifact::create(m);
}

constexpr std::string_view kId = "0123456789abcdef0123456789abcdef01234567";

TEST(Records, SharedRules) {
  EXPECT_EQ(finalPathComponent("docs/notes.txt"), "notes.txt");
  EXPECT_EQ(finalPathComponent("a/b/"), "b");
  EXPECT_EQ(finalPathComponent("plain"), "plain");
  EXPECT_EQ(finalPathComponent("/"), std::nullopt);
  EXPECT_EQ(finalPathComponent(""), std::nullopt);

  EXPECT_EQ(nCard(std::nullopt, true), std::nullopt);
  EXPECT_EQ(nCard("", false), std::nullopt);
  EXPECT_EQ(nCard("text/x-fossil-wiki", true), std::nullopt);
  EXPECT_EQ(nCard("text/x-fossil-wiki", false), "text/x-fossil-wiki");
  EXPECT_EQ(nCard("text/x-markdown", true), "text/x-markdown");

  const std::optional<std::string> env = "env";
  EXPECT_EQ(resolveAuthor(std::nullopt, env), "env");
  EXPECT_EQ(resolveAuthor("", env), std::nullopt);
  EXPECT_EQ(resolveAuthor("bob", env), "bob");
  EXPECT_EQ(resolveAuthor(std::nullopt, std::nullopt), std::nullopt);

  EXPECT_TRUE(jLessThan({"a", ""}, {"ab", ""}));
  EXPECT_FALSE(jLessThan({"ab", ""}, {"a", ""}));
  EXPECT_TRUE(jLessThan({"B", ""}, {"a", ""}));

  for (std::string_view bad : {"", "a b", "a\tb", "a\nb", "a\rb"}) EXPECT_FALSE(technoteTagUsable(bad)) << bad;
  EXPECT_TRUE(technoteTagUsable("v1.0\x01"));

  EXPECT_EQ(freshId().size(), 40u);
  EXPECT_NE(freshId(), freshId());
}

TEST(Records, TicketLineIsAWholeLine) {
  const std::string id(kId);
  EXPECT_TRUE(holdsTicketLine("D x\nK " + id + "\nU a\n", id));
  EXPECT_FALSE(holdsTicketLine("D x\nK " + id + " more\n", id));
  EXPECT_FALSE(holdsTicketLine("K " + id + "\n", id));  // no line feed before it
  EXPECT_FALSE(holdsTicketLine("D x\nK " + id, id));
}

TEST(Records, TargetMatches) {
  const std::string_view full = "abcdef0123456789abcdef0123456789abcdef01";
  struct Case {
    std::string_view wanted, target;
    bool match;
  } cases[] = {
      {"abcd", full, true},        {"abc", full, false},   {"ABCD", full, false},
      {full, full, true},          {"Home", "Home", true}, {"Hom", "Home", false},
      {"abcd", "abcdpage", false}, {"bcde", full, false},
  };
  for (const auto& c : cases) EXPECT_EQ(targetMatches(c.wanted, c.target), c.match) << c.wanted << " " << c.target;
}

TEST(Records, SelfCheckRefusesWhatDoesNotRoundTrip) {
  const std::string good = wikiText("Home", "body\n");
  EXPECT_TRUE(selfCheck(good, artifact::ArtifactType::wiki));
  EXPECT_FALSE(selfCheck(good, artifact::ArtifactType::forum));
  std::string bad = good;
  bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';  // the Z card no longer matches
  EXPECT_FALSE(selfCheck(bad, artifact::ArtifactType::wiki));
  EXPECT_FALSE(selfCheck(good.substr(0, good.size() - 35), artifact::ArtifactType::wiki));  // no Z card
}

TEST(Records, UnknownTicketWritesNothing) {
  TempDir d;
  makeStore(d.get(), ".yot", {wikiText("Home", "nothing\n")});
  const uint64_t before = storeSize(d.get());
  auto r = appendRecord(d.get(), checkout::StoreAt::here, wikiText("T", "x\n"), std::nullopt, kId);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppendError::UnknownTicket);
  EXPECT_EQ(storeSize(d.get()), before);
}

TEST(Records, KnownBeforeTheLockIsNotScannedAgain) {
  TempDir d;
  makeStore(d.get(), ".yot", {wikiText("Ref", "see\nK " + std::string(kId) + "\n")});
  auto r = appendRecord(d.get(), checkout::StoreAt::here, wikiText("T", "x\n"), std::nullopt, kId);
  ASSERT_TRUE(r);
  EXPECT_EQ(lastLockStats().scanned_locked, 0u);
  EXPECT_FALSE(lastLockStats().reopened);  // the log read is the locked file
}

TEST(Records, IdMintedBetweenTheScanAndTheLockIsFound) {
  TempDir d;
  makeStore(d.get(), ".yot", {wikiText("Home", "one\n"), wikiText("Other", "two\n")});
  // Another writer appends the id after the unlocked scan saw the store.
  setAfterPrescanHook([&] {
    ASSERT_TRUE(appendRecord(d.get(), checkout::StoreAt::here, wikiText("Ref", "K " + std::string(kId) + "\n"),
                             std::nullopt, std::nullopt));
  });
  auto r = appendRecord(d.get(), checkout::StoreAt::here, wikiText("T", "x\n"), std::nullopt, kId);
  ASSERT_TRUE(r);
  EXPECT_EQ(lastLockStats().scanned_locked, 1u);  // only the tail was read under the lock
  EXPECT_TRUE(lastLockStats().reopened);
}

TEST(Records, StoreRewrittenMeanwhileIsScannedWhole) {
  TempDir d;
  makeStore(d.get(), ".yot", {wikiText("Big", std::string(2000, 'x') + "\n")});
  // A rewrite swaps in a generation whose only artifact, holding the id,
  // stands before where the old log ended.
  setAfterPrescanHook([&] {
    makeStore(d.get(), ".yot.new", {wikiText("Ref", "a\nK " + std::string(kId) + "\n")});
    ASSERT_TRUE(io::renameAt(d.get(), ".yot.new", d.get(), ".yot"));
  });
  auto r = appendRecord(d.get(), checkout::StoreAt::here, wikiText("T", "x\n"), std::nullopt, kId);
  ASSERT_TRUE(r);
  EXPECT_EQ(lastLockStats().scanned_locked, 1u);
}

// A store the verb has read is appended through as read when the locked
// file is that log, and opened again when another writer appended in
// between: either way both frames land after everything stored, and a
// fresh open of the store finds every name.
TEST(Records, AppendThroughTheStoreAsRead) {
  for (const bool other_writer : {false, true}) {
    SCOPED_TRACE(other_writer);
    TempDir d;
    makeStore(d.get(), ".yot", {wikiText("Home", "one\n")});
    auto seen = openForRead(d.get(), checkout::StoreAt::here);
    ASSERT_TRUE(seen);
    const std::string between = wikiText("Between", "two\n");
    if (other_writer) {
      ASSERT_TRUE(appendRecord(d.get(), checkout::StoreAt::here, between, std::nullopt, std::nullopt));
    }
    const std::string text = wikiText("T", "x\n");
    auto r = appendRecord(d.get(), checkout::StoreAt::here, text, std::string_view("blob"), std::nullopt,
                          std::move(*seen));
    ASSERT_TRUE(r);
    EXPECT_EQ(lastLockStats().reopened, other_writer);
    auto f = logstore::openStoreFileRead(d.get(), ".yot").value();
    LogStore s = LogStore::openReadOnly(f.storage).value();
    EXPECT_EQ(s.entryCount(), other_writer ? 4u : 3u);
    for (const std::string_view a : {std::string_view(text), std::string_view("blob")}) {
      auto rid = s.lookup(digest::raw(digest::Algo::sha3_256, a));
      ASSERT_TRUE(rid);
      EXPECT_EQ(s.content(*rid).value(), std::optional<std::string>(std::string(a)));
    }
  }
}

// A store whose open walks kSidecarRefreshFrames frames or more past its
// index sidecar (here: it has none) gets the sidecar stored after the
// append, and the next open walks nothing; shorter walks store nothing.
TEST(Records, LongWalkStoresTheSidecarAfterTheAppend) {
  TempDir d;
  std::vector<std::string> many;
  for (size_t i = 0; i + 1 < kSidecarRefreshFrames; ++i) many.push_back("artifact " + std::to_string(i) + "\n");
  makeStore(d.get(), ".yot", many);
  ASSERT_TRUE(appendRecord(d.get(), checkout::StoreAt::here, wikiText("A", "a\n"), std::nullopt, std::nullopt));
  EXPECT_FALSE(lastLockStats().sidecar_stored);  // one frame short
  ASSERT_TRUE(appendRecord(d.get(), checkout::StoreAt::here, wikiText("B", "b\n"), std::nullopt, std::nullopt));
  EXPECT_TRUE(lastLockStats().sidecar_stored);
  auto seen = openForRead(d.get(), checkout::StoreAt::here);
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)->log->entryCount(), kSidecarRefreshFrames + 1);
  EXPECT_EQ((*seen)->log->borrowed_entries, kSidecarRefreshFrames + 1);
  ASSERT_TRUE(appendRecord(d.get(), checkout::StoreAt::here, wikiText("C", "c\n"), std::nullopt, std::nullopt,
                           std::move(*seen)));
  EXPECT_FALSE(lastLockStats().sidecar_stored);
}

TEST(Records, BlobAndRecordBothStored) {
  TempDir d;
  makeStore(d.get(), ".yot", {});
  const std::string text = wikiText("T", "x\n");
  auto r = appendRecord(d.get(), checkout::StoreAt::here, text, std::string_view("blob bytes"), std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->record, digest::hex(digest::Algo::sha3_256, text));
  EXPECT_EQ(r->blob, digest::hex(digest::Algo::sha3_256, "blob bytes"));
  auto f = logstore::openStoreFileRead(d.get(), ".yot").value();
  LogStore s = LogStore::openReadOnly(f.storage).value();
  EXPECT_EQ(s.entryCount(), 2u);
}

}  // namespace
}  // namespace yot::records
