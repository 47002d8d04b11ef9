// The per-rid facts of an image-backed model, straight from the columns. The
// walks and orders (timeline, ancestry, merge base, branches, branch walks)
// are the model's own, written once over these facts for both backings.
#include <algorithm>

#include "model/repoimage.hpp"

namespace yot::repostate {

// Answers history queries from the columns of an image and prepares a model to have more records
// folded onto it. The model keeps only a pointer to `names`, which must outlive it, but shares
// ownership of the image. Adopting comes before startFoldingOntoImage, which fills the tag ids
// that thaw needs to copy an image rid into a row in memory. A rid without such a row is still
// read from the columns. The `backed` queries check a rid's range or check-in flag before using
// accessors that expect a valid rid.
void RepoState::adoptImage(ArtifactStore& names, std::shared_ptr<const repoimage::Image> img) {
  store_ = &names;
  img_ = std::move(img);
  backing_ = Backing::image;
}

void RepoState::startFoldingOntoImage() {
  folding_ = true;
  const repoimage::Image& img = *img_;
  // The image's tag names in id order, so that new names get the ids a
  // replay from scratch would give them.
  img_tag_id_.clear();
  img_tag_id_.reserve(img.n_tag_names);
  // Element i is the model's id for image name i; thaw and slotsOf translate through it while
  // folding.
  for (uint64_t i = 0; i < img.n_tag_names; ++i) img_tag_id_.push_back(internTag(img.tagNameAt(i)));
  // Room for a row slot of every image rid and the rids folded after them,
  // so that the first new rid does not move the whole table.
  const uint64_t room = img.ridCount() + 1 + std::max<uint64_t>(img.ridCount() / 64, 4096);
  // For 64,000 rids a 64th is only 1000, so the floor applies: 64,000 + 1 + 4096 = 68,097.
  slot_.reserve(room);
  leaf_slot_.reserve(room);
  // The image's leaves, in its order; their rows are made only when a fold
  // touches them.
  leaf_table_.assign(img.leaf_rids.begin(), img.leaf_rids.end());
  image_leaf_slot_.reserve(leaf_table_.size());
  // Positions are stored plus one: the first leaf gets 1, which leaves 0 free.
  for (size_t i = 0; i < leaf_table_.size(); ++i) image_leaf_slot_[leaf_table_[i]] = static_cast<uint32_t>(i + 1);
}

// Fills `ri` from the image and enters the rid in the list of each tag it carries. Everything is
// appended, so `ri` must start empty and a rid be thawed once, or its edges and tags would double.
void RepoState::thaw(Rid rid, RidInfo& ri) {
  const repoimage::Image& img = *img_;
  ri.is_event = img.hasEvent(rid);
  if (ri.is_event) {
    ri.mtime = *img.mtimeOf(rid);
    ri.comment.assign(img.commentOf(rid));
    ri.user.assign(img.userOf(rid).value_or(""));
    for (const Pick& p : img.picksOf(rid)) ri.picks.emplace_back(std::string(p.target), p.sign);
  }
  // Edges and tags are copied for rids that are not check-ins too.
  for (auto it = img.edgesOf(repoimage::Image::Dir::parents, rid); auto e = it.next();)
    ri.parents.push_back(EdgeRef{e->rid, e->is_primary});
  for (auto it = img.edgesOf(repoimage::Image::Dir::children, rid); auto e = it.next();)
    ri.children.push_back(EdgeRef{e->rid, e->is_primary});
  // With offsets 0, 2, 2, 5, rid 1 has entries 0 and 1, rid 2 has none and rid 3 has entries 2 to
  // 4.
  for (uint64_t i = img.rid_tag_off.at(rid - 1), end = img.rid_tag_off.at(rid); i < end; ++i) {
    const uint8_t f = img.entryFlags(i);
    const TagId tag = img_tag_id_[img.entryName(i)];
    if (tag >= tag_rids_.size()) tag_rids_.resize(size_t(tag) + 1);
    TagSlot slot;
    slot.tag = tag;
    // The index this rid is about to take in the tag's list, so it is read before the push_back
    // below.
    slot.pos = uint32_t(tag_rids_[tag].size());
    slot.xref.srcid = img.entrySrc(i);
    slot.xref.origid = img.entryOrig(i);
    // Views into the image, which lives as long as the state.
    slot.xref.value = img.entryValue(i);
    slot.xref.mtime = img.entryMtime(i);
    // The type is in the low two bits: flags of 6 are type 2 with a value.
    slot.xref.tagtype = static_cast<TagType>(f & 3);
    ri.tags.push_back(slot);
    tag_rids_[tag].push_back(rid);
  }
}

// A row in memory wins over the image, because folding works on the row and the columns never
// change. A rid found in neither gives an empty list.
std::vector<RepoState::SlotRow> RepoState::slotsOf(Rid rid) const {
  std::vector<SlotRow> out;
  if (const RidInfo* ri = find(rid)) {
    out.reserve(ri->tags.size());
    for (const TagSlot& s : ri->tags) out.push_back(SlotRow{s.tag, s.xref});
    return out;
  }
  if (!isImageRid(rid)) return out;
  const repoimage::Image& img = *img_;
  for (uint64_t i = img.rid_tag_off.at(rid - 1), end = img.rid_tag_off.at(rid); i < end; ++i) {
    const uint8_t f = img.entryFlags(i);
    SlotRow row;
    // Without folding the ids are the image's own numbering from kBranchTag.
    const uint32_t name = img.entryName(i);
    row.tag = folding_ ? img_tag_id_[name] : TagId(kBranchTag + name);
    row.xref.srcid = img.entrySrc(i);
    row.xref.origid = img.entryOrig(i);
    row.xref.value = img.entryValue(i);
    row.xref.mtime = img.entryMtime(i);
    row.xref.tagtype = static_cast<TagType>(f & 3);
    out.push_back(row);
  }
  return out;
}

// While the image is only read, names come in its own numbering, matching the ids slotsOf gives.
// Otherwise the two fixed names come first, as `tag_name_of_` does not hold them.
std::vector<std::string_view> RepoState::tagTable() const {
  std::vector<std::string_view> out;
  if (img_ && !folding_) {
    out.reserve(img_->n_tag_names);
    for (uint64_t i = 0; i < img_->n_tag_names; ++i) out.push_back(img_->tagNameAt(i));
    return out;
  }
  out.reserve(tag_name_of_.size() + 2);
  out.push_back("branch");
  out.push_back("closed");
  out.insert(out.end(), tag_name_of_.begin(), tag_name_of_.end());
  return out;
}

}  // namespace yot::repostate

namespace yot::repoimage::backed {

using repostate::Error;
using repostate::Result;
using repostate::TagType;

namespace {
// Compares bytes as unsigned: where char is signed, 0xC3 would count as -61 and sort before ASCII
// letters.
bool byteLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

const Image& imageOf(const RepoState& rs) { return *rs.image(); }
}  // namespace

bool hasEvent(const Image& img, Rid rid) { return img.hasEvent(rid); }
std::optional<uint64_t> mtimeOf(const Image& img, Rid rid) { return img.mtimeOf(rid); }
uint64_t walkKeyOf(const Image& img, Rid rid) { return img.hasEvent(rid) ? img.walk_key.at(rid - 1) : 0; }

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
  // Image::edgesOf reads the offsets at rid - 1 and rid unchecked, so a rid outside the image
  // stops here.
  if (rid == 0 || rid > img.ridCount()) return RepoState::EdgeIterator({});
  const auto it = img.edgesOf(dir == RepoState::EdgeDir::parents ? Image::Dir::parents : Image::Dir::children, rid);
  // Rids take four bytes and primary flags one: for edges 5 to 7 the pointers move 20 and 5 bytes,
  // and the length is 3.
  return RepoState::EdgeIterator(it.rids.bytes.data() + 4 * it.i, it.primary.bytes.data() + it.i, it.end - it.i);
}

std::optional<Rid> newestCheckin(const Image& img) {
  // Counting down ends at 0 before the rid could wrap.
  for (Rid rid = img.ridCount(); rid >= 1; --rid) {
    if (img.hasEvent(rid)) return rid;
  }
  return std::nullopt;
}

std::optional<std::string_view> activeTagValue(const Image& img, Rid rid, std::string_view name) {
  auto row = img.activeTagValue(rid, name);
  // A tag set without a value gives nothing here, just like a cancelled one; hasActiveClosed
  // therefore looks at the row itself.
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
  // Stable, so entries of equal name keep the image's order.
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
  // Sorting brings equal names together, which unique needs, as it only drops neighbours.
  std::sort(out.begin(), out.end(), byteLess);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<RepoState::ResolvedSymbol> resolvedSymbols(const Image& img) { return img.symbols(); }

bool isLeaf(const Image& img, Rid rid) { return img.isLeaf(rid); }

Result<Rid> resolveName(const Image& img, std::string_view name) {
  if (auto rid = img.resolveName(name)) return *rid;
  return std::unexpected(Error::NotFound);
}

// Considers each check-in up to and including `bound` that carries an uncancelled "sym-" tag for
// the name ("v1" looks for "sym-v1"), and leaves the choice among them to `pick`. `rs` must have
// an image, which is dereferenced unchecked.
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

}  // namespace yot::repoimage::backed
