// Read operations of the history model: per-rid facts, tags, branches,
// leaves, timeline order, ancestry and the merge base.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "model/repoimage.hpp"
#include "model/repostate.hpp"

namespace yot::repostate {

namespace {
// Byte order of unsigned bytes; a proper prefix sorts first.
bool byteLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}
}  // namespace

// ---- facts of one rid ----------------------------------------------------------

bool RepoState::hasEvent(Rid rid) const {
  if (img_ && !find(rid)) return repoimage::backed::hasEvent(*img_, rid);
  const RidInfo* ri = find(rid);
  return ri && ri->is_event;
}

std::optional<uint64_t> RepoState::mtimeOf(Rid rid) const {
  if (img_ && !find(rid)) return repoimage::backed::mtimeOf(*img_, rid);
  const RidInfo* ri = find(rid);
  if (!ri || !ri->is_event) return std::nullopt;
  return ri->mtime;
}

std::optional<std::string_view> RepoState::commentOf(Rid rid) const {
  if (img_ && !find(rid)) return repoimage::backed::commentOf(*img_, rid);
  const RidInfo* ri = find(rid);
  if (!ri || !ri->is_event) return std::nullopt;
  return std::string_view(ri->comment);
}

std::optional<std::string_view> RepoState::userOf(Rid rid) const {
  if (img_ && !find(rid)) return repoimage::backed::userOf(*img_, rid);
  const RidInfo* ri = find(rid);
  if (!ri || !ri->is_event) return std::nullopt;
  return std::string_view(ri->user);
}

std::vector<Pick> RepoState::picksOf(Rid rid) const {
  if (img_ && !find(rid)) return repoimage::backed::picksOf(*img_, rid);
  std::vector<Pick> out;
  const RidInfo* ri = find(rid);
  if (!ri || !ri->is_event) return out;
  out.reserve(ri->picks.size());
  for (const auto& [target, sign] : ri->picks) out.push_back(Pick{target, sign});
  return out;
}

RepoState::EdgeIterator RepoState::edgesOf(EdgeDir dir, Rid rid) const {
  if (img_ && !find(rid)) return repoimage::backed::edgesOf(*img_, dir, rid);
  const RidInfo* ri = find(rid);
  if (!ri) return EdgeIterator({});
  return EdgeIterator(dir == EdgeDir::parents ? std::span<const EdgeRef>(ri->parents)
                                              : std::span<const EdgeRef>(ri->children));
}

std::optional<Rid> RepoState::primaryParentOf(Rid rid) const {
  for (auto it = edgesOf(EdgeDir::parents, rid); auto e = it.next();) {
    if (e->is_primary) return e->rid;
  }
  return std::nullopt;
}

std::optional<RepoState::EventRef> RepoState::EventIterator::next() {
  while (rid_ < n_) {
    ++rid_;
    if (auto m = rs_->mtimeOf(rid_)) return EventRef{rid_, *m};
  }
  return std::nullopt;
}

std::span<const RepoState::EventRef> RepoState::events() const {
  if (!img_) return events_;
  if (!image_events_valid_) {
    image_events_.clear();
    image_events_.reserve(img_->event_order.len + events_.size());
    for (uint64_t i = 0; i < img_->event_order.len; ++i) {
      const Rid rid = img_->event_order.at(i);
      image_events_.push_back(EventRef{rid, mtimeOf(rid).value_or(0)});
    }
    image_events_.insert(image_events_.end(), events_.begin(), events_.end());
    image_events_valid_ = true;
  }
  return image_events_;
}

std::optional<Rid> RepoState::newestCheckin() const {
  // Image-backed, folded onto or not: the check-in with the highest rid.
  if (img_) {
    for (Rid rid = ridCount(); rid >= 1; --rid) {
      if (hasEvent(rid)) return rid;
    }
    return std::nullopt;
  }
  if (events_.empty()) return std::nullopt;
  return events_.back().rid;
}

std::optional<RepoState::PlinkRow> RepoState::plinkOf(Rid parent, Rid child) const {
  auto it = plinks_.find(std::pair{parent, child});
  if (it != plinks_.end()) return it->second;
  // The edges of the image's check-ins: recorded with the child's time.
  if (isImageRid(child)) {
    for (auto e = repoimage::backed::edgesOf(*img_, EdgeDir::parents, child); auto edge = e.next();) {
      if (edge->rid == parent) return PlinkRow{repoimage::backed::mtimeOf(*img_, child).value_or(0), 0, edge->is_primary};
    }
  }
  return std::nullopt;
}

// ---- tags and branches ---------------------------------------------------------

std::optional<TagId> RepoState::tagIdOf(std::string_view name) const {
  if (name == "branch") return kBranchTag;
  if (name == "closed") return kClosedTag;
  if (auto it = tag_names_.find(name); it != tag_names_.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string_view> RepoState::tagNameOf(TagId tag) const {
  if (tag == kBranchTag) return "branch";
  if (tag == kClosedTag) return "closed";
  if (tag < kFirstFreeTag || tag - kFirstFreeTag >= tag_name_of_.size()) return std::nullopt;
  return tag_name_of_[tag - kFirstFreeTag];
}

const RepoState::Xref* RepoState::xrefOf(Rid rid, TagId tag) const {
  const TagSlot* s = slotOf(rid, tag);
  return s ? &s->xref : nullptr;
}

std::span<const Rid> RepoState::ridsOfTag(TagId tag) const {
  if (tag >= tag_rids_.size()) return {};
  return tag_rids_[tag];
}

std::optional<std::string_view> RepoState::activeTagValue(Rid rid, std::string_view name) const {
  if (img_ && !find(rid)) return repoimage::backed::activeTagValue(*img_, rid, name);
  auto tag = tagIdOf(name);
  if (!tag) return std::nullopt;
  const Xref* x = xrefOf(rid, *tag);
  if (!x || x->tagtype == TagType::cancel || !x->value) return std::nullopt;
  return std::string_view(*x->value);
}

std::string_view RepoState::branchOf(Rid rid, std::string_view main) const {
  if (auto v = activeBranchValue(rid)) return *v;
  return main;
}

bool RepoState::hasActiveClosed(Rid rid) const {
  if (img_ && !find(rid)) return repoimage::backed::hasActiveClosed(*img_, rid);
  const Xref* x = xrefOf(rid, kClosedTag);
  return x && x->tagtype != TagType::cancel;
}

std::optional<std::string_view> RepoState::displayOverride(Rid rid, repoimage::DisplayOverride field) const {
  switch (field) {
    case repoimage::DisplayOverride::comment:
      return activeTagValue(rid, "comment");
    case repoimage::DisplayOverride::user:
      return activeTagValue(rid, "user");
    case repoimage::DisplayOverride::date:
      return activeTagValue(rid, "date");
  }
  return std::nullopt;
}

std::vector<RepoState::TagEntry> RepoState::tagsOf(Rid rid) const {
  if (img_ && !find(rid)) return repoimage::backed::tagsOf(*img_, rid);
  std::vector<TagEntry> out;
  const RidInfo* ri = find(rid);
  if (!ri) return out;
  for (const TagSlot& s : ri->tags) {
    if (s.xref.tagtype == TagType::cancel) continue;
    TagEntry e;
    e.name = tagNameOf(s.tag).value_or("");
    if (s.xref.value) e.value = *s.xref.value;
    e.tagtype = s.xref.tagtype;
    out.push_back(e);
  }
  std::sort(out.begin(), out.end(), [](const TagEntry& a, const TagEntry& b) { return byteLess(a.name, b.name); });
  return out;
}

std::vector<std::string_view> RepoState::tagNamesMatching(std::optional<TagType> filter) const {
  if (img_ && !folding_) return repoimage::backed::tagNamesMatching(*img_, filter);
  std::vector<std::string_view> out;
  if (img_) {
    // Folded onto an image: every check-in's entries, from its row or the
    // image.
    for (Rid rid = 1; rid <= ridCount(); ++rid) {
      if (!hasEvent(rid)) continue;
      for (const SlotRow& row : slotsOf(rid)) {
        if (row.xref.tagtype == TagType::cancel || (filter && row.xref.tagtype != *filter)) continue;
        if (auto name = tagNameOf(row.tag)) out.push_back(*name);
      }
    }
    std::sort(out.begin(), out.end(), byteLess);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  for (TagId tag = 0; tag < tag_rids_.size(); ++tag) {
    for (Rid rid : tag_rids_[tag]) {
      const Xref* x = xrefOf(rid, tag);
      if (!x || x->tagtype == TagType::cancel) continue;
      if (filter && x->tagtype != *filter) continue;
      if (!hasEvent(rid)) continue;
      if (auto name = tagNameOf(tag)) out.push_back(*name);
      break;
    }
  }
  std::sort(out.begin(), out.end(), byteLess);
  return out;
}

std::optional<TagId> RepoState::symTagId(std::string_view name) const {
  std::string full = "sym-";
  full.append(name);
  if (auto it = tag_names_.find(full); it != tag_names_.end()) return it->second;
  return std::nullopt;
}

std::vector<RepoState::ResolvedSymbol> RepoState::resolvedSymbols() const {
  if (img_ && !folding_) return repoimage::backed::resolvedSymbols(*img_);
  std::vector<ResolvedSymbol> out;
  if (img_) {
    // Folded onto an image: one pass over every check-in's entries instead
    // of one per name.
    std::unordered_map<TagId, MtimeMaxPick> picks;
    for (auto it = eventsIter(); auto ev = it.next();) {
      for (const SlotRow& row : slotsOf(ev->rid)) {
        if (row.tag < kFirstFreeTag || row.xref.tagtype == TagType::cancel) continue;
        const std::string_view name = tag_name_of_[row.tag - kFirstFreeTag];
        if (name.size() <= 4 || !name.starts_with("sym-")) continue;
        picks.try_emplace(row.tag, *this).first->second.offer(ev->rid, ev->mtime);
      }
    }
    for (size_t i = 0; i < tag_name_of_.size(); ++i) {
      auto it = picks.find(TagId(kFirstFreeTag + i));
      if (it == picks.end()) continue;
      if (auto w = it->second.winner()) out.push_back(ResolvedSymbol{tag_name_of_[i].substr(4), *w});
    }
    return out;
  }
  for (std::string_view name : tag_name_of_) {
    if (name.size() <= 4 || !name.starts_with("sym-")) continue;
    const std::string_view bare = name.substr(4);
    if (auto rid = resolveName(bare)) out.push_back(ResolvedSymbol{bare, *rid});
  }
  return out;
}

std::vector<RepoState::BranchEntry> RepoState::branches() const {
  std::map<std::string_view, BranchEntry, decltype(&byteLess)> rows(&byteLess);
  for (auto it = eventsIter(); auto ev = it.next();) {
    auto value = activeBranchValue(ev->rid);
    if (!value) continue;
    auto [row_it, fresh] = rows.try_emplace(*value, BranchEntry{*value, ev->rid, ev->mtime, 1, false});
    if (fresh) continue;
    BranchEntry& row = row_it->second;
    row.count += 1;
    if (ev->mtime > row.mtime) {
      row.tip = ev->rid;
      row.mtime = ev->mtime;
    }
  }
  std::vector<BranchEntry> out;
  out.reserve(rows.size());
  for (auto& [_, row] : rows) {
    row.closed = hasActiveClosed(row.tip);
    out.push_back(row);
  }
  return out;
}

// ---- leaves ----------------------------------------------------------------------

bool RepoState::isLeaf(Rid rid) const {
  if (img_ && !folding_) return repoimage::backed::isLeaf(*img_, rid);
  return leafSlot(rid) != 0;
}

std::vector<Rid> RepoState::openLeavesOf(std::string_view branch) const {
  std::vector<Rid> out;
  for (auto it = leaves(); auto rid = it.next();) {
    if (hasActiveClosed(*rid)) continue;
    auto value = activeBranchValue(*rid);
    if (!value || *value != branch) continue;
    out.push_back(*rid);
  }
  std::stable_sort(out.begin(), out.end(),
                   [this](Rid a, Rid b) { return mtimeOf(a).value_or(0) > mtimeOf(b).value_or(0); });
  return out;
}

// ---- order and ancestry ------------------------------------------------------------
//
// These walks read the model only through the per-rid accessors, so the
// derived tables and the image answer them with one implementation.

template <typename Finish>
std::vector<uint64_t> RepoState::foldParents(Finish finish, const std::vector<uint64_t>* preset,
                                             Rid preset_upto) const {
  const uint64_t n = ridCount();
  std::vector<uint64_t> val(n + 1, 0);
  std::vector<uint8_t> st(n + 1, 0);  // 0 new, 1 in progress, 2 done
  if (preset) {
    for (Rid r = 1; r <= preset_upto && r <= n; ++r) {
      val[r] = (*preset)[r];
      st[r] = 2;
    }
  }
  struct Frame {
    Rid rid;
    EdgeIterator parents;
    std::optional<uint64_t> best;
  };
  std::vector<Frame> stack;
  auto raise = [](std::optional<uint64_t>& best, uint64_t v) { best = best ? std::max(*best, v) : v; };
  for (Rid root = 1; root <= n; ++root) {
    if (st[root] != 0 || !hasEvent(root)) continue;
    st[root] = 1;
    stack.push_back(Frame{root, edgesOf(EdgeDir::parents, root), std::nullopt});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (auto e = f.parents.next()) {
        const Rid p = e->rid;
        if (p == 0 || p > n || !hasEvent(p) || st[p] == 1) continue;
        if (st[p] == 2) {
          raise(f.best, val[p]);
          continue;
        }
        st[p] = 1;
        stack.push_back(Frame{p, edgesOf(EdgeDir::parents, p), std::nullopt});  // `f` is dead from here
        continue;
      }
      const Rid done = f.rid;
      val[done] = finish(done, f.best);
      st[done] = 2;
      stack.pop_back();
      if (!stack.empty()) raise(stack.back().best, val[done]);
    }
  }
  return val;
}

// Generation of every check-in: 1 without check-in parents, else one more than
// the largest among its check-in parents.
std::vector<uint64_t> RepoState::generations() const {
  return foldParents([](Rid, std::optional<uint64_t> best) { return best.value_or(0) + 1; });
}

std::vector<uint64_t> RepoState::walkKeys() const {
  auto derive = [this](Rid r, std::optional<uint64_t> best) {
    const uint64_t m = mtimeOf(r).value_or(0);
    return best ? std::max(m, *best + 1) : m;
  };
  if (img_) {
    const uint64_t n_img = repoimage::ridCountOf(*img_);
    std::vector<uint64_t> out(ridCount() + 1, 0);
    for (Rid r = 1; r <= n_img; ++r) out[r] = repoimage::backed::walkKeyOf(*img_, r);
    if (!folding_) return out;
    // A key depends only on the ancestors: those of the image hold unless a
    // rid of the image became a check-in.
    if (!old_event_added_) return foldParents(derive, &out, n_img);
  }
  return foldParents(derive);
}

uint64_t RepoState::walkKeyOf(Rid rid) const {
  if (img_ && (!folding_ || (isImageRid(rid) && !old_event_added_))) return repoimage::backed::walkKeyOf(*img_, rid);
  if (!walk_keys_valid_) {
    walk_keys_ = walkKeys();
    walk_keys_valid_ = true;
  }
  return rid < walk_keys_.size() ? walk_keys_[rid] : 0;
}

std::vector<Rid> RepoState::checkinsByMtime() const {
  return checkinsByMtime([](Rid) { return true; });
}

std::vector<Rid> RepoState::checkinsByMtime(const std::function<bool(Rid)>& keep) const {
  std::vector<std::pair<Rid, uint64_t>> evs;
  for (auto it = eventsIter(); auto ev = it.next();)
    if (keep(ev->rid)) evs.emplace_back(ev->rid, ev->mtime);
  std::sort(evs.begin(), evs.end(), [this](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return byteLess(hashOf(a.first), hashOf(b.first));
  });
  std::vector<uint64_t> gens;
  for (size_t i = 0; i < evs.size();) {
    size_t j = i + 1;
    while (j < evs.size() && evs[j].second == evs[i].second) ++j;
    if (j - i >= 2) {
      if (gens.empty()) gens = generations();
      std::sort(evs.begin() + i, evs.begin() + j, [&](const auto& a, const auto& b) {
        if (gens[a.first] != gens[b.first]) return gens[a.first] > gens[b.first];
        return byteLess(hashOf(a.first), hashOf(b.first));
      });
    }
    i = j;
  }
  std::vector<Rid> out;
  out.reserve(evs.size());
  for (const auto& [rid, _] : evs) out.push_back(rid);
  return out;
}

void RepoState::collectAncestors(Rid start, std::unordered_set<Rid>& set) const {
  std::vector<Rid> stack{start};
  while (!stack.empty()) {
    const Rid r = stack.back();
    stack.pop_back();
    if (!set.insert(r).second) continue;
    for (auto it = edgesOf(EdgeDir::parents, r); auto e = it.next();) stack.push_back(e->rid);
  }
}

// Only parent edges of check-ins exist (they come with the check-in's
// event), and a check-in's walk key is above those of its check-in parents:
// below a check-in whose key is at most the ancestor's, the ancestor cannot
// be met, so the walk from the descendant stops there. An ancestor that is
// no check-in (a phantom) is looked for among every ancestor.
bool RepoState::isAncestorOf(Rid ancestor, Rid descendant) const {
  if (ancestor == descendant) return true;
  if (!hasEvent(ancestor)) {
    std::unordered_set<Rid> set;
    collectAncestors(descendant, set);
    return set.contains(ancestor);
  }
  const uint64_t floor = walkKeyOf(ancestor);
  std::unordered_set<Rid> seen;
  std::vector<Rid> stack{descendant};
  while (!stack.empty()) {
    const Rid r = stack.back();
    stack.pop_back();
    if (r == ancestor) return true;
    if (!seen.insert(r).second) continue;
    if (hasEvent(r) && walkKeyOf(r) <= floor) continue;
    for (auto it = edgesOf(EdgeDir::parents, r); auto e = it.next();) stack.push_back(e->rid);
  }
  return false;
}

// The newest common ancestor by a walk from both ends at once in descending
// walk-key order: each check-in is painted with the ends it descends from,
// and since every descendant is met before its ancestors, a check-in's paint
// is complete when it is met. Once common ancestors of time M are known, no
// check-in with a key below M can be newer or tied, so the walk stops there;
// it touches the history between the two ends and their base, not all of it.
// Phantoms have no parents and are never check-ins, so they are skipped.
std::optional<Rid> RepoState::mergeBaseOf(Rid a, Rid b) const {
  if (!hasEvent(a) || !hasEvent(b)) return std::nullopt;
  constexpr uint8_t kA = 1, kB = 2;
  std::unordered_map<Rid, uint8_t> paint;
  std::vector<std::pair<uint64_t, Rid>> heap;  // max-heap on (key, rid)
  auto reach = [&](Rid r, uint8_t side) {
    auto [it, fresh] = paint.try_emplace(r, side);
    if (!fresh) {
      it->second |= side;
      return;
    }
    heap.emplace_back(walkKeyOf(r), r);
    std::push_heap(heap.begin(), heap.end());
  };
  reach(a, kA);
  reach(b, kB);
  std::optional<uint64_t> best;
  std::vector<Rid> tied;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end());
    const auto [key, r] = heap.back();
    heap.pop_back();
    if (best && key < *best) break;
    const uint8_t side = paint[r];
    if (side == (kA | kB)) {
      const uint64_t m = *mtimeOf(r);
      if (!best || m > *best) {
        best = m;
        tied.assign(1, r);
      } else if (m == *best) {
        tied.push_back(r);
      }
    }
    for (auto it = edgesOf(EdgeDir::parents, r); auto e = it.next();) {
      if (hasEvent(e->rid)) reach(e->rid, side);
    }
  }
  if (!best) return std::nullopt;
  return breakTie(tied, *best);
}

Rid RepoState::breakTie(std::span<const Rid> tied, uint64_t mtime) const {
  if (tied.size() == 1) return tied[0];
  // A candidate below another lies on a parent path from it; every check-in
  // on that path has a key above the candidate's, which is at least `mtime`.
  std::unordered_set<Rid> below;
  std::vector<Rid> stack;
  auto down = [&](Rid r) {
    for (auto it = edgesOf(EdgeDir::parents, r); auto e = it.next();) {
      if (hasEvent(e->rid) && walkKeyOf(e->rid) >= mtime) stack.push_back(e->rid);
    }
  };
  for (Rid c : tied) down(c);
  while (!stack.empty()) {
    const Rid r = stack.back();
    stack.pop_back();
    if (below.insert(r).second) down(r);
  }
  std::optional<Rid> win;
  for (Rid c : tied) {
    if (below.contains(c)) continue;
    if (!win || byteLess(hashOf(c), hashOf(*win))) win = c;
  }
  // An acyclic history always leaves a candidate; a cyclic one falls back to
  // the first.
  return win ? *win : tied[0];
}

bool RepoState::bisectLess(Rid a, Rid b) const {
  const uint64_t ma = mtimeOf(a).value_or(0), mb = mtimeOf(b).value_or(0);
  if (ma != mb) return ma < mb;
  return byteLess(hashOf(a), hashOf(b));
}

// ---- the newest-check-in selector ------------------------------------------------------

void RepoState::MtimeMaxPick::offer(Rid rid, uint64_t mtime) {
  if (!best_ || mtime > best_mtime_) {
    best_ = rid;
    best_mtime_ = mtime;
    tied_.clear();
  } else if (mtime == best_mtime_) {
    tied_.push_back(rid);
  }
}

std::optional<Rid> RepoState::MtimeMaxPick::winner() const {
  if (!best_) return std::nullopt;
  if (tied_.empty()) return best_;
  // The first offered comes first: a cyclic history falls back to it.
  std::vector<Rid> candidates{*best_};
  candidates.insert(candidates.end(), tied_.begin(), tied_.end());
  return rs_->breakTie(candidates, best_mtime_);
}

}  // namespace yot::repostate
