// The store rewrite over real files: the rewrite lock, a stale temporary,
// appends that race the swap, the store's access bits, a store reached
// through a link, and a fault injected at every step of the protocol.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "base/io_owner.hpp"
#include "maintenance/pack.hpp"
#include "maintenance/rewrite.hpp"
#include "store/logstore.hpp"
#include "testutil/hex.hpp"

namespace yot::rewrite {
namespace {

using logstore::LogStore;
using testutil::sha3raw;

std::string version(int i, size_t lines = 30) {
  std::string s;
  for (size_t l = 0; l < lines; ++l)
    s += "line " + std::to_string(l) + " of a file " +
         (l == static_cast<size_t>(i) % lines ? std::to_string(i) : std::string("x")) + "\n";
  return s;
}

struct TempDir {
  std::string path = "/tmp/yot-rewrite-" + io::randomHex(12);
  io::Fd fd;
  TempDir() {
    EXPECT_TRUE(io::mkdirAt(io::cwd, path, 0700));
    fd = io::openAt(io::cwd, path, io::directory).value();
  }
  ~TempDir() { (void)io::removeTreeAt(io::cwd, path); }
  int get() const { return fd.get(); }
};

// Appends artifacts `from` .. `to` - 1 and commits them.
void appendVersions(int dir, const std::string& name, int from, int to) {
  auto f = logstore::openStoreFileAppend(dir, name, true).value();
  LogStore s = LogStore::open(f.storage, 2).value();
  for (int i = from; i < to; ++i) {
    const std::string v = version(i);
    ASSERT_TRUE(s.putZlib(sha3raw(v), v));
  }
  ASSERT_TRUE(s.commit());
}

std::string bytesOf(int dir, const std::string& name) { return io::readFileAt(dir, name).value_or("<none>"); }

// The names held, every one read back and checked against its bytes.
std::set<std::string> checkedNames(int dir, const std::string& name) {
  std::set<std::string> out;
  auto f = logstore::openStoreFileRead(dir, name).value();
  LogStore s = LogStore::openReadOnly(f.storage).value();
  for (const auto rid : s.ridsInPersistedOrder()) {
    auto c = s.contentUnmasked(rid);
    EXPECT_TRUE(c && *c);
    const std::string hex = digest::toHex(s.hashOf(rid));
    EXPECT_TRUE(c && *c && artifact::verify(hex, **c)) << hex;
    out.insert(hex);
  }
  return out;
}

// One rewrite as the pack verb runs it (drop what is shunned).
Result<pack::PackStats> packOnce(int dir, const std::string& name = ".yot", const Hooks* hooks = nullptr) {
  auto f = logstore::openStoreFileRead(dir, name).value();
  LogStore src = LogStore::openReadOnly(f.storage).value();
  return rewriteAndSwap(dir, name, src, src.logKey().value(), pack::dropsIfShunned(src), {}, dir, hooks);
}

TEST(Rewrite, HeldLockRefusesAndTouchesNothing) {
  TempDir d;
  appendVersions(d.get(), ".yot", 0, 5);
  ASSERT_TRUE(io::atomicReplace(d.get(), ".yot-tmp-pack", "left by someone", 0600));
  auto held = io::openAt(d.get(), ".yot-tmp-pack", io::read_write).value();
  ASSERT_TRUE(io::lock(held.get(), io::LockMode::exclusive_try));
  const std::string before = bytesOf(d.get(), ".yot");
  auto r = packOnce(d.get());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Error::Kind::RewriteBusy);
  EXPECT_EQ(bytesOf(d.get(), ".yot"), before);
  EXPECT_EQ(bytesOf(d.get(), ".yot-tmp-pack"), "left by someone");
}

TEST(Rewrite, StaleTemporaryIsReused) {
  TempDir d;
  appendVersions(d.get(), ".yot", 0, 10);
  ASSERT_TRUE(io::atomicReplace(d.get(), ".yot-tmp-pack", std::string(5000, 'x'), 0600));
  const auto names = checkedNames(d.get(), ".yot");
  auto r = packOnce(d.get());
  ASSERT_TRUE(r.has_value());
  EXPECT_LT(r->bytes_after, r->bytes_before);
  EXPECT_EQ(checkedNames(d.get(), ".yot"), names);
  EXPECT_FALSE(io::statAt(d.get(), ".yot-tmp-pack", false).has_value());
}

TEST(Rewrite, EmptyLogIsRewritten) {
  TempDir d;
  appendVersions(d.get(), ".yot", 0, 0);
  ASSERT_EQ(bytesOf(d.get(), ".yot").size(), logstore::kFileHeaderSize);
  ASSERT_TRUE(packOnce(d.get()).has_value());
  EXPECT_EQ(bytesOf(d.get(), ".yot").size(), logstore::kFileHeaderSize);
}

TEST(Rewrite, AppendBeforeTheSwapAbortsAndIsKept) {
  TempDir d;
  appendVersions(d.get(), ".yot", 0, 5);
  Hooks hooks;
  hooks.before_swap = [&] { appendVersions(d.get(), ".yot", 5, 6); };
  auto r = packOnce(d.get(), ".yot", &hooks);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Error::Kind::TailChanged);
  EXPECT_EQ(checkedNames(d.get(), ".yot").size(), 6u);
  EXPECT_FALSE(io::statAt(d.get(), ".yot-tmp-pack", false).has_value());
}

// An appender that waits for the store lock while the swap holds it
// follows the name to the new generation once it gets the lock: its
// frames are never written into the replaced file.
TEST(Rewrite, AppendWaitingAcrossTheSwapLandsInTheNewGeneration) {
  for (int delay_ms : {0, 5, 20}) {
    SCOPED_TRACE(delay_ms);
    TempDir d;
    appendVersions(d.get(), ".yot", 0, 8);
    std::thread appender;
    Hooks hooks;
    hooks.before_swap = [&] {
      appender = std::thread([&] {
        io::sleepMs(delay_ms);
        appendVersions(d.get(), ".yot", 100, 101);
      });
      io::sleepMs(2);
    };
    auto r = packOnce(d.get(), ".yot", &hooks);
    appender.join();
    // Either the append came first (the rewrite then gives up) or it waited
    // and followed the swap; it is in the store either way.
    if (!r) {
      EXPECT_EQ(r.error().kind, Error::Kind::TailChanged);
    }
    const auto names = checkedNames(d.get(), ".yot");
    EXPECT_EQ(names.size(), 9u);
    EXPECT_TRUE(names.contains(digest::toHex(sha3raw(version(100)))));
  }
}

TEST(Rewrite, AccessBitsOfTheStoreAreKept) {
  for (uint32_t mode : {0600u, 0640u, 0644u}) {
    SCOPED_TRACE(mode);
    TempDir d;
    appendVersions(d.get(), ".yot", 0, 5);
    auto f = io::openAt(d.get(), ".yot", io::read_only).value();
    ASSERT_TRUE(io::chmodFd(f.get(), mode));
    ASSERT_TRUE(packOnce(d.get()).has_value());
    EXPECT_EQ(io::statAt(d.get(), ".yot", false).value().mode & 07777, mode);
  }
}

// Run by root on another user's store, the rewrite hands the new
// generation to that user, who could not write their store otherwise.
TEST(Rewrite, OwnerOfTheStoreIsKeptWhenRunByRoot) {
  if (io::effectiveUid() != 0) GTEST_SKIP() << "needs root";
  TempDir d;
  appendVersions(d.get(), ".yot", 0, 5);
  {
    auto f = io::openAt(d.get(), ".yot", io::read_only).value();
    ASSERT_TRUE(io::chownFd(f.get(), 4242, 4343));
    ASSERT_TRUE(io::chmodFd(f.get(), 0600));
  }
  ASSERT_TRUE(packOnce(d.get()).has_value());
  EXPECT_EQ(io::ownerAt(d.get(), ".yot").value(), (io::Owner{4242, 4343}));
  EXPECT_EQ(io::statAt(d.get(), ".yot", false).value().mode & 07777, 0600u);
}

TEST(Rewrite, StoreReachedThroughALinkIsReplacedWhereItLies) {
  TempDir d;
  ASSERT_TRUE(io::mkdirAt(d.get(), "shared", 0700));
  ASSERT_TRUE(io::mkdirAt(d.get(), "tree", 0700));
  auto shared = io::openAt(d.get(), "shared", io::directory).value();
  auto tree = io::openAt(d.get(), "tree", io::directory).value();
  appendVersions(shared.get(), "store.yot", 0, 10);
  ASSERT_TRUE(io::symlinkAt("../shared/store.yot", tree.get(), ".yot"));
  auto at = locateStoreFile(tree.get(), ".yot").value();
  EXPECT_EQ(at.name, "store.yot");
  const auto names = checkedNames(shared.get(), "store.yot");
  auto f = logstore::openStoreFileRead(at.dir, at.name).value();
  LogStore src = LogStore::openReadOnly(f.storage).value();
  ASSERT_TRUE(rewriteAndSwap(at.dir, at.name, src, src.logKey().value(), pack::keepAll(), {}, tree.get()));
  EXPECT_TRUE(io::statAt(tree.get(), ".yot", false).value().isSymlink());
  EXPECT_EQ(checkedNames(tree.get(), ".yot"), names);
  EXPECT_FALSE(io::statAt(shared.get(), ".yot-tmp-pack", false).has_value());
}

// A failure injected at every call that changes the file system, one run
// each: the store is the old generation byte for byte, or (when the fault
// came after the rename) the whole new one; the next rewrite succeeds.
TEST(Rewrite, FaultAtEveryStep) {
  bool finished = false;
  for (uint64_t at = 1; !finished && at < 500; ++at) {
    SCOPED_TRACE(at);
    TempDir d;
    appendVersions(d.get(), ".yot", 0, 12);
    const std::string before = bytesOf(d.get(), ".yot");
    const auto names = checkedNames(d.get(), ".yot");
    io::injectMutationFault(at);
    auto r = packOnce(d.get());
    const uint64_t calls = io::mutationCount();
    io::injectMutationFault(0);
    if (r) {
      finished = calls < at;  // the fault was never reached
      EXPECT_EQ(checkedNames(d.get(), ".yot"), names);
      continue;
    }
    if (r.error().kind == Error::Kind::DirectoryNotSynced) {
      EXPECT_NE(bytesOf(d.get(), ".yot"), before);
      EXPECT_EQ(checkedNames(d.get(), ".yot"), names);
    } else {
      EXPECT_EQ(bytesOf(d.get(), ".yot"), before);
    }
    ASSERT_TRUE(packOnce(d.get()).has_value());
    EXPECT_EQ(checkedNames(d.get(), ".yot"), names);
    EXPECT_FALSE(io::statAt(d.get(), ".yot-tmp-pack", false).has_value());
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace yot::rewrite
