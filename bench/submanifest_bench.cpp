// What a commit pays for the tree planner: the cost of one k (one full tree
// build and its measurement), pricing all twelve k values and choosing the
// best, and the drift test commit runs after a tree check-in (the same
// twelve builds plus the margin gate), on 10,000 and 100,000 files. The
// linear lookup of a node by name (the cost of the old per-line leaf test)
// is measured beside its hash-set replacement.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "trees/submanifest.hpp"

namespace {

namespace sm = yot::repository::submanifest;
using yot::artifact::FCard;
using yot::artifact::HashAlgo;

struct Files {
  std::vector<std::string> names;
  std::vector<std::string> hashes;
  std::vector<FCard> cards;
};

const Files& files(size_t n) {
  static std::vector<std::pair<size_t, Files>> made;
  for (auto& [count, f] : made) {
    if (count == n) return f;
  }
  Files f;
  std::mt19937 rng(42);
  for (size_t i = 0; i < n; ++i)
    f.names.push_back("src/dir" + std::to_string(rng() % 1000) + "/file" + std::to_string(i) + ".c");
  std::sort(f.names.begin(), f.names.end());
  for (const auto& name : f.names) f.hashes.push_back(yot::digest::hex(yot::digest::Algo::sha3_256, name));
  for (size_t i = 0; i < n; ++i) f.cards.push_back(FCard{f.names[i], f.hashes[i], {}, {}, {}});
  made.emplace_back(n, std::move(f));
  return made.back().second;
}

void CostOneK(benchmark::State& st) {
  const Files& f = files(size_t(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(sm::cost(f.cards, 6, HashAlgo::sha3_256));
  st.SetItemsProcessed(int64_t(st.iterations()) * st.range(0));
}

void PriceTwelveAndBest(benchmark::State& st) {
  const Files& f = files(size_t(st.range(0)));
  for (auto _ : st) {
    std::vector<sm::Cost> costs;
    for (uint8_t k = 1; k <= 12; ++k) costs.push_back(sm::cost(f.cards, k, HashAlgo::sha3_256));
    benchmark::DoNotOptimize(sm::best(costs));
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * st.range(0));
}

void DriftCheck(benchmark::State& st) {
  const Files& f = files(size_t(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(sm::driftCheck(f.cards, 1, HashAlgo::sha3_256));
  st.SetItemsProcessed(int64_t(st.iterations()) * st.range(0));
}

// The leaf test for every S line of a k = 1 build: a linear search per line
// against one hash set per build.
void LeafTestLinear(benchmark::State& st) {
  const Files& f = files(size_t(st.range(0)));
  const auto build = yot::artifact::buildTree(f.cards, 1, HashAlgo::sha3_256);
  for (auto _ : st) {
    size_t hits = 0;
    for (const auto& s : build.subs) {
      for (const auto& node : build.subs) {
        if (node.name == s.name) {
          hits += node.bytes[0] == 'F';
          break;
        }
      }
    }
    benchmark::DoNotOptimize(hits);
  }
}

void LeafTestHashed(benchmark::State& st) {
  const Files& f = files(size_t(st.range(0)));
  const auto build = yot::artifact::buildTree(f.cards, 1, HashAlgo::sha3_256);
  for (auto _ : st) {
    const sm::LeafNames leaves = sm::leafNames(build.subs);
    size_t hits = 0;
    for (const auto& s : build.subs) hits += sm::namesLeaf(leaves, s.name);
    benchmark::DoNotOptimize(hits);
  }
}

}  // namespace

BENCHMARK(CostOneK)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(PriceTwelveAndBest)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(DriftCheck)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(LeafTestLinear)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(LeafTestHashed)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
