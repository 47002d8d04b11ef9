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
// memory of each open (each open in a freshly spawned process of its own), its CPU time
// and the sizes of the store and its sidecars. With YOT_OPEN_BENCH_BEFORE naming another
// build of this bench, the first open after one commit and the open of the cache it leaves
// are timed for both builds in turns, and the sidecars each leaves are compared. Beside them, on the same DAG written with
// `git fast-import` and a commit-graph: `git log -1` and `git merge-base`,
// whole commands, with the ratio yot / git. Without git the git column is
// skipped with a note.
//
// Not run by the test command: build with -DYOT_BENCH=ON (Release) and run
// build/bench/repository_open_bench.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  double ms = 0;        // median of the runs: the open itself, timed inside the child
  double min_ms = 0;    // the fastest of them
  double proc_ms = 0;   // median of the runs: the whole child process, exec to exit
  double cpu_ms = 0;    // median of the runs: the child's user and system time
  long peak_kb = 0;     // largest resident set of a run's process
};

// This process's resident high-water mark in KiB (VmHWM).
long peakKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
  }
  std::fclose(f);
  return kb;
}

// The bench binary itself, for the child mode below, and another build of
// it to time beside it (YOT_OPEN_BENCH_BEFORE), or empty.
std::string self_exe, before_exe;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times one open in a fresh small process: a bench binary is spawned
// (posix_spawn, not a fork of this large parent, whose copy-on-write
// heap would be charged to the open) in its child mode, which opens the
// repository once and writes the time of the open on its standard output.
// `setup` runs in the parent before each spawn. The peak memory is the
// child's own high-water mark (VmHWM, which starts afresh at exec, unlike
// the rusage of a spawned child, which may carry the parent's); its CPU
// time is the rusage of the wait. With several binaries in `exes` the
// runs take turns, one of each per round, so that the load of the moment
// falls on all of them alike.
std::vector<Sample> measureEach(int runs, const std::function<void()>& setup, const std::vector<std::string>& exes,
                                const std::string& dir, bool bypass, repocache::LoadMode mode, Way want) {
  std::vector<std::vector<double>> times(exes.size()), procs(exes.size()), cpus(exes.size());
  std::vector<long> peak(exes.size(), 0);
  for (int r = 0; r < runs; ++r) {
    for (size_t e = 0; e < exes.size(); ++e) {
      setup();
      int fds[2];
      if (pipe(fds) != 0) std::abort();
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
      posix_spawn_file_actions_addclose(&fa, fds[0]);
      const std::string m = std::to_string(int(mode)), w = std::to_string(int(want)), b = bypass ? "1" : "0";
      const char* argv[] = {exes[e].c_str(), "--child-open", dir.c_str(), b.c_str(), m.c_str(), w.c_str(), nullptr};
      pid_t pid = -1;
      const double t0 = nowMs();
      if (posix_spawn(&pid, exes[e].c_str(), &fa, nullptr, const_cast<char* const*>(argv), environ) != 0)
        std::abort();
      posix_spawn_file_actions_destroy(&fa);
      close(fds[1]);
      double got[2] = {-1, 0};
      if (read(fds[0], got, sizeof got) != sizeof got) got[0] = -1;
      close(fds[0]);
      int status = 0;
      rusage ru{};
      wait4(pid, &status, 0, &ru);
      const double proc = nowMs() - t0;
      if (got[0] < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "measurement failed (%s)\n", exes[e].c_str());
        std::exit(1);
      }
      auto ms = [](const timeval& tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; };
      times[e].push_back(got[0]);
      procs[e].push_back(proc);
      cpus[e].push_back(ms(ru.ru_utime) + ms(ru.ru_stime));
      peak[e] = std::max(peak[e], long(got[1]));
    }
  }
  std::vector<Sample> out;
  for (size_t e = 0; e < exes.size(); ++e)
    out.push_back(Sample{median(times[e]), *std::min_element(times[e].begin(), times[e].end()), median(procs[e]),
                         median(cpus[e]), peak[e]});
  return out;
}

Sample measure(int runs, const std::function<void()>& setup, const std::string& dir, bool bypass,
               repocache::LoadMode mode, Way want) {
  return measureEach(runs, setup, {self_exe}, dir, bypass, mode, want)[0];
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

// The open as timed inside its process, the whole process (exec to exit),
// its peak memory, and beside git's whole command the ratios of both.
void report(const char* what, const Sample& s, double git_ms = -1) {
  std::printf("  %-34s %9.2f ms (min %8.2f, cpu %8.2f)  process %8.2f ms  %7.1f MB peak", what, s.ms, s.min_ms,
              s.cpu_ms, s.proc_ms, s.peak_kb / 1024.0);
  if (git_ms > 0) std::printf("   git %6.2f ms  ratio %6.2f (process %6.2f)", git_ms, s.ms / git_ms, s.proc_ms / git_ms);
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
  const Sample derive = measure(1, [] {}, path, true, repocache::LoadMode::full, Way::derivation);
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
    if (what == "keep-ext") {
      // Leaves the store one check-in past its sidecars, with copies of
      // them (".saved-repo", ".saved-finfo") to restore before each open.
      generate(d, n, n + 1, names);
      put(d, ".saved-repo", cache_n);
      put(d, ".saved-finfo", finfo_n);
      std::printf("kept %s\n", path.c_str());
      return;
    }
    if (what == "keep") {
      // Leaves the store and its sidecars for a profiler of the child mode.
      std::printf("kept %s\n", path.c_str());
      return;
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
  const Sample full = measure(runs, [] {}, path, false, repocache::LoadMode::full, Way::cache);
  const Sample fast = measure(runs, [] {}, path, false, repocache::LoadMode::fast_read, Way::cache);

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
  const Sample ext1 = measure(runs, restore, path, false, repocache::LoadMode::full, Way::extension);
  // Beside another build: the same extension and the unchanged open of the
  // cache it leaves, in turns, and whether both builds leave the same
  // sidecars.
  std::vector<Sample> before_ext, before_unchanged;
  bool same_sidecars = true;
  if (!before_exe.empty()) {
    std::vector<std::string> left[2];
    const std::vector<std::string> exes = {self_exe, before_exe};
    for (size_t e = 0; e < exes.size(); ++e) {
      (void)measureEach(1, restore, {exes[e]}, path, false, repocache::LoadMode::full, Way::extension);
      for (const char* m : {".yot-cache/repo", ".yot-cache/finfo", ".yot-cache/index", ".yot-cache/checkpoint",
                            ".yot-cache/forums", ".yot-cache/dispositions", ".yot"})
        left[e].push_back(io::readFileAt(d, m).value_or("<none>"));
    }
    same_sidecars = left[0] == left[1];
    before_ext = measureEach(runs, restore, exes, path, false, repocache::LoadMode::full, Way::extension);
    before_unchanged = measureEach(runs, [] {}, exes, path, false, repocache::LoadMode::full, Way::cache);
  }
  // The steady state of a sequence of commits: the cache already carries
  // the records folded after its image, and one more check-in comes.
  const std::string cache_n1 = io::readFileAt(d, ".yot-cache/repo").value();
  const std::string finfo_n1 = io::readFileAt(d, ".yot-cache/finfo").value();
  generate(d, n + 1, n + 2, names);
  const Sample ext1b = measure(
      runs,
      [&] {
        put(d, ".yot-cache/repo", cache_n1);
        put(d, ".yot-cache/finfo", finfo_n1);
        if (!cp_n.empty()) put(d, ".yot-cache/checkpoint", cp_n);
      },
      path, false, repocache::LoadMode::full, Way::extension);
  generate(d, n + 2, n + 101, names);
  const Sample ext100 = measure(runs, restore, path, false, repocache::LoadMode::full, Way::extension);
  // An unchanged open of the cache that extension left (its image and
  // whatever it folded after it).
  const Sample full_tail = measure(runs, [] {}, path, false, repocache::LoadMode::full, Way::cache);
  const Sample fast_tail = measure(runs, [] {}, path, false, repocache::LoadMode::fast_read, Way::cache);
  const uint64_t repo_after_tail = sizeOf(d, ".yot-cache/repo");
  const Sample resume = measure(
      runs, [&] { restore(), (void)io::unlinkAt(d, ".yot-cache/repo"); }, path, false, repocache::LoadMode::full,
      Way::checkpoint);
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
  report("... 1 more, onto that cache", ext1b, git_log);
  report("first open after 101 commits", ext100, git_log);
  report("open, unchanged after that, full", full_tail, git_log);
  report("open, unchanged after that, fast", fast_tail, git_log);
  report("checkpoint resume (+101)", resume);
  report("full derivation (--no-cache)", derive);
  if (!before_ext.empty()) {
    std::printf("  beside %s, in turns:\n", before_exe.c_str());
    const char* who[] = {"this build", "before"};
    for (size_t e = 0; e < before_ext.size(); ++e) {
      const std::string a = std::string("first open after 1 commit, ") + who[e];
      const std::string b = std::string("open of the cache it left, ") + who[e];
      report(a.c_str(), before_ext[e]);
      report(b.c_str(), before_unchanged[e]);
      std::printf("  %-34s %9.2f (min %.2f)\n", "ratio extension / unchanged", before_ext[e].ms / before_unchanged[e].ms,
                  before_ext[e].min_ms / before_unchanged[e].min_ms);
    }
    std::printf("  sidecars and store after the extension: %s\n", same_sidecars ? "the same" : "DIFFERENT");
  }
  std::printf("  %-34s %10.3f ms", "merge base (open excluded)", mb_ms);
  if (git_mb > 0) std::printf("                   git %7.2f ms (whole command)  ratio %6.3f", git_mb, mb_ms / git_mb);
  std::printf("\n");
  std::printf("  %-34s %10.3f ms\n", "name lookup (open excluded)", lookup_ms);
  std::printf("  %-34s %10.3f ms\n", "hash prefix resolve (open excl.)", prefix_ms);
  if (!have_git) std::printf("  (git not found: no git figures)\n");
  const uint64_t store = sizeOf(d, ".yot"), repo = sizeOf(d, ".yot-cache/repo"),
                 cp = sizeOf(d, ".yot-cache/checkpoint"), idx = sizeOf(d, ".yot-cache/index"),
                 finfo = sizeOf(d, ".yot-cache/finfo"), disp = sizeOf(d, ".yot-cache/dispositions");
  std::printf("  repo cache after the 101-commit extension: %.1f MB\n", repo_after_tail / 1e6);
  std::printf("  sizes: store %.1f MB; repo %.1f MB, checkpoint %.1f MB, index %.1f MB, finfo %.1f MB, "
              "dispositions %.2f MB; sidecars / store %.2f\n",
              store / 1e6, repo / 1e6, cp / 1e6, idx / 1e6, finfo / 1e6, disp / 1e6,
              double(repo + cp + idx + finfo + disp) / double(store));
  (void)io::removeTreeAt(io::cwd, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--child-open") {
    // The child mode of `measure`: one open, its time on standard output.
    io::Fd dir = io::openAt(io::cwd, argv[2], io::read_only | io::directory).value();
    const double t0 = nowMs();
    openOrDie(dir.get(), std::string(argv[3]) == "1", repocache::LoadMode(std::atoi(argv[4])), Way(std::atoi(argv[5])));
    const double got[2] = {nowMs() - t0, double(peakKb())};
    return write(1, got, sizeof got) == sizeof got ? 0 : 2;
  }
  self_exe = io::selfExecutable().value();
  if (const char* b = std::getenv("YOT_OPEN_BENCH_BEFORE")) before_exe = b;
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
