// The path filter of the history walks: which check-ins change one exact
// repository path against their primary parent. The per-path change index
// ".yot-cache/finfo" narrows the candidates; the content of the path in the
// check-in and in its primary parent decides the rest.
//
// Running out of memory throws std::bad_alloc.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "artifact/artifact.hpp"
#include "model/repository.hpp"
#include "store/logstore.hpp"

namespace yot::history {

using Rid = repostate::Rid;

// What the walks consult. Both sets are present exactly when an index is in
// use (possibly empty): `changed` holds the model rids whose recorded change
// set holds the path, `unknown` those whose change set the index does not
// know.
struct LogPathFilter {
  repository::Repository* repo = nullptr;
  std::string_view path;
  std::optional<std::unordered_set<Rid>> changed;
  std::optional<std::unordered_set<Rid>> unknown;
};

// The path in one check-in: absent, or present with its content hash text.
struct PathContent {
  bool present = false;
  std::string hash;
};

// The memo of one walk. `plaintext` is the walk's cache, borrowed.
struct PathProbe {
  explicit PathProbe(logstore::PlaintextCache& cache) : plaintext(&cache) {}
  logstore::PlaintextCache* plaintext;
  repository::Repository::BaselineMemo baseline;
  std::unordered_map<Rid, PathContent> content;
};

enum class PathError : uint8_t {
  Storage,  // the store could not be read
  Corrupt,  // a manifest, baseline or tree could not be used
};

// The path's content in the check-in `name`: "not present" for a name the
// model does not know; remembered per rid.
std::expected<PathContent, PathError> effectivePathContent(repository::Repository& repo, PathProbe& probe,
                                                           std::string_view name, std::string_view path);

// True when the check-in `name` (parsed as `m`) changes `path`: the path is
// present in exactly one of the check-in and its primary parent (the first
// token of the first P card that carries parents), or in both with other
// content. A change of permission alone is no change.
std::expected<bool, PathError> logChangesPath(repository::Repository& repo, PathProbe& probe,
                                              std::string_view name, const artifact::Manifest& m,
                                              std::string_view path);

// The model rid of the artifact at log position `pos` (from 1); nothing
// when the model does not know it.
std::optional<Rid> ridOfLogRid(const repository::Repository& repo, const logstore::LogStore& log,
                               uint32_t pos);

// The sets of the filter for `path`, from ".yot-cache/finfo" under `dir`
// (the directory of the store). The index is extended
// over the log entries appended since it was written, 8192 entries a
// chunk, and written back after every chunk; without a usable index (or
// with `no_index`) both sets are absent. Writing failures are silent.
// `content` holds what the index recorded of the path in each check-in of
// `changed`: its content name (lower-case hexadecimal), or none where the
// change removed it; a check-in whose record names no digest is left out.
struct PathChanges {
  std::optional<std::unordered_set<Rid>> changed;
  std::optional<std::unordered_set<Rid>> unknown;
  uint64_t unknown_count = 0;
  std::unordered_map<Rid, std::optional<std::string>> content;
};
PathChanges loadPathChanges(int dir, const logstore::LogStore& log, const repository::Repository& repo,
                            std::string_view path, bool no_index);

// The content of the path at `rid` as the sets record it: the nearest
// check-in along primary parents from `rid` (itself included) whose
// recorded change set names the path holds the content `rid` holds there,
// since no check-in between changed it. `source` is that check-in, `hash`
// its content name (none: removed). Nothing when the sets cannot tell: no
// index, an undetermined change set or an unrecorded name on the way, or a
// check-in without a primary parent that did not name the path.
struct IndexedContent {
  Rid source = 0;
  std::optional<std::string> hash;
};
std::optional<IndexedContent> indexedContentAt(const repostate::RepoState& state, const PathChanges& pc,
                                               Rid rid);

// One changed path of a check-in's recorded change set, and what the
// index recorded the change left there: with `recorded`, `hash` is the
// content name (lower-case hexadecimal) or none where the change removed
// the path; without, the record names no digest.
struct ChangedPath {
  std::string_view path;
  bool recorded = false;
  std::optional<std::string> hash;
};

// Every check-in's changed paths from the same index, kept only for the
// paths `wanted` accepts: `changed` maps a model rid to its changed wanted
// paths (sorted by bytes, each once; the views live in `paths`; where a
// path is recorded twice for one check-in the later record holds, as in
// `loadPathChanges`), `unknown` holds the rids whose change set the index
// does not know. A check-in absent from both changed no wanted path
// against its primary parent. Nothing without a usable index (or with
// `no_index`).
struct ChangeSets {
  std::unordered_set<std::string> paths;
  std::unordered_map<Rid, std::vector<ChangedPath>> changed;
  std::unordered_set<Rid> unknown;
};
std::optional<ChangeSets> loadChangeSets(int dir, const logstore::LogStore& log,
                                         const repository::Repository& repo, bool no_index,
                                         const std::function<bool(std::string_view)>& wanted);

}  // namespace yot::history
