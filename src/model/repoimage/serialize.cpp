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
  using repostate::TagId;
  using Dir = repostate::RepoState::EdgeDir;
  constexpr TagId kFirstTag = repostate::RepoState::kBranchTag;
  std::array<std::string, kColumns> c;
  auto at = [&](Col k) -> std::string& { return c[static_cast<size_t>(k)]; };

  const uint64_t n = rs.ridCount();
  if (n + 1 > 0xFFFFFFFFull) return false;
  const std::vector<uint64_t> keys = rs.walkKeys();
  // An image rid that no fold touched is copied from the image's columns;
  // every other rid is read through the model's queries.
  const Image* img = rs.image();
  const uint64_t n_img = img ? img->ridCount() : 0;
  auto copied = [&](Rid rid) { return rid <= n_img && !rs.hasRow(rid); };
  {
    // Every column sized up front (from the image's, when there is one):
    // growing them by appends would copy each several times.
    const uint64_t more = n - n_img;
    auto grown = [&](Col k, uint64_t per_new) {
      const uint64_t had = img ? img->extentLength(k) : 0;
      at(k).reserve(had + had / 16 + per_new * more + 64);
    };
    const std::pair<Col, uint64_t> widths[] = {
        {Col::mtime, 8},          {Col::flags, 1},          {Col::branch_id, 4},      {Col::hash_off, 4},
        {Col::hash_pool, 64},     {Col::leaf_rids, 0},      {Col::branch_off, 0},     {Col::branch_pool, 0},
        {Col::sym_off, 0},        {Col::sym_pool, 0},       {Col::sym_rid, 0},        {Col::parent_off, 4},
        {Col::parent_rid, 8},     {Col::parent_primary, 2}, {Col::child_off, 4},      {Col::child_rid, 8},
        {Col::child_primary, 2},  {Col::tag_name_off, 0},   {Col::tag_name_pool, 0},  {Col::comment_off, 4},
        {Col::comment_pool, 64},  {Col::user_id, 4},        {Col::user_off, 0},       {Col::user_pool, 0},
        {Col::rid_tag_off, 4},    {Col::rid_tag_prov, 12},  {Col::prov_name, 0},      {Col::prov_flags, 0},
        {Col::prov_value_off, 0}, {Col::prov_value_pool, 0}, {Col::pick_off, 4},     {Col::pick_sign, 0},
        {Col::pick_target_off, 0}, {Col::pick_target_pool, 0}, {Col::walk_key, 8},   {Col::hash_order, 4},
        {Col::prov_src, 0},       {Col::prov_orig, 0},      {Col::prov_mtime, 0},     {Col::event_order, 4},
        {Col::hash_pos, 4}};
    for (const auto& [k, w] : widths) grown(k, w);
  }

  // Write each rid's time, flags, branch, comment and user, then the
  // names in hash order with each rid's position in that order.
  Table branches(at(Col::branch_off), at(Col::branch_pool));
  Table users(at(Col::user_off), at(Col::user_pool));
  // Image branch and user indexes -> indexes here, found on first use.
  std::vector<uint32_t> branch_of_img(img ? img->n_branch_names : 0, kNone);
  std::vector<uint32_t> user_of_img(img ? img->n_users : 0, kNone);
  Pool comments{&at(Col::comment_off), &at(Col::comment_pool)};
  put32(at(Col::comment_off), 0);
  for (Rid rid = 1; rid <= n; ++rid) {
    put64(at(Col::walk_key), keys[rid]);
    if (copied(rid)) {
      const uint8_t flags = img->flags.at(rid - 1);
      put64(at(Col::mtime), img->mtime.at(rid - 1));
      put8(at(Col::flags), flags);
      const uint32_t b = img->branch_id.at(rid - 1);
      if (b != kNone && branch_of_img[b] == kNone) branch_of_img[b] = branches.indexOf(Image::nameSpan(img->branch_off, img->branch_pool, b));
      put32(at(Col::branch_id), b == kNone ? kNone : branch_of_img[b]);
      comments.add(img->commentOf(rid));
      const uint32_t u = img->user_id.at(rid - 1);
      if (u != kNone && user_of_img[u] == kNone) user_of_img[u] = users.indexOf(Image::nameSpan(img->user_off, img->user_pool, u));
      put32(at(Col::user_id), u == kNone ? kNone : user_of_img[u]);
      continue;
    }
    const bool checkin = rs.hasEvent(rid);
    put64(at(Col::mtime), rs.mtimeOf(rid).value_or(0));
    uint8_t flags = checkin ? kFlagCheckin : 0;
    if (rs.isLeaf(rid)) {
      flags |= kFlagLeaf;
      if (rs.hasActiveClosed(rid)) flags |= kFlagClosedLeaf;
    }
    put8(at(Col::flags), flags);
    put32(at(Col::branch_id),
          checkin ? branches.indexOf(rs.activeBranchValue(rid).value_or(main_branch)) : kNone);
    comments.add(rs.commentOf(rid).value_or(""));
    const auto user = rs.userOf(rid);
    put32(at(Col::user_id), user ? users.indexOf(*user) : kNone);
  }
  {
    auto less = [&](uint32_t a, uint32_t b) { return rs.hashOf(a) < rs.hashOf(b); };
    std::vector<uint32_t> order;
    order.reserve(n);
    if (img) {
      // The image's order, merged with the rids that came after it.
      std::vector<uint32_t> added;
      for (Rid rid = n_img + 1; rid <= n; ++rid) added.push_back(static_cast<uint32_t>(rid));
      std::sort(added.begin(), added.end(), less);
      size_t j = 0;
      for (uint64_t i = 0; i < n_img; ++i) {
        const auto rid = static_cast<uint32_t>(img->hash_order.at(i));
        while (j < added.size() && less(added[j], rid)) order.push_back(added[j++]);
        order.push_back(rid);
      }
      while (j < added.size()) order.push_back(added[j++]);
    } else {
      for (Rid rid = 1; rid <= n; ++rid) order.push_back(static_cast<uint32_t>(rid));
      std::sort(order.begin(), order.end(), less);
    }
    // The names in that order, and each rid's position.
    Pool hashes{&at(Col::hash_off), &at(Col::hash_pool)};
    put32(at(Col::hash_off), 0);
    std::vector<uint32_t> pos(n);
    for (size_t p = 0; p < order.size(); ++p) {
      const uint32_t rid = order[p];
      put32(at(Col::hash_order), rid);
      hashes.add(rs.hashOf(rid));
      pos[rid - 1] = static_cast<uint32_t>(p);
    }
    for (uint32_t p : pos) put32(at(Col::hash_pos), p);
  }

  // Write the tag entries, cancelled ones too, by name, with what
  // further folds need. The name table is in tag-id order from kBranchTag.
  const std::vector<std::string_view> table = rs.tagTable();
  {
    Pool names{&at(Col::tag_name_off), &at(Col::tag_name_pool)};
    put32(at(Col::tag_name_off), 0);
    for (std::string_view name : table) names.add(name);
  }
  // Every distinct (name, type, value, source, origin, time) is one
  // provenance row, numbered in order of first appearance.
  Pool values{&at(Col::prov_value_off), &at(Col::prov_value_pool)};
  put32(at(Col::rid_tag_off), 0);
  put32(at(Col::prov_value_off), 0);
  uint64_t entries = 0;
  std::unordered_map<std::string, uint32_t> prov_ids;
  std::string key;
  auto provOf = [&](TagId tag, uint8_t type, std::optional<std::string_view> value, uint64_t src, uint64_t orig,
                    uint64_t mtime) {
    const uint8_t flags = static_cast<uint8_t>(type | (value ? kTagHasValue : 0));
    key.clear();
    put32(key, static_cast<uint32_t>(tag - kFirstTag));
    put8(key, flags);
    put32(key, static_cast<uint32_t>(src));
    put32(key, static_cast<uint32_t>(orig));
    put64(key, mtime);
    key.append(value.value_or(""));
    auto [it, added] = prov_ids.try_emplace(key, static_cast<uint32_t>(prov_ids.size()));
    if (added) {
      put32(at(Col::prov_name), static_cast<uint32_t>(tag - kFirstTag));
      put8(at(Col::prov_flags), flags);
      values.add(value.value_or(""));
      put32(at(Col::prov_src), static_cast<uint32_t>(src));
      put32(at(Col::prov_orig), static_cast<uint32_t>(orig));
      put64(at(Col::prov_mtime), mtime);
    }
    return it->second;
  };
  auto entry = [&](uint32_t prov) {
    put32(at(Col::rid_tag_prov), prov);
    ++entries;
  };
  // Image provenance rows -> rows here, found on first use.
  std::vector<uint32_t> prov_of_img(img ? img->n_provs : 0, kNone);
  std::vector<repostate::RepoState::SlotRow> rows;
  for (Rid rid = 1; rid <= n; ++rid) {
    if (copied(rid)) {
      for (uint64_t i = img->rid_tag_off.at(rid - 1), end = img->rid_tag_off.at(rid); i < end; ++i) {
        uint32_t& mine = prov_of_img[img->rid_tag_prov.at(i)];
        if (mine == kNone) {
          mine = provOf(rs.imageTagId(img->entryName(i)), img->entryFlags(i) & 3, img->entryValue(i),
                        img->entrySrc(i), img->entryOrig(i), img->entryMtime(i));
        }
        entry(mine);
      }
    } else {
      rows = rs.slotsOf(rid);
      auto nameOf = [&](TagId t) { return table[t - kFirstTag]; };
      std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        const std::string_view x = nameOf(a.tag), y = nameOf(b.tag);
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
          return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
        });
      });
      for (const auto& r : rows) {
        entry(provOf(r.tag, static_cast<uint8_t>(r.xref.tagtype), r.xref.value, r.xref.srcid, r.xref.origid,
                     r.xref.mtime));
      }
    }
    put32(at(Col::rid_tag_off), static_cast<uint32_t>(entries));
  }

  // Write each rid's picks: sign and target.
  Pool targets{&at(Col::pick_target_off), &at(Col::pick_target_pool)};
  put32(at(Col::pick_off), 0);
  put32(at(Col::pick_target_off), 0);
  uint64_t picks = 0;
  for (Rid rid = 1; rid <= n; ++rid) {
    if (copied(rid)) {
      for (uint64_t i = img->pick_off.at(rid - 1), end = img->pick_off.at(rid); i < end; ++i) {
        put8(at(Col::pick_sign), img->pick_sign.at(i));
        targets.add(Image::nameSpan(img->pick_target_off, img->pick_target_pool, i));
        ++picks;
      }
    } else {
      for (const auto& p : rs.picksOf(rid)) {
        put8(at(Col::pick_sign), static_cast<uint8_t>(p.sign));
        targets.add(p.target);
        ++picks;
      }
    }
    put32(at(Col::pick_off), static_cast<uint32_t>(picks));
  }

  // Write the edges: parents of every rid, then children.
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

  // Write the check-ins in fold order: the image's, then those folded onto it.
  for (const auto& e : rs.events()) put32(at(Col::event_order), static_cast<uint32_t>(e.rid));

  // Write the leaf rids.
  uint64_t n_leaves = 0;
  for (auto it = rs.leaves(); auto rid = it.next(); ++n_leaves) put32(at(Col::leaf_rids), static_cast<uint32_t>(*rid));

  // Write the resolved symbols, each a name and its rid.
  Pool syms{&at(Col::sym_off), &at(Col::sym_pool)};
  put32(at(Col::sym_off), 0);
  uint64_t n_syms = 0;
  for (const auto& s : rs.resolvedSymbols()) {
    syms.add(s.name);
    put32(at(Col::sym_rid), static_cast<uint32_t>(s.rid));
    ++n_syms;
  }

  // Write the header, with every column's extent, then the columns.
  uint64_t total = kHeaderSize;
  for (const auto& col : c) total += col.size();
  const uint64_t branch_names = at(Col::branch_off).size() / 4 - 1;
  if (total > 0xFFFFFFFFull || n_leaves > 0xFFFFFFFFull || entries + 1 > 0xFFFFFFFFull ||
      prov_ids.size() + 1 > 0xFFFFFFFFull ||
      picks + 1 > 0xFFFFFFFFull || n_syms + 1 > 0xFFFFFFFFull) {
    return false;
  }
  // Room for the 4-byte check a cache file seals the image with: the image
  // of a large history is tens of MB, and a full buffer would double for it.
  out.reserve(out.size() + total + 4);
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
