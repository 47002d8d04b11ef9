// The grouping engine of every tree level: members (file names at the
// leaves, node keys above) are consumed one at a time with their boundary
// scores, and the engine decides where groups start. A group never holds
// more than `max` members, a score boundary never closes one of fewer than
// `min`, and at the end a short tail group is folded into its predecessor
// when both together fit. The full tree build and the tree editor cut with
// this one engine, so they make the same groups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace yot::submanifest_partition {

class CanonicalPartitioner {
 public:
  // The state that decides every later cut. Two partitioners with the same
  // thresholds and equivalent checkpoints cut the remaining keys alike,
  // final fold included.
  struct Checkpoint {
    std::optional<std::string_view> next_key;  // borrowed; absent at the end of the stream
    size_t open_members = 0;
    size_t predecessor_members = 0;  // 0 while there is only one group
    bool final_merge_pending = false;  // two or more groups and the open one is below min

    static bool equivalent(const Checkpoint& a, const Checkpoint& b);
  };

  CanonicalPartitioner(uint16_t threshold, size_t min, size_t max) : min(min), max(max), threshold(threshold) {}

  // Consumes one member with score `zero_bits`; true when it starts a new
  // group (never for the first member).
  bool push(uint16_t zero_bits);
  // Consumes a whole group of `members` at once (a group taken over from an
  // old tree): the adopted members form a group of their own.
  void adoptGroup(size_t members);
  Checkpoint checkpoint(std::optional<std::string_view> next_key) const;
  // Closes the stream: the start of every group followed by the member
  // count (empty for no members). The partitioner is spent afterwards.
  std::vector<size_t> finish();

  size_t min;
  size_t max;
  size_t count = 0;
  // Start of each group in increasing order; the last is the open group's.
  // Empty exactly when `count` is 0.
  std::vector<size_t> bounds;
  uint16_t threshold;
};

// One full pass over `keys`: push the score of each key in order, finish.
std::vector<size_t> groups(std::span<const std::string_view> keys, uint16_t threshold, size_t min, size_t max);
// The number of groups of a group list (its length minus one; 0 when empty).
size_t groupCount(std::span<const size_t> list);

}  // namespace yot::submanifest_partition
