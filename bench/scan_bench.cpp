// Scanning a checkout of 100,000 files that matches its check-in: with the
// update stat cache (one status read per file, the cache's rows standing in
// for the manifest), without it (every file read and compared with its
// stored content), and `git status -uno` over the same files in a git
// repository beside it, as the peer that does the same work with its index.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "store/logstore.hpp"
#include "workspace/checkout.hpp"
#include "workspace/managed.hpp"
#include "worktree/update.hpp"

namespace {

using namespace yot;

constexpr size_t kFiles = 100'000;

// The checkout that the benchmarks share. The constructor writes the files, stores each one's
// content and a check-in naming them all, then records the checkout state, the managed set and the
// stat cache, so a scan right after it should find no divergence. The destructor removes the whole
// directory.
struct Tree {
  std::string path;
  io::Fd root;
  std::optional<logstore::StoreFile> file;
  // Opened over the storage inside file, so it is declared after file and destroyed before it.
  std::optional<logstore::LogStore> log;
  managed::ManagedSet set;
  std::string version;
  bool git = false;

  Tree() {
    path = "/tmp/yot-scan-bench-" + io::randomHex(8);
    (void)io::mkdirAt(io::cwd, path, 0755);
    root = io::openAt(io::cwd, path, io::read_only | io::directory).value();
    file.emplace(logstore::openStoreFileAppend(root.get(), ".yot", true).value());
    log.emplace(logstore::LogStore::open(file->storage, 2).value());

    std::vector<std::string> paths, names, contents;
    for (size_t i = 0; i < kFiles; ++i) {
      char p[64];
      // Spreads the files over 1,000 directories of 100 each: i = 12345 gives d345/f12345.txt.
      std::snprintf(p, sizeof p, "d%03zu/f%05zu.txt", i % 1000, i);
      paths.emplace_back(p);
    }
    // The loop above yields d000, d001 and so on in turn, not path order. The F lines and
    // fromSortedPaths below both take the paths from this sorted list.
    std::sort(paths.begin(), paths.end());
    std::string text = "C bench\nD 2026-01-01T00:00:00\n";
    for (const auto& p : paths) {
      std::string c = "content of " + p + "\n" + std::string(200, 'x') + "\n";
      const std::string raw = digest::raw(digest::Algo::sha3_256, c);
      (void)log->putArtifact(raw, c);
      const std::string name = digest::toHex(raw);
      text += "F " + p + " " + name + "\n";
      (void)update::writePayload(root.get(), p, c, artifact::FileMode::regular, true, nullptr, false, nullptr);
    }
    text += "U u\n";
    // The Z card has to be in place before the digest is taken, since the check-in's name covers
    // the complete text.
    artifact::appendZCard(text);
    const std::string raw = digest::raw(digest::Algo::sha3_256, text);
    (void)log->putArtifact(raw, text);
    (void)log->commit();
    version = digest::toHex(raw);

    checkout::CheckoutState st;
    st.version = version;
    st.branch = "trunk";
    (void)checkout::write(root.get(), st);
    set = managed::ManagedSet::fromSortedPaths(std::span<const std::string>(paths)).value();
    (void)set.write(root.get());
    auto plan = update::buildPlan(*log, version, nullptr).value();
    update::VStat::writeForPlan(root.get(), plan.entries, version);
    // Old enough for its rows to prove their files.
    struct timespec ts[2] = {{0, UTIME_OMIT}, {0, 0}};
    // Ten seconds ahead of the clock puts the cache's modification time after that of the files
    // just written. UTIME_OMIT leaves its access time alone.
    ts[1].tv_sec = io::realtime().sec + 10;
    (void)::utimensat(root.get(), ".yot-cache/vstat", ts, 0);
  }
  ~Tree() { (void)io::removeTreeAt(io::cwd, path); }

  // Returns the child's exit result, or -1 if it could not be started or waited for. Output is
  // drained before the wait, because a child blocked on a full pipe would never exit.
  int run(std::vector<std::string> argv) {
    io::SpawnOptions o;
    o.argv = std::move(argv);
    o.cwd = path;
    o.pipe_stdout = true;
    auto c = io::spawn(o);
    if (!c) return -1;
    (void)io::readToEnd(c->stdoutPipe().get());
    return c->wait().value_or(-1);
  }
  // Runs its commands only on the first call, so the repository is not created until the git
  // benchmark needs it. The identity is passed on the command line, so the commit does not depend
  // on the user's git configuration.
  void ensureGit() {
    if (git) return;
    run({"git", "init", "-q"});
    run({"git", "-c", "user.name=b", "-c", "user.email=b@b", "add", "-A", "."});
    run({"git", "-c", "user.name=b", "-c", "user.email=b@b", "commit", "-qm", "bench"});
    git = true;
  }
};

// Built on the first call and kept until exit. Each benchmark calls it before its loop, so setup
// is not timed.
Tree& tree() {
  static Tree t;
  return t;
}

void ScanWithStatCache(benchmark::State& st) {
  Tree& t = tree();
  for (auto _ : st) {
    std::vector<update::Divergence> found;
    auto plan = update::scanTree(t.root.get(), *t.log, t.set, &found);
    if (!plan || !found.empty()) st.SkipWithError("scan failed");
    benchmark::DoNotOptimize(plan);
  }
  st.SetItemsProcessed(int64_t(st.iterations() * kFiles));
}

// Takes the stat cache away for the timed loop, then puts the saved bytes back, since later runs
// share the same tree.
void ScanWithoutStatCache(benchmark::State& st) {
  Tree& t = tree();
  const std::string saved = io::readFileAt(t.root.get(), ".yot-cache/vstat").value_or("");
  (void)io::unlinkAt(t.root.get(), ".yot-cache/vstat");
  for (auto _ : st) {
    std::vector<update::Divergence> found;
    auto plan = update::scanTree(t.root.get(), *t.log, t.set, &found);
    if (!plan || !found.empty()) st.SkipWithError("scan failed");
    benchmark::DoNotOptimize(plan);
  }
  (void)io::atomicReplace(t.root.get(), ".yot-cache/vstat", saved);
  // Restoring the file gave it a new modification time, so it is moved ahead again as in the
  // constructor.
  struct timespec ts[2] = {{0, UTIME_OMIT}, {io::realtime().sec + 10, 0}};
  (void)::utimensat(t.root.get(), ".yot-cache/vstat", ts, 0);
  st.SetItemsProcessed(int64_t(st.iterations() * kFiles));
}

void GitStatusUntrackedOff(benchmark::State& st) {
  Tree& t = tree();
  t.ensureGit();
  for (auto _ : st) {
    if (t.run({"git", "status", "--porcelain", "-uno"}) != 0) st.SkipWithError("git failed");
  }
  st.SetItemsProcessed(int64_t(st.iterations() * kFiles));
}

BENCHMARK(ScanWithStatCache)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanWithoutStatCache)->Unit(benchmark::kMillisecond);
BENCHMARK(GitStatusUntrackedOff)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
