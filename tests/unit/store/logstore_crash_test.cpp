// Crash safety of the store: a child process appends and commits artifacts
// in a loop and is killed with SIGKILL at random moments. Every reopen for
// appending must succeed, keep every committed artifact byte for byte, and
// lose at most what was not committed; a reader running beside the writer
// must never see corruption.
//
// The child is this test binary itself, run with a filter on the child test
// and the store directory in YOT_LOGSTORE_CRASH_DIR.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <random>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "store/logstore.hpp"
#include "testutil/hex.hpp"

extern char** environ;

namespace yot::logstore {
namespace {

constexpr const char* kDirVar = "YOT_LOGSTORE_CRASH_DIR";
constexpr int kBatch = 3;  // artifacts per commit

// The i-th artifact the child writes: of mixed sizes, related to its
// predecessors so that deltas are taken, and unique.
std::string artifactBytes(uint64_t i) {
  std::string s = "artifact " + std::to_string(i) + "\n";
  if (i % 16 == 15) {
    // Now and then a large incompressible one, so that a kill can land
    // inside the write of a frame and leave a torn tail.
    std::mt19937_64 gen(i);
    s.resize(256 * 1024 + i % 1000);
    for (size_t k = 16; k + 8 <= s.size(); k += 8) {
      const uint64_t v = gen();
      std::memcpy(s.data() + k, &v, 8);
    }
    return s;
  }
  const size_t lines = 4 + (i * 7919) % 120;
  for (size_t l = 0; l < lines; ++l)
    s += "common line " + std::to_string(l) + (l == i % lines ? " changed\n" : "\n");
  return s;
}

using testutil::sha3raw;

uint64_t readProgress(int dir) {
  auto text = io::readFileAt(dir, "progress", 64);
  if (!text || text->empty()) return 0;
  return std::strtoull(text->c_str(), nullptr, 10);
}

// Opens the store read-only and checks every artifact it sees. Returns the
// entry count, or -1 after reporting a failure.
long checkAsReader(int dir) {
  auto f = openStoreFileRead(dir, ".yot");
  if (!f) return 0;  // not created yet
  auto s = LogStore::openReadOnly(f->storage);
  EXPECT_TRUE(s.has_value()) << "reader saw error " << static_cast<int>(s.error());
  if (!s) return -1;
  PlaintextCache cache(8 << 20, 1024);
  for (Rid r = 1; r <= s->entryCount(); ++r) {
    auto c = s->contentCached(r, cache);
    EXPECT_TRUE(c.has_value()) << "rid " << r;
    if (!c || !*c || **c != artifactBytes(r - 1)) {
      ADD_FAILURE() << "rid " << r << " does not read back";
      return -1;
    }
  }
  return static_cast<long>(s->entryCount());
}

// The child: append and commit batches until killed (or, should the parent
// be gone, until a bound is reached).
TEST(LogStoreCrashChild, AppendLoop) {
  const char* path = std::getenv(kDirVar);
  if (!path) GTEST_SKIP() << "run by LogStoreCrash only";
  io::Fd dir = io::openAt(io::cwd, path, io::directory).value();
  auto f = openStoreFileAppend(dir.get(), ".yot", true).value();
  LogStore s = LogStore::open(f.storage, 2).value();
  io::Fd progress = io::openAt(dir.get(), "progress", io::write_only | io::create, 0600).value();
  uint64_t next = s.entryCount();
  for (int round = 0; round < 100000; ++round) {
    for (int k = 0; k < kBatch; ++k, ++next) {
      const std::string bytes = artifactBytes(next);
      ASSERT_TRUE(s.putArtifact(sha3raw(bytes), bytes));
    }
    ASSERT_TRUE(s.commit());
    // Fixed width, so that a shorter number never leaves digits behind.
    std::string text = std::to_string(next);
    text.insert(0, 20 - text.size(), '0');
    ASSERT_TRUE(io::pwriteAll(progress.get(), text, 0));
  }
}

TEST(LogStoreCrash, KilledAppenderLosesAtMostTheUncommittedBatch) {
  const std::string path = "/tmp/yot-crash-" + io::randomHex(12);
  ASSERT_TRUE(io::mkdirAt(io::cwd, path, 0700));
  io::Fd dir = io::openAt(io::cwd, path, io::directory).value();
  const std::string self = io::selfExecutable().value();
  std::vector<std::string> env;
  // Without the test runner's sharding and output settings, under which the
  // child might run no test at all.
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 6) != "GTEST_") env.emplace_back(*e);
  env.push_back(std::string(kDirVar) + "=" + path);

  const std::string filter = "--gtest_filter=LogStoreCrashChild.AppendLoop";
  std::mt19937 rng(std::random_device{}());
  uint64_t committed = 0;
  int torn_rounds = 0, uncommitted_kept = 0;
  for (int round = 0; round < 5; ++round) {
    // fork and exec, so that nothing but this test owns the child.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()),
                                 nullptr};
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(self.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    // A failed assertion returns early: never leave the child running.
    struct Killer {
      pid_t pid;
      bool reaped = false;
      void kill() {
        if (reaped) return;
        ::kill(pid, SIGKILL);
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
      }
      ~Killer() { kill(); }
    } child{pid};

    // Wait for the child's first commit of this round (it has opened and
    // repaired the store by then). A loaded machine can take a long while to
    // start a sanitized child, so the bound is generous; a child that died
    // ends the wait at once.
    const auto start = io::monotonic();
    auto elapsedMs = [&] {
      const auto now = io::monotonic();
      return (now.sec - start.sec) * 1000 + (now.nsec - start.nsec) / 1000000;
    };
    bool child_died = false;
    while (readProgress(dir.get()) <= committed && elapsedMs() < 300000) {
      int status;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        child.reaped = true;
        child_died = true;
        break;
      }
      io::sleepMs(2);
    }
    ASSERT_FALSE(child_died) << "the child ended before its first commit of round " << round;
    // Read beside the writer for a random while, then kill it.
    const long run_ms = elapsedMs() + std::uniform_int_distribution<int>(5, 80)(rng);
    int reads = 0;
    while (elapsedMs() < run_ms || reads == 0) {
      ASSERT_GE(checkAsReader(dir.get()), 0) << "round " << round;
      ++reads;
    }
    child.kill();

    committed = readProgress(dir.get());
    ASSERT_GT(committed, 0u) << "the child never committed";
    // A reader after the crash, before any repair.
    const long seen = checkAsReader(dir.get());
    ASSERT_GE(seen, static_cast<long>(committed));

    // Reopen for appending: the torn tail (if any) is cut, every committed
    // artifact is there and reads back, and at most the batch that was
    // being written (plus one committed but not yet reported) is extra.
    auto f = openStoreFileAppend(dir.get(), ".yot", false).value();
    const uint64_t size_before = f.storage.size().value();
    auto s = LogStore::open(f.storage, 2);
    ASSERT_TRUE(s) << "round " << round;
    ASSERT_GE(s->entryCount(), committed);
    ASSERT_LE(s->entryCount(), committed + 2 * kBatch);
    ASSERT_EQ(s->end, f.storage.size().value());
    if (s->end < size_before) ++torn_rounds;
    if (s->entryCount() > committed) ++uncommitted_kept;
    for (Rid r = 1; r <= s->entryCount(); ++r)
      ASSERT_EQ(s->content(r).value().value_or("<none>"), artifactBytes(r - 1)) << r;
  }
  // How often the kill hit a frame being written; for the curious reader of
  // the test's XML output, not a condition.
  RecordProperty("torn_rounds", torn_rounds);
  RecordProperty("uncommitted_kept", uncommitted_kept);
  (void)io::removeTreeAt(io::cwd, path);
}

}  // namespace
}  // namespace yot::logstore
