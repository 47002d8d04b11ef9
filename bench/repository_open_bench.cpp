// What opening the repository model costs, beside git on the same history.
//
// A generated history (a trunk with a branch every 500 check-ins merged back
// 19 check-ins later, a tag every 1,000, eight files per check-in with one
// changed each time) of 10,000 and 100,000 check-ins; 1,000,000 on request
// (YOT_OPEN_BENCH_SIZES=10000,100000,1000000). For each size it prints:
// the open of an unchanged repository in `full` and `fast_read` mode, the
// first open after one and after 100 new check-ins (the cache extension),
// the checkpoint resume, the full derivation (`--no-cache`), one merge base
// of two check-ins a few hundred apart with the open excluded, the peak
// memory of each open (a child process per measurement) and the sizes of
// the store and its sidecars. Beside them, on the same DAG written with
// `git fast-import` and a commit-graph: `git log -1` and `git merge-base`,
// whole commands, with the ratio yot / git. Without git the git column is
// skipped with a note.
//
// Not run by the test command: build with -DYOT_BENCH=ON (Release) and run
// build/bench/repository_open_bench.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "store/logstore.hpp"
#include "model/repository.hpp"
#include "generated_history.hpp"

namespace {

using namespace yot;
using Way = repository::Repository::Way;
using namespace benchhistory;

double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Sample {
  double ms = 0;      // median of the runs
  long peak_kb = 0;   // largest resident set of a run's process
};

// Runs `setup` then times `fn` in a child process, `runs` times; the child
// reports its time through a pipe and its peak memory through wait4.
Sample measure(int runs, const std::function<void()>& setup, const std::function<void()>& fn) {
  std::vector<double> times;
  long peak = 0;
  for (int r = 0; r < runs; ++r) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      setup();
      const double t0 = nowMs();
      fn();
      const double t = nowMs() - t0;
      if (write(fds[1], &t, sizeof t) != sizeof t) _exit(2);
      _exit(0);
    }
    close(fds[1]);
    double t = -1;
    if (read(fds[0], &t, sizeof t) != sizeof t) t = -1;
    close(fds[0]);
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    if (t < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "measurement failed\n");
      std::exit(1);
    }
    times.push_back(t);
    peak = std::max(peak, ru.ru_maxrss);
  }
  std::sort(times.begin(), times.end());
  return Sample{times[times.size() / 2], peak};
}

void openOrDie(int dir, bool bypass, repocache::LoadMode mode, Way want) {
  repository::Repository repo;
  if (!repo.open(dir, bypass, mode)) std::abort();
  if (repo.way != want) {
    std::fprintf(stderr, "open took way %d, expected %d\n", int(repo.way), int(want));
    std::abort();
  }
}

void put(int dir, const char* name, const std::string& bytes) {
  if (!io::atomicReplace(dir, name, bytes, 0644, false)) std::abort();
}

uint64_t sizeOf(int dir, const char* name) {
  auto st = io::statAt(dir, name, false);
  return st ? st->size : 0;
}

double timeCommand(int runs, const std::vector<std::string>& argv) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const double t0 = nowMs();
    if (run(argv) != 0) return -1;
    times.push_back(nowMs() - t0);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void report(const char* what, const Sample& s, double git_ms = -1) {
  std::printf("  %-34s %10.2f ms  %8.1f MB peak", what, s.ms, s.peak_kb / 1024.0);
  if (git_ms > 0) std::printf("   git %7.2f ms  ratio %6.2f", git_ms, s.ms / git_ms);
  std::printf("\n");
}

void benchSize(int n, bool have_git) {
  const std::string path = "/tmp/yot-open-bench-" + std::to_string(n) + "-" + io::randomHex(8);
  (void)io::mkdirAt(io::cwd, path, 0755);
  io::Fd dir = io::openAt(io::cwd, path, io::read_only | io::directory).value();
  const int d = dir.get();
  std::vector<std::string> names;
  const double g0 = nowMs();
  generate(d, 0, n, names);
  std::printf("\n%d check-ins (generated in %.0f ms)\n", n, nowMs() - g0);
  const int runs = n >= 1000000 ? 3 : 7;

  // A derivation plants the checkpoint and the sidecars of the n check-ins.
  const Sample derive = measure(1, [] {}, [&] { openOrDie(d, true, repocache::LoadMode::full, Way::derivation); });
  openOrDie(d, false, repocache::LoadMode::full, Way::cache);  // nothing to do, but plants nothing either
  {
    // Plant the checkpoint (not done under --no-cache).
    (void)io::unlinkAt(d, ".yot-cache/repo");
    openOrDie(d, false, repocache::LoadMode::full, Way::derivation);
  }
  const std::string cache_n = io::readFileAt(d, ".yot-cache/repo").value();
  const std::string finfo_n = io::readFileAt(d, ".yot-cache/finfo").value();
  const std::string cp_n = io::readFileAt(d, ".yot-cache/checkpoint").value_or("");

  if (const char* prof = std::getenv("YOT_OPEN_BENCH_PROFILE")) {
    // In-process loops for a profiler: "full", "fast_read" or "extension".
    const std::string what = prof;
    for (int r = 0; r < 20; ++r) {
      if (what == "full") openOrDie(d, false, repocache::LoadMode::full, Way::cache);
      if (what == "fast_read") openOrDie(d, false, repocache::LoadMode::fast_read, Way::cache);
    }
    if (what == "extension") {
      generate(d, n, n + 1, names);
      for (int r = 0; r < 10; ++r) {
        put(d, ".yot-cache/repo", cache_n);
        put(d, ".yot-cache/finfo", finfo_n);
        openOrDie(d, false, repocache::LoadMode::full, Way::extension);
      }
    }
    (void)io::removeTreeAt(io::cwd, path);
    return;
  }
  const Sample full =
      measure(runs, [] {}, [&] { openOrDie(d, false, repocache::LoadMode::full, Way::cache); });
  const Sample fast =
      measure(runs, [] {}, [&] { openOrDie(d, false, repocache::LoadMode::fast_read, Way::cache); });

  // The merge base of the tip and a trunk check-in about 700 back, and the
  // selector's tie rule (two check-ins of one time are never generated, so
  // the rule is exercised by name resolution of "tip" on equal times only
  // in the tests).
  const int a = n - 1;
  int b = n - 700;
  while (b > 0 && (b % 500 >= 1 && b % 500 <= 19)) --b;
  double mb_ms = 0, lookup_ms = 0, prefix_ms = 0;
  {
    repository::Repository repo;
    if (!repo.open(d, false, repocache::LoadMode::full)) std::abort();
    const auto ra = *repo.lookup(names[a]), rb = *repo.lookup(names[b]);
    std::vector<double> ts;
    for (int r = 0; r < runs; ++r) {
      const double t0 = nowMs();
      auto base = repo.mergeBaseOf(ra, rb);
      ts.push_back(nowMs() - t0);
      if (!base || *base != rb) std::abort();
    }
    std::sort(ts.begin(), ts.end());
    mb_ms = ts[ts.size() / 2];
    // A full name and a ten-digit prefix, as a verb resolves them.
    auto median = [&](auto&& f) {
      std::vector<double> t;
      for (int r = 0; r < runs; ++r) {
        const double t0 = nowMs();
        f();
        t.push_back(nowMs() - t0);
      }
      std::sort(t.begin(), t.end());
      return t[t.size() / 2];
    };
    lookup_ms = median([&] {
      if (repo.lookup(names[b]) != rb) std::abort();
    });
    prefix_ms = median([&] {
      if (repo.resolve(names[b].substr(0, 10)) != rb) std::abort();
    });
  }

  // One new check-in, then 100: the first open after them extends the cache.
  generate(d, n, n + 1, names);
  auto restore = [&] {
    put(d, ".yot-cache/repo", cache_n);
    put(d, ".yot-cache/finfo", finfo_n);
    if (!cp_n.empty()) put(d, ".yot-cache/checkpoint", cp_n);
  };
  const Sample ext1 =
      measure(runs, restore, [&] { openOrDie(d, false, repocache::LoadMode::full, Way::extension); });
  generate(d, n + 1, n + 100, names);
  const Sample ext100 =
      measure(runs, restore, [&] { openOrDie(d, false, repocache::LoadMode::full, Way::extension); });
  const Sample resume = measure(
      runs, [&] { restore(), (void)io::unlinkAt(d, ".yot-cache/repo"); },
      [&] { openOrDie(d, false, repocache::LoadMode::full, Way::checkpoint); });
  restore();
  openOrDie(d, false, repocache::LoadMode::full, Way::extension);

  double git_log = -1, git_mb = -1;
  if (have_git) {
    const std::string gpath = path + "-git";
    if (gitRepo(gpath, n, {a, b})) {
      git_log = timeCommand(runs, {"git", "-C", gpath, "log", "-1", "--format=%H", "trunk"});
      git_mb = timeCommand(runs, {"git", "-C", gpath, "merge-base", "c" + std::to_string(a), "c" + std::to_string(b)});
    }
    (void)io::removeTreeAt(io::cwd, gpath);
  }

  report("open, unchanged, full", full, git_log);
  report("open, unchanged, fast_read", fast, git_log);
  report("first open after 1 commit", ext1, git_log);
  report("first open after 100 commits", ext100, git_log);
  report("checkpoint resume (+101)", resume);
  report("full derivation (--no-cache)", derive);
  std::printf("  %-34s %10.3f ms", "merge base (open excluded)", mb_ms);
  if (git_mb > 0) std::printf("                   git %7.2f ms (whole command)  ratio %6.3f", git_mb, mb_ms / git_mb);
  std::printf("\n");
  std::printf("  %-34s %10.3f ms\n", "name lookup (open excluded)", lookup_ms);
  std::printf("  %-34s %10.3f ms\n", "hash prefix resolve (open excl.)", prefix_ms);
  if (!have_git) std::printf("  (git not found: no git figures)\n");
  const uint64_t store = sizeOf(d, ".yot"), repo = sizeOf(d, ".yot-cache/repo"),
                 cp = sizeOf(d, ".yot-cache/checkpoint"), idx = sizeOf(d, ".yot-cache/index"),
                 finfo = sizeOf(d, ".yot-cache/finfo"), disp = sizeOf(d, ".yot-cache/dispositions");
  std::printf("  sizes: store %.1f MB; repo %.1f MB, checkpoint %.1f MB, index %.1f MB, finfo %.1f MB, "
              "dispositions %.2f MB; sidecars / store %.2f\n",
              store / 1e6, repo / 1e6, cp / 1e6, idx / 1e6, finfo / 1e6, disp / 1e6,
              double(repo + cp + idx + finfo + disp) / double(store));
  (void)io::removeTreeAt(io::cwd, path);
}

}  // namespace

int main() {
  std::vector<int> sizes = {10000, 100000};
  if (const char* env = std::getenv("YOT_OPEN_BENCH_SIZES")) {
    sizes.clear();
    for (const char* p = env; *p;) {
      sizes.push_back(std::atoi(p));
      while (*p && *p != ',') ++p;
      if (*p == ',') ++p;
    }
  }
  const bool have_git = run({"git", "--version"}) == 0;
  for (int n : sizes) benchSize(n, have_git);
  return 0;
}
