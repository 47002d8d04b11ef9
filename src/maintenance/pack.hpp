// The generation writer: fills an empty store with a compact copy of
// another (the newest configuration record, the shun table and new shun
// rows, the effective user table, and every artifact a drop predicate
// keeps, in the source's frame order), re-encoding artifacts as deltas
// against their lineage where that is smaller, then reads every artifact of
// the new generation back and syncs it. The source is read through the
// maintenance mask (shunned artifacts are visible) and never written.
// Nothing here prints.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/logstore.hpp"

namespace yot::pack {

enum class Error : uint8_t { Corrupt, Storage, OutOfMemory };

template <typename T>
using Result = std::expected<T, Error>;

// The drop predicate of a rewrite: true leaves the artifact out. `drops`
// asks `dropFn` only for a name of 20 or 32 bytes; any other is kept.
struct Filter {
  const void* ctx = nullptr;
  bool (*dropFn)(const void* ctx, std::string_view name) = nullptr;
  bool drops(std::string_view name) const {
    if (name.size() != 20 && name.size() != 32) return false;
    return dropFn != nullptr && dropFn(ctx, name);
  }
};

// Drops nothing.
Filter keepAll();
// Drops a name in the store's shun table. The store must outlive the filter.
Filter dropsIfShunned(const logstore::LogStore& store);

// A set of raw digests to drop.
class NameSet {
 public:
  void add(std::string_view digest) { names.insert(logstore::DigestKey(digest)); }
  bool contains(std::string_view digest) const {
    return digest.size() <= logstore::kMaxDigestLen && names.contains(logstore::DigestKey(digest));
  }
  // Drops exactly the names of this set, which must outlive the filter.
  Filter filter() const;

  std::unordered_set<logstore::DigestKey, logstore::DigestKeyHash> names;
};
bool dropsIfInSet(const void* set, std::string_view name);

// The summary of one rewrite.
struct PackStats {
  uint64_t artifacts = 0;  // non-phantom source artifacts walked
  uint64_t deltas = 0;     // artifacts stored as delta frames in the new generation
  uint64_t dropped = 0;    // artifacts the filter left out
  uint64_t shuns_recorded = 0;
  uint64_t bytes_before = 0;
  uint64_t bytes_after = 0;
  uint64_t cache_hits = 0, cache_misses = 0, cache_evicted = 0, cache_evicted_for_bytes = 0,
           cache_evicted_for_entries = 0, cache_oversized = 0;
  uint64_t cache_resident_bytes = 0, cache_resident_entries = 0;
};

// The budgets of every plaintext cache of a rewrite.
inline constexpr uint64_t kCacheBytes = uint64_t{64} << 20;
inline constexpr size_t kCacheEntries = 65536;

// Up to five source rids worth trying as an artifact's delta base, the
// most preferred first, none twice.
struct PriorityHints {
  std::array<uint64_t, 5> buf{};
  uint8_t len = 0;
};
using HintMap = std::unordered_map<uint64_t, PriorityHints>;

// Adds `base` to the hints of `rid` unless it holds five or has it already.
void pushHint(HintMap& hints, uint64_t rid, uint64_t base);

// The lineage hints of the given source rids (non-phantom, in persisted
// order): check-ins get their primary parent, sub-manifests the one that
// held the same part of the parent's tree, file contents the versions
// before them under the same path, nearest first. Artifacts the filter
// drops neither receive nor give hints. A tree that cannot be walked ends
// the hints of its check-in only.
Result<void> deriveCandidateHints(const logstore::LogStore& src, std::span<const logstore::Rid> rids,
                                  const Filter& filter, HintMap& hints);

// Whether two leading bytes could open a card artifact: an upper-case
// letter then a blank or a newline.
bool couldStartStructural(std::string_view prefix);

// The plaintext of a source rid under the maintenance mask, through
// `cache`; none for a phantom. Rid 0 or beyond the entries is Corrupt.
Result<std::optional<std::string>> srcContent(const logstore::LogStore& src, logstore::Rid rid,
                                              logstore::PlaintextCache& cache);

// Stores one artifact in `dst` in the source frame's own form: raw as raw,
// a zlib container unchanged, a delta container unchanged over its base
// when the base is in `dst` at depth 31 or less, compressed afresh when the
// base sits deeper, and encoded afresh against `candidates` when the base
// is not in `dst`. Returns the rid in `dst`.
Result<logstore::Rid> copySrcFrame(const logstore::LogStore& src, logstore::LogStore& dst,
                                   logstore::Rid rid, std::string_view content,
                                   std::span<const logstore::Rid> candidates);

// Reads every artifact of `dst` back in frame order and checks its name.
Result<void> packVerifyPacked(const logstore::LogStore& dst);
// Corrupt when `dst` holds a name the filter drops.
Result<void> packVerifyShunned(const logstore::LogStore& dst, const Filter& filter);

// Writes the new generation of `src` into the empty `dst` and syncs it
// (`LogStore::commit`). `new_shuns` name digests not shunned in `src`, none
// twice; otherwise Corrupt. A failure leaves `dst` partly written, for the
// caller to discard. `src` is only read, through read-ahead windows for the
// duration of the call (no other thread may use it meanwhile).
Result<PackStats> packLog(logstore::LogStore& src, logstore::LogStore& dst, const Filter& filter,
                          std::span<const logstore::ShunRecord> new_shuns);

}  // namespace yot::pack
