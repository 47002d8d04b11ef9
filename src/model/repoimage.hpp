// The columnar history image: a flat, position-independent copy of a derived
// history model, kept in the repository cache right after the record body.
//
// Layout (all integers little-endian, read unaligned; rid r is element r-1):
// a 344-byte header of four u32 counts (rids, leaves, symbols, branch names)
// and 41 extents (u32 offset from the image's start, u32 byte length), one
// per column in `Col` order; then the columns. An offsets column holds n + 1
// u32 values that start at 0, never decrease and end at the length of what
// they index; row j is [off[j], off[j+1]).
//
// The artifact names are kept in name order (so that validating the order
// and looking a name up read the pool front to back), with the position of
// each rid's name beside it. A tag entry is a reference to a provenance
// row (name, type, value, source, origin, time): a tag propagated down a
// branch is one row shared by every check-in it reaches.
//
// An image is validated once, completely, and then read in place: every
// accessor below trusts what validation established (extents inside the
// bytes, offsets monotone and bounded, indexes in range), so no read can
// leave the buffer however the bytes were damaged before.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/bytes.hpp"
#include "model/repostate.hpp"

namespace yot::repoimage {

// Recorded in the repository cache's header, not in the image.
inline constexpr uint16_t kImageVersion = 12;
inline constexpr size_t kHeaderSize = 344;
inline constexpr uint32_t kNone = 0xFFFFFFFFu;

enum class Col : uint8_t {
  mtime,
  flags,
  branch_id,
  hash_off,   // u32 offsets per name position into `hash_pool`
  hash_pool,  // the artifact names, in increasing order
  leaf_rids,
  branch_off,
  branch_pool,
  sym_off,
  sym_pool,
  sym_rid,
  parent_off,
  parent_rid,
  parent_primary,
  child_off,
  child_rid,
  child_primary,
  tag_name_off,
  tag_name_pool,
  comment_off,
  comment_pool,
  user_id,
  user_off,
  user_pool,
  rid_tag_off,
  rid_tag_prov,     // u32 per tag entry: its provenance row
  prov_name,        // u32 per provenance row: index in the tag-name table
  prov_flags,       // u8 per provenance row: tag type, kTagHasValue
  prov_value_off,   // u32 offsets per provenance row into `prov_value_pool`
  prov_value_pool,
  pick_off,
  pick_sign,
  pick_target_off,
  pick_target_pool,
  walk_key,    // u64 per rid: RepoState::walkKeyOf
  hash_order,  // u32 per name position: the rid of that name
  // What folding more records onto the image needs beside the answers:
  prov_src,   // u32 per provenance row: the artifact whose T card set it, 0 when propagated
  prov_orig,  // u32 per provenance row: where the tag was first set
  prov_mtime,  // u64 per provenance row: the time of the setting artifact
  event_order,  // u32 per check-in: every check-in once, in the order it was first folded
  hash_pos,     // u32 per rid: the position of its name in `hash_pool`
};
inline constexpr size_t kColumns = 41;

// Bits of the `flags` column.
inline constexpr uint8_t kFlagCheckin = 1;
inline constexpr uint8_t kFlagLeaf = 2;
inline constexpr uint8_t kFlagClosedLeaf = 4;
// Bit of `prov_flags` beside the tag type in bits 0-1.
inline constexpr uint8_t kTagHasValue = 4;

enum class Error : uint8_t {
  Corrupt,  // the image fails a check of its header, extents, lengths, offsets or ranges
};

// What a fixed-width column is indexed by.
struct RidSlot {};       // one element per rid (or rid + 1 for offsets)
struct EdgeSlot {};      // one per parent or child edge
struct SymSlot {};       // one per resolved symbol
struct TagNameSlot {};   // one per distinct tag name
struct TagEntrySlot {};  // one per tag entry
struct ProvSlot {};      // one per provenance row
struct PickSlot {};      // one per pick

// A fixed-width column in place: `len` elements of `Elem` (u8, u32 or u64),
// little-endian and unaligned.
template <typename Slot, typename Elem>
struct Column {
  std::string_view bytes;
  uint64_t len = 0;

  Elem at(uint64_t i) const {
    return static_cast<Elem>(yot::bytes::loadLe(bytes.data() + i * sizeof(Elem), sizeof(Elem)));
  }
};

struct TagRow {
  std::string_view name;
  std::optional<std::string_view> value;
  repostate::TagType tagtype = repostate::TagType::singleton;
};

class Image {
 public:
  enum class Dir : uint8_t { parents = 0, children = 1 };

  struct Edge {
    uint64_t rid = 0;
    bool is_primary = false;
  };
  // One row of the parent or child columns.
  struct EdgeIterator {
    Column<EdgeSlot, uint32_t> rids;
    Column<EdgeSlot, uint8_t> primary;
    uint64_t i = 0;
    uint64_t end = 0;
    std::optional<Edge> next() {
      if (i >= end) return std::nullopt;
      Edge e{rids.at(i), primary.at(i) != 0};
      ++i;
      return e;
    }
  };
  // One rid's tag entries (cancelled ones included), in the order they
  // were written (by name).
  struct TagIterator {
    const Image* img = nullptr;
    uint64_t i = 0;
    uint64_t end = 0;
    std::optional<TagRow> next() {
      if (i >= end) return std::nullopt;
      return img->tagRowAt(i++);
    }
  };

  // Validates `image`, a slice of `owner`, and reads it in place: the image
  // keeps `owner` (the whole repository cache buffer) alive and copies only
  // the leaf list. Corrupt for any inconsistency.
  static std::expected<std::shared_ptr<const Image>, Error> load(std::shared_ptr<const void> owner,
                                                                 std::string_view image);

  uint64_t ridCount() const { return n_rids; }
  // The byte length of a column.
  uint64_t extentLength(Col c) const { return extents_[static_cast<size_t>(c)]; }

  // False or nothing for a rid of 0 or above the rid count.
  bool hasEvent(uint64_t rid) const { return inRange(rid) && (flags.at(rid - 1) & kFlagCheckin); }
  std::optional<uint64_t> mtimeOf(uint64_t rid) const {
    if (!hasEvent(rid)) return std::nullopt;
    return mtime.at(rid - 1);
  }
  bool isLeaf(uint64_t rid) const { return inRange(rid) && (flags.at(rid - 1) & kFlagLeaf); }
  bool isOpenLeaf(uint64_t rid) const {
    return inRange(rid) && (flags.at(rid - 1) & (kFlagLeaf | kFlagClosedLeaf)) == kFlagLeaf;
  }
  // The first tag entry of the rid named `name`.
  std::optional<TagRow> activeTagValue(uint64_t rid, std::string_view name) const;

  // These expect a rid in 1..ridCount.
  std::string_view hashOf(uint64_t rid) const { return nameAt(hash_pos.at(rid - 1)); }
  // The name at a position of the name order.
  std::string_view nameAt(uint64_t pos) const { return nameSpan(hash_off, hash_pool, pos); }
  std::optional<std::string_view> branchOf(uint64_t rid) const;
  std::optional<std::string_view> userOf(uint64_t rid) const;
  std::string_view commentOf(uint64_t rid) const { return nameSpan(comment_off, comment_pool, rid - 1); }
  EdgeIterator edgesOf(Dir dir, uint64_t rid) const;
  TagIterator tagsOf(uint64_t rid) const {
    return TagIterator{this, rid_tag_off.at(rid - 1), rid_tag_off.at(rid)};
  }
  uint64_t pickCount(uint64_t rid) const { return pick_off.at(rid) - pick_off.at(rid - 1); }
  std::vector<repostate::Pick> picksOf(uint64_t rid) const;

  std::string_view tagNameAt(uint64_t i) const { return nameSpan(tag_name_off, tag_name_pool, i); }

  // The parts of tag entry `e` (an index below `n_entries`), through its
  // provenance row.
  uint32_t entryName(uint64_t e) const { return prov_name.at(rid_tag_prov.at(e)); }
  uint8_t entryFlags(uint64_t e) const { return prov_flags.at(rid_tag_prov.at(e)); }
  std::optional<std::string_view> entryValue(uint64_t e) const {
    const uint32_t p = rid_tag_prov.at(e);
    if (!(prov_flags.at(p) & kTagHasValue)) return std::nullopt;
    return nameSpan(prov_value_off, prov_value_pool, p);
  }
  uint32_t entrySrc(uint64_t e) const { return prov_src.at(rid_tag_prov.at(e)); }
  uint32_t entryOrig(uint64_t e) const { return prov_orig.at(rid_tag_prov.at(e)); }
  uint64_t entryMtime(uint64_t e) const { return prov_mtime.at(rid_tag_prov.at(e)); }
  // The rid of the first symbolic name equal to `name` (a scan).
  std::optional<uint64_t> resolveName(std::string_view name) const;
  // The rid whose name is `hash` (a binary search of the name order).
  std::optional<uint64_t> lookup(std::string_view hash) const;
  // The position in the name order of the first rid whose name is not less
  // than `key`; `ridCount()` when there is none.
  uint64_t lowerBound(std::string_view key) const;
  // The symbol table in its stored order.
  std::vector<repostate::RepoState::ResolvedSymbol> symbols() const;

  // Row `i` of a pool indexed by an offsets column.
  template <typename Slot>
  static std::string_view nameSpan(const Column<Slot, uint32_t>& off, std::string_view pool, uint64_t i) {
    const uint32_t a = off.at(i), b = off.at(i + 1);
    return pool.substr(a, b - a);
  }

  // Every rid the image names as a leaf, in the model's leaf order.
  std::vector<uint64_t> leaf_rids;

  uint64_t n_users = 0;
  uint64_t n_tag_names = 0;
  uint64_t n_rids = 0;
  uint64_t n_syms = 0;
  uint64_t n_picks = 0;
  uint64_t n_branch_names = 0;
  uint64_t n_provs = 0;

  Column<RidSlot, uint64_t> mtime;
  Column<RidSlot, uint8_t> flags;
  Column<RidSlot, uint32_t> branch_id;
  Column<RidSlot, uint32_t> hash_off;
  std::string_view hash_pool;
  Column<RidSlot, uint32_t> branch_off;  // indexed by branch-name index
  std::string_view branch_pool;
  Column<SymSlot, uint32_t> sym_off;
  std::string_view sym_pool;
  Column<SymSlot, uint32_t> sym_rid;
  Column<RidSlot, uint32_t> parent_off;
  Column<EdgeSlot, uint32_t> parent_rid;
  Column<EdgeSlot, uint8_t> parent_primary;
  Column<RidSlot, uint32_t> child_off;
  Column<EdgeSlot, uint32_t> child_rid;
  Column<EdgeSlot, uint8_t> child_primary;
  Column<TagNameSlot, uint32_t> tag_name_off;
  std::string_view tag_name_pool;
  Column<RidSlot, uint32_t> comment_off;
  std::string_view comment_pool;
  Column<RidSlot, uint32_t> user_id;
  Column<RidSlot, uint32_t> user_off;  // indexed by user index
  std::string_view user_pool;
  Column<RidSlot, uint32_t> rid_tag_off;
  Column<TagEntrySlot, uint32_t> rid_tag_prov;
  Column<ProvSlot, uint32_t> prov_name;
  Column<ProvSlot, uint8_t> prov_flags;
  Column<ProvSlot, uint32_t> prov_value_off;
  std::string_view prov_value_pool;
  Column<RidSlot, uint32_t> pick_off;
  Column<PickSlot, uint8_t> pick_sign;
  Column<PickSlot, uint32_t> pick_target_off;
  std::string_view pick_target_pool;
  Column<RidSlot, uint64_t> walk_key;
  Column<RidSlot, uint32_t> hash_order;
  Column<ProvSlot, uint32_t> prov_src;
  Column<ProvSlot, uint32_t> prov_orig;
  Column<ProvSlot, uint64_t> prov_mtime;
  Column<RidSlot, uint32_t> event_order;
  Column<RidSlot, uint32_t> hash_pos;
  uint64_t n_entries = 0;

 private:
  bool inRange(uint64_t rid) const { return rid >= 1 && rid <= n_rids; }
  TagRow tagRowAt(uint64_t entry) const;

  std::shared_ptr<const void> owner_;
  std::array<uint64_t, kColumns> extents_{};
};

// Appends the image of the derived model `rs` to `out`; `main_branch` is the
// branch recorded for check-ins without a "branch" value. False when the
// image would reach 4 GiB (then `out` is left as it was).
bool serialize(const repostate::RepoState& rs, std::string_view main_branch, std::string& out);

// The store under an image-backed model that is only read; each operation
// stops the process.
repostate::TrapStore& trapStore();

// The store under an image-backed model that records may be folded onto:
// the image's names keep their rids, a new name gets the next rid after
// the image's and is kept in memory. Image rids hold no bytes.
class ImageNames final : public repostate::ArtifactStore {
 public:
  explicit ImageNames(std::shared_ptr<const Image> img) : img_(std::move(img)), n_(img_->ridCount()) {}

  repostate::Rid intern(std::string_view hash) override;
  repostate::Rid put(std::string_view hash, std::string_view bytes) override;
  std::optional<std::string_view> content(repostate::Rid rid) override;
  std::string_view hashOf(repostate::Rid rid) override;
  std::optional<repostate::Rid> lookup(std::string_view hash) override;
  uint64_t count() override;
  std::optional<repostate::WireFrame> wire(repostate::Rid rid) override;
  void retain(repostate::Rid rid, const repostate::WireIngest& ingest) override;
  bool held(repostate::Rid rid) override;

 private:
  std::shared_ptr<const Image> img_;
  uint64_t n_;
  repostate::MemStore added_;  // rid n_ + r is rid r here
};

// The queries of an image-backed history model, with the meaning of their
// derived counterparts in `repostate::RepoState` (which dispatches here).
namespace backed {
using repostate::RepoState;
using repostate::Rid;
bool hasEvent(const Image& img, Rid rid);
std::optional<uint64_t> mtimeOf(const Image& img, Rid rid);
uint64_t walkKeyOf(const Image& img, Rid rid);
std::optional<std::string_view> commentOf(const Image& img, Rid rid);
std::optional<std::string_view> userOf(const Image& img, Rid rid);
std::vector<repostate::Pick> picksOf(const Image& img, Rid rid);
RepoState::EdgeIterator edgesOf(const Image& img, RepoState::EdgeDir dir, Rid rid);
// The check-in with the highest rid.
std::optional<Rid> newestCheckin(const Image& img);
std::optional<std::string_view> activeTagValue(const Image& img, Rid rid, std::string_view name);
bool hasActiveClosed(const Image& img, Rid rid);
std::vector<RepoState::TagEntry> tagsOf(const Image& img, Rid rid);
std::vector<std::string_view> tagNamesMatching(const Image& img, std::optional<repostate::TagType> filter);
std::vector<RepoState::ResolvedSymbol> resolvedSymbols(const Image& img);
bool isLeaf(const Image& img, Rid rid);
repostate::Result<Rid> resolveName(const Image& img, std::string_view name);
repostate::Result<Rid> dateResolveScoped(const RepoState& rs, std::string_view name, uint64_t bound);
}  // namespace backed

}  // namespace yot::repoimage
