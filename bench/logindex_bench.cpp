// Opening a store of 100,000 artifacts read-only, by the full walk of its
// frame headers and from its log-index sidecar ".yot-cache/index" (the
// member read from disk included), and the two times' ratio. The store also
// holds configuration, shun and user records, and one artifact in ten is a
// delta, so that both ways build the whole of what an open builds. The files
// stay in the page cache: what is measured is the work of opening, not the
// disk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "store/logstore.hpp"
#include "model/repocache.hpp"

namespace {

using namespace yot;

constexpr int kArtifacts = 100000;

struct Fixture {
  std::string path;
  io::Fd dir;
  logstore::StoreFile file;
  size_t index_bytes = 0;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture f;
    f.path = "/tmp/yot-logindex-bench-" + io::randomHex(8);
    (void)io::mkdirAt(io::cwd, f.path, 0700);
    f.dir = std::move(io::openAt(io::cwd, f.path, io::directory).value());
    {
      auto w = logstore::openStoreFileAppend(f.dir.get(), ".yot", true).value();
      auto s = logstore::LogStore::open(w.storage, 2).value();
      std::string prev;
      for (int i = 0; i < kArtifacts; ++i) {
        std::string t = "artifact " + std::to_string(i) + "\n";
        for (int l = 0; l < 8; ++l) t += "line " + std::to_string(l) + " of the text\n";
        const std::string d = digest::raw(digest::Algo::sha3_256, t);
        if (i % 10 == 9)
          (void)s.putArtifact(d, t, s.lookup(digest::raw(digest::Algo::sha3_256, prev))).value();
        else
          (void)s.putZlib(d, t).value();
        if (i % 1000 == 0) {
          logstore::Config c;
          c.default_branch = "trunk";
          c.project_code = std::to_string(i);
          (void)s.putConfig(c).value();
          (void)s.putShun(digest::raw(digest::Algo::sha3_256, "shun " + std::to_string(i)), i, "bench")
              .value();
          (void)s.putUser({"user" + std::to_string(i % 7), "pw", "cap", "info", i}).value();
        }
        prev = std::move(t);
      }
      (void)s.commit().value();
    }
    f.file = logstore::openStoreFileRead(f.dir.get(), ".yot").value();
    auto s = logstore::LogStore::openReadOnly(f.file.storage).value();
    const std::string idx = s.serializeIndex().value();
    f.index_bytes = idx.size();
    repocache::storeLogIndex(f.dir.get(), idx);
    return f;
  }();
  return f;
}

void BM_OpenFullWalk(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto s = logstore::LogStore::openReadOnly(f.file.storage);
    if (!s || s->entryCount() != kArtifacts) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(s);
  }
  state.counters["frames"] = static_cast<double>(
      logstore::LogStore::openReadOnly(f.file.storage).value().frame_count);
  state.counters["store_bytes"] = static_cast<double>(f.file.storage.end());
}

// Opens from the sidecar that `load` gives (read into memory or mapped),
// which must be taken whole with no frame after it.
template <typename Load>
void openFromIndex(benchmark::State& state, Load load) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto blob = load(f.dir.get());
    if (!blob) state.SkipWithError("no sidecar");
    bool extended = false;
    auto s = logstore::LogStore::openReadOnlyIndexed(f.file.storage, std::move(*blob), extended);
    if (!s || !*s || (*s)->entryCount() != kArtifacts || extended)
      state.SkipWithError("sidecar not taken");
    benchmark::DoNotOptimize(s);
  }
  state.counters["index_bytes"] = static_cast<double>(f.index_bytes);
}

void BM_OpenFromIndex(benchmark::State& state) { openFromIndex(state, repocache::tryLoadLogIndex); }

// The sidecar mapped, as the verbs open it: its entries are read in place.
void BM_OpenFromMappedIndex(benchmark::State& state) { openFromIndex(state, repocache::tryMapLogIndex); }

BENCHMARK(BM_OpenFullWalk)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OpenFromIndex)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OpenFromMappedIndex)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Prints the console report and remembers each benchmark's mean real time
// per iteration, for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred) {
        const std::string name = r.benchmark_name();
        ms[name.substr(0, name.find('/'))] = r.GetAdjustedRealTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto walk = reporter.ms.find("BM_OpenFullWalk"), index = reporter.ms.find("BM_OpenFromIndex");
  if (walk != reporter.ms.end() && index != reporter.ms.end() && index->second > 0)
    std::printf("open of %d artifacts: full walk %.3f ms, from the index %.3f ms, ratio %.1f\n",
                kArtifacts, walk->second, index->second, walk->second / index->second);
  (void)io::removeTreeAt(io::cwd, fixture().path);
  benchmark::Shutdown();
  return 0;
}
