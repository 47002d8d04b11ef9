// Building a tracked set from many paths in random order: one insert per
// path (each shifts the tail of the sorted list, so quadratic in the count)
// against one bulk insertAll (sort and merge), and the linear construction
// from already sorted paths that the working-tree engine uses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "workspace/managed.hpp"

namespace {

std::vector<std::string> makePaths(size_t n) {
  std::mt19937 rng(42);
  std::vector<std::string> v;
  v.reserve(n);
  for (size_t i = 0; i < n; ++i)
    v.push_back("src/dir" + std::to_string(rng() % 1000) + "/file" + std::to_string(i) + ".c");
  return v;
}

void OneByOne(benchmark::State& st) {
  auto paths = makePaths(size_t(st.range(0)));
  for (auto _ : st) {
    yot::managed::ManagedSet s;
    for (auto& p : paths) benchmark::DoNotOptimize(s.insert(p));
    benchmark::DoNotOptimize(s.bytes);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * st.range(0));
}

void InsertAll(benchmark::State& st) {
  auto paths = makePaths(size_t(st.range(0)));
  for (auto _ : st) {
    yot::managed::ManagedSet s;
    benchmark::DoNotOptimize(s.insertAll(paths));
    benchmark::DoNotOptimize(s.bytes);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * st.range(0));
}

void FromSorted(benchmark::State& st) {
  auto paths = makePaths(size_t(st.range(0)));
  std::sort(paths.begin(), paths.end());
  for (auto _ : st) benchmark::DoNotOptimize(yot::managed::ManagedSet::fromSortedPaths(paths));
  st.SetItemsProcessed(int64_t(st.iterations()) * st.range(0));
}

}  // namespace

BENCHMARK(OneByOne)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(InsertAll)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(FromSorted)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
