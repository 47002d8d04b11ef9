// Crash safety of the store rewrite: one child runs the pack verb in a
// loop, another commits through the commit verb in a loop, and both are
// killed with SIGKILL at random moments. After every kill the store opens,
// every artifact reads back and matches its name, every commit that
// reported success is there, and the next pack succeeds (reusing whatever
// temporary the killed one left). A loop with the packer alone checks that
// the store is always the old generation byte for byte or a complete new
// one with the same artifacts.
//
// The children are forks of this binary that run the verbs in process, in
// a checkout made for the test.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "main/entry.hpp"
#include "maintenance/graveyard.hpp"
#include "store/logstore.hpp"
#include "workspace/checkout.hpp"

namespace yot {
namespace {

struct Checkout {
  std::string path = "/tmp/yot-pack-crash-" + io::randomHex(12);
  io::Fd fd;
  std::vector<std::string> env;
  ~Checkout() { (void)io::removeTreeAt(io::cwd, path); }
};

// Runs one verb in this process with the test's environment.
int runVerb(const Checkout& c, std::vector<std::string> words) {
  std::vector<char*> argv = {const_cast<char*>("yot")};
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : c.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  return main::main(static_cast<int>(argv.size() - 1), argv.data(), envp.data());
}

// A forked child in the checkout, its output discarded.
template <typename F>
pid_t child(const Checkout& c, F&& body) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::dup2(null, 2);
  if (::chdir(c.path.c_str()) != 0) ::_exit(127);
  body();
  ::_exit(0);
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Runs `body` in a child to its end; its exit status.
template <typename F>
int runToEnd(const Checkout& c, F&& body) {
  const int st = reap(child(c, [&] { ::_exit(body()); }));
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

template <typename F>
int64_t elapsedUs(F&& f) {
  const auto t0 = io::monotonic();
  f();
  const auto t1 = io::monotonic();
  return (t1.sec - t0.sec) * 1000000 + (t1.nsec - t0.nsec) / 1000;
}

void writeFile(int dir, const std::string& name, const std::string& bytes) {
  ASSERT_TRUE(io::atomicReplace(dir, name, bytes, 0644));
}

// The names in the store, each read back and checked; opened for appending
// first, as the next commit would, so that a torn tail is cut.
std::set<std::string> checkedStore(int dir) {
  std::set<std::string> names;
  {
    auto f = logstore::openStoreFileAppend(dir, ".yot", false);
    EXPECT_TRUE(f.has_value());
    if (!f) return names;
    auto s = logstore::LogStore::open(f->storage, 2);
    EXPECT_TRUE(s.has_value());
  }
  auto f = logstore::openStoreFileRead(dir, ".yot").value();
  auto s = logstore::LogStore::openReadOnly(f.storage);
  EXPECT_TRUE(s.has_value());
  if (!s) return names;
  logstore::PlaintextCache cache(16 << 20, 4096);
  for (const auto rid : s->ridsInPersistedOrder()) {
    const std::string hex = digest::toHex(s->hashOf(rid));
    // Shunned artifacts whose bytes are still held are read too.
    auto bytes = s->contentOfEntry(s->entry(rid), logstore::LogStore::ReadMask::maintenance, &cache);
    EXPECT_TRUE(bytes && *bytes && artifact::verify(hex, **bytes)) << hex;
    names.insert(hex);
  }
  return names;
}

// The check-ins whose commit reported success: whole lines of the receipts.
std::vector<std::string> receipts(int dir) {
  std::vector<std::string> out;
  const std::string text = io::readFileAt(dir, "receipts").value_or("");
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
  return out;
}

void setUp(Checkout& c) {
  ASSERT_TRUE(io::mkdirAt(io::cwd, c.path, 0700));
  c.fd = io::openAt(io::cwd, c.path, io::directory).value();
  c.env = {"USER=tester", "YOT_CONFIG=" + c.path + "/no-global", "HOME=" + c.path, "PATH=/usr/bin:/bin"};
  ASSERT_EQ(runToEnd(c, [&] { return runVerb(c, {"init", "-q", "."}); }), 0);
  for (int i = 0; i < 6; ++i) writeFile(c.fd.get(), "f" + std::to_string(i) + ".txt", "start " + std::to_string(i) + "\n");
  ASSERT_EQ(runToEnd(c, [&] { return runVerb(c, {"add", "-q", "."}); }), 0);
  ASSERT_EQ(runToEnd(c, [&] { return runVerb(c, {"commit", "-q", "-m", "start"}); }), 0);
}

// The committer: changes a file, commits, and on success appends the new
// check-in's name to "receipts" in one write.
int commitLoop(const Checkout& c, int seed) {
  io::Fd dir = io::openAt(io::cwd, ".", io::directory).value();
  io::Fd out = io::openAt(dir.get(), "receipts", io::write_only | io::create | io::append, 0600).value();
  for (int n = 0; n < 100000; ++n) {
    const std::string name = "f" + std::to_string(n % 6) + ".txt";
    std::string body;
    for (int l = 0; l < 40; ++l) body += "line " + std::to_string(l) + (l == n % 40 ? " " + std::to_string(seed) + "/" + std::to_string(n) : "") + "\n";
    if (!io::atomicReplace(dir.get(), name, body, 0644)) return 1;
    if (runVerb(c, {"commit", "-q", "-m", "c" + std::to_string(n)}) != 0) continue;
    auto record = checkout::read(dir.get());
    if (!record || !*record) return 1;
    if (!io::writeAll(out.get(), (*record)->version + "\n")) return 1;
  }
  return 0;
}

// A commit killed midway leaves the tree marked as interrupted, and commits
// refuse until that is cleared (what 'yot undo' is for); the store is what
// these tests are about.
void clearInterrupted(const Checkout& c) {
  if (auto st = checkout::read(c.fd.get()); st && *st && !(*st)->special_op.empty()) {
    checkout::CheckoutState cleared = **st;
    cleared.special_op.clear();
    ASSERT_TRUE(checkout::write(c.fd.get(), cleared));
  }
}

int packLoop(const Checkout& c) {
  for (int n = 0; n < 100000; ++n) {
    (void)io::unlinkAt(io::cwd, ".yot-cache/packed");  // pack again each time
    (void)runVerb(c, {"pack"});
  }
  return 0;
}

TEST(PackCrash, KilledPackerAndCommitterLoseNothing) {
  Checkout c;
  setUp(c);
  // Kills spread over about three commits' time, whatever a commit takes
  // here (it syncs the store and the checkout file; sanitizers and a loaded
  // machine make it slow).
  writeFile(c.fd.get(), "f0.txt", "timed\n");
  const int64_t commit_us =
      elapsedUs([&] { EXPECT_EQ(runToEnd(c, [&] { return runVerb(c, {"commit", "-q", "-m", "timed"}); }), 0); });
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int64_t> delay_us(2000, std::max<int64_t>(150000, commit_us * 3));
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const pid_t packer = child(c, [&] { ::_exit(packLoop(c)); });
    const pid_t committer = child(c, [&] { ::_exit(commitLoop(c, round)); });
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(committer, SIGKILL);
    ::usleep(static_cast<useconds_t>(delay_us(rng) / 10));
    ::kill(packer, SIGKILL);
    reap(committer);
    reap(packer);
    clearInterrupted(c);

    const auto names = checkedStore(c.fd.get());
    for (const auto& r : receipts(c.fd.get())) ASSERT_TRUE(names.contains(r)) << "lost commit " << r;
    if (round % 5 == 4) {
      // The next pack succeeds and keeps every artifact.
      ASSERT_EQ(runToEnd(c, [&] { return runVerb(c, {"pack"}); }), 0);
      EXPECT_EQ(checkedStore(c.fd.get()), names);
      EXPECT_FALSE(io::statAt(c.fd.get(), ".yot-tmp-pack", false).has_value());
    }
  }
  // How many commits reported success (each was checked after every kill);
  // the count depends on timing, so it is recorded, not asserted.
  RecordProperty("receipts", static_cast<int>(receipts(c.fd.get()).size()));
}

// Artifacts nothing names, stored for the shunner to take away.
std::vector<std::string> storeVictims(int dir, int count) {
  std::vector<std::string> names;
  auto f = logstore::openStoreFileAppend(dir, ".yot", false).value();
  auto s = logstore::LogStore::open(f.storage, 2).value();
  for (int i = 0; i < count; ++i) {
    const std::string bytes = "victim " + std::to_string(i) + "\n" + std::string(300, 'v');
    const std::string raw = digest::raw(digest::Algo::sha3_256, bytes);
    EXPECT_TRUE(s.putArtifact(raw, bytes).has_value());
    names.push_back(digest::toHex(raw));
  }
  EXPECT_TRUE(s.commit().has_value());
  return names;
}

// The shunner: shuns the victims given one at a time, every other one
// with --defer, and a name nobody holds between them; each name goes to
// "shun-intents" before its run and to "shun-receipts" after a success.
int shunLoop(const Checkout& c, const std::vector<std::string>& victims, int round) {
  io::Fd dir = io::openAt(io::cwd, ".", io::directory).value();
  io::Fd intents = io::openAt(dir.get(), "shun-intents", io::write_only | io::create | io::append, 0600).value();
  io::Fd done = io::openAt(dir.get(), "shun-receipts", io::write_only | io::create | io::append, 0600).value();
  for (size_t n = 0; n < victims.size(); ++n) {
    const bool defer = n % 2 == 1;
    const std::string absent = digest::hex(digest::Algo::sha3_256, "absent " + std::to_string(round) + "/" + std::to_string(n));
    for (const std::string& name : {victims[n], absent}) {
      const std::string mode = defer ? "defer" : "force";
      if (!io::writeAll(intents.get(), mode + " " + name + "\n")) return 1;
      std::vector<std::string> words = {"shun", "--force"};
      if (defer) words.push_back("--defer");
      words.push_back(name);
      if (runVerb(c, words) != 0) continue;
      if (!io::writeAll(done.get(), mode + " " + name + "\n")) return 1;
    }
  }
  return 0;
}

// "MODE NAME" lines of one of the shunner's files.
std::vector<std::pair<std::string, std::string>> shunLines(int dir, const std::string& file) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& line : [&] {
         std::vector<std::string> lines;
         const std::string text = io::readFileAt(dir, file).value_or("");
         size_t at = 0;
         for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
           lines.push_back(text.substr(at, nl - at));
         return lines;
       }()) {
    const size_t sp = line.find(' ');
    if (sp != std::string::npos) out.emplace_back(line.substr(0, sp), line.substr(sp + 1));
  }
  return out;
}

TEST(PackCrash, KilledShunnerPackerAndCommitterLoseNothing) {
  Checkout c;
  setUp(c);
  constexpr int kRounds = 30, kPerRound = 6;
  const std::vector<std::string> victims = storeVictims(c.fd.get(), kRounds * kPerRound);
  writeFile(c.fd.get(), "f0.txt", "timed\n");
  const int64_t commit_us =
      elapsedUs([&] { EXPECT_EQ(runToEnd(c, [&] { return runVerb(c, {"commit", "-q", "-m", "timed"}); }), 0); });
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int64_t> delay_us(2000, std::max<int64_t>(150000, commit_us * 3));
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::vector<std::string> mine(victims.begin() + round * kPerRound, victims.begin() + (round + 1) * kPerRound);
    const pid_t shunner = child(c, [&] { ::_exit(shunLoop(c, mine, round)); });
    const pid_t packer = child(c, [&] { ::_exit(packLoop(c)); });
    const pid_t committer = child(c, [&] { ::_exit(commitLoop(c, round)); });
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(committer, SIGKILL);
    ::kill(shunner, SIGKILL);
    ::usleep(static_cast<useconds_t>(delay_us(rng) / 10));
    ::kill(packer, SIGKILL);
    reap(committer);
    reap(shunner);
    reap(packer);
    clearInterrupted(c);

    const auto names = checkedStore(c.fd.get());
    for (const auto& r : receipts(c.fd.get())) ASSERT_TRUE(names.contains(r)) << "lost commit " << r;
    std::set<std::string> rows;
    {
      auto f = logstore::openStoreFileRead(c.fd.get(), ".yot").value();
      auto s = logstore::LogStore::openReadOnly(f.storage).value();
      for (const auto& row : s.shun_entries) rows.insert(digest::toHex(row.hash));
    }
    // No row that was reported recorded is lost.
    for (const auto& [mode, name] : shunLines(c.fd.get(), "shun-receipts"))
      ASSERT_TRUE(rows.contains(name)) << "lost shun row " << name;
    // A shun with a rewrite is all or nothing: recorded and gone, or
    // neither recorded nor gone.
    for (const auto& [mode, name] : shunLines(c.fd.get(), "shun-intents")) {
      if (mode != "force" || name.rfind("absent", 0) == 0) continue;
      if (std::find(victims.begin(), victims.end(), name) == victims.end()) continue;
      EXPECT_EQ(rows.contains(name), !names.contains(name)) << name;
    }
    EXPECT_FALSE(names.empty());
  }
  ASSERT_EQ(runToEnd(c, [&] { return runVerb(c, {"pack"}); }), 0);
  EXPECT_FALSE(io::statAt(c.fd.get(), ".yot-tmp-pack", false).has_value());
  RecordProperty("shun-receipts", static_cast<int>(shunLines(c.fd.get(), "shun-receipts").size()));
}

TEST(PackCrash, KilledPackerLeavesOneWholeGeneration) {
  Checkout c;
  setUp(c);
  // Some history to pack.
  ASSERT_EQ(runToEnd(c, [&] {
              for (int n = 0; n < 30; ++n) {
                writeFile(c.fd.get(), "f0.txt", "version " + std::to_string(n) + "\n" + std::string(2000, 'a' + n % 26));
                if (runVerb(c, {"commit", "-q", "-m", "v"}) != 0) return 1;
              }
              return 0;
            }),
            0);
  // Kills spread from before the rewrite lock to after the swap: over one
  // and a half times what a whole pack takes here (sanitizers and a loaded
  // machine make it slow).
  ASSERT_EQ(runToEnd(c, [&] { return runVerb(c, {"settings", "ignore-glob", "first"}); }), 0);
  const int64_t whole_us = elapsedUs([&] { EXPECT_EQ(runToEnd(c, [&] { return runVerb(c, {"pack"}); }), 0); });
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int64_t> delay_us(100, std::max<int64_t>(2000, whole_us * 3 / 2));
  int swapped = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // A superseded configuration record for the pack to drop.
    ASSERT_EQ(runToEnd(c, [&] { return runVerb(c, {"settings", "ignore-glob", "x" + std::to_string(round)}); }), 0);
    const std::string before = io::readFileAt(c.fd.get(), ".yot").value();
    const auto names = checkedStore(c.fd.get());
    const pid_t packer = child(c, [&] { ::_exit(packLoop(c)); });
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(packer, SIGKILL);
    reap(packer);
    const std::string after = io::readFileAt(c.fd.get(), ".yot").value();
    if (after != before) {
      ++swapped;
      EXPECT_EQ(checkedStore(c.fd.get()), names);
    }
  }
  // The kills landed at several points, some after a swap.
  EXPECT_GT(swapped, 0);
  ASSERT_EQ(runToEnd(c, [&] { return runVerb(c, {"pack"}); }), 0);
}

TEST(PackCrash, TwoPacksStartedTogether) {
  Checkout c;
  setUp(c);
  // The first holds the rewrite lock (as a running pack would) while the
  // second starts: it refuses at once and touches nothing.
  auto tmp = io::openAt(c.fd.get(), ".yot-tmp-pack", io::read_write | io::create, 0600).value();
  ASSERT_TRUE(io::lock(tmp.get(), io::LockMode::exclusive_try));
  const std::string before = io::readFileAt(c.fd.get(), ".yot").value();
  EXPECT_EQ(runToEnd(c, [&] { return runVerb(c, {"pack"}); }), 1);
  EXPECT_EQ(io::readFileAt(c.fd.get(), ".yot").value(), before);
  EXPECT_EQ(io::statAt(c.fd.get(), ".yot-tmp-pack", false).value().size, 0u);
  tmp = io::Fd();
  // Started together for real: at most one swaps, both end, nothing is lost.
  const auto names = checkedStore(c.fd.get());
  const pid_t a = child(c, [&] { ::_exit(runVerb(c, {"pack"})); });
  const pid_t b = child(c, [&] { ::_exit(runVerb(c, {"pack"})); });
  const int sa = reap(a), sb = reap(b);
  EXPECT_TRUE(WIFEXITED(sa) && WIFEXITED(sb));
  EXPECT_TRUE(WEXITSTATUS(sa) == 0 || WEXITSTATUS(sb) == 0);
  EXPECT_EQ(checkedStore(c.fd.get()), names);
}

}  // namespace
}  // namespace yot

namespace yot {
namespace {

// Two purges of one leaf started together, then an undo beside a purge:
// the graveyard always reads, its ids are unique, and the leaf is either in
// the store with no event or buried in exactly one event.
TEST(PurgeConcurrency, TwoRunsNeverLoseAnEvent) {
  Checkout c;
  setUp(c);
  const std::string parent = checkout::read(c.fd.get()).value()->version;
  writeFile(c.fd.get(), "f0.txt", "leaf\n");
  ASSERT_EQ(runToEnd(c, [&] { return runVerb(c, {"commit", "-q", "-m", "leaf"}); }), 0);
  const std::string leaf = checkout::read(c.fd.get()).value()->version;
  // The tree moves to the parent, so that the leaf may go.
  ASSERT_EQ(runToEnd(c, [&] { return runVerb(c, {"update", parent}); }), 0);
  auto check = [&](bool& buried) {
    auto g = graveyard::read(c.fd.get());
    ASSERT_TRUE(g);
    std::set<uint32_t> ids;
    for (const auto& e : g->events) EXPECT_TRUE(ids.insert(e.id).second);
    const auto names = checkedStore(c.fd.get());
    buried = !names.contains(leaf);
    EXPECT_EQ(g->events.size(), buried ? 1u : 0u);
  };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const pid_t a = child(c, [&] { ::_exit(runVerb(c, {"purge", "checkins", "--force", leaf})); });
    const pid_t b = child(c, [&] { ::_exit(runVerb(c, {"purge", "checkins", "--force", leaf})); });
    reap(a);
    reap(b);
    bool buried = false;
    check(buried);
    EXPECT_TRUE(buried);
    const pid_t u = child(c, [&] { ::_exit(runVerb(c, {"purge", "undo", "1"})); });
    const pid_t p = child(c, [&] { ::_exit(runVerb(c, {"purge", "checkins", "--force", leaf})); });
    reap(u);
    reap(p);
    check(buried);
    if (buried) {
      ASSERT_EQ(runToEnd(c, [&] { return runVerb(c, {"purge", "undo", "1"}); }), 0);
    }
    check(buried);
    EXPECT_FALSE(buried);
  }
}

}  // namespace
}  // namespace yot

namespace yot {
namespace {

// Every name buried in a readable graveyard; the test fails when it does
// not read.
std::set<std::string> buriedNames(int dir, std::set<uint32_t>* ids = nullptr) {
  std::set<std::string> names;
  auto g = graveyard::read(dir);
  EXPECT_TRUE(g.has_value()) << graveyard::errorName(g.error());
  if (!g) return names;
  for (const auto& e : g->events) {
    if (ids) {
      EXPECT_TRUE(ids->insert(e.id).second) << "event id twice: " << e.id;
    }
    for (const auto& a : e.artifacts) {
      const std::string hex = digest::toHex(a.hash);
      EXPECT_TRUE(artifact::verify(hex, a.bytes)) << hex;
      names.insert(hex);
    }
  }
  return names;
}

// Undoes every event, oldest first, each run to its end.
void undoAll(const Checkout& c) {
  auto g = graveyard::read(c.fd.get());
  ASSERT_TRUE(g);
  std::vector<uint32_t> ids;
  for (const auto& e : g->events) ids.push_back(e.id);
  for (uint32_t id : ids)
    ASSERT_EQ(runToEnd(c, [&] { return runVerb(c, {"purge", "undo", std::to_string(id)}); }), 0) << id;
  EXPECT_FALSE(io::statAt(c.fd.get(), std::string(graveyard::filename), false).has_value());
}

// The purger: purges the leaves in turn and undoes the oldest event after
// most purges, so that some events outlive a round.
int purgeLoop(const Checkout& c, const std::vector<std::string>& leaves) {
  io::Fd dir = io::openAt(io::cwd, ".", io::directory).value();
  for (int n = 0; n < 100000; ++n) {
    (void)runVerb(c, {"purge", "checkins", "--force", leaves[n % leaves.size()]});
    auto g = graveyard::read(dir.get());
    if (!g) return 1;
    if (!g->events.empty() && (n % 3 != 2 || g->events.size() > 2))
      (void)runVerb(c, {"purge", "undo", std::to_string(g->events.front().id)});
  }
  return 0;
}

// Purges and undos killed at random moments while commits land: after
// every kill the store opens and reads back, every artifact it ever held
// (and every commit that reported success) is still stored or buried in a
// graveyard that reads, event ids are unique, and undoing what is buried
// brings every artifact back.
TEST(PurgeCrash, KilledPurgerUndoerAndCommitterLoseNothing) {
  Checkout c;
  setUp(c);
  const std::string start = checkout::read(c.fd.get()).value()->version;
  // Leaves forked off the first check-in, each with a blob of its own; the
  // tree ends on a trunk check-in beside them for the committer.
  std::vector<std::string> leaves;
  ASSERT_EQ(runToEnd(c, [&] {
              writeFile(c.fd.get(), "f1.txt", "trunk\n");
              return runVerb(c, {"commit", "-q", "-m", "trunk"});
            }),
            0);
  const std::string trunk = checkout::read(c.fd.get()).value()->version;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(runToEnd(c, [&] { return runVerb(c, {"update", start}); }), 0);
    writeFile(c.fd.get(), "f2.txt", "leaf " + std::to_string(i) + "\n" + std::string(500, 'a' + i));
    ASSERT_EQ(runToEnd(c, [&] { return runVerb(c, {"commit", "-q", "--allow-fork", "-m", "leaf"}); }), 0);
    leaves.push_back(checkout::read(c.fd.get()).value()->version);
  }
  ASSERT_EQ(runToEnd(c, [&] { return runVerb(c, {"update", trunk}); }), 0);

  // Kills spread over about twice what a purge and its undo take here
  // (sanitizers and a loaded machine make them slow); few rounds, since a
  // round lasts that long.
  const int64_t cycle_us = elapsedUs([&] {
    EXPECT_EQ(runToEnd(c, [&] { return runVerb(c, {"purge", "checkins", "--force", leaves[0]}); }), 0);
    EXPECT_EQ(runToEnd(c, [&] { return runVerb(c, {"purge", "undo", "1"}); }), 0);
  });
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int64_t> delay_us(2000, std::max<int64_t>(100000, cycle_us * 2));
  std::set<std::string> known = checkedStore(c.fd.get());
  int buried_rounds = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const pid_t purger = child(c, [&] { ::_exit(purgeLoop(c, leaves)); });
    const pid_t committer = child(c, [&] { ::_exit(commitLoop(c, round)); });
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(purger, SIGKILL);
    ::usleep(static_cast<useconds_t>(delay_us(rng) / 10));
    ::kill(committer, SIGKILL);
    reap(purger);
    reap(committer);
    clearInterrupted(c);

    const auto names = checkedStore(c.fd.get());
    std::set<uint32_t> ids;
    const auto buried = buriedNames(c.fd.get(), &ids);
    for (const auto& r : receipts(c.fd.get())) known.insert(r);
    for (const auto& k : known) ASSERT_TRUE(names.contains(k) || buried.contains(k)) << "lost " << k;
    known.insert(names.begin(), names.end());
    bool any_buried = false;
    for (const auto& l : leaves) any_buried = any_buried || !names.contains(l);
    buried_rounds += any_buried;
    if (round % 3 == 2) {
      undoAll(c);
      EXPECT_EQ(checkedStore(c.fd.get()), known);
    }
  }
  undoAll(c);
  EXPECT_EQ(checkedStore(c.fd.get()), known);
  EXPECT_EQ(runToEnd(c, [&] { return runVerb(c, {"verify"}); }), 0);
  // How often a kill left a leaf buried, recorded rather than asserted
  // (it depends on timing).
  RecordProperty("buried-rounds", buried_rounds);
  RecordProperty("receipts", static_cast<int>(receipts(c.fd.get()).size()));
}

}  // namespace
}  // namespace yot
