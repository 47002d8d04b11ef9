// Pieces of a new check-in manifest composed against its parent: the base
// list with a pending merge's overlay applied, pending renames, the R card,
// the delta list against a baseline and the choice between a full and a
// delta manifest, the repository flag that allows delta manifests on top of
// full ones, and the text of the new manifest.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "artifact/artifact.hpp"
#include "cli/vocab.hpp"
#include "commit/parent.hpp"
#include "store/logstore.hpp"
#include "workspace/managed.hpp"
#include "worktree/update.hpp"

namespace yot::commit {

// The parent's effective cards with the overlay applied: an entry without a
// hash drops its path, one with a hash replaces the card's hash and
// permission, and a hashed entry for a path the list lacks adds a regular
// card. Sorted by file name in byte order. Views point into the inputs.
std::vector<artifact::FCard> applyOverlay(std::span<const artifact::FCard> effective,
                                          std::span<const update::OverlayEntry> overlay);

// The F cards of a delta manifest: every card of `next` that differs from
// `baseline` (or has an old name), and a name-only card for every baseline
// file that `next` lacks. Both inputs sorted by file name in byte order.
std::vector<artifact::FCard> deltaList(std::span<const artifact::FCard> next,
                                       std::span<const artifact::FCard> baseline);

// The sum of `fCardCost` over the cards.
uint64_t listCost(std::span<const artifact::FCard> cards);

// True when the delta list is strictly cheaper than the full list.
bool deltaIsCheaper(std::span<const artifact::FCard> full, std::span<const artifact::FCard> delta);

// The newest configuration record's `seen_delta_manifest`; false when there
// is no record or it cannot be read.
bool seenDeltaManifest(const logstore::LogStore& store);

// Appends a copy of the newest configuration record (an all-empty one when
// there is none) with `seen_delta_manifest` set, unless it is set already.
// Nothing is synced here: the commit's durability point covers it.
logstore::Result<void> setSeenDelta(logstore::LogStore& store);

// Gives every captured card that a pending rename moved to its path the old
// name (copied into `arena`) and, when it has no permission of its own, the
// permission "w". Returns the new paths that received an old name, in the
// renames' order; a rename whose new path was not captured stays pending.
// `captured` is sorted by file name in byte order.
std::vector<std::string_view> applyRenames(cli::Arena& arena, std::span<artifact::FCard> captured,
                                           std::span<const managed::Rename> renames);

// The R card fed while the files were captured: the names and content
// names fed, in order, so that the result can stand for a list only when
// the list is exactly those files.
class StreamedChecksum {
 public:
  // `name` and `hash` must outlive this object (the run's arena keeps them).
  void feed(std::string_view name, std::string_view hash, std::string_view bytes);
  // The checksum when `files` are exactly the files fed, in that order.
  std::optional<std::string> finalFor(std::span<const artifact::FCard> files);

 private:
  artifact::ChecksumAggregator agg_;
  std::vector<std::pair<std::string_view, std::string_view>> fed_;
  bool spent_ = false;
};

// How the R card reads its blobs. A list of at least `min_files` files is
// read `chunk_files` files at a time on up to `workers` threads beside the
// caller's, which feeds the aggregate in list order: at most two chunks per
// worker are read ahead, each holding at most `chunk_bytes` bytes of blobs.
// A blob a worker does not read alone (one stored as a delta, one over the
// budget, one whose read fails in any way) is read on the caller's thread
// in its turn. Shorter lists, no workers, or a store file without shared
// reads: every blob is read on the caller's thread.
struct AggregateReading {
  unsigned workers = logstore::LogStore::defaultBatchWorkers();
  size_t min_files = 2048;
  size_t chunk_files = 512;
  size_t chunk_bytes = size_t{4} << 20;
};

// The R card of `files`: the MD5 aggregate of every file's name and stored
// bytes, in list order. None when a blob the store lacks lies outside the
// sparse cone of the store in `store_dir` (such a store holds only part of
// its project, and the check-in then carries no R card). A card without a
// hash, with an undecodable one, or naming a blob that is absent or has no
// bytes is a defect; the error is that of the first such card in list
// order, however the blobs are read (see `AggregateReading`). `known`, when
// it has an entry for every file, gives the rid each file's blob likely
// has (0: not known), taken when its digest is the card's and looked up
// otherwise. `kept`, when given, holds contents this run already read from
// `log`: a blob found there is not read again. Nothing is appended to `log`
// while this runs.
ParentResult<std::optional<std::string>> aggregateChecksum(const logstore::LogStore& log, int store_dir,
                                                           std::span<const artifact::FCard> files,
                                                           std::span<const logstore::Rid> known = {},
                                                           const AggregateReading& reading = {},
                                                           const update::KeptContents* kept = nullptr);

// The F cards of the new manifest and its B card, when it is a delta.
struct FileCards {
  std::optional<std::string_view> baseline;  // the B card's name
  // The new list itself for a full manifest, `delta_f` for a delta. A move
  // of the value leaves the cards where they are; a copy does not.
  std::span<const artifact::FCard> f;
  bool delta = false;
  std::vector<artifact::FCard> delta_f;
};

// The choice between a full and a delta manifest for the new list `next`.
// A delta is tried only with a parent that has no S cards, when no tree is
// emitted; against the parent's own baseline when the parent is a delta,
// else against the parent when `seen_delta` allows it. It is taken when it
// costs strictly fewer bytes. A full manifest's cards are `next`, which
// must outlive the value.
FileCards chooseFileCards(const Parent* parent, std::span<const artifact::FCard> next, bool tree,
                          bool seen_delta);

// The cards of a new check-in manifest other than B, F and S.
struct ManifestCards {
  std::string_view comment;
  std::string_view timestamp;  // the D card
  std::string_view author;
  std::optional<std::string_view> parent;  // full name
  std::string_view merge_parent;           // second parent, or empty
  std::string_view special_op;             // "+NAME" cherry-pick, other sign back-out, or empty
  std::optional<std::string> r;
  std::optional<std::string_view> branch;   // branch tags to add
  std::vector<std::string_view> inherited;  // branch symbols to cancel
  bool close = false;
};

// The manifest text, ending in its Z card. `parent_text`, when given, is the
// text the parent's cards were parsed from: the F lines of cards carried
// from it are copied rather than written anew (the text is the same).
std::string composeManifestText(const ManifestCards& cards, const FileCards& files,
                                std::span<const artifact::SCard> tree_root, std::string_view parent_text = {});

}  // namespace yot::commit
