// The plan sorts only the check-ins still to send: over random histories
// with many tied times, merges and any set already exported, it gives the
// order of the plan that ranked every check-in of the whole timeline.
#include <gtest/gtest.h>

#include <queue>
#include <random>
#include <set>
#include <unordered_map>

#include "foreign/git/git_export_impl.hpp"
#include "model/repostate_fixture.hpp"

namespace yot::git::git_export_impl {
namespace {

using repostate::testing::Hist;
using repostate::testing::M;
using repostate::testing::trunkRoot;

// The plan as first written: each check-in to send ranked by its place in
// the timeline of every check-in.
std::vector<Rid> planOverTheWholeTimeline(const repostate::RepoState& state, const AlreadyExported& exported) {
  const std::vector<Rid> newest_first = state.checkinsByMtime();
  std::unordered_map<Rid, uint64_t> rank;
  std::unordered_map<Rid, uint32_t> in_degree;
  std::unordered_map<Rid, std::vector<Rid>> children;
  std::vector<Rid> counted;
  for (size_t i = 0; i < newest_first.size(); ++i) {
    const Rid rid = newest_first[i];
    if (exported(state.hashOf(rid))) continue;
    rank[rid] = newest_first.size() - 1 - i;
    uint32_t deg = 0;
    auto parents = state.parentsOf(rid);
    while (auto e = parents.next()) {
      if (!state.mtimeOf(e->rid) || exported(state.hashOf(e->rid))) continue;
      ++deg;
      children[e->rid].push_back(rid);
    }
    in_degree[rid] = deg;
    counted.push_back(rid);
  }
  auto later = [&](Rid a, Rid b) { return rank.at(a) > rank.at(b); };
  std::priority_queue<Rid, std::vector<Rid>, decltype(later)> ready(later);
  for (Rid rid : counted)
    if (in_degree[rid] == 0) ready.push(rid);
  std::vector<Rid> out;
  while (!ready.empty()) {
    const Rid rid = ready.top();
    ready.pop();
    out.push_back(rid);
    for (Rid child : children[rid])
      if (--in_degree[child] == 0) ready.push(child);
  }
  return out;
}

TEST(ExportPlan, SortingOnlyWhatIsSentGivesTheOrderOfTheWholeTimeline) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    Hist h;
    std::vector<std::string> labels;
    const size_t n = 2 + rng() % 40;
    for (size_t i = 0; i < n; ++i) {
      std::vector<std::string> parents;
      if (!labels.empty() && rng() % 8 != 0) parents.push_back(labels[rng() % labels.size()]);
      if (labels.size() > 1 && rng() % 4 == 0) {
        const std::string& other = labels[rng() % labels.size()];
        if (parents.empty() || other != parents.front()) parents.push_back(other);
      }
      labels.push_back("c" + std::to_string(i));
      // Few distinct times, so that many tie; a child may be older than
      // its parent.
      h.ci(labels.back(), M(rng() % 5), parents, i == 0 ? trunkRoot() : std::vector<repostate::testing::T>{});
    }
    for (unsigned share = 0; share <= 4; ++share) {
      std::set<std::string, std::less<>> done;
      for (const std::string& l : labels)
        if (rng() % 4 < share) done.insert(h.hashOf(l));
      const AlreadyExported exported = [&](std::string_view name) { return done.contains(name); };
      const std::vector<Rid> want = planOverTheWholeTimeline(h.rs, exported);
      EXPECT_EQ(plan(h.rs, exported), want) << "seed " << seed << ", share " << share;
      EXPECT_EQ(want.size(), labels.size() - done.size());
    }
  }
}

}  // namespace
}  // namespace yot::git::git_export_impl
