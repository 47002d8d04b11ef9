// Updating a checkout between neighbouring check-ins: a base check-in of N
// files and two neighbours of it, one with a single file changed and one
// with 1,000 files changed. Each iteration moves the tree to the neighbour
// and back (two updates). `git checkout` between the same three commits of
// a git repository over the same files runs beside it.
//
// Arguments: {files in the tree, files changed}.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <memory>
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

std::string contentOf(const std::string& path, int generation) {
  return "content of " + path + " generation " + std::to_string(generation) + "\n" + std::string(200, 'x') + "\n";
}

struct Tree {
  size_t files = 0;
  std::string path, git_path;
  io::Fd root;
  std::optional<logstore::StoreFile> file;
  std::optional<logstore::LogStore> log;
  std::vector<std::string> paths;
  std::string base;
  std::map<size_t, std::string> neighbour;  // by files changed
  bool git = false;

  explicit Tree(size_t n) : files(n) {
    path = "/tmp/yot-update-bench-" + io::randomHex(8);
    git_path = path + "-git";
    (void)io::mkdirAt(io::cwd, path, 0755);
    root = io::openAt(io::cwd, path, io::read_only | io::directory).value();
    file.emplace(logstore::openStoreFileAppend(root.get(), ".yot", true).value());
    log.emplace(logstore::LogStore::open(file->storage, 2).value());
    for (size_t i = 0; i < files; ++i) {
      char p[64];
      std::snprintf(p, sizeof p, "d%03zu/f%06zu.txt", i % 1000, i);
      paths.emplace_back(p);
    }
    std::sort(paths.begin(), paths.end());
    base = checkin(0, 0);
    for (size_t changed : {size_t(1), size_t(1000)}) neighbour[changed] = checkin(changed, int(changed));
    (void)log->commit();

    testCheckout();
  }
  ~Tree() {
    (void)io::removeTreeAt(io::cwd, path);
    (void)io::removeTreeAt(io::cwd, git_path);
  }

  // A check-in whose first `changed` files (spread over the tree) hold
  // generation `gen`, the rest generation 0.
  std::string checkin(size_t changed, int gen) {
    const size_t stride = changed ? files / changed : 1;
    std::string text = "C bench\nD 2026-01-01T00:00:0" + std::to_string(gen % 10) + "\n";
    for (size_t i = 0; i < paths.size(); ++i) {
      const bool mine = changed && i % stride == 0 && i / stride < changed;
      const std::string c = contentOf(paths[i], mine ? gen : 0);
      const std::string raw = digest::raw(digest::Algo::sha3_256, c);
      if (!log->lookup(raw)) (void)log->putArtifact(raw, c);
      text += "F " + paths[i] + " " + digest::toHex(raw) + "\n";
    }
    text += "U u\n";
    artifact::appendZCard(text);
    const std::string raw = digest::raw(digest::Algo::sha3_256, text);
    (void)log->putArtifact(raw, text);
    return digest::toHex(raw);
  }

  void testCheckout() {
    checkout::CheckoutState st;
    st.branch = "trunk";
    (void)checkout::write(root.get(), st);
    (void)managed::ManagedSet::init().write(root.get());
    if (!update::applyCheckin(root.get(), *log, base)) std::abort();
    ageCache();
  }

  // Makes the stat cache old enough for its rows to prove their files, as
  // it is for any update more than a moment after the last.
  void ageCache() {
    struct timespec ts[2] = {{0, UTIME_OMIT}, {io::realtime().sec + 10, 0}};
    (void)::utimensat(root.get(), ".yot-cache/vstat", ts, 0);
  }

  int run(const std::string& cwd, std::vector<std::string> argv) {
    io::SpawnOptions o;
    o.argv = std::move(argv);
    o.cwd = cwd;
    o.pipe_stdout = true;
    o.pipe_stderr = true;
    auto c = io::spawn(o);
    if (!c) return -1;
    (void)io::readToEnd(c->stdoutPipe().get());
    (void)io::readToEnd(c->stderrPipe().get());
    return c->wait().value_or(-1);
  }

  // The same three states as commits of a git repository: "base", and the
  // branches "n1" and "n1000".
  void ensureGit() {
    if (git) return;
    (void)io::mkdirAt(io::cwd, git_path, 0755);
    auto g = io::openAt(io::cwd, git_path, io::read_only | io::directory).value();
    auto commitAs = [&](size_t changed, int gen, const std::string& branch) {
      const size_t stride = changed ? files / changed : 1;
      for (size_t i = 0; i < paths.size(); ++i) {
        const bool mine = changed && i % stride == 0 && i / stride < changed;
        if (!changed || mine)
          (void)update::writePayload(g.get(), paths[i], contentOf(paths[i], mine ? gen : 0),
                                     artifact::FileMode::regular, false, nullptr, false, nullptr);
      }
      run(git_path, {"git", "checkout", "-q", "-B", branch});
      run(git_path, {"git", "add", "-A", "."});
      run(git_path, {"git", "-c", "user.name=b", "-c", "user.email=b@b", "commit", "-qm", branch});
    };
    run(git_path, {"git", "init", "-q"});
    commitAs(0, 0, "base");
    commitAs(1, 1, "n1");
    run(git_path, {"git", "checkout", "-q", "-f", "base"});
    commitAs(1000, 1000, "n1000");
    run(git_path, {"git", "checkout", "-q", "-f", "base"});
    git = true;
  }
};

Tree& tree(size_t files) {
  static std::map<size_t, std::unique_ptr<Tree>> trees;
  auto& t = trees[files];
  if (!t) t = std::make_unique<Tree>(files);
  return *t;
}

void UpdateToNeighbourAndBack(benchmark::State& st) {
  Tree& t = tree(size_t(st.range(0)));
  const std::string& there = t.neighbour.at(size_t(st.range(1)));
  for (auto _ : st) {
    for (const std::string* to : {&there, static_cast<const std::string*>(&t.base)}) {
      if (auto r = update::applyCheckin(t.root.get(), *t.log, *to); !r) {
        st.SkipWithError(std::string(update::errorName(r.error())).c_str());
        return;
      }
      st.PauseTiming();
      t.ageCache();
      st.ResumeTiming();
    }
  }
  st.SetItemsProcessed(int64_t(st.iterations() * 2));
}

void GitCheckoutToNeighbourAndBack(benchmark::State& st) {
  Tree& t = tree(size_t(st.range(0)));
  t.ensureGit();
  const std::string there = "n" + std::to_string(st.range(1));
  for (auto _ : st) {
    if (t.run(t.git_path, {"git", "checkout", "-q", there}) != 0 || t.run(t.git_path, {"git", "checkout", "-q", "base"}) != 0) {
      st.SkipWithError("git checkout failed");
      return;
    }
  }
  st.SetItemsProcessed(int64_t(st.iterations() * 2));
}

BENCHMARK(UpdateToNeighbourAndBack)->Args({10'000, 1})->Args({100'000, 1})->Args({100'000, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(GitCheckoutToNeighbourAndBack)->Args({10'000, 1})->Args({100'000, 1})->Args({100'000, 1000})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
