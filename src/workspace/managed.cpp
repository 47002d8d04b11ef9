/*
 * Holds the tracked paths and pending renames in memory and converts them to and from their
 * section of the checkout control file. Paths stay strictly ascending so that lookups can use
 * binary search. Each change to the set keeps `bytes` equal to the encoded size, which lets limits
 * be checked before anything is altered. The rename list finds entries by new name through an
 * index built on demand, and a dropped entry leaves a hole until the list is next read.
 */
#include "workspace/managed.hpp"

#include <algorithm>
#include <ostream>

#include "base/bytes.hpp"
#include "workspace/checkout.hpp"

namespace yot::managed {

RenameList::RenameList(std::initializer_list<Rename> items) : items_(items) {}

std::span<const Rename> RenameList::view() const {
  // Squeezing moves entries, so positions obtained earlier from `firstWithNew` must not be used
  // after this.
  squeeze();
  return items_;
}

void RenameList::squeeze() const {
  if (holes_ == 0) return;
  std::erase_if(items_, [](const Rename& r) { return r.old.empty(); });
  holes_ = 0;
  // Positions moved: the index is rebuilt on the next lookup.
  by_new_.clear();
  indexed_ = false;
}

void RenameList::index() const {
  if (indexed_) return;
  by_new_.clear();
  // Holes are left out, so a lookup cannot return a dropped entry.
  for (size_t i = 0; i < items_.size(); ++i)
    if (!items_[i].old.empty()) by_new_.emplace(items_[i].new_, i);
  indexed_ = true;
}

void RenameList::push_back(Rename r) {
  items_.push_back(std::move(r));
  // An index not yet built is left alone; the next lookup takes in this entry with the rest.
  if (indexed_) by_new_.emplace(items_.back().new_, items_.size() - 1);
}

std::optional<size_t> RenameList::firstWithNew(std::string_view name) const {
  index();
  // Position 0 is the smallest key under `name`, so the lower bound lands on the earliest recorded
  // entry with that name, if there is one.
  auto it = by_new_.lower_bound(std::pair<std::string_view, size_t>{name, 0});
  if (it == by_new_.end() || it->first != name) return std::nullopt;
  return it->second;
}

void RenameList::retarget(size_t pos, std::string new_) {
  index();
  // The key is made from the current new name, so it has to leave the index before the name
  // changes. `pos` must be a live entry, or there is no key to erase.
  by_new_.erase(by_new_.find(std::pair<std::string_view, size_t>{items_[pos].new_, pos}));
  items_[pos].new_ = std::move(new_);
  by_new_.emplace(items_[pos].new_, pos);
}

void RenameList::drop(size_t pos) {
  index();
  by_new_.erase(by_new_.find(std::pair<std::string_view, size_t>{items_[pos].new_, pos}));
  // The entry is blanked rather than erased, so the positions held in the index for later entries
  // stay right.
  items_[pos] = Rename{};
  ++holes_;
}

// Compares the lists as they read, so pending holes make no difference.
bool RenameList::operator==(const RenameList& o) const { return std::ranges::equal(view(), o.view()); }
bool RenameList::operator==(const std::vector<Rename>& o) const { return std::ranges::equal(view(), o); }

void PrintTo(const RenameList& l, std::ostream* os) {
  *os << '{';
  const char* sep = "";
  for (const Rename& r : l) {
    *os << sep << '"' << r.old << "\" -> \"" << r.new_ << '"';
    sep = ", ";
  }
  *os << '}';
}

namespace {

std::unexpected<Error> fail(Error e) { return std::unexpected(e); }

bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

Result<void> checkPath(std::string_view p) {
  // An empty path passes here; `recordRename` refuses empty names itself.
  if (p.size() > kMaxPath) return fail(Error::TooLong);
  if (hasNul(p)) return fail(Error::InvalidPath);
  return {};
}

using bytes::putLe;

using bytes::Cursor;

template <typename S>
Result<ManagedSet> fromSorted(std::span<const S> sorted) {
  if (sorted.size() > kMaxCount) return fail(Error::TooMany);
  ManagedSet set;
  set.paths.reserve(sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    std::string_view p = sorted[i];
    if (auto r = checkPath(p); !r) return fail(r.error());
    // The strict comparison of neighbours proves both the order and the absence of duplicates in
    // one pass.
    if (i > 0 && !(std::string_view(sorted[i - 1]) < p)) return fail(Error::NotSorted);
    if (set.bytes + 2 + p.size() > kMaxBytes) return fail(Error::TooMany);
    set.bytes += 2 + p.size();
    set.paths.emplace_back(p);
  }
  return set;
}

template <typename S>
Result<size_t> insertMany(ManagedSet& set, std::span<const S> given) {
  std::vector<std::string_view> add;
  add.reserve(given.size());
  for (const S& s : given) {
    std::string_view p = s;
    if (auto r = checkPath(p); !r) return fail(r.error());
    // Paths already in the set are left out, so the merge below never meets an equal pair and the
    // count returned is of new paths only.
    if (!set.contains(p)) add.push_back(p);
  }
  std::sort(add.begin(), add.end());
  add.erase(std::unique(add.begin(), add.end()), add.end());
  uint64_t extra = 0;
  // Adding `a` and `bc` costs 3 + 4 = 7 bytes, two for each length plus the text.
  for (auto p : add) extra += 2 + p.size();
  if (set.paths.size() + add.size() > kMaxCount || set.bytes + extra > kMaxBytes)
    return fail(Error::TooMany);
  // The checks are all done by now. Strings are moved out of the set from here on, so a refusal
  // later would leave it damaged.
  std::vector<std::string> merged;
  merged.reserve(set.paths.size() + add.size());
  size_t i = 0;
  for (auto p : add) {
    while (i < set.paths.size() && std::string_view(set.paths[i]) < p)
      merged.push_back(std::move(set.paths[i++]));
    merged.emplace_back(p);
  }
  while (i < set.paths.size()) merged.push_back(std::move(set.paths[i++]));
  set.paths = std::move(merged);
  set.bytes += extra;
  return add.size();
}

}  // namespace

Result<ManagedSet> ManagedSet::read(int root) {
  auto payload = checkout::readSectionAlloc(root, checkout::SectionTag::managed);
  if (!payload)
    return fail(payload.error() == checkout::Error::Storage ? Error::Storage : Error::Corrupt);
  if (!*payload) return ManagedSet();
  return parse(**payload);
}

Result<ManagedSet> ManagedSet::parse(std::string_view payload) {
  Cursor c{payload};
  uint64_t count;
  if (!c.takeLe(4, count)) return fail(Error::Corrupt);
  // Each path needs at least its two length bytes.
  if (count > (payload.size() - 4) / 2) return fail(Error::Corrupt);
  ManagedSet set;
  // The count was bounded by the payload's length, so a damaged one cannot reserve a huge list: 10
  // bytes allow at most 3 paths.
  set.paths.reserve(size_t(count));
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t len;
    std::string_view p;
    if (!c.takeLe(2, len) || len > kMaxPath || !c.take(len, p) || hasNul(p)) return fail(Error::Corrupt);
    // Binary search in `locate` relies on this order, so unsorted input is refused rather than
    // sorted.
    if (!set.paths.empty() && !(std::string_view(set.paths.back()) < p)) return fail(Error::Corrupt);
    set.paths.emplace_back(p);
    set.bytes += 2 + len;
  }
  // Renames carry no count; they run to the last byte, and a partial one at the end is corrupt.
  while (c.pos != payload.size()) {
    uint64_t lo, ln;
    std::string_view o, n;
    // A zero length is refused because an empty `old` marks a hole in the rename list.
    if (!c.takeLe(2, lo) || lo == 0 || lo > kMaxPath || !c.take(lo, o)) return fail(Error::Corrupt);
    if (!c.takeLe(2, ln) || ln == 0 || ln > kMaxPath || !c.take(ln, n)) return fail(Error::Corrupt);
    if (hasNul(o) || hasNul(n)) return fail(Error::Corrupt);
    set.renames.push_back(Rename{std::string(o), std::string(n)});
    set.bytes += 4 + lo + ln;
  }
  return set;
}

Result<ManagedSet> ManagedSet::fromSortedPaths(std::span<const std::string_view> sorted) {
  return fromSorted(sorted);
}
Result<ManagedSet> ManagedSet::fromSortedPaths(std::span<const std::string> sorted) {
  return fromSorted(sorted);
}

std::string ManagedSet::encode() const {
  std::string out;
  out.reserve(size_t(bytes));
  putLe(out, paths.size(), 4);
  for (const std::string& p : paths) {
    putLe(out, p.size(), 2);
    out += p;
  }
  for (const Rename& r : renames) {
    putLe(out, r.old.size(), 2);
    out += r.old;
    putLe(out, r.new_.size(), 2);
    out += r.new_;
  }
  return out;
}

Result<void> ManagedSet::write(int root) const {
  std::string payload = encode();
  auto r = checkout::updateSections(
      root, {checkout::SectionUpdate{payload, checkout::SectionTag::managed}});
  if (!r) return fail(r.error() == checkout::Error::Storage ? Error::Storage : Error::Corrupt);
  return {};
}

ManagedSet::Location ManagedSet::locate(std::string_view path) const {
  // The first path not less than `path` is either the match or the place to insert it.
  auto it = std::lower_bound(paths.begin(), paths.end(), path,
                             [](const std::string& a, std::string_view b) { return a < b; });
  return {size_t(it - paths.begin()), it != paths.end() && *it == path};
}

Result<bool> ManagedSet::insert(std::string_view path) {
  if (auto r = checkPath(path); !r) return fail(r.error());
  Location at = locate(path);
  if (at.found) return false;
  // Both limits are tested before the list or the size changes, so a refusal leaves the set as it
  // was.
  if (paths.size() >= kMaxCount || bytes + 2 + path.size() > kMaxBytes) return fail(Error::TooMany);
  paths.emplace(paths.begin() + ptrdiff_t(at.idx), path);
  bytes += 2 + path.size();
  return true;
}

Result<size_t> ManagedSet::insertAll(std::span<const std::string_view> given) {
  return insertMany(*this, given);
}
Result<size_t> ManagedSet::insertAll(std::span<const std::string> given) {
  return insertMany(*this, given);
}

bool ManagedSet::remove(std::string_view path) {
  Location at = locate(path);
  if (!at.found) return false;
  // The size is taken before the erase, while the index still points at this path.
  bytes -= 2 + paths[at.idx].size();
  paths.erase(paths.begin() + ptrdiff_t(at.idx));
  return true;
}

Result<void> ManagedSet::recordRename(std::string_view old, std::string_view new_) {
  // Names the reader refuses are never stored.
  for (auto n : {old, new_}) {
    if (auto r = checkPath(n); !r) return fail(r.error());
    if (n.empty()) return fail(Error::InvalidPath);
  }
  // Looks for a pending rename that ended at `old`, the earlier link of a chain.
  if (auto again = renames.firstWithNew(old)) {
    // A -> old -> new collapses into A -> new, or vanishes when new is A.
    const Rename& was = renames.at(*again);
    uint64_t without = bytes - renameBytes(was);
    if (was.old == new_) {
      renames.drop(*again);
      bytes = without;
      return {};
    }
    // With `a` -> `b` pending, recording `b` -> `cde` changes that entry from 6 bytes to 4 + 1 + 3
    // = 8, so the total grows by 2.
    uint64_t with = without + 4 + was.old.size() + new_.size();
    if (with > kMaxBytes) return fail(Error::TooMany);
    // The size is worked out first because `was` refers to the entry being changed here.
    renames.retarget(*again, std::string(new_));
    bytes = with;
    return {};
  }
  uint64_t add = 4 + old.size() + new_.size();
  if (bytes + add > kMaxBytes) return fail(Error::TooMany);
  renames.push_back(Rename{std::string(old), std::string(new_)});
  bytes += add;
  return {};
}

void ManagedSet::clearRename(std::string_view path) {
  auto at = renames.firstWithNew(path);
  if (!at) return;
  // Must come before the drop, which blanks the entry and its lengths.
  bytes -= renameBytes(renames.at(*at));
  renames.drop(*at);
}

bool ManagedSet::sortedUnique() const {
  for (size_t i = 1; i < paths.size(); ++i)
    if (!(paths[i - 1] < paths[i])) return false;
  return true;
}

}  // namespace yot::managed
