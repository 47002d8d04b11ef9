// The digest index of an open store: which rid a digest names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace yot::logstore {

using Rid = uint32_t;

// An open-addressed table of rids (linear probing), keyed by the digest that
// each rid's entry holds. The table keeps no digest of its own: a probe
// reads it from the entry through `DigestOf`, so that a rid costs one 4-byte
// slot, of which at most three in four are in use.
//
// A slot holds the rid in its low `rid_bits_` bits and, above them, as many
// bits of the digest's hash as are left (none once rids need all 32), so
// that a probe reads the digest of almost no entry but the one it looks
// for. 0 is an empty slot: rid 0 names nothing and is never held.
//
// The digests of every rid held must stay readable, and unchanged, while
// the rid is held: a lookup, an insert that grows the table and a removal
// (which moves later slots of its run back) read them.
//
// The slots lie in chunks of kChunkSlots (a smaller table in one chunk of
// its own size): growing adds chunks and places every rid afresh over the
// whole, so the old slots and the new never stand in memory side by side;
// only a bitmap of the rids held (a bit a rid) does, for the time of the
// growth.
class DigestTable {
 public:
  static constexpr unsigned kChunkShift = 13;
  static constexpr size_t kChunkSlots = size_t{1} << kChunkShift;

  DigestTable() = default;
  DigestTable(const DigestTable& o);
  DigestTable& operator=(const DigestTable& o);
  DigestTable(DigestTable&& o) noexcept;
  DigestTable& operator=(DigestTable&& o) noexcept;

  // The digest of a rid the table holds, read from the caller's entries.
  struct DigestOf {
    const void* ctx = nullptr;
    std::string_view (*of)(const void* ctx, Rid rid) = nullptr;
    std::string_view operator()(Rid rid) const { return of(ctx, rid); }
  };

  // The rid `digest` names, 0 when none.
  Rid find(std::string_view digest, DigestOf digests) const;
  // Makes `digest` (the digest of `rid`) name `rid`. True when it named no
  // rid before; false when it named another, which `rid` replaces.
  bool assign(std::string_view digest, Rid rid, DigestOf digests);
  // Makes `digest` name `rid` only when it names no rid yet; true when it
  // did so.
  bool insertNew(std::string_view digest, Rid rid, DigestOf digests);
  // Forgets `digest` when it names `rid`; otherwise changes nothing.
  void eraseIfNames(std::string_view digest, Rid rid, DigestOf digests);
  void clear();

  size_t size() const { return count_; }
  size_t slotCount() const { return slot_count_; }
  // Bytes the table holds on the heap.
  size_t heapBytes() const {
    return slot_count_ * sizeof(uint32_t) + chunks_.capacity() * sizeof(std::unique_ptr<uint32_t[]>);
  }

  // For tests only: when set, every digest is hashed by it instead, so that
  // a test can make digests share slots and slot tags.
  static inline uint64_t (*test_hash)(std::string_view) = nullptr;

 private:
  static uint64_t hashOf(std::string_view digest);
  uint32_t ridMask() const { return rid_bits_ >= 32 ? ~uint32_t{0} : (uint32_t{1} << rid_bits_) - 1; }
  // The hash bits a slot keeps above its rid.
  uint32_t tagOf(uint64_t h) const { return static_cast<uint32_t>(h >> 32) & ~ridMask(); }
  // The slot holding `digest`, or the empty slot where its probe ends.
  size_t locate(std::string_view digest, uint64_t h, DigestOf digests, bool& found) const;
  bool put(std::string_view digest, Rid rid, DigestOf digests, bool replace);
  // Grows the table (more slots, wider rid fields) so that `rid` can be
  // added; the slots are placed afresh. Everything it allocates is
  // allocated before a slot changes, so a throw leaves the table as it was.
  void makeRoomFor(Rid rid, DigestOf digests);
  uint32_t slot(size_t i) const { return chunks_[i >> kChunkShift][i & (kChunkSlots - 1)]; }
  uint32_t& slot(size_t i) { return chunks_[i >> kChunkShift][i & (kChunkSlots - 1)]; }

  std::vector<std::unique_ptr<uint32_t[]>> chunks_;
  size_t slot_count_ = 0;  // a power of two of them, or none
  size_t count_ = 0;
  unsigned rid_bits_ = 0;
};

}  // namespace yot::logstore
