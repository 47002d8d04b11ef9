// File capture: what each kind of working entry becomes, the content gate
// and its notes, the unchanged test against the parent's blob, and the small
// card helpers of the new manifest.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "commit/capture.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "workspace/checkout_testutil.hpp"

namespace yot::commit {
namespace {

using testutil::MemStorage;
using testutil::ScratchDir;

struct Fixture {
  ScratchDir dir;
  MemStorage mem;
  logstore::LogStore store = std::move(*logstore::LogStore::open(mem, 2));
  cli::Arena arena;
  std::vector<ContentNote> notes;
  Capture capture(std::string_view path, const ContentPolicy& p = {},
                  std::optional<logstore::Rid> parent = std::nullopt, bool dry = false) {
    return captureFile(arena, dir.fd(), store, path, p, parent, notes, dry);
  }
};

TEST(Capture, RegularAndExecutableFilesBecomeCardsAndBlobs) {
  Fixture f;
  f.dir.put("a.txt", "hello\n");
  ASSERT_TRUE(io::mkdirAt(f.dir.fd(), "bin", 0755).has_value());
  f.dir.put("bin/run", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((f.dir.path() + "/bin/run").c_str(), 0755), 0);

  auto a = f.capture("a.txt");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.card().filename, "a.txt");
  EXPECT_EQ(*a.card().hash, digest::hex(digest::Algo::sha3_256, "hello\n"));
  EXPECT_FALSE(a.card().perm);
  EXPECT_EQ(a.card().mode, artifact::FileMode::regular);
  auto rid = f.store.lookup(digest::raw(digest::Algo::sha3_256, "hello\n"));
  ASSERT_TRUE(rid);
  EXPECT_EQ(**f.store.content(*rid), "hello\n");

  auto x = f.capture("bin/run");
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(x.card().perm, std::optional<std::string_view>("x"));
  EXPECT_EQ(x.card().mode, artifact::FileMode::executable);
  EXPECT_TRUE(f.notes.empty());
}

TEST(Capture, EntriesThatAreNotRegularFiles) {
  Fixture f;
  f.dir.put("target", "t");
  ASSERT_EQ(::symlink("target", (f.dir.path() + "/link").c_str()), 0);
  ASSERT_TRUE(io::mkdirAt(f.dir.fd(), "d", 0755).has_value());
  ASSERT_EQ(::mkfifo((f.dir.path() + "/fifo").c_str(), 0644), 0);
  // A link on the way to a file is never followed.
  ASSERT_EQ(::symlink("d", (f.dir.path() + "/dl").c_str()), 0);
  f.dir.put("d/inner", "i");

  auto l = f.capture("link");
  ASSERT_TRUE(std::holds_alternative<Capture::NotRegular>(l.v));
  EXPECT_TRUE(std::get<Capture::NotRegular>(l.v).symlink);
  for (auto p : {"d", "fifo"}) {
    auto c = f.capture(p);
    ASSERT_TRUE(std::holds_alternative<Capture::NotRegular>(c.v)) << p;
    EXPECT_FALSE(std::get<Capture::NotRegular>(c.v).symlink) << p;
  }
  EXPECT_TRUE(std::holds_alternative<Capture::Missing>(f.capture("gone").v));
  // A linked directory on the way is reported as a link, never read through.
  auto through = f.capture("dl/inner");
  ASSERT_TRUE(std::holds_alternative<Capture::NotRegular>(through.v));
  EXPECT_TRUE(std::get<Capture::NotRegular>(through.v).symlink);
  f.dir.put("plain", "p");
  EXPECT_TRUE(std::holds_alternative<Capture::Missing>(f.capture("plain/inner").v));
  EXPECT_EQ(f.store.entryCount(), 0u);
}

TEST(Capture, FileOverTheCapIsRefusedWithItsSize) {
  Fixture f;
  // A sparse file: nothing is read, the size alone refuses it.
  auto fd = io::openAt(f.dir.fd(), "big", io::write_only | io::create, 0644);
  ASSERT_TRUE(fd);
  ASSERT_EQ(::ftruncate(fd->get(), static_cast<off_t>(kCaptureCap + 1)), 0);
  auto over = f.capture("big");
  ASSERT_TRUE(std::holds_alternative<Capture::TooLarge>(over.v));
  EXPECT_EQ(std::get<Capture::TooLarge>(over.v).size, kCaptureCap + 1);
  EXPECT_EQ(f.store.entryCount(), 0u);
}

TEST(Capture, GateRefusalsAndNotes) {
  const std::string nul("ab\0cd", 5);
  const std::string utf16("\xff\xfe" "a\0\r\0\n\0", 8);
  const std::string crlf = "one\r\ntwo\r\n";
  const std::string bad_utf8 = "caf\xe9\n";
  struct Case {
    const char* name;
    std::string path, content;
    ContentPolicy policy;
    std::optional<ContentFault> refused, noted;
  };
  const Case cases[] = {
      {"nul, nothing declared: noted", "a.dat", nul, {}, {}, ContentFault::binary},
      {"nul, binary-glob misses", "a.dat", nul, {"*.png", "", "", false}, ContentFault::binary, {}},
      {"nul, binary-glob covers", "a.png", nul, {"*.png", "", "", false}, {}, {}},
      {"nul, waived", "a.dat", nul, {"*.png", "", "", true}, {}, {}},
      {"utf16, nothing declared", "u.txt", utf16, {}, {}, ContentFault::unicode},
      {"utf16 with CR, crlf-glob misses", "u.txt", utf16, {"", "*.bat", "", false}, ContentFault::crlf, {}},
      {"utf16, encoding-glob misses", "u.txt", utf16, {"", "", "*.u16", false}, ContentFault::unicode, {}},
      {"crlf, nothing declared", "x.txt", crlf, {}, {}, ContentFault::crlf},
      {"crlf, crlf-glob covers", "x.bat", crlf, {"", "*.bat", "", false}, {}, {}},
      {"crlf, crlf-glob misses", "x.txt", crlf, {"", "*.bat", "", false}, ContentFault::crlf, {}},
      {"invalid utf-8, nothing declared", "l.txt", bad_utf8, {}, {}, ContentFault::invalid_utf8},
      {"invalid utf-8, encoding-glob misses", "l.txt", bad_utf8, {"", "", "*.lat", false},
       ContentFault::invalid_utf8, {}},
      {"invalid utf-8, encoding-glob covers", "l.lat", bad_utf8, {"", "", "*.lat", false}, {}, {}},
      {"plain text", "p.txt", "plain\n", {"*.png", "*.bat", "*.u16", false}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.policy.fault(c.path, c.content), c.refused) << c.name;
    if (!c.refused) {
      EXPECT_EQ(c.policy.undeclared(c.content), c.noted) << c.name;
    }
  }

  // Through a capture: a refusal stores nothing; a note records the size.
  Fixture f;
  f.dir.put("a.dat", nul);
  auto r = f.capture("a.dat", {"*.png", "", "", false});
  ASSERT_TRUE(std::holds_alternative<Capture::ContentClass>(r.v));
  EXPECT_EQ(std::get<Capture::ContentClass>(r.v).fault, ContentFault::binary);
  EXPECT_EQ(f.store.entryCount(), 0u);
  ASSERT_TRUE(f.capture("a.dat").ok());
  ASSERT_EQ(f.notes.size(), 1u);
  EXPECT_EQ(f.notes[0].path, "a.dat");
  EXPECT_EQ(f.notes[0].size, 5u);
  EXPECT_EQ(f.notes[0].fault, ContentFault::binary);
}

TEST(Capture, UnchangedContentIsNeitherGatedNorNotedNorStoredAgain) {
  Fixture f;
  const std::string nul("x\0y", 3);
  auto rid = f.store.putArtifact(digest::raw(digest::Algo::sha3_256, nul), nul);
  ASSERT_TRUE(rid);
  f.dir.put("a.dat", nul);
  const ContentPolicy strict{"*.png", "", "", false};
  auto c = f.capture("a.dat", strict, *rid);
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(f.notes.empty());
  EXPECT_EQ(f.store.entryCount(), 1u);
  // Changed content under the same parent blob is gated again.
  f.dir.put("a.dat", std::string("z\0y", 3));
  EXPECT_TRUE(std::holds_alternative<Capture::ContentClass>(f.capture("a.dat", strict, *rid).v));
}

// Through the capture cache a file is read unless its stat-cache row is old
// enough, matches its size and time, and names the parent's content: then
// the recorded name stands without a read. The cache never changes what a
// non-regular entry is reported as.
TEST(Capture, StatCacheVouchesOnlyForMatchingRowsOfTheParentContent) {
  Fixture f;
  const int64_t old_sec = 1'600'000'000;
  auto at = [&](const std::string& rel, int64_t sec) {
    struct timespec ts[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(f.dir.fd(), rel.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  };
  const std::string old_hex = digest::hex(digest::Algo::sha3_256, "old\n");
  const std::string new_hex = digest::hex(digest::Algo::sha3_256, "new\n");
  auto parent = f.store.putArtifact(digest::raw(digest::Algo::sha3_256, "old\n"), "old\n");
  ASSERT_TRUE(parent);
  auto other = f.store.putArtifact(digest::raw(digest::Algo::sha3_256, "other\n"), "other\n");
  ASSERT_TRUE(other);
  const tracking::Nanos now = tracking::Nanos(old_sec + 100) * 1'000'000'000;
  tracking::TreeStat stat = tracking::TreeStat::fromBytes(std::nullopt, now);
  stat.note("a.txt", tracking::Nanos(old_sec) * 1'000'000'000, 4, old_hex);
  // The file changed behind the cache's back, keeping its size and time:
  // the row is believed, which shows that the file was not read.
  f.dir.put("a.txt", "new\n");
  at("a.txt", old_sec);
  struct Case {
    const char* what;
    std::optional<logstore::Rid> parent;
    int64_t sec;
    std::string want;
    bool read;
  };
  const Case cases[] = {
      {"row matches the parent", *parent, old_sec, old_hex, false},
      {"no parent content", std::nullopt, old_sec, new_hex, true},
      {"row names other content than the parent", *other, old_sec, new_hex, true},
      {"time differs", *parent, old_sec + 1, new_hex, true},
  };
  for (const Case& c : cases) {
    at("a.txt", c.sec);
    CaptureCache cache;
    cache.stat = &stat;
    auto got = captureFile(f.arena, f.dir.fd(), f.store, "a.txt", {}, c.parent, f.notes, true, nullptr, &cache);
    ASSERT_TRUE(got.ok()) << c.what;
    EXPECT_EQ(*got.card().hash, c.want) << c.what;
    EXPECT_EQ(cache.read_all, c.read) << c.what;
  }
  // A file that was read has its row refreshed with what it holds now.
  ASSERT_TRUE(stat.lookup("a.txt"));
  EXPECT_EQ(stat.lookup("a.txt")->hash, new_hex);

  // Given the base card, a vouched card views its strings, and the blob it
  // names is the parent's; a file read and stored names the blob stored.
  {
    auto fresh = f.store.putArtifact(digest::raw(digest::Algo::sha3_256, "new\n"), "new\n");
    ASSERT_TRUE(fresh);
    const std::string base_name = "a.txt";
    artifact::FCard base;
    base.filename = base_name;
    base.hash = new_hex;
    CaptureCache cache;
    cache.stat = &stat;
    auto got = captureFile(f.arena, f.dir.fd(), f.store, "a.txt", {}, *fresh, f.notes, false, nullptr, &cache, &base);
    ASSERT_TRUE(got.ok());
    EXPECT_FALSE(cache.read_all);
    EXPECT_EQ(got.card().filename.data(), base.filename.data());
    EXPECT_EQ(got.card().hash->data(), base.hash->data());
    EXPECT_EQ(cache.rid, *fresh);
    f.dir.put("a.txt", "newer\n");
    auto stored = captureFile(f.arena, f.dir.fd(), f.store, "a.txt", {}, *fresh, f.notes, false, nullptr, &cache, &base);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(cache.rid, *f.store.lookup(digest::raw(digest::Algo::sha3_256, "newer\n")));
    EXPECT_EQ(*stored.card().hash, digest::hex(digest::Algo::sha3_256, "newer\n"));
  }

  // Links, directories and missing paths are told apart as without it.
  f.dir.put("target", "t");
  ASSERT_EQ(::symlink("target", (f.dir.path() + "/link").c_str()), 0);
  ASSERT_TRUE(io::mkdirAt(f.dir.fd(), "d", 0755).has_value());
  ASSERT_EQ(::symlink("d", (f.dir.path() + "/dl").c_str()), 0);
  f.dir.put("d/inner", "i");
  for (auto p : {"link", "d", "gone", "dl/inner", "d/inner"}) {
    CaptureCache cache;
    cache.stat = &stat;
    auto with = captureFile(f.arena, f.dir.fd(), f.store, p, {}, std::nullopt, f.notes, true, nullptr, &cache);
    auto without = f.capture(p, {}, std::nullopt, true);
    ASSERT_EQ(with.v.index(), without.v.index()) << p;
    if (auto* nr = std::get_if<Capture::NotRegular>(&with.v)) {
      EXPECT_EQ(nr->symlink, std::get<Capture::NotRegular>(without.v).symlink) << p;
    }
    if (with.ok()) {
      EXPECT_EQ(*with.card().hash, *without.card().hash) << p;
    }
  }
}

TEST(Capture, DryRunStoresNothing) {
  Fixture f;
  f.dir.put("a.txt", "text\n");
  auto c = f.capture("a.txt", {}, std::nullopt, true);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(f.store.entryCount(), 0u);
}

TEST(Capture, ConflictMarkersOnlyAtLineStarts) {
  EXPECT_TRUE(hasConflictMarker("<<<<<<< mine\n"));
  EXPECT_TRUE(hasConflictMarker("a\n<<<<<<< mine\n"));
  EXPECT_FALSE(hasConflictMarker("a <<<<<<< mine\n"));
  EXPECT_FALSE(hasConflictMarker("<<<<<<<\n"));
  EXPECT_FALSE(hasConflictMarker(""));
  EXPECT_TRUE(hasConflictMarker("\n<<<<<<< "));
}

TEST(Capture, CardCostAndInheritedSymbols) {
  artifact::FCard full{"src/a.c", std::string_view("0123"), std::string_view("x"), std::string_view("old.c")};
  EXPECT_EQ(fCardCost(full), 7u + 4 + 4 + 2 + 6);
  artifact::FCard gone{"b", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(fCardCost(gone), 1u + 3);

  using Tag = repostate::RepoState::TagEntry;
  const std::vector<Tag> tags = {
      {"sym-trunk", std::nullopt, repostate::TagType::propagate},
      {"sym-feature", std::nullopt, repostate::TagType::propagate},
      {"sym-once", std::nullopt, repostate::TagType::singleton},
      {"branch", std::string_view("trunk"), repostate::TagType::propagate},
      {"sym-", std::nullopt, repostate::TagType::propagate},
  };
  cli::Arena arena;
  auto kept = selectInheritedSyms(arena, tags, "sym-feature");
  EXPECT_EQ(kept, (std::vector<std::string_view>{"sym-trunk", "sym-"}));
}

}  // namespace
}  // namespace yot::commit

namespace yot::commit {
namespace {

TEST(CaptureOperands, EachTrackedPathOnceAndTheFirstRefusal) {
  auto tracked = managed::ManagedSet::init();
  for (auto p : {"a", "d/b", "d/c"}) ASSERT_TRUE(tracked.insert(p));
  struct Case {
    std::string cwd;
    std::vector<std::string_view> ops;
    std::vector<std::string> paths;
    std::optional<std::string> refused;
  };
  const Case cases[] = {
      {"/w", {"a", "d/b"}, {"a", "d/b"}, std::nullopt},
      // One path named twice, also through another spelling: captured once.
      {"/w", {"d/b", "a", "./d/b", "d/../d/b"}, {"d/b", "a"}, std::nullopt},
      {"/w/d", {"c", "../a"}, {"d/c", "a"}, std::nullopt},
      // The root itself and places outside are quoted as typed.
      {"/w/d", {"c", ".."}, {"d/c"}, ".."},
      {"/w", {"/elsewhere/a"}, {}, "/elsewhere/a"},
      // An untracked path, or a directory, is quoted as a repository path.
      {"/w/d", {"./x"}, {}, "d/x"},
      {"/w", {"d"}, {}, "d"},
  };
  for (const auto& c : cases) {
    OperandChoice got = choosePaths("/w", c.cwd, c.ops, tracked);
    EXPECT_EQ(got.paths, c.paths) << c.cwd << " " << c.ops[0];
    EXPECT_EQ(got.not_tracked, c.refused) << c.cwd << " " << c.ops[0];
  }
}

}  // namespace
}  // namespace yot::commit
