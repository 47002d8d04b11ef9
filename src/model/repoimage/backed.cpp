// The per-rid facts of an image-backed model, straight from the columns. The
// walks and orders (timeline, ancestry, merge base, branches, branch walks)
// are the model's own, written once over these facts for both backings.
#include <algorithm>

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
  if (rid == 0 || rid > img.ridCount()) return RepoState::EdgeIterator({});
  const auto it = img.edgesOf(dir == RepoState::EdgeDir::parents ? Image::Dir::parents : Image::Dir::children, rid);
  return RepoState::EdgeIterator(it.rids.bytes.data() + 4 * it.i, it.primary.bytes.data() + it.i, it.end - it.i);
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

bool isLeaf(const Image& img, Rid rid) { return img.isLeaf(rid); }

Result<Rid> resolveName(const Image& img, std::string_view name) {
  if (auto rid = img.resolveName(name)) return *rid;
  return std::unexpected(Error::NotFound);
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

}  // namespace yot::repoimage::backed
