// The history queries of an image-backed model. Per-rid facts come straight
// from the columns; the walks and orders are the derived model's algorithms
// over those facts, so both backings give one answer.
#include <algorithm>
#include <map>

#include "model/repoimage.hpp"

namespace yot::repostate {

void RepoState::adoptImage(ArtifactStore& trap, std::shared_ptr<const repoimage::Image> img) {
  store_ = &trap;
  img_ = std::move(img);
  backing_ = Backing::image;
}

}  // namespace yot::repostate

namespace yot::repoimage::backed {

using repostate::Error;
using repostate::Result;
using repostate::TagType;

namespace {
bool byteLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

const Image& imageOf(const RepoState& rs) { return *rs.image(); }
}  // namespace

bool hasEvent(const Image& img, Rid rid) { return img.hasEvent(rid); }
std::optional<uint64_t> mtimeOf(const Image& img, Rid rid) { return img.mtimeOf(rid); }

std::optional<std::string_view> commentOf(const Image& img, Rid rid) {
  if (!img.hasEvent(rid)) return std::nullopt;
  return img.commentOf(rid);
}

std::optional<std::string_view> userOf(const Image& img, Rid rid) {
  if (!img.hasEvent(rid)) return std::nullopt;
  return img.userOf(rid);
}

std::vector<repostate::Pick> picksOf(const Image& img, Rid rid) {
  if (!img.hasEvent(rid)) return {};
  return img.picksOf(rid);
}

RepoState::EdgeIterator edgesOf(const Image& img, RepoState::EdgeDir dir, Rid rid) {
  if (rid == 0 || rid > img.ridCount()) return RepoState::EdgeIterator({});
  const auto it = img.edgesOf(dir == RepoState::EdgeDir::parents ? Image::Dir::parents : Image::Dir::children, rid);
  return RepoState::EdgeIterator(it.rids.bytes.data() + 4 * it.i, it.primary.bytes.data() + it.i, it.end - it.i);
}

std::optional<Rid> primaryParentOf(const RepoState& rs, Rid rid) {
  auto it = rs.edgesOf(RepoState::EdgeDir::parents, rid);
  while (auto e = it.next()) {
    if (e->is_primary) return e->rid;
  }
  return std::nullopt;
}

std::optional<Rid> newestCheckin(const Image& img) {
  for (Rid rid = img.ridCount(); rid >= 1; --rid) {
    if (img.hasEvent(rid)) return rid;
  }
  return std::nullopt;
}

std::optional<std::string_view> activeTagValue(const Image& img, Rid rid, std::string_view name) {
  auto row = img.activeTagValue(rid, name);
  if (!row || row->tagtype == TagType::cancel || !row->value) return std::nullopt;
  return row->value;
}

bool hasActiveClosed(const Image& img, Rid rid) {
  auto row = img.activeTagValue(rid, "closed");
  return row && row->tagtype != TagType::cancel;
}

std::vector<RepoState::TagEntry> tagsOf(const Image& img, Rid rid) {
  std::vector<RepoState::TagEntry> out;
  if (rid == 0 || rid > img.ridCount()) return out;
  for (auto it = img.tagsOf(rid); auto row = it.next();) {
    if (row->tagtype == TagType::cancel) continue;
    out.push_back(RepoState::TagEntry{row->name, row->value, row->tagtype});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const RepoState::TagEntry& a, const RepoState::TagEntry& b) { return byteLess(a.name, b.name); });
  return out;
}

std::vector<std::string_view> tagNamesMatching(const Image& img, std::optional<TagType> filter) {
  std::vector<std::string_view> out;
  for (Rid rid = 1; rid <= img.ridCount(); ++rid) {
    if (!img.hasEvent(rid)) continue;
    for (auto it = img.tagsOf(rid); auto row = it.next();) {
      if (row->tagtype == TagType::cancel || (filter && row->tagtype != *filter)) continue;
      out.push_back(row->name);
    }
  }
  std::sort(out.begin(), out.end(), byteLess);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<RepoState::ResolvedSymbol> resolvedSymbols(const Image& img) { return img.symbols(); }

std::vector<RepoState::BranchEntry> branches(const RepoState& rs) {
  std::map<std::string_view, RepoState::BranchEntry, decltype(&byteLess)> rows(&byteLess);
  for (auto it = rs.eventsIter(); auto ev = it.next();) {
    auto value = rs.activeBranchValue(ev->rid);
    if (!value) continue;
    auto [row_it, fresh] = rows.try_emplace(*value, RepoState::BranchEntry{*value, ev->rid, ev->mtime, 1, false});
    if (fresh) continue;
    RepoState::BranchEntry& row = row_it->second;
    row.count += 1;
    if (ev->mtime > row.mtime) {
      row.tip = ev->rid;
      row.mtime = ev->mtime;
    }
  }
  std::vector<RepoState::BranchEntry> out;
  out.reserve(rows.size());
  for (auto& [_, row] : rows) {
    row.closed = rs.hasActiveClosed(row.tip);
    out.push_back(row);
  }
  return out;
}

bool isLeaf(const Image& img, Rid rid) { return img.isLeaf(rid); }

std::vector<Rid> openLeavesOf(const RepoState& rs, std::string_view branch) {
  std::vector<Rid> out;
  for (Rid rid : imageOf(rs).leaf_rids) {
    if (rs.hasActiveClosed(rid)) continue;
    auto value = rs.activeBranchValue(rid);
    if (!value || *value != branch) continue;
    out.push_back(rid);
  }
  std::stable_sort(out.begin(), out.end(),
                   [&rs](Rid a, Rid b) { return rs.mtimeOf(a).value_or(0) > rs.mtimeOf(b).value_or(0); });
  return out;
}

std::vector<Rid> checkinsByMtime(const RepoState& rs) {
  const Image& img = imageOf(rs);
  const uint64_t n = img.ridCount();
  std::vector<Rid> out;
  for (Rid rid = 1; rid <= n; ++rid) {
    if (img.hasEvent(rid)) out.push_back(rid);
  }
  auto mt = [&img](Rid r) { return img.mtime.at(r - 1); };
  std::sort(out.begin(), out.end(), [&](Rid a, Rid b) {
    if (mt(a) != mt(b)) return mt(a) > mt(b);
    return byteLess(img.hashOf(a), img.hashOf(b));
  });
  std::vector<uint64_t> gen;
  auto generations = [&] {
    // 1 without check-in parents, else one more than the largest among the
    // check-in parents; iterative, a rid in progress is not entered again.
    gen.assign(n + 1, 0);
    std::vector<uint8_t> st(n + 1, 0);
    std::vector<Rid> stack;
    for (Rid root = 1; root <= n; ++root) {
      if (!img.hasEvent(root) || st[root] != 0) continue;
      st[root] = 1;
      stack.push_back(root);
      while (!stack.empty()) {
        const Rid t = stack.back();
        bool ready = true;
        for (auto it = img.edgesOf(Image::Dir::parents, t); auto e = it.next();) {
          if (!img.hasEvent(e->rid) || st[e->rid] != 0) continue;
          st[e->rid] = 1;
          stack.push_back(e->rid);
          ready = false;
        }
        if (!ready) continue;
        uint64_t g = 0;
        for (auto it = img.edgesOf(Image::Dir::parents, t); auto e = it.next();) {
          if (img.hasEvent(e->rid) && st[e->rid] == 2) g = std::max(g, gen[e->rid]);
        }
        gen[t] = g + 1;
        st[t] = 2;
        stack.pop_back();
      }
    }
  };
  for (size_t i = 0; i < out.size();) {
    size_t j = i + 1;
    while (j < out.size() && mt(out[j]) == mt(out[i])) ++j;
    if (j - i >= 2) {
      if (gen.empty()) generations();
      std::sort(out.begin() + i, out.begin() + j, [&](Rid a, Rid b) {
        if (gen[a] != gen[b]) return gen[a] > gen[b];
        return byteLess(img.hashOf(a), img.hashOf(b));
      });
    }
    i = j;
  }
  return out;
}

void collectAncestors(const RepoState& rs, Rid start, std::unordered_set<Rid>& set) {
  std::vector<Rid> stack{start};
  while (!stack.empty()) {
    const Rid r = stack.back();
    stack.pop_back();
    if (!set.insert(r).second) continue;
    for (auto it = rs.edgesOf(RepoState::EdgeDir::parents, r); auto e = it.next();) stack.push_back(e->rid);
  }
}

std::optional<Rid> mergeBaseOf(const RepoState& rs, Rid a, Rid b) {
  std::unordered_set<Rid> of_a;
  collectAncestors(rs, a, of_a);
  RepoState::MtimeMaxPick pick(rs);
  std::unordered_set<Rid> seen{b};
  std::vector<Rid> stack{b};
  while (!stack.empty()) {
    const Rid r = stack.back();
    stack.pop_back();
    if (of_a.contains(r)) {
      if (auto m = rs.mtimeOf(r)) pick.offer(r, *m);
    }
    for (auto it = rs.edgesOf(RepoState::EdgeDir::parents, r); auto e = it.next();) {
      if (seen.insert(e->rid).second) stack.push_back(e->rid);
    }
  }
  return pick.winner();
}

Result<Rid> resolveName(const Image& img, std::string_view name) {
  if (auto rid = img.resolveName(name)) return *rid;
  return std::unexpected(Error::NotFound);
}

Result<std::optional<Rid>> hashPrefixMatch(const RepoState& rs, std::string_view prefix) {
  std::optional<Rid> found;
  for (auto it = rs.eventsIter(); auto ev = it.next();) {
    const std::string_view h = rs.hashOf(ev->rid);
    if (h.size() >= prefix.size() && h.starts_with(prefix)) {
      if (found) return std::unexpected(Error::Ambiguous);
      found = ev->rid;
    }
  }
  return found;
}

std::optional<Rid> dateResolve(const RepoState& rs, uint64_t bound) {
  RepoState::MtimeMaxPick pick(rs);
  for (auto it = rs.eventsIter(); auto ev = it.next();) {
    if (ev->mtime <= bound) pick.offer(ev->rid, ev->mtime);
  }
  return pick.winner();
}

Result<Rid> dateResolveScoped(const RepoState& rs, std::string_view name, uint64_t bound) {
  const Image& img = imageOf(rs);
  std::string full = "sym-";
  full.append(name);
  RepoState::MtimeMaxPick pick(rs);
  for (auto it = rs.eventsIter(); auto ev = it.next();) {
    if (ev->mtime > bound) continue;
    auto row = img.activeTagValue(ev->rid, full);
    if (row && row->tagtype != TagType::cancel) pick.offer(ev->rid, ev->mtime);
  }
  if (auto w = pick.winner()) return *w;
  return std::unexpected(Error::NotFound);
}

Rid branchWalk(const RepoState& rs, Rid start, RepoState::WalkVariant variant) {
  const std::string_view branch = rs.branchValueOf(start);
  Rid cur = start;
  // Bounded by the number of rids so that a cyclic history cannot loop.
  for (uint64_t steps = 0; steps <= rs.ridCount(); ++steps) {
    auto p = rs.primaryParentOf(cur);
    if (!p || !rs.hasEvent(*p)) return cur;
    if (rs.branchValueOf(*p) != branch) {
      return variant == RepoState::WalkVariant::earliest_on_branch ? cur : *p;
    }
    cur = *p;
  }
  return cur;
}

Result<Rid> tip(const RepoState& rs) {
  RepoState::MtimeMaxPick pick(rs);
  for (auto it = rs.eventsIter(); auto ev = it.next();) pick.offer(ev->rid, ev->mtime);
  if (auto w = pick.winner()) return *w;
  return std::unexpected(Error::NotFound);
}

}  // namespace yot::repoimage::backed
