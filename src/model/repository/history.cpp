// History through the view: names, branches, the working tree's check-in,
// ancestry and the bisect span.
#include <algorithm>

#include "workspace/checkout.hpp"
#include "model/repoimage.hpp"
#include "model/repository.hpp"

namespace yot::repository {

using repostate::RepoState;

namespace {

Error fromResolve(repostate::Error e) {
  return e == repostate::Error::Ambiguous ? Error::Ambiguous : Error::NotFound;
}

}  // namespace

std::optional<Repository::Rid> Repository::lookup(std::string_view hash) const {
  return view_->lookup(hash);
}

std::string_view Repository::branchOf(Rid rid) const {
  // The image's column holds for the rids no fold onto it has touched.
  if (const repoimage::Image* img = state().image(); img && !state().hasRow(rid)) {
    if (rid >= 1 && rid <= img->ridCount()) {
      if (auto b = img->branchOf(rid)) return *b;
    }
    return mainBranch();
  }
  if (auto v = state().activeBranchValue(rid)) return *v;
  return mainBranch();
}

std::string_view Repository::override(Rid rid, repoimage::DisplayOverride kind,
                                      std::string_view fallback) const {
  if (auto v = state().displayOverride(rid, kind)) return *v;
  return fallback;
}

std::optional<Repository::Rid> Repository::currentCheckoutRid() const {
  if (checkout_root_ < 0) return std::nullopt;  // a store named with -R
  auto ck = checkout::read(checkout_root_);
  if (!ck || !*ck || (*ck)->version.empty()) return std::nullopt;
  auto rid = lookup((*ck)->version);
  if (!rid || !state().hasEvent(*rid)) return std::nullopt;
  return rid;
}

void Repository::setCurrentHint(std::string_view name) {
  if (name.empty()) return;
  if (auto rid = state().dispatchWithRetry(name)) current_hint = *rid;
}

Result<Repository::Rid> Repository::resolve(std::string_view name, RepoState::NameType type) const {
  auto r = resolveCheckin(state(), current_hint, name, type);
  if (!r) return std::unexpected(fromResolve(r.error()));
  return *r;
}

std::unordered_set<Repository::Rid> Repository::ancestorsOf(Rid rid) const {
  std::unordered_set<Rid> set;
  state().collectAncestors(rid, set);
  return set;
}

namespace {

// The members of `set` with every parent before its children; among ready
// ones the newest first is placed last. Over a set closed under children
// (every child of a member that descends to the list's end is a member)
// the order is that of the whole ancestry with the others left out.
std::vector<Repository::Rid> linearized(const RepoState& rs, const std::unordered_set<Repository::Rid>& set) {
  using Rid = Repository::Rid;
  // Children inside the set still to be placed, per member.
  std::unordered_map<Rid, uint64_t> pending;
  pending.reserve(set.size());
  for (Rid m : set) pending.emplace(m, 0);
  for (Rid m : set) {
    auto it = rs.parentsOf(m);
    while (auto e = it.next()) {
      if (auto p = pending.find(e->rid); p != pending.end()) ++p->second;
    }
  }
  std::vector<Rid> ready;
  for (Rid m : set) {
    if (pending[m] == 0) ready.push_back(m);
  }
  auto newer = [&](Rid a, Rid b) {
    const uint64_t ta = rs.mtimeOf(a).value_or(0), tb = rs.mtimeOf(b).value_or(0);
    if (ta != tb) return ta > tb;
    return rs.hashOf(a) > rs.hashOf(b);
  };
  std::vector<Rid> out;
  out.reserve(set.size());
  while (!ready.empty()) {
    size_t best = 0;
    for (size_t i = 1; i < ready.size(); ++i) {
      if (newer(ready[i], ready[best])) best = i;
    }
    const Rid take = ready[best];
    ready[best] = ready.back();
    ready.pop_back();
    out.push_back(take);
    auto it = rs.parentsOf(take);
    while (auto e = it.next()) {
      auto p = pending.find(e->rid);
      if (p == pending.end()) continue;
      if (--p->second == 0) ready.push_back(e->rid);
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<Repository::Rid> Repository::ancestryLinearized(Rid rid) const {
  return linearized(state(), ancestorsOf(rid));
}

std::vector<Repository::Rid> Repository::ancestryAbove(Rid rid, Rid other) const {
  const RepoState& rs = state();
  // Both ends are walked in descending walk key order, each check-in
  // painted with the ends it descends from: a check-in's key is above every
  // check-in ancestor's, so its paint is complete when it is taken. Once no
  // check-in waiting is painted from `rid` alone, nothing below is.
  constexpr uint8_t kMine = 1, kOther = 2, kTaken = 4;
  bool exact = rs.hasEvent(rid) && rs.hasEvent(other);
  std::unordered_map<Rid, uint8_t> paint;
  std::vector<std::pair<uint64_t, Rid>> heap;  // max-heap on (key, rid)
  size_t mine_waiting = 0;
  auto reach = [&](Rid r, uint8_t side) {
    auto [it, fresh] = paint.try_emplace(r, side);
    if (!fresh) {
      if (it->second == kMine && (side & kOther)) --mine_waiting;
      it->second |= side;
      return;
    }
    if (side == kMine) ++mine_waiting;
    heap.emplace_back(rs.walkKeyOf(r), r);
    std::push_heap(heap.begin(), heap.end());
  };
  if (exact) {
    reach(rid, kMine);
    reach(other, kOther);
  }
  std::unordered_set<Rid> above;
  while (exact && mine_waiting > 0 && !heap.empty()) {
    std::pop_heap(heap.begin(), heap.end());
    const Rid r = heap.back().second;
    heap.pop_back();
    uint8_t& p = paint[r];
    const uint8_t side = p;
    p |= kTaken;
    if (side == kMine) {
      --mine_waiting;
      above.insert(r);
    }
    for (auto it = rs.parentsOf(r); auto e = it.next();) {
      // A parent that is no check-in has no walk key to order it by.
      if (!rs.hasEvent(e->rid)) exact = false;
      reach(e->rid, side);
    }
  }
  if (exact) return linearized(rs, above);
  const auto below = ancestorsOf(other);
  std::vector<Rid> out;
  for (Rid r : ancestryLinearized(rid))
    if (!below.contains(r)) out.push_back(r);
  return out;
}

Result<RepoState::BisectOutcome> Repository::bisectSpan(std::span<const Rid> bad, std::span<const Rid> good,
                                                         std::span<const Rid> skip) const {
  const RepoState& rs = state();
  Rid culprit = bad.front();
  for (Rid b : bad) {
    if (rs.bisectLess(b, culprit)) culprit = b;
  }
  for (Rid g : good) {
    if (!rs.mergeBaseOf(culprit, g)) return std::unexpected(Error::UnrelatedHistories);
    if (rs.isAncestorOf(culprit, g)) return std::unexpected(Error::InvertedMarks);
  }
  std::unordered_set<Rid> excluded;
  for (Rid g : good) rs.collectAncestors(g, excluded);
  excluded.insert(skip.begin(), skip.end());
  excluded.insert(bad.begin(), bad.end());
  std::vector<Rid> candidates;
  for (Rid a : ancestorsOf(culprit)) {
    if (!excluded.contains(a) && rs.hasEvent(a)) candidates.push_back(a);
  }
  std::sort(candidates.begin(), candidates.end(), [&](Rid a, Rid b) { return rs.bisectLess(a, b); });
  RepoState::BisectOutcome out;
  out.culprit = culprit;
  out.untested = candidates.size();
  if (!candidates.empty()) out.probe = candidates[(candidates.size() - 1) / 2];
  return out;
}

}  // namespace yot::repository
