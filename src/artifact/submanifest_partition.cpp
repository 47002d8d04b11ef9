// The grouping engine of the content-defined partition.
#include "artifact/submanifest_partition.hpp"

#include "artifact/artifact.hpp"

namespace yot::submanifest_partition {

// Compares next_key by its text, not its address; absolute positions are not part of a checkpoint,
// so streams of different lengths can match.
bool CanonicalPartitioner::Checkpoint::equivalent(const Checkpoint& a, const Checkpoint& b) {
  return a.next_key == b.next_key && a.open_members == b.open_members &&
         a.predecessor_members == b.predecessor_members && a.final_merge_pending == b.final_merge_pending;
}

bool CanonicalPartitioner::push(uint16_t zero_bits) {
  if (count == 0) {
    bounds.push_back(0);
    count = 1;
    return false;
  }
  // Counts the open group without the new member: with max 4 and starts {0}, the fifth push sees 4
  // and starts a group at 4.
  const size_t open = count - bounds.back();
  const bool starts = open == max || (zero_bits >= threshold && open >= min);
  if (starts) bounds.push_back(count);
  ++count;
  return starts;
}

void CanonicalPartitioner::adoptGroup(size_t members) {
  // Starts must stay strictly increasing, so one already at count is not pushed twice.
  if (bounds.empty() || bounds.back() != count) bounds.push_back(count);
  count += members;
}

CanonicalPartitioner::Checkpoint CanonicalPartitioner::checkpoint(std::optional<std::string_view> next_key) const {
  Checkpoint c;
  c.next_key = next_key;
  if (count == 0) return c;
  c.open_members = count - bounds.back();
  const bool several = bounds.size() >= 2;
  if (several) c.predecessor_members = bounds.back() - bounds[bounds.size() - 2];
  c.final_merge_pending = several && c.open_members < min;
  return c;
}

std::vector<size_t> CanonicalPartitioner::finish() {
  std::vector<size_t> out = std::move(bounds);
  bounds.clear();
  if (count == 0) return {};
  if (out.size() >= 2) {
    const size_t open = count - out.back();
    const size_t pair = count - out[out.size() - 2];
    // With min 4, max 10, starts {0, 6} and count 8, the tail of 2 folds and gives {0, 8}; with
    // max 7 the result is {0, 6, 8}.
    if (open < min && pair <= max) out.pop_back();
  }
  out.push_back(count);
  return out;
}

std::vector<size_t> groups(std::span<const std::string_view> keys, uint16_t threshold, size_t min, size_t max) {
  CanonicalPartitioner p(threshold, min, max);
  // The 2 covers a short tail group and the closing count; a min of 0 must not divide.
  p.bounds.reserve(keys.size() / (min ? min : 1) + 2);
  for (std::string_view key : keys) p.push(artifact::zbits(key));
  return p.finish();
}

size_t groupCount(std::span<const size_t> list) { return list.empty() ? 0 : list.size() - 1; }

}  // namespace yot::submanifest_partition
