// The delta format (as Fossil writes it): rebuilds a target byte string from
// a base with copy and literal commands and a checksum. Numbers are base-64
// digits from the alphabet
// "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~", most
// significant first:
//
//   TARGET_LEN "\n"  { COUNT "@" OFFSET "," | COUNT ":" BYTES }  CHECKSUM ";"
//
// The store wraps deltas in containers; the sync protocol carries them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.hpp"

namespace yot::delta {

enum class Error : uint8_t {
  TargetTooLarge,    // create: base or target longer than 4,294,967,295 bytes
  MalformedDelta,    // apply: the delta does not parse or does not fit the base
  ChecksumMismatch,  // apply: the rebuilt target fails the delta's checksum
};

template <typename T>
using Result = std::expected<T, Error>;

// The largest target a delta may declare before `apply` allocates it: the
// store's limit on an artifact (1 GiB).
inline constexpr uint64_t kMaxTarget = uint64_t{1} << 30;

// The first line of a delta: the declared target length and the position
// where the commands begin.
struct Header {
  uint64_t target_len = 0;
  size_t pos = 0;
};

// One number read by `decodeInt`: how many digits it took and their value.
struct Decoded {
  size_t len = 0;
  uint64_t value = 0;
};

// Sum modulo 2^32 of `bytes` read as big-endian u32 words; a final partial
// word counts with its missing low-order bytes as zero.
uint32_t checksum(std::string_view bytes);

// Reads base-64 digits of `s` from `pos` on, stopping at the first byte that
// is no digit (no digits gives length 0 and value 0). A value of 2^32 or
// more is MalformedDelta.
Result<Decoded> decodeInt(std::string_view s, size_t pos);

// Appends `value` in base-64 digits ("0" for zero).
void encodeInt(std::string& out, uint64_t value);

// The target length from the first line. MalformedDelta for an empty delta,
// a character other than a digit before "\n", a missing "\n", or a length of
// 2^32 or more.
Result<Header> parseHeader(std::string_view delta);
Result<uint64_t> targetSize(std::string_view delta);

// Appends a literal command for `bytes`; nothing when they are empty.
void flushLiteral(std::string& out, std::string_view bytes);

// The encoder's index of the base: one slot per hash of a whole 16-byte
// block at a 16-byte step, open addressing with linear probing. The table
// size is the smallest power of two at least one and a half times the block
// count, so it is never more than two thirds full and every probe ends. A
// slot holds the upper half of its hash beside the block's offset; the full
// hash is taken again from the base where the halves agree, so a slot
// answers for exactly one hash, as a table of whole hashes would, in half
// the memory.
//
// Beside the table, a filter over the first 8 bytes of every indexed block:
// a clear bit proves that no block begins with those bytes, so the encoder
// skips the hash and the probe at most target positions. It only ever
// rejects positions that could not match, so the delta is the same.
struct BlockIndex {
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  struct Slot {
    uint32_t tag;  // the hash's upper 32 bits
    uint32_t off;  // kEmpty: the slot is free
  };
  Slot* table = nullptr;  // `mask` + 1 slots
  size_t mask = 0;
  size_t len = 0;  // distinct keys
  uint64_t* filter = nullptr;
  size_t filter_words = 0;
  unsigned filter_shift = 0;

  explicit BlockIndex(std::string_view base);
  BlockIndex(const BlockIndex&) = delete;
  BlockIndex& operator=(const BlockIndex&) = delete;
  // Indexes `base` anew, keeping the storage held when it is large enough.
  void build(std::string_view base);
  // The base offset of the last block with this hash, or kEmpty. `base`
  // holds the bytes the index was built over.
  uint32_t find(uint64_t key, const char* base) const;
  // False when no indexed block begins with the 8 bytes at `p`.
  bool mayBegin(const char* p) const;
  // Bytes held, for callers that keep indexes around.
  size_t footprint() const;

 private:
  // The table and the filter live in one of these: a small index on the
  // heap, a large one in huge pages, which it writes all over at once (a
  // fresh 4 KiB page costs a fault each, and a large base's table has
  // thousands of them).
  std::unique_ptr<Slot[]> heap_table_;
  size_t heap_slots_ = 0;
  std::vector<uint64_t> heap_filter_;
  io::ZeroedPages pages_;
};

// A delta from `base` to `target`: greedy, one pass, forward extension of
// each match. TargetTooLarge when either is longer than 4,294,967,295 bytes.
Result<std::string> create(std::string_view base, std::string_view target);

// True when a target of `target_len` bytes is small enough beside a base of
// `base_len` bytes that `createBoundedUnindexedInto` makes its delta for
// less than building a BlockIndex of the base would cost.
bool indexCostsMore(size_t base_len, size_t target_len);

// The same delta as `createBoundedInto` with a BlockIndex of `base`, made
// without one: the 16-byte windows of the target are hashed, and one pass
// over the base's blocks keeps, for each of those hashes only, the last
// block that has it, which is the block a whole index would answer with.
// Every lookup of the encoder sees what it would see in the whole index, so
// the bytes (and the answer) are the same, for any base and target; only
// the cost differs: a hash per base block, and memory for the target's
// windows instead of the base's blocks.
Result<bool> createBoundedUnindexedInto(std::string_view base, std::string_view target,
                                        size_t limit, std::string& out);

// A lower bound on the length of the delta this encoder writes for
// `target`, whatever the base, and exact for targets under 16 bytes. The
// length line and the checksum command are fixed by the target. A target
// under 16 bytes is one literal (no copy covers fewer than 16 bytes). Any
// other is covered by commands whose counts add up to its length, each
// command taking at least its count's digits and two bytes more, a copy
// three; the digits of a sum are never more than the digits of its terms
// together, so the commands take at least the length's digits and three
// bytes (one copy of all of it from offset 0), or, with literals only, more
// than the target itself.
size_t shortestPossible(std::string_view target);

// The same delta from an index of `base` made before (so that one index
// serves many targets), given up as soon as it is certain to be `limit`
// bytes or longer: none then. The bytes, when it is shorter, are exactly
// those of `create`.
Result<std::optional<std::string>> createBounded(const BlockIndex& index, std::string_view base,
                                                 std::string_view target, size_t limit);

// The same into `out` (emptied first; its capacity is kept, so one buffer
// serves many attempts): true when the delta is shorter than `limit` and
// `out` holds it, false when it was given up (`out` then holds a part).
Result<bool> createBoundedInto(const BlockIndex& index, std::string_view base,
                               std::string_view target, size_t limit, std::string& out);

// The target rebuilt from `base` by `delta`. A declared target over
// kMaxTarget is refused as MalformedDelta before anything is allocated.
Result<std::string> apply(std::string_view base, std::string_view delta);
// The same into `out` (emptied first, its capacity kept, so that one buffer
// serves every level of a chain). `out` must not hold `base`; on failure it
// holds a part.
Result<void> applyInto(std::string_view base, std::string_view delta, std::string& out);

// A chain of deltas applied as one, bottom first. Each level is kept as a
// list of spans of the bottom bytes and of the deltas' literals, resolved
// against the level below, so that a level is written out only when asked
// for (`materialize`): rebuilding a large artifact through many levels that
// each change a little copies it once instead of once per level. Every
// level is checked as `applyInto` checks it (its commands against the level
// below, its length and its checksum), with the same errors.
class ChainApply {
 public:
  // `bottom` and every delta given to `apply` must outlive the object.
  explicit ChainApply(std::string_view bottom);
  // Makes the target of `delta` over the current level the current level.
  // On failure the object is left unusable.
  Result<void> apply(std::string_view delta);
  // The length of the current level.
  uint64_t size() const { return size_; }
  // The bytes of the current level into `out` (emptied first).
  void materialize(std::string& out) const;

 private:
  struct Span {
    const char* p;
    size_t n;
  };
  // Appends the current level's bytes [off, off + n) to `next_`.
  void copyRange(uint64_t off, uint64_t n);
  void push(const char* p, size_t n);
  // Makes `bytes` the current level, held in `flat_`.
  void adopt(std::string&& bytes);
  // Applies `delta` as `applyInto` does, over the current level written out.
  Result<void> applyWritten(std::string_view delta);

  std::vector<Span> spans_, next_;
  // A level written out, because spans would have cost more memory than
  // its bytes (a level of many short pieces): spans never hold more than a
  // part of the bytes they stand for.
  std::string flat_;
  std::vector<uint64_t> ends_;  // where each span of `spans_` ends in the level
  uint64_t size_ = 0;
};

}  // namespace yot::delta
