// One path's content across the check-ins a command reads: from the per-path
// change index where it can tell, else from the check-in's file list.
//
// The index records what each check-in's change set held of the path; the
// content a check-in holds is that of the nearest check-in along primary
// parents that changed it (`indexedContentAt`). The index is derived from
// manifests read without their name check, so an answer is taken from it
// only when both the check-in asked about and the one the record comes from
// are "proven": their file lists have been read once through the checked
// reads of the repository and agreed with the index. Until then the
// checked read answers, and proves when it agrees. The check-ins between
// the two are taken as the index has them, as annotate takes every check-in
// that did not change the path. Proofs are remembered in ".yot-cache/fproof"
// beside the store; a check-in's name fixes its manifest, its baseline and
// its tree nodes, so a proof holds for good, and a missing or damaged proof
// file only costs the reads again.
//
// Running out of memory throws std::bad_alloc, except while the index is
// loaded: without memory for it every read takes the file list.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "history/pathfilter.hpp"
#include "model/proofset.hpp"
#include "model/repository.hpp"
#include "store/logstore.hpp"

namespace yot::history {

// ".yot-cache/fproof" in the store directory: the check-ins whose file list
// a checked read has confirmed, magic "yotfproof", at most 4,096 names.
struct ListProofKind {
  static constexpr std::string_view kFile = "fproof";
  static constexpr std::string_view kMagic = "yotfproof";
  static constexpr uint16_t kVersion = 1;
  static constexpr size_t kMax = 4096;
  static std::optional<std::string> loadBytes(int dir, uint64_t limit);
  static void storeBytes(int dir, std::string_view bytes);
};
using ListProofs = repocache::ProofSet<ListProofKind>;

class PathReader {
 public:
  // Reads the index for `path` (extending it over the log entries appended
  // since it was written, as `loadPathChanges` does); with `no_index`, or
  // without a usable index, every read takes the file list. `cache` is the
  // command's plaintext cache, borrowed.
  PathReader(repository::Repository& repo, std::string_view path, logstore::PlaintextCache& cache,
             bool no_index);
  PathReader(const PathReader&) = delete;
  PathReader& operator=(const PathReader&) = delete;
  // Writes back the proofs that this reader added; silent.
  ~PathReader();

  // The content name of the path at the check-in `rid`; nothing when the
  // check-in does not hold the path, or its bytes are absent. The errors
  // of the file list read (`Repository::fileAtMemo`).
  repository::Result<std::optional<std::string>> hashAt(Rid rid);

  // What the index told of the path (both sets absent without one).
  const PathChanges& changes() const { return changes_; }

 private:
  // The checked read of `rid`, which proves the check-in (its raw name
  // `digest`) when it agrees with what the index `recorded`.
  repository::Result<std::optional<std::string>> prove(Rid rid, std::string_view digest,
                                                       const std::optional<std::string>& recorded);
  // The file list read of `rid`, mapped to the content name.
  repository::Result<std::optional<std::string>> listed(Rid rid);
  // The raw digest of the check-in `rid`'s name; nothing for a name that
  // is not one.
  std::optional<std::string> digestOf(Rid rid) const;

  repository::Repository& repo_;
  std::string path_;
  logstore::PlaintextCache& cache_;
  repository::Repository::BaselineMemo memo_;
  PathChanges changes_;
  ListProofs proofs_;
  bool proofs_loaded_ = false;
  bool proofs_added_ = false;
};

}  // namespace yot::history
