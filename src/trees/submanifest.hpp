// When a check-in is written as a tree-shaped manifest, and at which
// partition parameter k: the emission rule over the repository's settings,
// the measured cost of the tree a file set gets at one k, the choice of the
// cheapest k, the drift test commit runs after a tree check-in, the
// cost-shape digest under which a judged file-set shape is remembered, and
// the analytic prediction of a good k. Pure rules and measurements: nothing
// here writes to a repository. Running out of memory is `std::bad_alloc`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "store/logstore.hpp"

namespace yot::repository {
class Repository;
}

namespace yot::repository::submanifest {

// The measured shape of one candidate tree. A flat cost (the file set does
// not partition into two or more leaf groups at this k) carries only
// `flat_bytes`, `k` and `flat`; every other field is zero.
struct Cost {
  size_t leaves = 0;   // nodes whose text begins with an F card
  size_t heights = 0;  // nodes on the path from the root down its first S cards to a leaf (at most 16)
  size_t s_bytes = 0;  // bytes of the S-card lines that name leaf nodes
  double weighted_mean_leaf_bytes = 0;  // sum of squared leaf sizes over the sum of leaf sizes
  double total = 0;                     // the objective: weighted mean + s_bytes
  size_t flat_bytes = 0;                // bytes of the same files as flat F-card lines
  uint8_t k = 0;
  bool flat = false;
};

// The repository's sub-manifest settings: enable-submanifests and the
// pinned submanifest-k (0: not pinned).
struct Settings {
  bool enabled = false;
  uint8_t k = 0;

  static Settings of(const logstore::Config& config);
};

// What a commit emits: flat manifests (`off`), flat manifests because the
// stored k is not 1 to 12 (`out_of_range`, carrying the stored value), or a
// tree with k (`tree`).
struct Emission {
  enum class Tag : uint8_t { off = 0, out_of_range = 1, tree = 2 };
  Tag tag = Tag::off;
  uint8_t k = 0;  // out_of_range: the stored value; tree: 1 to 12; off: 0

  static Emission off() { return {}; }
  static Emission outOfRange(uint8_t stored) { return {Tag::out_of_range, stored}; }
  static Emission tree(uint8_t k) { return {Tag::tree, k}; }
  // The k of a tree emission; nothing for off and out_of_range.
  static std::optional<uint8_t> treeK(const Emission& emission);

  bool operator==(const Emission&) const = default;
};

// A positive drift test: the winner and how many percent its total lies
// below the pinned k's.
struct DriftCheck {
  Cost recommended;
  double margin_pct = 0;
};

// True exactly for k from 1 to 12.
bool inRange(uint8_t k);
Emission emission(const Settings& settings);

// The names of a build's leaf nodes (views into the build, which must
// outlive the set).
using LeafNames = std::unordered_set<std::string_view>;
LeafNames leafNames(std::span<const artifact::SubArtifact> subs);
// Whether the node named `name` is a leaf of the build the set was made of.
bool namesLeaf(const LeafNames& leaves, std::string_view name);

// The cost of the tree `artifact::buildTree` makes of `files` (sorted, as
// the builder takes them) at `k` (1 to 12), nodes named with `algo`.
Cost cost(std::span<const artifact::FCard> files, uint8_t k, artifact::HashAlgo algo);
// The costs of k = 1 to 12, in k order, each the one `cost` gives for that
// k: the name scores are taken once for every k and no node is written.
std::array<Cost, 12> costsOfEveryK(std::span<const artifact::FCard> files, artifact::HashAlgo algo);
// The non-flat cost with the smallest total, the earlier one on a tie;
// nothing when the list is empty or every entry is flat.
std::optional<Cost> best(std::span<const Cost> costs);

// Prices k = 1 to 12 and reports the winner when it is not `pinned_k` and
// beats the pinned k's total by more than 15 percent; nothing otherwise
// (also when no k forms a tree or the pinned k stays flat).
std::optional<DriftCheck> driftCheck(std::span<const artifact::FCard> files, uint8_t pinned_k,
                                     artifact::HashAlgo algo);
// The winner's margin in percent, (pinned − winner) · 100 / pinned, when it
// exceeds 15; nothing at 15 or below (and for a pinned total that is not
// positive).
std::optional<double> marginGate(double pinned_total, double winner_total);

// The SHA-256 of a file set's shape: the file count, then per file the raw
// name with its length, the permission token (presence byte, length,
// bytes), the old name (presence byte, escaped length, raw bytes) and the
// length of the hash text; all integers 64-bit little-endian. File contents
// do not enter it.
std::array<uint8_t, 32> costShapeDigest(std::span<const artifact::FCard> files);
// The steps of the digest's byte stream.
void hashShapeLength(digest::Hasher& hasher, uint64_t length);
void hashShapeBytes(digest::Hasher& hasher, std::string_view bytes);
void hashShapeOptionalBytes(digest::Hasher& hasher, std::optional<std::string_view> value, bool canonical);
void hashShapeEntry(digest::Hasher& hasher, const artifact::FCard& file);

// Half the base-2 logarithm of the file count (0 for a single file);
// advisory only.
double predictedK(size_t file_count);

// ---- history replay -------------------------------------------------------

// What one candidate k would have cost over the replayed check-ins: the
// bytes its manifests and new nodes take in the log (store) and as texts
// (full), for the first replayed check-in and for all later ones.
struct ReplayArm {
  uint64_t bootstrap_store = 0;
  uint64_t steady_store = 0;
  uint64_t bootstrap_full = 0;
  uint64_t steady_full = 0;
  uint8_t k = 0;
  bool all_flat = true;  // no replayed file set formed a tree at this k
};

// The recent check-ins as the log stores them (flat) beside one arm per
// requested k.
struct Replay {
  size_t commits = 0;  // check-ins replayed
  uint64_t flat_store = 0;  // frame spans of their manifests in the log
  uint64_t flat_full = 0;   // manifest texts, with a delta manifest's baseline text
  uint64_t flat_store_steady = 0;  // the same without the first replayed check-in
  uint64_t flat_full_steady = 0;
  std::vector<ReplayArm> arms;  // in the order the k values were asked for

  // The arm with the smallest `steady_full` among those that formed a tree,
  // the earlier on a tie; nothing when every arm stayed flat.
  std::optional<ReplayArm> bestArm() const;
  // `flat_full_steady` per later check-in; meaningful from 2 commits on.
  uint64_t flatFullSteadyPerCommit() const;
  // Later check-ins average below 1 MiB of flat manifest text.
  bool insideDesignEnvelope() const;
};

enum class ReplayError : uint8_t {
  Storage,  // the content log cannot be opened
};

// Replays the last `window` check-ins of `repo` in the order the history
// model recorded them, once as stored and once per k of `ks` (at most
// three, each 1 to 12), through the full tree build and the log's frame
// encoding. Node names and frame digests follow the last check-in's name
// (40 digits: SHA-1, else SHA3-256). Check-ins the log does not hold or
// whose manifest cannot be read are skipped and not counted. Changes
// nothing.
std::expected<Replay, ReplayError> replay(Repository& repo, size_t window, std::span<const uint8_t> ks);

// The span of the frame the log would write for `bytes` under a digest of
// `digest_len` bytes: the compressed text, or the compressed delta against
// `prev` when that is shorter.
uint64_t replayFrameCost(size_t digest_len, std::string_view bytes, std::optional<std::string_view> prev);

}  // namespace yot::repository::submanifest
