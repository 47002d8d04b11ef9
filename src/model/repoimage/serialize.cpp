// Writing the columnar image of a derived history model.
#include <algorithm>
#include <deque>
#include <unordered_map>
#include <vector>

#include "base/bytes.hpp"
#include "model/repoimage.hpp"

namespace yot::repoimage {

namespace {

using bytes::put32;
using bytes::put64;
using bytes::put8;

// A pool with its offsets column; offsets are truncated to 32 bits here and
// the total size check below rejects any image where that would matter.
struct Pool {
  std::string* off;
  std::string* pool;
  void add(std::string_view s) {
    pool->append(s);
    put32(*off, static_cast<uint32_t>(pool->size()));
  }
};

// Names numbered in order of first appearance.
class Table {
 public:
  Table(std::string& off, std::string& pool) : pool_{&off, &pool} { put32(off, 0); }
  uint32_t indexOf(std::string_view name) {
    if (auto it = ids_.find(name); it != ids_.end()) return it->second;
    const auto id = static_cast<uint32_t>(ids_.size());
    pool_.add(name);
    ids_.emplace(names_.emplace_back(name), id);
    return id;
  }

 private:
  Pool pool_;
  std::deque<std::string> names_;  // stable keys for ids_
  std::unordered_map<std::string_view, uint32_t> ids_;
};

}  // namespace

bool serialize(const repostate::RepoState& rs, std::string_view main_branch, std::string& out) {
  using repostate::Rid;
  using Dir = repostate::RepoState::EdgeDir;
  std::array<std::string, kColumns> c;
  auto at = [&](Col k) -> std::string& { return c[static_cast<size_t>(k)]; };

  const uint64_t n = rs.ridCount();
  if (n + 1 > 0xFFFFFFFFull) return false;
  const std::vector<uint64_t> keys = rs.walkKeys();

  // 1. Per-rid facts.
  Table branches(at(Col::branch_off), at(Col::branch_pool));
  Table users(at(Col::user_off), at(Col::user_pool));
  Pool hashes{&at(Col::hash_off), &at(Col::hash_pool)};
  Pool comments{&at(Col::comment_off), &at(Col::comment_pool)};
  put32(at(Col::hash_off), 0);
  put32(at(Col::comment_off), 0);
  for (Rid rid = 1; rid <= n; ++rid) {
    const bool checkin = rs.hasEvent(rid);
    put64(at(Col::mtime), rs.mtimeOf(rid).value_or(0));
    put64(at(Col::walk_key), keys[rid]);
    uint8_t flags = checkin ? kFlagCheckin : 0;
    if (rs.isLeaf(rid)) {
      flags |= kFlagLeaf;
      if (rs.hasActiveClosed(rid)) flags |= kFlagClosedLeaf;
    }
    put8(at(Col::flags), flags);
    put32(at(Col::branch_id),
          checkin ? branches.indexOf(rs.activeBranchValue(rid).value_or(main_branch)) : kNone);
    hashes.add(rs.hashOf(rid));
    comments.add(rs.commentOf(rid).value_or(""));
    const auto user = rs.userOf(rid);
    put32(at(Col::user_id), user ? users.indexOf(*user) : kNone);
  }
  {
    std::vector<uint32_t> order(n);
    for (Rid rid = 1; rid <= n; ++rid) order[rid - 1] = static_cast<uint32_t>(rid);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return rs.hashOf(a) < rs.hashOf(b); });
    for (uint32_t rid : order) put32(at(Col::hash_order), rid);
  }

  // 2. Active tag entries, by name.
  Table tag_names(at(Col::tag_name_off), at(Col::tag_name_pool));
  Pool values{&at(Col::rid_tag_value_off), &at(Col::rid_tag_value_pool)};
  put32(at(Col::rid_tag_off), 0);
  put32(at(Col::rid_tag_value_off), 0);
  uint64_t entries = 0;
  for (Rid rid = 1; rid <= n; ++rid) {
    for (const auto& e : rs.tagsOf(rid)) {
      put32(at(Col::rid_tag_name), tag_names.indexOf(e.name));
      put8(at(Col::rid_tag_flags), static_cast<uint8_t>(static_cast<uint8_t>(e.tagtype) | (e.value ? kTagHasValue : 0)));
      values.add(e.value.value_or(""));
      ++entries;
    }
    put32(at(Col::rid_tag_off), static_cast<uint32_t>(entries));
  }

  // 3. Picks.
  Pool targets{&at(Col::pick_target_off), &at(Col::pick_target_pool)};
  put32(at(Col::pick_off), 0);
  put32(at(Col::pick_target_off), 0);
  uint64_t picks = 0;
  for (Rid rid = 1; rid <= n; ++rid) {
    for (const auto& p : rs.picksOf(rid)) {
      put8(at(Col::pick_sign), static_cast<uint8_t>(p.sign));
      targets.add(p.target);
      ++picks;
    }
    put32(at(Col::pick_off), static_cast<uint32_t>(picks));
  }

  // 4. Edges: parents of every rid, then children.
  auto edges = [&](Dir dir, Col off, Col rids, Col primary) {
    uint64_t count = 0;
    put32(at(off), 0);
    for (Rid rid = 1; rid <= n; ++rid) {
      auto it = rs.edgesOf(dir, rid);
      while (auto e = it.next()) {
        put32(at(rids), static_cast<uint32_t>(e->rid));
        put8(at(primary), e->is_primary ? 1 : 0);
        ++count;
      }
      put32(at(off), static_cast<uint32_t>(count));
    }
  };
  edges(Dir::parents, Col::parent_off, Col::parent_rid, Col::parent_primary);
  edges(Dir::children, Col::child_off, Col::child_rid, Col::child_primary);

  // 5. Leaves.
  uint64_t n_leaves = 0;
  for (auto it = rs.leaves(); auto rid = it.next(); ++n_leaves) put32(at(Col::leaf_rids), static_cast<uint32_t>(*rid));

  // 6. Resolved symbols.
  Pool syms{&at(Col::sym_off), &at(Col::sym_pool)};
  put32(at(Col::sym_off), 0);
  uint64_t n_syms = 0;
  for (const auto& s : rs.resolvedSymbols()) {
    syms.add(s.name);
    put32(at(Col::sym_rid), static_cast<uint32_t>(s.rid));
    ++n_syms;
  }

  // 7. Header, with every column's extent; 8. the columns.
  uint64_t total = kHeaderSize;
  for (const auto& col : c) total += col.size();
  const uint64_t branch_names = at(Col::branch_off).size() / 4 - 1;
  if (total > 0xFFFFFFFFull || n_leaves > 0xFFFFFFFFull || entries + 1 > 0xFFFFFFFFull ||
      picks + 1 > 0xFFFFFFFFull || n_syms + 1 > 0xFFFFFFFFull) {
    return false;
  }
  out.reserve(out.size() + total);
  put32(out, static_cast<uint32_t>(n));
  put32(out, static_cast<uint32_t>(n_leaves));
  put32(out, static_cast<uint32_t>(n_syms));
  put32(out, static_cast<uint32_t>(branch_names));
  uint64_t offset = kHeaderSize;
  for (const auto& col : c) {
    put32(out, static_cast<uint32_t>(offset));
    put32(out, static_cast<uint32_t>(col.size()));
    offset += col.size();
  }
  for (const auto& col : c) out.append(col);
  return true;
}

}  // namespace yot::repoimage
