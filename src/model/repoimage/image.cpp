// Validation of a columnar image and its accessors. Validation is one linear
// pass over every column; afterwards every accessor may index without
// checking, because each offset, index and rid it follows was proven in range.
#include <algorithm>

#include "base/bytes.hpp"
#include "model/repoimage.hpp"

namespace yot::repoimage {

namespace {

using bytes::get32;

constexpr size_t idx(Col c) { return static_cast<size_t>(c); }

// An offsets column: starts at 0, never decreases, ends at `end`.
template <typename Slot>
bool offsetsValid(const Column<Slot, uint32_t>& off, uint64_t end) {
  // The length test must come first, since at(0) needs a slot to read.
  if (off.len == 0 || off.at(0) != 0) return false;
  uint32_t prev = 0;
  // Equal neighbours pass, because they mean an empty string or range. For an end of 7, the
  // offsets 0, 3, 3, 7 are valid with an empty second item, while 0, 3, 2, 7 stops at the 2.
  for (uint64_t i = 1; i < off.len; ++i) {
    const uint32_t v = off.at(i);
    if (v < prev) return false;
    prev = v;
  }
  // With a single slot the loop never runs and prev is still 0, so the column is valid only if the
  // pool or list it describes is empty.
  return prev == end;
}

// Every element is a rid in 1..n.
template <typename Slot>
bool ridsValid(const Column<Slot, uint32_t>& col, uint64_t n) {
  for (uint64_t i = 0; i < col.len; ++i) {
    const uint32_t v = col.at(i);
    // Zero is refused because per-rid columns are read at rid - 1, which would wrap around for rid
    // 0.
    if (v == 0 || v > n) return false;
  }
  return true;
}

// Every element is below n, or kNone when `none_ok`.
template <typename Slot>
bool indexesValid(const Column<Slot, uint32_t>& col, uint64_t n, bool none_ok) {
  for (uint64_t i = 0; i < col.len; ++i) {
    const uint32_t v = col.at(i);
    // The sentinel is tested before the range so that it passes whatever n is. Without `none_ok`
    // it is compared with n like any other value.
    if (v == kNone && none_ok) continue;
    if (v >= n) return false;
  }
  return true;
}

}  // namespace

// Works in stages that each rely on the one before: header, column extents, column lengths,
// offsets, then the values inside the columns. Any failure returns Corrupt and drops the
// half-filled image. A new column needs a length rule here, a binding, and a check of each offset,
// index or rid it holds.
std::expected<std::shared_ptr<const Image>, Error> Image::load(std::shared_ptr<const void> owner,
                                                               std::string_view image) {
  const auto corrupt = std::unexpected(Error::Corrupt);
  if (image.size() < kHeaderSize) return corrupt;
  // The 32-bit counts are widened to 64 bits so that the sums and products below, such as 4 *
  // (n_rids + 1), cannot wrap.
  const uint64_t n_rids = get32(image, 0);
  const uint64_t n_leaves = get32(image, 4);
  const uint64_t n_syms = get32(image, 8);
  const uint64_t n_branch_names = get32(image, 12);

  // These are views into `image`; no column is copied while it is checked.
  std::array<std::string_view, kColumns> ext;
  for (size_t k = 0; k < kColumns; ++k) {
    // Each column has an offset and a length, 8 bytes together, after the four counts. Column 2,
    // for example, has its offset at byte 32 and its length at byte 36.
    const uint64_t off = get32(image, 16 + 8 * k);
    const uint64_t len = get32(image, 20 + 8 * k);
    // Both values are below 2^32, so their 64-bit sum cannot overflow. An empty column may start
    // right at the end of the image.
    if (off < kHeaderSize || off + len > image.size()) return corrupt;
    ext[k] = image.substr(off, len);
  }
  auto len = [&](Col c) -> uint64_t { return ext[idx(c)].size(); };

  // The header has no count for entries, provenance rows or picks, so they are taken from the
  // length of one column each. A length of rid_tag_prov that is no multiple of 4 is rounded down
  // here and refused by the length checks.
  const uint64_t n_entries = len(Col::rid_tag_prov) / 4;
  const uint64_t n_provs = len(Col::prov_flags);
  const uint64_t n_picks = len(Col::pick_sign);
  constexpr uint64_t kMax32 = 0xFFFFFFFFull;
  // The + 1 leaves room for the extra slot of an offsets column; `serialize` applies the same
  // limit when it writes.
  if (n_rids + 1 > kMax32 || n_syms + 1 > kMax32 || n_branch_names + 1 > kMax32 ||
      n_entries + 1 > kMax32 || n_provs + 1 > kMax32 || n_picks + 1 > kMax32) {
    return corrupt;
  }

  // One slot more than there are rids, so that rid r owns the range from slot r - 1 up to slot r.
  // Three rids need four slots, or 16 bytes.
  const uint64_t per_rid_off = 4 * (n_rids + 1);
  const uint64_t n_parent_edges = len(Col::parent_rid) / 4;
  const uint64_t n_child_edges = len(Col::child_rid) / 4;
  // Pools are absent from this list because their sizes are checked against the last offset
  // further down. The two name tables without a header count, tag names and users, must have at
  // least one slot, since their counts are found by subtracting one.
  const bool lengths_ok =
      len(Col::mtime) == 8 * n_rids && len(Col::flags) == n_rids && len(Col::branch_id) == 4 * n_rids &&
      len(Col::hash_off) == per_rid_off && len(Col::parent_off) == per_rid_off &&
      len(Col::child_off) == per_rid_off && len(Col::comment_off) == per_rid_off &&
      len(Col::rid_tag_off) == per_rid_off && len(Col::pick_off) == per_rid_off &&
      len(Col::leaf_rids) == 4 * n_leaves && len(Col::branch_off) == 4 * (n_branch_names + 1) &&
      len(Col::sym_off) == 4 * (n_syms + 1) && len(Col::sym_rid) == 4 * n_syms &&
      len(Col::parent_rid) % 4 == 0 && len(Col::parent_primary) == n_parent_edges &&
      len(Col::child_rid) % 4 == 0 && len(Col::child_primary) == n_child_edges &&
      len(Col::tag_name_off) % 4 == 0 && len(Col::tag_name_off) >= 4 && len(Col::user_off) % 4 == 0 &&
      len(Col::user_off) >= 4 && len(Col::rid_tag_prov) % 4 == 0 && len(Col::prov_name) == 4 * n_provs &&
      len(Col::prov_value_off) == 4 * (n_provs + 1) && len(Col::user_id) == 4 * n_rids &&
      len(Col::pick_target_off) == 4 * (n_picks + 1) && len(Col::walk_key) == 8 * n_rids &&
      len(Col::hash_order) == 4 * n_rids && len(Col::hash_pos) == 4 * n_rids && len(Col::prov_src) == 4 * n_provs &&
      len(Col::prov_orig) == 4 * n_provs && len(Col::prov_mtime) == 8 * n_provs &&
      len(Col::event_order) % 4 == 0;
  if (!lengths_ok) return corrupt;

  auto img = std::make_shared<Image>();
  Image& m = *img;
  m.n_rids = n_rids;
  m.n_syms = n_syms;
  m.n_branch_names = n_branch_names;
  m.n_picks = n_picks;
  m.n_users = len(Col::user_off) / 4 - 1;
  m.n_tag_names = len(Col::tag_name_off) / 4 - 1;
  // Binds a column to its extent. The division leaves no remainder because the lengths were
  // checked above, so `width` must agree with the width used there.
  auto col = [&]<typename C>(C& c, Col which, uint64_t width) {
    c.bytes = ext[idx(which)];
    c.len = c.bytes.size() / width;
  };
  col(m.mtime, Col::mtime, 8);
  col(m.flags, Col::flags, 1);
  col(m.branch_id, Col::branch_id, 4);
  col(m.hash_off, Col::hash_off, 4);
  m.hash_pool = ext[idx(Col::hash_pool)];
  // Leaf rids are stored in 4 bytes but handed out as 64-bit values, so this column is only a
  // local step towards the `leaf_rids` vector.
  Column<RidSlot, uint32_t> leaf_col;
  col(leaf_col, Col::leaf_rids, 4);
  col(m.branch_off, Col::branch_off, 4);
  m.branch_pool = ext[idx(Col::branch_pool)];
  col(m.sym_off, Col::sym_off, 4);
  m.sym_pool = ext[idx(Col::sym_pool)];
  col(m.sym_rid, Col::sym_rid, 4);
  col(m.parent_off, Col::parent_off, 4);
  col(m.parent_rid, Col::parent_rid, 4);
  col(m.parent_primary, Col::parent_primary, 1);
  col(m.child_off, Col::child_off, 4);
  col(m.child_rid, Col::child_rid, 4);
  col(m.child_primary, Col::child_primary, 1);
  col(m.tag_name_off, Col::tag_name_off, 4);
  m.tag_name_pool = ext[idx(Col::tag_name_pool)];
  col(m.comment_off, Col::comment_off, 4);
  m.comment_pool = ext[idx(Col::comment_pool)];
  col(m.user_id, Col::user_id, 4);
  col(m.user_off, Col::user_off, 4);
  m.user_pool = ext[idx(Col::user_pool)];
  col(m.rid_tag_off, Col::rid_tag_off, 4);
  col(m.rid_tag_prov, Col::rid_tag_prov, 4);
  col(m.prov_name, Col::prov_name, 4);
  col(m.prov_flags, Col::prov_flags, 1);
  col(m.prov_value_off, Col::prov_value_off, 4);
  m.prov_value_pool = ext[idx(Col::prov_value_pool)];
  col(m.pick_off, Col::pick_off, 4);
  col(m.pick_sign, Col::pick_sign, 1);
  col(m.pick_target_off, Col::pick_target_off, 4);
  m.pick_target_pool = ext[idx(Col::pick_target_pool)];
  col(m.walk_key, Col::walk_key, 8);
  col(m.hash_order, Col::hash_order, 4);
  col(m.prov_src, Col::prov_src, 4);
  col(m.prov_orig, Col::prov_orig, 4);
  col(m.prov_mtime, Col::prov_mtime, 8);
  col(m.event_order, Col::event_order, 4);
  col(m.hash_pos, Col::hash_pos, 4);
  m.n_entries = n_entries;
  m.n_provs = n_provs;

  // The pools end at their size in bytes, while the per-rid lists end at a number of elements. As
  // offsets never decrease, a correct last one puts every range before it in bounds too.
  const bool offsets_ok =
      offsetsValid(m.hash_off, m.hash_pool.size()) && offsetsValid(m.branch_off, m.branch_pool.size()) &&
      offsetsValid(m.sym_off, m.sym_pool.size()) && offsetsValid(m.tag_name_off, m.tag_name_pool.size()) &&
      offsetsValid(m.comment_off, m.comment_pool.size()) && offsetsValid(m.user_off, m.user_pool.size()) &&
      offsetsValid(m.prov_value_off, m.prov_value_pool.size()) &&
      offsetsValid(m.pick_target_off, m.pick_target_pool.size()) &&
      offsetsValid(m.parent_off, n_parent_edges) && offsetsValid(m.child_off, n_child_edges) &&
      offsetsValid(m.rid_tag_off, n_entries) && offsetsValid(m.pick_off, n_picks);
  if (!offsets_ok) return corrupt;

  // Following a tag entry takes two hops, from rid_tag_prov to a provenance row and from prov_name
  // to a tag name, so both are checked. Only the branch and user columns may hold kNone, and their
  // accessors test for it.
  bool ranges_ok = indexesValid(m.rid_tag_prov, n_provs, false) && indexesValid(m.prov_name, m.n_tag_names, false) &&
                   ridsValid(leaf_col, n_rids) &&
                   ridsValid(m.sym_rid, n_rids) && ridsValid(m.parent_rid, n_rids) &&
                   ridsValid(m.child_rid, n_rids) && indexesValid(m.branch_id, n_branch_names, true) &&
                   indexesValid(m.user_id, m.n_users, true);
  // `picksOf` casts this byte straight to a QSign.
  for (uint64_t i = 0; ranges_ok && i < n_picks; ++i) ranges_ok = m.pick_sign.at(i) <= 1;
  // Source and origin rids of the provenance rows: 0 or in range; types
  // are the three tag types.
  for (uint64_t i = 0; ranges_ok && i < n_provs; ++i) {
    // Unlike in `ridsValid`, zero is accepted here. The low two bits are the ones `tagRowAt` casts
    // to a TagType, so the value 3 has to be refused.
    ranges_ok = m.prov_src.at(i) <= n_rids && m.prov_orig.at(i) <= n_rids && (m.prov_flags.at(i) & 3) <= 2;
  }
  // The leaf list names exactly the rids flagged as leaves, each once.
  if (ranges_ok) {
    uint64_t flagged = 0;
    for (uint64_t i = 0; i < n_rids; ++i) flagged += (m.flags.at(i) & kFlagLeaf) ? 1 : 0;
    ranges_ok = flagged == n_leaves;
    for (uint64_t i = 0; ranges_ok && i < n_leaves; ++i) ranges_ok = (m.flags.at(leaf_col.at(i) - 1) & kFlagLeaf) != 0;
  }
  // The fold order names every check-in exactly once.
  if (ranges_ok) {
    uint64_t checkins = 0;
    for (uint64_t i = 0; i < n_rids; ++i) checkins += (m.flags.at(i) & kFlagCheckin) ? 1 : 0;
    // Equal counts, together with the loop's refusal of repeats and of rids that are no check-ins,
    // leave no check-in out. With check-ins 1 and 3, the order 3, 1 passes and 1, 1 fails at its
    // second element.
    ranges_ok = checkins == m.event_order.len && ridsValid(m.event_order, n_rids);
    // Has a slot for the unused rid 0 so that rids index it directly. It stays empty after a
    // failure, when the loop below is not entered.
    std::vector<bool> seen(ranges_ok ? n_rids + 1 : 0);
    for (uint64_t i = 0; ranges_ok && i < m.event_order.len; ++i) {
      const uint32_t rid = m.event_order.at(i);
      ranges_ok = !seen[rid] && (m.flags.at(rid - 1) & kFlagCheckin) != 0;
      seen[rid] = true;
    }
  }
  // The names: strictly increasing in the pool (read front to back), and
  // the rid of each position and the position of each rid inverse to each
  // other, which makes both permutations.
  ranges_ok = ranges_ok && ridsValid(m.hash_order, n_rids) && indexesValid(m.hash_pos, n_rids, false);
  // The order 2, 3, 1 needs the positions 2, 0, 1 for rids 1, 2, 3. A rid listed twice would need
  // two positions at once, so it fails. The range checks just above must come first, as they make
  // both reads valid.
  for (uint64_t p = 0; ranges_ok && p < n_rids; ++p) ranges_ok = m.hash_pos.at(m.hash_order.at(p) - 1) == p;
  // `lowerBound` depends on this order, and its strictness means that a name belongs to one rid
  // only.
  for (uint64_t p = 1; ranges_ok && p < n_rids; ++p) ranges_ok = m.nameAt(p - 1) < m.nameAt(p);
  if (!ranges_ok) return corrupt;

  for (size_t k = 0; k < kColumns; ++k) m.extents_[k] = ext[k].size();
  m.leaf_rids.reserve(n_leaves);
  for (uint64_t i = 0; i < n_leaves; ++i) m.leaf_rids.push_back(leaf_col.at(i));
  // Done after the last failure return, so only a valid image keeps a share of the owner.
  m.owner_ = std::move(owner);
  return img;
}

// `entry` is a position in rid_tag_prov, taken from a rid's range in rid_tag_off; it is neither a
// rid nor a provenance row, and it is not checked here.
TagRow Image::tagRowAt(uint64_t entry) const {
  TagRow row;
  row.name = tagNameAt(entryName(entry));
  row.value = entryValue(entry);
  row.tagtype = static_cast<repostate::TagType>(entryFlags(entry) & 3);
  return row;
}

// Scans the rid's entries and returns the first with this name. The tag type is not looked at but
// handed back in the row. A rid outside the image gives nothing, whereas `branchOf` and `userOf`
// need a valid one.
std::optional<TagRow> Image::activeTagValue(uint64_t rid, std::string_view name) const {
  if (!inRange(rid)) return std::nullopt;
  // With offsets 0, 2, 2, 5, rid 2 has no entries and rid 3 has entries 2, 3 and 4.
  for (uint64_t i = rid_tag_off.at(rid - 1), end = rid_tag_off.at(rid); i < end; ++i) {
    if (tagNameAt(entryName(i)) == name) return tagRowAt(i);
  }
  return std::nullopt;
}

// The rid must be in 1..n_rids; zero would wrap around in the subtraction.
std::optional<std::string_view> Image::branchOf(uint64_t rid) const {
  const uint32_t b = branch_id.at(rid - 1);
  // Validation lets kNone through, so it must be caught before it is used as an index.
  if (b == kNone) return std::nullopt;
  return nameSpan(branch_off, branch_pool, b);
}

std::optional<std::string_view> Image::userOf(uint64_t rid) const {
  const uint32_t u = user_id.at(rid - 1);
  if (u == kNone) return std::nullopt;
  return nameSpan(user_off, user_pool, u);
}

// The rid and primary columns run in parallel, so one half-open range serves both. The rid must be
// in 1..n_rids.
Image::EdgeIterator Image::edgesOf(Dir dir, uint64_t rid) const {
  if (dir == Dir::parents) return EdgeIterator{parent_rid, parent_primary, parent_off.at(rid - 1), parent_off.at(rid)};
  return EdgeIterator{child_rid, child_primary, child_off.at(rid - 1), child_off.at(rid)};
}

std::vector<repostate::Pick> Image::picksOf(uint64_t rid) const {
  std::vector<repostate::Pick> out;
  for (uint64_t i = pick_off.at(rid - 1), end = pick_off.at(rid); i < end; ++i) {
    out.push_back(repostate::Pick{nameSpan(pick_target_off, pick_target_pool, i),
                                  static_cast<artifact::QSign>(pick_sign.at(i))});
  }
  return out;
}

// A linear search, because `load` proves no order among the symbol names. If a name occurs twice,
// the first one wins.
std::optional<uint64_t> Image::resolveName(std::string_view name) const {
  for (uint64_t i = 0; i < n_syms; ++i) {
    if (nameSpan(sym_off, sym_pool, i) == name) return sym_rid.at(i);
  }
  return std::nullopt;
}

// Returns a position in name order, not a rid: the first whose name is not less than `key`, or
// n_rids when all are less. For names a, c, e and key d, it tries c, moves lo to 2, tries e, and
// returns 2.
uint64_t Image::lowerBound(std::string_view key) const {
  uint64_t lo = 0, hi = n_rids;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (nameAt(mid) < key) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

std::optional<uint64_t> Image::lookup(std::string_view hash) const {
  const uint64_t at = lowerBound(hash);
  // The bound is tested first because `lowerBound` may return n_rids. Only the whole name matches,
  // and hash_order then turns the position into a rid.
  if (at < n_rids && nameAt(at) == hash) return hash_order.at(at);
  return std::nullopt;
}

std::vector<repostate::RepoState::ResolvedSymbol> Image::symbols() const {
  std::vector<repostate::RepoState::ResolvedSymbol> out;
  out.reserve(n_syms);
  for (uint64_t i = 0; i < n_syms; ++i) out.push_back({nameSpan(sym_off, sym_pool, i), sym_rid.at(i)});
  return out;
}

// The doors the history model's inline queries use.
uint64_t ridCountOf(const Image& img) { return img.ridCount(); }
std::string_view hashOf(const Image& img, uint64_t rid) { return img.hashOf(rid); }
// The span borrows the image's vector, so it must not outlive the image.
std::span<const uint64_t> leavesOf(const Image& img) { return img.leaf_rids; }

// Rids up to n_ belong to the image, and rid r of `added_` is seen outside as n_ + r. With n_ at
// 100, added rid 3 is 103. The image is asked first, or a name it already has would get a second
// rid.
repostate::Rid ImageNames::intern(std::string_view hash) {
  if (auto rid = img_->lookup(hash)) return *rid;
  return n_ + added_.intern(hash);
}
// For a name the image knows, the bytes are not kept, and `content` gives nothing for that rid.
repostate::Rid ImageNames::put(std::string_view hash, std::string_view bytes) {
  if (auto rid = img_->lookup(hash)) return *rid;
  return n_ + added_.put(hash, bytes);
}
std::optional<std::string_view> ImageNames::content(repostate::Rid rid) {
  if (rid <= n_) return std::nullopt;
  return added_.content(rid - n_);
}
std::string_view ImageNames::hashOf(repostate::Rid rid) {
  return rid <= n_ ? img_->hashOf(rid) : added_.hashOf(rid - n_);
}
// Unlike `intern`, this adds nothing when the name is unknown.
std::optional<repostate::Rid> ImageNames::lookup(std::string_view hash) {
  if (auto rid = img_->lookup(hash)) return *rid;
  if (auto rid = added_.lookup(hash)) return n_ + *rid;
  return std::nullopt;
}
uint64_t ImageNames::count() { return n_ + added_.count(); }
std::optional<repostate::WireFrame> ImageNames::wire(repostate::Rid rid) {
  if (rid <= n_) return std::nullopt;
  return added_.wire(rid - n_);
}
// Does nothing for a rid of the image.
void ImageNames::retain(repostate::Rid rid, const repostate::WireIngest& ingest) {
  if (rid > n_) added_.retain(rid - n_, ingest);
}
// The comparison must come first, since rid - n_ would wrap around for a smaller rid.
bool ImageNames::held(repostate::Rid rid) { return rid > n_ && added_.held(rid - n_); }

// Built on the first call and shared by all callers for the rest of the program.
repostate::TrapStore& trapStore() {
  static repostate::TrapStore trap;
  return trap;
}

}  // namespace yot::repoimage
