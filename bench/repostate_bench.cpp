// Speed of the history model: folding a history of N check-ins (a trunk with
// a branch every 1,000 check-ins and a merge edge to the tenth ancestor), and
// the queries that walk the whole model (timeline order, branch table, name
// resolution by branch and by time, a merge base across the history).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/repostate.hpp"

namespace {

using namespace yot::repostate;

struct Input {
  std::vector<std::string> hashes;
  std::vector<std::vector<std::string_view>> parents;
  std::vector<std::vector<std::string>> tag_text;  // name, value, name, ...
  std::vector<std::vector<TagOp>> tags;
};

Input makeInput(int n) {
  Input in;
  char buf[64];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%08x%032x", i * 2654435761u, i);
    in.hashes.emplace_back(buf);
  }
  in.parents.resize(n);
  in.tag_text.resize(n);
  in.tags.resize(n);
  for (int i = 0; i < n; ++i) {
    if (i > 0) in.parents[i].push_back(in.hashes[i - 1]);
    if (i > 10) in.parents[i].push_back(in.hashes[i - 10]);
    auto& t = in.tag_text[i];
    if (i == 0) {
      t = {"branch", "trunk", "sym-trunk"};
      in.tags[i] = {{t[0], std::nullopt, t[1], TagType::propagate}, {t[2], std::nullopt, std::nullopt, TagType::propagate}};
    } else if (i % 1000 == 0) {
      const int k = i / 1000;
      t = {"branch", "b" + std::to_string(k), "sym-b" + std::to_string(k), k == 1 ? "sym-trunk" : "sym-b" + std::to_string(k - 1)};
      in.tags[i] = {{t[0], std::nullopt, t[1], TagType::propagate},
                    {t[2], std::nullopt, std::nullopt, TagType::propagate},
                    {t[3], std::nullopt, std::nullopt, TagType::cancel}};
    }
  }
  return in;
}

void fold(const Input& in, RepoState& rs) {
  for (size_t i = 0; i < in.hashes.size(); ++i) {
    rs.crosslink(Record{in.hashes[i], uint64_t(i) * 1000, in.parents[i], in.tags[i], "a comment", "user", {}});
  }
}

void BM_Fold(benchmark::State& state) {
  const Input in = makeInput(int(state.range(0)));
  for (auto _ : state) {
    MemStore store;
    RepoState rs(store);
    fold(in, rs);
    benchmark::DoNotOptimize(rs.events().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Fold)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Queries(benchmark::State& state) {
  const Input in = makeInput(int(state.range(0)));
  MemStore store;
  RepoState rs(store);
  fold(in, rs);
  const Rid last = rs.events().back().rid;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rs.checkinsByMtime().size());
    benchmark::DoNotOptimize(rs.branches().size());
    benchmark::DoNotOptimize(rs.resolve("b5"));
    benchmark::DoNotOptimize(rs.resolve("1970-01-01 00:05"));
    benchmark::DoNotOptimize(rs.mergeBaseOf(last, last - 5000));
  }
}
BENCHMARK(BM_Queries)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
