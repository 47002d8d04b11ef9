// A small builder of histories for the history-model tests: check-ins and
// control artifacts named by short labels, folded into a RepoState over a
// MemStore.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "model/repostate.hpp"

namespace yot::repostate::testing {

struct T {
  std::string name;
  std::optional<std::string> value;
  TagType type = TagType::singleton;
  std::optional<std::string> target;  // a label or a full hash
};
inline T add(std::string n, std::optional<std::string> v = std::nullopt) {
  return {std::move(n), std::move(v), TagType::singleton, {}};
}
inline T prop(std::string n, std::optional<std::string> v = std::nullopt) {
  return {std::move(n), std::move(v), TagType::propagate, {}};
}
inline T cancel(std::string n) { return {std::move(n), std::nullopt, TagType::cancel, {}}; }
inline T on(T t, std::string target) {
  t.target = std::move(target);
  return t;
}
// A new branch as a commit writes it: the propagating branch and symbol tags
// and the cancellation of the parent's symbol.
inline std::vector<T> newBranch(const std::string& name, const std::string& from = "trunk") {
  return {prop("branch", name), prop("sym-" + name), cancel("sym-" + from)};
}
inline std::vector<T> trunkRoot() { return {prop("branch", "trunk"), prop("sym-trunk")}; }

// Minutes since the epoch as an mtime.
inline uint64_t M(uint64_t minutes) { return minutes * 60000; }

class Hist {
 public:
  Hist() : rs(store) {}

  // A label is either a full 40-or-more-character hash or a short word
  // mapped to a generated hash that never begins with the hex digits the
  // resolution tests use.
  std::string hashOf(const std::string& label) {
    if (label.size() >= 40) return label;
    auto it = names_.find(label);
    if (it != names_.end()) return it->second;
    std::string h = "f0";
    h += digest::toHex(label);
    h.resize(40, '0');
    names_.emplace(label, h);
    return h;
  }

  Rid ci(const std::string& label, uint64_t mtime, std::vector<std::string> parents = {},
         std::vector<T> tags = {}, std::string comment = "", std::string user = "u",
         std::vector<std::pair<std::string, artifact::QSign>> picks = {}) {
    const std::string h = hashOf(label);
    std::vector<std::string> ph;
    for (auto& p : parents) ph.push_back(hashOf(p));
    std::vector<std::string_view> pv(ph.begin(), ph.end());
    std::vector<std::string> holders;
    auto ops = toOps(tags, holders);
    std::vector<std::string> pick_targets;
    for (auto& p : picks) pick_targets.push_back(hashOf(p.first));
    std::vector<Pick> pk;
    for (size_t i = 0; i < picks.size(); ++i) pk.push_back(Pick{pick_targets[i], picks[i].second});
    Record r{h, mtime, pv, ops, comment, user, pk};
    rs.crosslink(r);
    return rid(label);
  }

  Rid ctrl(const std::string& label, uint64_t mtime, std::vector<T> tags) {
    std::vector<std::string> holders;
    auto ops = toOps(tags, holders);
    rs.ingestControlTags(hashOf(label), mtime, ops);
    return rid(label);
  }

  Rid rid(const std::string& label) { return *store.lookup(hashOf(label)); }

  std::vector<std::string> labels(const std::vector<Rid>& rids) {
    std::vector<std::string> out;
    for (Rid r : rids) out.push_back(labelOf(r));
    return out;
  }
  std::string labelOf(Rid r) {
    const std::string h(store.hashOf(r));
    for (auto& [l, hh] : names_) {
      if (hh == h) return l;
    }
    return h;
  }

  MemStore store;
  RepoState rs;

 private:
  std::vector<TagOp> toOps(const std::vector<T>& tags, std::vector<std::string>& holders) {
    holders.reserve(tags.size());
    for (auto& t : tags) holders.push_back(t.target ? hashOf(*t.target) : "");
    std::vector<TagOp> ops;
    for (size_t i = 0; i < tags.size(); ++i) {
      TagOp op;
      op.name = tags[i].name;
      if (tags[i].value) op.value = *tags[i].value;
      op.type = tags[i].type;
      if (tags[i].target) op.target = holders[i];
      ops.push_back(op);
    }
    return ops;
  }

  std::map<std::string, std::string> names_;
};

}  // namespace yot::repostate::testing
