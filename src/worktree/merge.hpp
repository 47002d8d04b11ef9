// The merge computation: what a three-way merge of two check-ins over their
// common ancestor does to each path, with the checkout's uncommitted work
// as the current side, and the write-nothing probe of whether two
// check-ins (or a stack of them) would merge cleanly.
//
// Content names are trusted: two equal names mean equal bytes, so a path
// whose verdict the names already decide is never read from the store.
// Nothing here writes anything; the merge verb hands the result to
// `update::applyMerge`. Running out of memory throws std::bad_alloc.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "model/repository.hpp"
#include "text/merge3.hpp"
#include "workspace/cone.hpp"
#include "worktree/update.hpp"

namespace yot::merge {

using Rid = repostate::Rid;

// ---- the local side -------------------------------------------------------------

// The working tree where it diverges from the current check-in: for each
// such path its content, or absent for a file that is missing or no longer
// tracked. Every other path's current side is the check-in's stored content.
struct LocalSide {
  std::unordered_map<std::string, update::WorktreeContent> by_path;
};

struct LocalSideFailure {
  // An engine error of reading the tracked set, the scan or a working file;
  // or, when `refused` is not empty, the diverged paths that cannot be
  // merged (links, directories and other entries, files over 1 GiB), in
  // scan order.
  update::Error error = update::Error::Storage;
  std::vector<std::string> refused;
};

// Scans the checkout at `root` against its current check-in in `log` and
// collects the local side.
std::expected<LocalSide, LocalSideFailure> localSide(int root, const logstore::LogStore& log);

// ---- the merge -----------------------------------------------------------------------

// The mode of a merged path from the modes of its three sides (none: the
// side has no file): the side whose mode is the base's takes the other
// side's; where both changed it, or there is no base, the current side's
// stays. A side without a file leaves the mode to the one that has it.
artifact::FileMode mergeMode(std::optional<artifact::FileMode> base, std::optional<artifact::FileMode> current,
                             std::optional<artifact::FileMode> other);

// One out-of-cone change, owned: the content name the path takes (none: the
// merge removes it) and its permission.
struct OverlayChange {
  std::string path;
  std::optional<std::string> hash;
  std::optional<std::string> perm;
};

struct Computed {
  std::vector<update::MergeEntry> entries;  // in path order
  std::vector<std::string> conflicts;       // in path order
  std::vector<OverlayChange> overlay;       // in path order
  std::vector<std::string> cross_cone;      // out-of-cone paths changed on both sides, in path order
};

struct ComputeError {
  enum class Kind : uint8_t {
    no_file_list,     // a check-in's manifest bytes are absent
    files_failed,     // listing a check-in's files failed with `repo`
    blob_failed,      // reading stored content failed with `repo`
    content_missing,  // a file's stored content is not in the repository
  };
  Kind kind = Kind::no_file_list;
  repository::Error repo = repository::Error::Corrupt;
};

// Three-way merges every path of the base, current and other file sets
// (an absent base or other is an empty set). Paths outside `sparse` are
// decided on content names alone and become overlay changes or cross-cone
// conflicts; inside it each path is classified with `merge3::classifyFile`,
// the current side taken from `local` where it holds the path. The mode is
// merged three-way as well (`mergeMode`); a path whose content stays gets a
// write when only its mode changes. Merged or conflicted text is never
// written as a link: a link's mode is kept only for bytes taken whole from
// one side.
std::expected<Computed, ComputeError> computeMerge(repository::Repository& repo, std::optional<Rid> base,
                                                   Rid current, std::optional<Rid> other,
                                                   const LocalSide& local, const cone::Cone* sparse,
                                                   merge3::Strategy strategy);

// Owned overlay changes as the codec's views into them.
std::vector<update::OverlayEntry> overlayViews(std::span<const OverlayChange> changes);

// ---- the probe -----------------------------------------------------------------------

struct ProbeError {
  enum class Kind : uint8_t {
    repo,        // listing files or reading content failed with `repo`
    unreadable,  // content that had to be compared is not in the repository
  };
  Kind kind = Kind::repo;
  repository::Error repo = repository::Error::CannotRead;
};

template <typename T>
using ProbeResult = std::expected<T, ProbeError>;

// The verdict on one merge.
struct Mergeability {
  enum class Kind : uint8_t { up_to_date, unrelated, clean, conflicts };
  Kind kind = Kind::clean;
  std::vector<std::string> paths;  // for conflicts: sorted in byte order
};

struct Probe {
  Mergeability verdict;
  // The paths changed differently on both sides, conflicting or not, sorted;
  // empty for up_to_date and unrelated.
  std::vector<std::string> both_modified;
};

// Whether merging `other` into `target` would be clean, judged on committed
// check-ins with the strategy `conflict`.
ProbeResult<Probe> probeMergeability(repository::Repository& repo, Rid target, Rid other);

// The verdict on one name of a stack.
struct ChainVerdict {
  enum class Kind : uint8_t { up_to_date, unrelated, clean, conflicts, not_reached };
  Kind kind = Kind::clean;
  std::vector<std::string> paths;  // for conflicts: sorted in byte order
};

// Each rid against `target` with the rids before it already merged in
// memory, in order; the names after the first that does not merge are
// not reached.
ProbeResult<std::vector<ChainVerdict>> probeChain(repository::Repository& repo, Rid target,
                                                  std::span<const Rid> rids);

// A check-in's files as path to content name; files without a name are
// left out, a check-in without a file list gives an empty map.
using SideMap = std::unordered_map<std::string, std::string>;
ProbeResult<SideMap> sideMapOf(repository::Repository& repo, Rid rid);

}  // namespace yot::merge
