// What a commit pays for the tree planner: the cost of one k (one full tree
// build and its measurement), pricing all twelve k values and choosing the
// best (by twelve builds, and from one pass over the name scores), and the
// drift test commit runs after a tree check-in (the same
// twelve builds plus the margin gate), on 10,000 and 100,000 files. The
// linear lookup of a node by name (the cost of the old per-line leaf test)
// is measured beside its hash-set replacement. A one-file edit of a stored
// tree through the tree editor is measured beside the full build of the
// same file set; its counters show how much of the old tree it took over.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "trees/submanifest.hpp"
#include "trees/submanifest_editor.hpp"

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

// The same twelve costs from one pass over the name scores.
void PriceEveryKAtOnceAndBest(benchmark::State& st) {
  const Files& f = files(size_t(st.range(0)));
  for (auto _ : st) {
    const auto costs = sm::costsOfEveryK(f.cards, HashAlgo::sha3_256);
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

void FullBuild(benchmark::State& st) {
  const Files& f = files(size_t(st.range(0)));
  const auto k = uint8_t(st.range(1));
  for (auto _ : st) benchmark::DoNotOptimize(yot::artifact::buildTree(f.cards, k, HashAlgo::sha3_256));
  st.SetItemsProcessed(int64_t(st.iterations()) * st.range(0));
}

namespace ed = yot::submanifest_editor;

// Nodes by name in memory: what the edit costs beyond the store itself.
class MapStore final : public ed::TreeStore {
 public:
  ed::Result<ed::LoadedBytes> load_fn(std::string_view name) override {
    auto it = nodes.find(std::string(name));
    if (it == nodes.end()) return std::unexpected(ed::Error::MissingNode);
    return ed::LoadedBytes{it->second};
  }
  ed::Result<void> put_fn(std::string_view name, std::string_view bytes) override {
    nodes.insert_or_assign(std::string(name), std::string(bytes));
    return {};
  }
  ed::Result<void> put_batch_fn(std::span<const ed::StoreBatchNode> batch) override {
    for (const auto& n : batch) nodes.insert_or_assign(std::string(n.name), std::string(n.bytes));
    return {};
  }
  std::unordered_map<std::string, std::string> nodes;
};

// One file of the middle of a stored tree gets new content, every iteration
// another, so that the new nodes are really new. `cold` starts each edit
// with an empty node cache (a fresh editor); warm keeps the editor, as the
// importers do from one commit to the next. The counters are those of the
// last edit; an edit that emits more nodes than the tree has levels stops
// the benchmark with an error.
void OneFileEdit(benchmark::State& st) {
  const Files& f = files(size_t(st.range(0)));
  const auto k = uint8_t(st.range(1));
  const bool cold = st.range(2) != 0;
  const auto build = yot::artifact::buildTree(f.cards, k, HashAlgo::sha3_256);
  MapStore store;
  for (const auto& s : build.subs) store.nodes.emplace(std::string(s.name), std::string(s.bytes));
  const ed::TreeFormat format{HashAlgo::sha3_256, ed::TreeFormat::Tree{k, 16}};
  auto editor = std::move(*ed::TreeEditor::init(store, format, ed::TreeEditor::kDefaultCacheBytes));
  const size_t at = f.cards.size() / 2;
  size_t round = 0, emitted = 0, reused = 0, height = 0, worst = 0;
  for (auto _ : st) {
    if (cold) {
      st.PauseTiming();
      editor = std::move(*ed::TreeEditor::init(store, format, ed::TreeEditor::kDefaultCacheBytes));
      st.ResumeTiming();
    }
    const std::string hash = yot::digest::hex(yot::digest::Algo::sha3_256, "edit " + std::to_string(++round));
    FCard card = f.cards[at];
    card.hash = hash;
    const ed::TreeCommand edit = ed::TreeCommand::upsert(card);
    auto r = editor->apply(ed::RootView::tree(build.s), std::span(&edit, 1));
    if (!r || !r->tree_height) {
      st.SkipWithError("the edit failed");
      return;
    }
    emitted = r->emitted_nodes, reused = r->reused_nodes, height = *r->tree_height;
    worst = std::max(worst, emitted);
  }
  if (worst > height) st.SkipWithError("an edit emitted more nodes than the tree has levels");
  st.counters["emitted"] = double(emitted);
  st.counters["reused"] = double(reused);
  st.counters["height"] = double(height);
  st.counters["nodes"] = double(build.subs.size());
}

}  // namespace

BENCHMARK(FullBuild)->Args({100000, 1})->Args({100000, 4})->Unit(benchmark::kMillisecond);
BENCHMARK(OneFileEdit)
    ->Args({100000, 1, 0})
    ->Args({100000, 1, 1})
    ->Args({100000, 4, 0})
    ->Args({100000, 4, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(CostOneK)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(PriceTwelveAndBest)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(PriceEveryKAtOnceAndBest)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(DriftCheck)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(LeafTestLinear)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(LeafTestHashed)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
