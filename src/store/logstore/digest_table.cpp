#include "store/logstore/digest_table.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "base/wyhash.hpp"

namespace yot::logstore {
namespace {

constexpr size_t kFirstSlots = 16;

}  // namespace

DigestTable::DigestTable(const DigestTable& o) : slot_count_(o.slot_count_), count_(o.count_), rid_bits_(o.rid_bits_) {
  const size_t per = std::min(slot_count_, kChunkSlots);
  chunks_.reserve(o.chunks_.size());
  for (const auto& c : o.chunks_) {
    chunks_.push_back(std::make_unique_for_overwrite<uint32_t[]>(per));
    std::copy_n(c.get(), per, chunks_.back().get());
  }
}

DigestTable& DigestTable::operator=(const DigestTable& o) {
  if (this != &o) *this = DigestTable(o);
  return *this;
}

DigestTable::DigestTable(DigestTable&& o) noexcept
    : chunks_(std::move(o.chunks_)),
      slot_count_(std::exchange(o.slot_count_, 0)),
      count_(std::exchange(o.count_, 0)),
      rid_bits_(std::exchange(o.rid_bits_, 0)) {
  o.chunks_.clear();
}

DigestTable& DigestTable::operator=(DigestTable&& o) noexcept {
  if (this != &o) {
    chunks_ = std::move(o.chunks_);
    o.chunks_.clear();
    slot_count_ = std::exchange(o.slot_count_, 0);
    count_ = std::exchange(o.count_, 0);
    rid_bits_ = std::exchange(o.rid_bits_, 0);
  }
  return *this;
}

uint64_t DigestTable::hashOf(std::string_view digest) {
  if (test_hash) [[unlikely]]
    return test_hash(digest);
  return wyhash::hash(digest);
}

size_t DigestTable::locate(std::string_view digest, uint64_t h, DigestOf digests, bool& found) const {
  const size_t last = slot_count_ - 1;
  const uint32_t mask = ridMask(), tag = tagOf(h);
  // A quarter of the slots at least is empty, so every probe ends.
  for (size_t i = h & last;; i = (i + 1) & last) {
    const uint32_t s = slot(i);
    if (s == 0) {
      found = false;
      return i;
    }
    if ((s & ~mask) == tag && digests(s & mask) == digest) {
      found = true;
      return i;
    }
  }
}

Rid DigestTable::find(std::string_view digest, DigestOf digests) const {
  if (count_ == 0) return 0;
  bool found = false;
  const size_t i = locate(digest, hashOf(digest), digests, found);
  return found ? slot(i) & ridMask() : 0;
}

bool DigestTable::assign(std::string_view digest, Rid rid, DigestOf digests) {
  return put(digest, rid, digests, true);
}

bool DigestTable::insertNew(std::string_view digest, Rid rid, DigestOf digests) {
  return put(digest, rid, digests, false);
}

bool DigestTable::put(std::string_view digest, Rid rid, DigestOf digests, bool replace) {
  if (rid == 0) return false;
  // Grown before the probe (even when the digest is held already), so that
  // the slot found is where the rid goes.
  if (rid > ridMask() || (count_ + 1) * 4 > slot_count_ * 3) makeRoomFor(rid, digests);
  const uint64_t h = hashOf(digest);
  bool found = false;
  const size_t i = locate(digest, h, digests, found);
  if (found) {
    if (replace) slot(i) = (slot(i) & ~ridMask()) | rid;
    return false;
  }
  slot(i) = tagOf(h) | rid;
  ++count_;
  return true;
}

void DigestTable::makeRoomFor(Rid rid, DigestOf digests) {
  size_t n = std::max(slot_count_, kFirstSlots);
  while ((count_ + 1) * 4 > n * 3) n *= 2;
  // Rid fields as wide as the slot numbers at least: the table's rids are
  // mostly at least as many as its slots, so the rids to come fit longer.
  const unsigned bits = std::min(32u, std::max<unsigned>({rid_bits_, static_cast<unsigned>(std::bit_width(rid)),
                                                          static_cast<unsigned>(std::countr_zero(n))}));
  const uint32_t old_mask = ridMask();
  Rid lo = ~Rid{0}, hi = 0;
  for (size_t i = 0; i < slot_count_; ++i)
    if (const Rid r = slot(i) & old_mask; r != 0) {
      lo = std::min(lo, r);
      hi = std::max(hi, r);
    }
  const size_t span = hi >= lo ? size_t{hi} - lo + 1 : 0;
  const size_t last = n - 1;
  const auto place = [&](Rid r) {
    const uint64_t h = hashOf(digests(r));
    size_t i = h & last;
    while (slot(i) != 0) i = (i + 1) & last;
    slot(i) = tagOf(h) | r;
  };

  // A table of full chunks whose rids lie close enough together for a
  // bitmap of them to be smaller than its slots grows where it stands.
  if (n > kChunkSlots && slot_count_ >= kChunkSlots && span / 8 <= slot_count_ * sizeof(uint32_t)) {
    // Which rids are held, a bit each from `lo` on; then every slot is
    // emptied and the rids placed afresh in ascending order. Nothing
    // changes before the bitmap and the chunks to add stand.
    std::vector<uint64_t> held(span / 64 + 1, 0);
    const size_t want = n >> kChunkShift;
    std::vector<std::unique_ptr<uint32_t[]>> added;
    added.reserve(want - chunks_.size());
    for (size_t k = chunks_.size(); k < want; ++k) added.push_back(std::make_unique<uint32_t[]>(kChunkSlots));
    chunks_.reserve(want);
    for (size_t i = 0; i < slot_count_; ++i) {
      if (const Rid r = slot(i) & old_mask; r != 0) held[(r - lo) / 64] |= uint64_t{1} << ((r - lo) % 64);
      slot(i) = 0;
    }
    for (auto& c : added) chunks_.push_back(std::move(c));
    slot_count_ = n;
    rid_bits_ = bits;
    for (size_t w = 0; w < held.size(); ++w)
      for (uint64_t word = held[w]; word != 0; word &= word - 1)
        place(static_cast<Rid>(lo + w * 64 + static_cast<size_t>(std::countr_zero(word))));
    return;
  }

  // Otherwise the new slots are built beside the old ones, which stay as
  // they are when this throws.
  std::vector<std::unique_ptr<uint32_t[]>> fresh;
  const size_t per = std::min(n, kChunkSlots);
  fresh.reserve(n / per);
  for (size_t k = 0; k < n / per; ++k) fresh.push_back(std::make_unique<uint32_t[]>(per));
  fresh.swap(chunks_);
  const size_t old_count = slot_count_;
  slot_count_ = n;
  rid_bits_ = bits;
  for (size_t i = 0; i < old_count; ++i)
    if (const Rid r = fresh[i >> kChunkShift][i & (kChunkSlots - 1)] & old_mask; r != 0) place(r);
}

void DigestTable::eraseIfNames(std::string_view digest, Rid rid, DigestOf digests) {
  if (count_ == 0) return;
  bool found = false;
  size_t hole = locate(digest, hashOf(digest), digests, found);
  const uint32_t mask = ridMask();
  if (!found || (slot(hole) & mask) != rid) return;
  // Linear probing keeps no tombstones: the later slots of the run move back
  // into the hole unless that would put one before the slot its probe
  // starts at.
  const size_t last = slot_count_ - 1;
  for (size_t j = (hole + 1) & last; slot(j) != 0; j = (j + 1) & last) {
    const size_t home = hashOf(digests(slot(j) & mask)) & last;
    const bool stays = hole <= j ? hole < home && home <= j : hole < home || home <= j;
    if (stays) continue;
    slot(hole) = slot(j);
    hole = j;
  }
  slot(hole) = 0;
  --count_;
}

void DigestTable::clear() {
  chunks_ = std::vector<std::unique_ptr<uint32_t[]>>();
  slot_count_ = 0;
  count_ = 0;
  rid_bits_ = 0;
}

}  // namespace yot::logstore
