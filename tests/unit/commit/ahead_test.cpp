// The commit's work off its main road: the new manifest's parse and the
// parent's delta index, made on threads. Their results are those of the
// work done in place; a commit that takes them writes the same store byte
// for byte; and a commit that stops anywhere after they started (a refused
// before-commit check, a failed write at any point) returns cleanly with
// every thread waited for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "commit/ahead.hpp"
#include "commit/commit_fixture.hpp"
#include "store/delta.hpp"
#include "store/logstore.hpp"
#include "store/mem_storage.hpp"
#include "workspace/checkout.hpp"
#include "workspace/managed.hpp"

namespace yot::commit {
namespace {

using testing::Capture;

// Sets the size from which work goes to a thread, for one scope.
struct AheadFrom {
  size_t before = ahead_min_bytes.load();
  explicit AheadFrom(size_t n) { ahead_min_bytes = n; }
  ~AheadFrom() { ahead_min_bytes = before; }
};
constexpr size_t kAlways = 0, kNever = SIZE_MAX;

std::string manifestText(size_t files) {
  artifact::Manifest m;
  m.c = artifact::CCard{"a comment\nof two lines"};
  m.d = artifact::DCard{"2026-12-16T04:30:00"};
  std::vector<std::string> names, hashes;
  for (size_t i = 0; i < files; ++i) {
    names.push_back("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt");
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) hashes.push_back(digest::hex(digest::Algo::sha3_256, n));
  for (size_t i = 0; i < files; ++i) m.f.push_back(artifact::FCard{names[i], hashes[i], {}, {}, {}});
  m.u = artifact::UCard{"alice"};
  return artifact::create(m);
}

// What a parse gives, as text.
std::string describe(const std::optional<artifact::ImportedManifest>& im) {
  if (!im) return "<none>";
  std::string s = std::string(im->manifest.arena_state->text()) + "|";
  for (const auto& f : im->manifest.f) s += std::string(f.filename) + " " + std::string(f.hash.value_or("-")) + "\n";
  if (im->manifest.c) s += "C " + std::string(im->manifest.c->comment);
  return s;
}

TEST(CommitAhead, TheThreadedParseIsTheParseInPlace) {
  for (const std::string& text : {manifestText(3), manifestText(2000), std::string("not an artifact\n")}) {
    std::optional<artifact::ImportedManifest> got[2];
    for (int threaded = 0; threaded < 2; ++threaded) {
      AheadFrom from(threaded ? kAlways : kNever);
      std::string copy = text;
      ManifestParseAhead parse(std::move(copy));
      EXPECT_EQ(parse.threaded(), threaded == 1);
      got[threaded] = parse.take();
      EXPECT_EQ(describe(parse.take()), "<none>") << "asked twice";
    }
    EXPECT_EQ(describe(got[0]), describe(got[1]));
    EXPECT_EQ(got[0].has_value(), text.starts_with("C "));
    if (got[0]) {
      auto direct = artifact::parseForImport(text);
      ASSERT_TRUE(direct);
      EXPECT_EQ(describe(got[0]), describe(std::optional(std::move(*direct))));
    }
  }
  // A parse nobody takes is waited for when its holder goes.
  AheadFrom from(kAlways);
  ManifestParseAhead dropped(manifestText(500));
  EXPECT_TRUE(dropped.threaded());
}

TEST(CommitAhead, TheBaseIndexIsHandedToTheStoreOnlyWhenLargeEnough) {
  testutil::MemStorage m;
  auto log = logstore::LogStore::open(m, 2).value();
  auto owner = std::make_shared<const std::string>(manifestText(300));
  const logstore::Rid rid = log.putArtifact(digest::raw(digest::Algo::sha3_256, *owner), *owner).value();
  {
    AheadFrom from(owner->size() + 1);
    BaseIndexAhead ahead;
    ahead.start(rid, owner, *owner);
    EXPECT_FALSE(ahead.threaded());
    ahead.handTo(log);
    EXPECT_FALSE(log.keepsBaseIndex(rid));
  }
  {
    AheadFrom from(owner->size());
    BaseIndexAhead ahead;
    ahead.start(rid, owner, *owner);
    EXPECT_TRUE(ahead.threaded());
    ahead.handTo(log);
    EXPECT_TRUE(log.keepsBaseIndex(rid));
    EXPECT_EQ(owner.use_count(), 1) << "the bytes are let go once the index is handed over";
  }
  {
    // Never handed over: waited for and let go with the holder.
    AheadFrom from(kAlways);
    BaseIndexAhead ahead;
    ahead.start(rid, owner, *owner);
    EXPECT_TRUE(ahead.threaded());
  }
  EXPECT_EQ(owner.use_count(), 1);
}

// A checkout with a store of its own, committed to by the verb.
struct AheadCheckout : testing::StoredCheckout {
  void config(const std::string& before_commit) {
    auto f = logstore::openStoreFileAppend(root.fd(), ".yot", false).value();
    auto log = logstore::LogStore::open(f.storage, 2).value();
    logstore::Config cfg;
    cfg.project_code = "p";
    cfg.before_commit = before_commit;
    ASSERT_TRUE(log.putConfig(cfg));
    ASSERT_TRUE(log.commit());
  }
  cli::Exit commit(Capture& c, std::vector<std::string_view> args) {
    amb.now_epoch += 60;
    args.push_back("-q");
    return Checkout::commit(c, args);
  }
  // A tree of `n` files, tracked, and its first check-in.
  void first(size_t n) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < n; ++i) {
      paths.push_back("f" + std::to_string(i));
      root.put(paths.back(), "file " + std::to_string(i) + "\n" + std::string(i % 50, 'x') + "\n");
    }
    track(paths);
    Capture c;
    ASSERT_EQ(commit(c, {"-m", "first"}), cli::Exit::ok) << c.err;
  }
};

TEST(CommitAhead, ACommitThatWorksAheadStoresTheSameBytes) {
  std::string stores[2], names[2];
  for (int threaded = 0; threaded < 2; ++threaded) {
    AheadFrom from(threaded ? kAlways : kNever);
    AheadCheckout co;
    co.first(120);
    Capture c;
    co.root.put("f7", "changed\n");
    ASSERT_EQ(co.commit(c, {"-m", "edit"}), cli::Exit::ok) << c.err;
    co.root.put("f8", "changed too\n");
    co.root.put("f90", "and this\n");
    ASSERT_EQ(co.commit(c, {"-m", "two edits"}), cli::Exit::ok) << c.err;
    ASSERT_EQ(co.commit(c, {"-m", "a branch", "--branch", "side", "--allow-empty"}), cli::Exit::ok) << c.err;
    stores[threaded] = co.root.get(".yot");
    names[threaded] = co.current();
  }
  EXPECT_EQ(names[0], names[1]);
  EXPECT_TRUE(stores[0] == stores[1]) << "the stores differ";
}

TEST(CommitAhead, ARefusedBeforeCommitCheckWaitsForTheIndex) {
  AheadFrom from(kAlways);
  AheadCheckout co;
  co.first(40);
  const std::string tip = co.current();
  co.config("echo no >&2; exit 3");
  co.root.put("f3", "edited\n");
  Capture c;
  EXPECT_EQ(co.commit(c, {"-m", "refused"}), cli::Exit::failure);
  EXPECT_NE(c.err.find("before-commit failed; nothing was committed"), std::string::npos) << c.err;
  EXPECT_EQ(co.current(), tip);
}

TEST(CommitAhead, AFailedWriteAnywhereLeavesNoThreadBehind) {
  AheadFrom from(kAlways);
  AheadCheckout co;
  co.first(30);
  const std::string tip = co.current();
  const std::string store = co.root.get(".yot");
  const std::string record = co.root.get(".yot-checkout");
  co.root.put("f5", "edited\n");
  int failures = 0;
  for (uint64_t n = 1;; ++n) {
    ASSERT_LT(n, 400u);
    co.root.put(".yot", store);
    co.root.put(".yot-checkout", record);
    (void)io::removeTreeAt(co.root.fd(), ".yot-cache");
    Capture c;
    io::injectMutationFault(n);
    const cli::Exit rc = co.commit(c, {"-m", "under faults"});
    const uint64_t count = io::mutationCount();
    io::injectMutationFault(0);
    // The store still opens, whatever was cut short.
    {
      auto f = logstore::openStoreFileRead(co.root.fd(), ".yot");
      ASSERT_TRUE(f) << n;
      EXPECT_TRUE(logstore::LogStore::openReadOnly(f->storage)) << n;
    }
    if (rc != cli::Exit::ok) {
      ++failures;
      EXPECT_TRUE(c.err.starts_with("yot commit: ")) << n << ": " << c.err;
      continue;
    }
    EXPECT_NE(co.current(), tip) << n;
    if (count < n) break;
  }
  EXPECT_GT(failures, 0);
}

// A full disk, a read-only file system, a denied write or a spent quota at
// every write of a commit, the store's and the checkout record's alike:
// the message names the class, nothing stored before is lost, and once
// the disk is back the next commit works.
TEST(CommitFullDisk, EveryWriteNamesTheClassOfItsFailure) {
  const std::pair<int, const char*> classes[] = {
      {ENOSPC, "no space left on device"},
      {EROFS, "read-only file system"},
      {EACCES, "permission denied"},
      {EDQUOT, "disk quota exceeded"},
  };
  for (const auto& [code, words] : classes) {
    SCOPED_TRACE(words);
    AheadCheckout co;
    co.first(8);
    const std::string first = co.current();
    const std::string store = co.root.get(".yot");
    const std::string record = co.root.get(".yot-checkout");
    co.root.put("f5", "edited\n");
    bool store_write = false, record_write = false;
    for (uint64_t n = 1;; ++n) {
      ASSERT_LT(n, 400u);
      co.root.put(".yot", store);
      co.root.put(".yot-checkout", record);
      Capture c;
      io::injectMutationFault(n, true, code);
      const cli::Exit rc = co.commit(c, {"-m", "on a full disk"});
      const uint64_t count = io::mutationCount();
      io::injectMutationFault(0);
      if (rc == cli::Exit::ok) {
        if (count < n) break;  // no write failed: every one has been tried
        continue;              // only a disposable cache write failed
      }
      SCOPED_TRACE(n);
      EXPECT_TRUE(c.err.starts_with("yot commit: ")) << c.err;
      const bool at_store = c.err.starts_with("yot commit: cannot write the check-in: ");
      const bool at_record = c.err.starts_with("yot commit: the check-in was recorded but the working state");
      if (at_store || at_record) {
        EXPECT_TRUE(c.err.ends_with(std::string(": ") + words + "\n")) << c.err;
      }
      store_write |= at_store;
      record_write |= at_record;
      // Nothing stored before is lost: the first check-in reads back.
      {
        auto f = logstore::openStoreFileRead(co.root.fd(), ".yot");
        ASSERT_TRUE(f);
        auto log = logstore::LogStore::openReadOnly(f->storage);
        ASSERT_TRUE(log);
        co.manifest(first, *log);
      }
      // The next command works (beside the check-in the record missed,
      // when it was the record's write that failed).
      Capture again;
      ASSERT_EQ(co.commit(again, {"-m", "disk back", "--allow-fork", "--allow-empty"}), cli::Exit::ok) << again.err;
      EXPECT_NE(co.current(), first);
    }
    EXPECT_TRUE(store_write);
    EXPECT_TRUE(record_write);
  }
}

}  // namespace
}  // namespace yot::commit
