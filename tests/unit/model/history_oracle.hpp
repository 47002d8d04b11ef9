// A second, deliberately naive model of history for differential tests: the
// folding rules and the queries written straight from their definitions,
// over plain ordered maps keyed by hash text, with no reverse indexes, no
// incremental leaf table and no shared code with the model under test.
// Children are found by scanning every check-in, generations by iterating
// to a fixpoint, ancestor sets by plain search, leaves from their
// definition. It is slow on purpose and meant for histories of a few dozen
// artifacts.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/repostate.hpp"

namespace yot::repostate::oracle {

struct Tag {
  std::string name;
  std::optional<std::string> target;  // none: the carrying artifact
  std::optional<std::string> value;
  TagType type = TagType::singleton;
};

struct Record {
  bool control = false;
  std::string hash;
  uint64_t mtime = 0;
  std::vector<std::string> parents;  // primary first
  std::vector<Tag> tags;
};

class Oracle {
 public:
  struct Entry {
    std::string src;  // empty for a propagated copy
    std::string orig;
    std::optional<std::string> value;
    uint64_t mtime = 0;
    TagType type = TagType::singleton;
  };
  struct Edge {
    std::string hash;
    bool primary = false;
  };
  struct Branch {
    std::string name;
    std::string tip;
    uint64_t mtime = 0;
    uint64_t count = 0;
    bool closed = false;
  };

  explicit Oracle(std::string main_branch = "trunk") : main_(std::move(main_branch)) {}

  // Folds records in arrival order.
  void fold(const Record& r) {
    ancestors_.clear();
    touch(r.hash);
    if (r.control) {
      applyTags(r.hash, r.mtime, r.tags);
      return;
    }
    if (!mtime_.contains(r.hash)) {
      mtime_[r.hash] = r.mtime;
      std::vector<Edge>& ps = parents_[r.hash];
      for (size_t i = 0; i < r.parents.size(); ++i) {
        touch(r.parents[i]);
        const bool dup = std::any_of(ps.begin(), ps.end(), [&](const Edge& e) { return e.hash == r.parents[i]; });
        if (!dup) ps.push_back(Edge{r.parents[i], i == 0});
      }
    }
    applyTags(r.hash, r.mtime, r.tags);
    if (auto p = primaryParent(r.hash)) {
      std::vector<std::pair<std::string, Entry>> snapshot;
      for (const auto& [key, e] : xref_) {
        if (key.first == *p) snapshot.emplace_back(key.second, e);
      }
      for (const auto& [tag, e] : snapshot) {
        propagate(*p, tag, e.type == TagType::propagate ? TagType::propagate : TagType::cancel, e.value, e.orig,
                  e.mtime);
      }
    }
  }

  // ---- facts -------------------------------------------------------------------

  // Every hash in the order the model gives rids: first mention.
  const std::vector<std::string>& rids() const { return order_; }
  bool isCheckin(const std::string& h) const { return mtime_.contains(h); }
  std::optional<uint64_t> mtimeOf(const std::string& h) const {
    auto it = mtime_.find(h);
    if (it == mtime_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<Edge> parentsOf(const std::string& h) const {
    auto it = parents_.find(h);
    return it == parents_.end() ? std::vector<Edge>{} : it->second;
  }
  std::vector<std::string> checkins() const {
    std::vector<std::string> out;
    for (const auto& h : order_) {
      if (isCheckin(h)) out.push_back(h);
    }
    return out;
  }

  // Active tags: name -> (value, type), cancelled entries left out.
  std::map<std::string, std::pair<std::optional<std::string>, TagType>> activeTags(const std::string& h) const {
    std::map<std::string, std::pair<std::optional<std::string>, TagType>> out;
    for (const auto& [key, e] : xref_) {
      if (key.first == h && e.type != TagType::cancel) out[key.second] = {e.value, e.type};
    }
    return out;
  }
  std::optional<std::string> activeValue(const std::string& h, const std::string& tag) const {
    auto it = xref_.find({h, tag});
    if (it == xref_.end() || it->second.type == TagType::cancel) return std::nullopt;
    return it->second.value;
  }
  bool closed(const std::string& h) const {
    auto it = xref_.find({h, "closed"});
    return it != xref_.end() && it->second.type != TagType::cancel;
  }
  std::string branchOf(const std::string& h) const { return activeValue(h, "branch").value_or(main_); }

  // A check-in none of whose check-in children (over any edge) is on its
  // branch.
  bool isLeaf(const std::string& h) const {
    if (!isCheckin(h)) return false;
    for (const auto& [c, ps] : parents_) {
      for (const Edge& e : ps) {
        if (e.hash == h && branchOf(c) == branchOf(h)) return false;
      }
    }
    return true;
  }

  // ---- order and ancestry --------------------------------------------------------

  // Newest first; equal times by generation (greater first), then hash.
  std::vector<std::string> timeline() const {
    std::map<std::string, uint64_t> gen;
    for (const auto& [h, _] : mtime_) gen[h] = 1;
    for (bool changed = true; changed;) {
      changed = false;
      for (const auto& [h, _] : mtime_) {
        uint64_t g = 1;
        for (const Edge& e : parentsOf(h)) {
          if (isCheckin(e.hash)) g = std::max(g, gen[e.hash] + 1);
        }
        if (g != gen[h]) gen[h] = g, changed = true;
      }
    }
    std::vector<std::string> out = checkins();
    std::sort(out.begin(), out.end(), [&](const std::string& a, const std::string& b) {
      if (mtime_.at(a) != mtime_.at(b)) return mtime_.at(a) > mtime_.at(b);
      if (gen.at(a) != gen.at(b)) return gen.at(a) > gen.at(b);
      return a < b;
    });
    return out;
  }

  // `h` and everything reachable over parent edges, phantoms included.
  const std::set<std::string>& ancestors(const std::string& h) const {
    if (auto it = ancestors_.find(h); it != ancestors_.end()) return it->second;
    std::set<std::string> seen{h};
    for (bool grew = true; grew;) {
      grew = false;
      for (const std::string& x : std::vector<std::string>(seen.begin(), seen.end())) {
        for (const Edge& e : parentsOf(x)) grew |= seen.insert(e.hash).second;
      }
    }
    return ancestors_[h] = std::move(seen);
  }

  // The newest of the candidates; among equal times those that are proper
  // ancestors of another tied candidate drop out, then the smallest hash.
  std::optional<std::string> newest(const std::vector<std::string>& cands) const {
    if (cands.empty()) return std::nullopt;
    uint64_t best = 0;
    for (const auto& c : cands) best = std::max(best, mtime_.at(c));
    std::vector<std::string> tied;
    for (const auto& c : cands) {
      if (mtime_.at(c) == best) tied.push_back(c);
    }
    std::optional<std::string> win;
    for (const auto& c : tied) {
      bool below = false;
      for (const auto& o : tied) below |= o != c && ancestors(o).contains(c);
      if (!below && (!win || c < *win)) win = c;
    }
    return win;
  }

  std::optional<std::string> mergeBase(const std::string& a, const std::string& b) const {
    const auto &sa = ancestors(a), &sb = ancestors(b);
    std::vector<std::string> common;
    for (const auto& x : sa) {
      if (sb.contains(x) && isCheckin(x)) common.push_back(x);
    }
    return newest(common);
  }

  std::optional<std::string> tip() const { return newest(checkins()); }

  // The newest check-in carrying an active "sym-" + name.
  std::optional<std::string> resolveName(const std::string& name) const {
    std::vector<std::string> cands;
    for (const auto& h : checkins()) {
      auto it = xref_.find({h, "sym-" + name});
      if (it != xref_.end() && it->second.type != TagType::cancel) cands.push_back(h);
    }
    return newest(cands);
  }

  // One row per active "branch" value; among equal times the first
  // check-in in rid order stays tip.
  std::vector<Branch> branches() const {
    std::map<std::string, Branch> rows;
    for (const auto& h : checkins()) {
      auto v = activeValue(h, "branch");
      if (!v) continue;
      auto [it, fresh] = rows.try_emplace(*v, Branch{*v, h, mtime_.at(h), 0, false});
      it->second.count += 1;
      if (!fresh && mtime_.at(h) > it->second.mtime) it->second.tip = h, it->second.mtime = mtime_.at(h);
    }
    std::vector<Branch> out;
    for (auto& [_, row] : rows) {
      row.closed = closed(row.tip);
      out.push_back(row);
    }
    return out;
  }

 private:
  void touch(const std::string& h) {
    if (std::find(order_.begin(), order_.end(), h) == order_.end()) order_.push_back(h);
  }

  std::optional<std::string> primaryParent(const std::string& h) const {
    for (const Edge& e : parentsOf(h)) {
      if (e.primary) return e.hash;
    }
    return std::nullopt;
  }

  void applyTags(const std::string& carrier, uint64_t mtime, const std::vector<Tag>& tags) {
    for (const Tag& t : tags) {
      const std::string target = t.target.value_or(carrier);
      touch(target);
      auto it = xref_.find({target, t.name});
      if (it == xref_.end() || it->second.mtime < mtime) {
        xref_[{target, t.name}] =
            Entry{carrier, target, t.type == TagType::cancel ? std::nullopt : t.value, mtime, t.type};
      }
      if (t.type != TagType::singleton) {
        const Entry now = xref_.at({target, t.name});
        propagate(target, t.name, now.type == TagType::propagate ? TagType::propagate : TagType::cancel, now.value,
                  now.orig, now.mtime);
      }
    }
  }

  // Breadth first along primary edges; children found by scanning every
  // check-in.
  void propagate(const std::string& start, const std::string& tag, TagType type,
                 const std::optional<std::string>& value, const std::string& orig, uint64_t mtime) {
    std::vector<std::string> work{start};
    for (size_t i = 0; i < work.size(); ++i) {
      for (const auto& [c, _] : mtime_) {
        if (primaryParent(c) != work[i]) continue;
        auto it = xref_.find({c, tag});
        if (it == xref_.end()) {
          if (type != TagType::propagate) continue;
          xref_[{c, tag}] = Entry{"", orig, value, mtime, TagType::propagate};
        } else if (!it->second.src.empty() || it->second.mtime >= mtime) {
          continue;
        } else if (type == TagType::propagate) {
          it->second = Entry{"", orig, value, mtime, TagType::propagate};
        } else {
          xref_.erase(it);
        }
        work.push_back(c);
      }
    }
  }

  std::string main_;
  std::vector<std::string> order_;
  std::map<std::string, uint64_t> mtime_;
  std::map<std::string, std::vector<Edge>> parents_;
  std::map<std::pair<std::string, std::string>, Entry> xref_;
  mutable std::map<std::string, std::set<std::string>> ancestors_;  // memo, emptied by every fold
};

}  // namespace yot::repostate::oracle
