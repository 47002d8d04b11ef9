// Time of each way of opening a repository, on generated histories of
// 10,000 and 100,000 check-ins (a trunk with a branch every 500 check-ins
// that is merged back 20 check-ins later, a tag every 1,000, eight files per
// check-in with one changed each time): the repository cache as it stands
// (replayed in `full` mode and read in place in `fast_read` mode), the cache
// extended after 100 new check-ins, the checkpoint resume (the checkpoint
// planted 100 check-ins back) and the full derivation (`--no-cache`, with
// no dispositions to skip by). Each figure is printed with its ratio to the
// full derivation.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "store/logstore.hpp"
#include "model/repository.hpp"

namespace {

using namespace yot;

std::string stampOf(int i) {
  const long s = 1780000000L + i * 60L;
  const long days = s / 86400, rem = s % 86400;
  // Civil date from days since 1970-01-01.
  long z = days + 719468, era = z / 146097, doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365, y = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ldT%02ld:%02ld:%02ld", y, m, d, rem / 3600, rem / 60 % 60,
                rem % 60);
  return buf;
}

// Appends check-ins `from` to `to` - 1 to the store in `dir`.
void generate(int dir, int from, int to, std::vector<std::string>& names) {
  auto f = logstore::openStoreFileAppend(dir, ".yot", true).value();
  logstore::LogStore s = logstore::LogStore::open(f.storage, 2).value();
  std::string files[8];
  for (int k = 0; k < 8; ++k) files[k] = digest::hex(digest::Algo::sha3_256, "file " + std::to_string(k));
  for (int i = from; i < to; ++i) {
    files[i % 8] = digest::hex(digest::Algo::sha3_256, "file " + std::to_string(i));
    std::string t = "C check-in\\s" + std::to_string(i) + "\\sof\\sthe\\sgenerated\\shistory\n";
    t += "D " + stampOf(i) + "\n";
    for (int k = 0; k < 8; ++k) t += "F src/file" + std::to_string(k) + ".c " + files[k] + "\n";
    const bool on_branch = i % 500 >= 1 && i % 500 <= 19 && i > 500;
    if (i > 0) {
      std::string p;
      if (i % 500 == 1 && i > 500) p = names[i - 1];  // branch point
      else if (on_branch) p = names[i - 1];
      else if (i % 500 == 20 && i > 500) p = names[i - 20] + " " + names[i - 1];  // merge back
      else p = names[i - 1];
      t += "P " + p + "\n";
    }
    if (i % 500 == 1 && i > 500) t += "T *branch * side" + std::to_string(i / 500) + "\nT *sym-side" +
                                      std::to_string(i / 500) + " *\nT -sym-trunk *\n";
    if (i == 0) t += "T *branch * trunk\nT *sym-trunk *\n";
    if (i % 500 == 20 && i > 500) t += "T *branch * trunk\nT *sym-trunk *\n";
    if (i % 1000 == 999) t += "T +sym-v" + std::to_string(i / 1000) + " *\n";
    t += "U dev" + std::to_string(i % 7) + "\n";
    artifact::appendZCard(t);
    if (!s.putArtifact(digest::raw(digest::Algo::sha3_256, t), t)) std::abort();
    names.push_back(digest::hex(digest::Algo::sha3_256, t));
  }
  if (!s.commit()) std::abort();
}

struct Fixture {
  std::string path;
  io::Fd dir;
  std::string cache_before, finfo_before;  // sidecars of the store 100 check-ins back
  std::string cache_now;
};

void openOrDie(int dir, bool bypass, repocache::LoadMode mode, repository::Repository::Way want) {
  repository::Repository repo;
  if (!repo.open(dir, bypass, mode)) std::abort();
  if (repo.way != want) {
    std::fprintf(stderr, "open took way %d, expected %d\n", int(repo.way), int(want));
    std::abort();
  }
}

std::map<int, std::unique_ptr<Fixture>> all_fixtures;

Fixture& fixture(int n) {
  auto& f = all_fixtures[n];
  if (f) return *f;
  f = std::make_unique<Fixture>();
  f->path = "/tmp/yot-open-bench-" + std::to_string(n) + "-" + io::randomHex(8);
  (void)io::mkdirAt(io::cwd, f->path, 0755);
  f->dir = io::openAt(io::cwd, f->path, io::read_only | io::directory).value();
  const int d = f->dir.get();
  std::vector<std::string> names;
  generate(d, 0, n, names);
  // Derivation of the first n: plants the checkpoint there.
  openOrDie(d, false, repocache::LoadMode::full, repository::Repository::Way::derivation);
  f->cache_before = io::readFileAt(d, ".yot-cache/repo").value();
  f->finfo_before = io::readFileAt(d, ".yot-cache/finfo").value();
  generate(d, n, n + 100, names);
  openOrDie(d, false, repocache::LoadMode::full, repository::Repository::Way::extension);
  f->cache_now = io::readFileAt(d, ".yot-cache/repo").value();
  return *f;
}

void put(int dir, const char* name, const std::string& bytes) {
  if (!io::atomicReplace(dir, name, bytes, 0644, false)) std::abort();
}

void BM_CacheFull(benchmark::State& st) {
  Fixture& f = fixture(static_cast<int>(st.range(0)));
  put(f.dir.get(), ".yot-cache/repo", f.cache_now);
  for (auto _ : st) openOrDie(f.dir.get(), false, repocache::LoadMode::full, repository::Repository::Way::cache);
}
void BM_CacheFastRead(benchmark::State& st) {
  Fixture& f = fixture(static_cast<int>(st.range(0)));
  put(f.dir.get(), ".yot-cache/repo", f.cache_now);
  for (auto _ : st)
    openOrDie(f.dir.get(), false, repocache::LoadMode::fast_read, repository::Repository::Way::cache);
}
void BM_Extension100(benchmark::State& st) {
  Fixture& f = fixture(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    st.PauseTiming();
    put(f.dir.get(), ".yot-cache/repo", f.cache_before);
    put(f.dir.get(), ".yot-cache/finfo", f.finfo_before);
    st.ResumeTiming();
    openOrDie(f.dir.get(), false, repocache::LoadMode::full, repository::Repository::Way::extension);
  }
}
void BM_CheckpointResume(benchmark::State& st) {
  Fixture& f = fixture(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    st.PauseTiming();
    (void)io::unlinkAt(f.dir.get(), ".yot-cache/repo");
    st.ResumeTiming();
    openOrDie(f.dir.get(), false, repocache::LoadMode::full, repository::Repository::Way::checkpoint);
  }
  put(f.dir.get(), ".yot-cache/repo", f.cache_now);
}
void BM_FullDerivation(benchmark::State& st) {
  Fixture& f = fixture(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    st.PauseTiming();
    (void)io::unlinkAt(f.dir.get(), ".yot-cache/dispositions");
    st.ResumeTiming();
    openOrDie(f.dir.get(), true, repocache::LoadMode::full, repository::Repository::Way::derivation);
  }
  put(f.dir.get(), ".yot-cache/repo", f.cache_now);
}

BENCHMARK(BM_CacheFull)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheFastRead)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extension100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckpointResume)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullDerivation)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Prints the console report and remembers each run's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;  // "BM_X/N" -> ms
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int n : {10000, 100000}) {
    const std::string sfx = "/" + std::to_string(n);
    auto full = reporter.ms.find("BM_FullDerivation" + sfx + "/iterations:3");
    if (full == reporter.ms.end() || full->second <= 0) continue;
    std::printf("\n%d check-ins (+100):\n", n);
    for (const char* way : {"BM_CacheFull", "BM_CacheFastRead", "BM_Extension100", "BM_CheckpointResume"}) {
      auto it = reporter.ms.find(std::string(way) + sfx);
      if (it == reporter.ms.end()) continue;
      std::printf("  %-20s %10.2f ms  %7.4f of the full derivation\n", way + 3, it->second,
                  it->second / full->second);
    }
    std::printf("  %-20s %10.2f ms  1\n", "FullDerivation", full->second);
  }
  for (auto& [n, f] : all_fixtures) (void)io::removeTreeAt(io::cwd, f->path);
  benchmark::Shutdown();
  return 0;
}
