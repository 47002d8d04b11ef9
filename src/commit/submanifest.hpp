// Tree-shaped check-ins inside commit, and the repository's sub-manifest
// settings record as the commit and submanifest verbs read and rewrite it.
//
// Commit decides from the configuration record whether the new check-in
// carries its files as a tree of sub-manifests, builds and stores that tree,
// and after the check-in is durable runs the drift advisory: when the pinned
// partition parameter costs more than 15 percent above the best one for
// this file set, one line says so and the repository may be re-pinned.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "artifact/artifact.hpp"
#include "cli/vocab.hpp"
#include "store/logstore.hpp"
#include "model/proofset.hpp"
#include "trees/submanifest.hpp"
#include "trees/submanifest_editor.hpp"

namespace yot::commit {

using CostShape = std::array<uint8_t, 32>;

// What the configuration record asks of a commit's sub-manifest emission.
struct EmissionDecision {
  repository::submanifest::Emission emission;
  std::optional<CostShape> settled_cost_shape;
  bool auto_retune = false;
};

// The decision of a configuration record; without one everything is off.
EmissionDecision submanifestEmission(const logstore::Config* config);

// The note for a stored k out of range (an emission of `out_of_range`);
// nothing for the other emissions.
void reportSubmanifestOutOfRange(cli::Writer& err, const repository::submanifest::Emission& emission);

// The tree of the whole file list (sorted, every card with a hash) at `k`,
// nodes named by SHA3-256; none when the files do not partition into a tree.
// The build borrows `files`, which must outlive it. Out of memory throws.
std::optional<artifact::TreeBuild> buildFullTree(std::span<const artifact::FCard> files, uint8_t k);

// The tree a commit emits for its new file list: the root's S cards and
// what owns the bytes they point into (a whole build, or an edit of the
// parent's tree). No S cards: the file set stays flat.
struct EmittedTree {
  std::span<const artifact::SCard> s;
  std::optional<artifact::TreeBuild> build;
  std::optional<submanifest_editor::BuildResult> edit;
};

// The parent's tree as the new one may be edited from: the parent's raw
// digest, its root S cards and its file list (sorted).
struct ParentTree {
  std::string_view raw;
  std::span<const artifact::SCard> s;
  std::span<const artifact::FCard> files;
};

// ".yot-cache/treecanon" beside the store: check-ins whose tree is known to
// be the canonical one of its file set at a k, each kept as the SHA3-256 of
// the check-in's raw digest followed by the k byte; magic "yottreecanon", at
// most 256. Only a tree this repository built (whole, or edited from one
// listed here at the same k) is listed. Disposable: without it a commit
// builds the whole tree.
struct CanonicalTreeKind {
  static constexpr std::string_view kFile = "treecanon";
  static constexpr std::string_view kMagic = "yottreecanon";
  static constexpr uint16_t kVersion = 1;
  static constexpr size_t kMax = 256;
  static std::optional<std::string> loadBytes(int dir, uint64_t limit);
  static void storeBytes(int dir, std::string_view bytes);
};
using CanonicalTrees = repocache::ProofSet<CanonicalTreeKind>;
// The key a check-in's tree is listed under for `k`.
std::string canonicalTreeKey(std::string_view raw, uint8_t k);

// The tree of `files` (sorted, every card with a hash) at `k`, its new
// nodes appended to `log` (children first, in the order of the whole
// build) and not synced. With a `parent` whose tree is listed in `canon`
// for `k`, the parent's tree is edited by the difference of the two file
// lists, which gives the same nodes as the whole build and reads only the
// parent's nodes the change reaches; a new leaf is then stored against
// the leaf it replaces when a delta pays. Otherwise, or when the parent's
// tree does not read as a tree, the whole tree is built. A failure is the
// store's. Out of memory throws.
logstore::Result<EmittedTree> emitTree(logstore::LogStore& log, std::span<const artifact::FCard> files, uint8_t k,
                                       const ParentTree* parent, const CanonicalTrees& canon);

// Appends a copy of the newest configuration record (an all-empty one when
// there is none) with `seen_submanifest` set, unless it is set already.
// Nothing is synced here: the commit's durability point covers it.
logstore::Result<void> setSeenSubmanifest(logstore::LogStore& store);

// How the settings writer treats the recorded settled cost shape.
struct SettledShapeChange {
  enum class Kind : uint8_t { unchanged, clear, set } kind = Kind::unchanged;
  CostShape digest{};

  static SettledShapeChange unchanged() { return {}; }
  static SettledShapeChange clear() { return {Kind::clear, {}}; }
  static SettledShapeChange set(const CostShape& d) { return {Kind::set, d}; }
};
// `set` of the digest when there is one, else `clear`.
SettledShapeChange replaceSettledCostShape(const std::optional<CostShape>& digest);

// The newest configuration record of the store `root_dir` names, read
// without a lock. None after "yot submanifest: cannot read the repository"
// or "yot submanifest: the repository carries no configuration" on `err`.
std::optional<logstore::OwnedConfig> submanifestConfig(int root_dir, cli::Writer& err);

// Rewrites the sub-manifest fields of the newest configuration record under
// the appenders' lock: `enable` and `k` when given, the settled shape as
// `settled` says; every other field is kept. The new record is appended and
// synced. False after one diagnostic on `err`: "yot submanifest: cannot
// write the repository" (opening, appending, syncing), "yot submanifest:
// cannot read the repository" (the record did not read) or "yot
// submanifest: the repository carries no configuration".
bool submanifestWrite(int root_dir, std::optional<bool> enable, std::optional<uint8_t> k,
                      SettledShapeChange settled, cli::Writer& err);

// The two lines printed after a re-pin.
inline constexpr std::string_view kRetuneNote =
    "note: the next commit shares no sub-manifest with its parent and rewrites every\n"
    "leaf, once. No history is rewritten and no reader behaves differently.\n";

// A margin in percent as the advisory prints it: plain decimal notation,
// the shortest digits that read back as the same value.
std::string formatMargin(double margin);

// A positive drift test remembered for one file-set shape at one pinned k:
// the test depends on nothing else, so a later commit of the same shape
// (one that changed contents only) takes it from here instead of pricing
// every k again. Kept in the disposable sidecar ".yot-cache/drift" beside
// the store: the shape, the pinned and the recommended k, the margin's
// bits (64-bit little-endian), then a CRC-32 of those bytes.
struct RememberedDrift {
  CostShape shape{};
  uint8_t pinned_k = 0;
  uint8_t recommended_k = 0;
  double margin_pct = 0;
};
std::string encodeRememberedDrift(const RememberedDrift& drift);
// None for bytes that are not one whole, intact record.
std::optional<RememberedDrift> decodeRememberedDrift(std::string_view bytes);

// What the drift advisory weighs before it says or writes anything: the
// file set's cost shape and, unless that is the `settled` one, the verdict
// for it at `pinned_k`: the one remembered in ".yot-cache/drift" of
// `store_dir` for this shape and k, else a fresh pricing of every k. Reads
// only; out of memory throws.
struct DriftVerdict {
  CostShape shape{};
  bool settled = false;                  // the shape was weighed already: nothing to do
  std::optional<RememberedDrift> drift;  // none: the pinned k holds
  bool priced = false;                   // `drift` is fresh, not yet remembered
};
DriftVerdict weighDrift(std::optional<int> store_dir, std::span<const artifact::FCard> files, uint8_t pinned_k,
                        const std::optional<CostShape>& settled);

// The drift advisory after a check-in, given its file list. Runs only for
// a `tree` decision (`tree_emitted`) without `no_advice`; skips the pricing
// when the file set's cost shape is the settled one, and takes a positive
// verdict remembered for this shape and pinned k instead of pricing again.
// `weighed`, when given, is `weighDrift`'s verdict for the same list, k and
// settled shape, taken earlier (on a thread, while the check-in was being
// stored). Never fails the commit: a pricing that runs out of memory ends
// it silently, and the settings writer reports its own failures.
void commitSubmanifestAdvice(int root_dir, cli::Streams& s, std::span<const artifact::FCard> files,
                             std::optional<uint8_t> pinned_k, bool tree_emitted,
                             const std::optional<CostShape>& settled, bool auto_retune, bool no_advice,
                             const DriftVerdict* weighed = nullptr);

// Asks "retune now? [y/N] " on `err` when `in` is a terminal and reads one
// answer of at most 8 bytes: yes when it begins with "y" or "Y". Any other
// answer, end of input, a read failure or an input that is no terminal is
// no (the last without a word).
bool promptRetuneOn(int in, cli::Writer& err);
// The same on standard input.
bool promptRetune(cli::Writer& err);

}  // namespace yot::commit
