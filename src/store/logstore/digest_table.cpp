#include "store/logstore/digest_table.hpp"

#include <algorithm>
#include <bit>

#include "base/wyhash.hpp"

namespace yot::logstore {
namespace {

constexpr size_t kFirstSlots = 16;

}  // namespace

uint64_t DigestTable::hashOf(std::string_view digest) {
  if (test_hash) [[unlikely]]
    return test_hash(digest);
  return wyhash::hash(digest);
}

size_t DigestTable::locate(std::string_view digest, uint64_t h, DigestOf digests, bool& found) const {
  const size_t last = slots_.size() - 1;
  const uint32_t mask = ridMask(), tag = tagOf(h);
  // A quarter of the slots at least is empty, so every probe ends.
  for (size_t i = h & last;; i = (i + 1) & last) {
    const uint32_t s = slots_[i];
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
  return found ? slots_[i] & ridMask() : 0;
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
  if (rid > ridMask() || (count_ + 1) * 4 > slots_.size() * 3) makeRoomFor(rid, digests);
  const uint64_t h = hashOf(digest);
  bool found = false;
  const size_t i = locate(digest, h, digests, found);
  if (found) {
    if (replace) slots_[i] = (slots_[i] & ~ridMask()) | rid;
    return false;
  }
  slots_[i] = tagOf(h) | rid;
  ++count_;
  return true;
}

void DigestTable::makeRoomFor(Rid rid, DigestOf digests) {
  size_t n = std::max(slots_.size(), kFirstSlots);
  while ((count_ + 1) * 4 > n * 3) n *= 2;
  // Rid fields as wide as the slot numbers at least: the table's rids are
  // mostly at least as many as its slots, so the rids to come fit longer.
  const unsigned bits = std::min(32u, std::max<unsigned>({rid_bits_, static_cast<unsigned>(std::bit_width(rid)),
                                                          static_cast<unsigned>(std::countr_zero(n))}));
  const uint32_t old_mask = ridMask();
  // Built beside the old slots, which stay as they are when this throws.
  std::vector<uint32_t> fresh(n, 0);
  rid_bits_ = bits;
  const size_t last = n - 1;
  for (const uint32_t s : slots_) {
    if (s == 0) continue;
    const Rid r = s & old_mask;
    const uint64_t h = hashOf(digests(r));
    size_t i = h & last;
    while (fresh[i] != 0) i = (i + 1) & last;
    fresh[i] = tagOf(h) | r;
  }
  slots_.swap(fresh);
}

void DigestTable::eraseIfNames(std::string_view digest, Rid rid, DigestOf digests) {
  if (count_ == 0) return;
  bool found = false;
  size_t hole = locate(digest, hashOf(digest), digests, found);
  const uint32_t mask = ridMask();
  if (!found || (slots_[hole] & mask) != rid) return;
  // Linear probing keeps no tombstones: the later slots of the run move back
  // into the hole unless that would put one before the slot its probe
  // starts at.
  const size_t last = slots_.size() - 1;
  for (size_t j = (hole + 1) & last; slots_[j] != 0; j = (j + 1) & last) {
    const size_t home = hashOf(digests(slots_[j] & mask)) & last;
    const bool stays = hole <= j ? hole < home && home <= j : hole < home || home <= j;
    if (stays) continue;
    slots_[hole] = slots_[j];
    hole = j;
  }
  slots_[hole] = 0;
  --count_;
}

void DigestTable::clear() {
  slots_ = {};
  count_ = 0;
  rid_bits_ = 0;
}

}  // namespace yot::logstore
