// The cluster index of a store for a sync session: which of the store's
// artifacts the clusters it holds name, and which names in them it lacks.
// The names of the log's cluster artifacts are kept in ".yot-cache/clusters"
// and extended rather than found again: a load walks only the log entries
// the member does not cover, and a persist pass hands over the names of the
// clusters it wrote.
#pragma once

#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/clusterindex.hpp"
#include "model/repostate.hpp"
#include "store/logstore.hpp"
#include "sync/logindex_store.hpp"

namespace yot::clusterload {

// The cluster index of a view that grows, as `loadClusterIndex` gives it,
// with what carrying it over to the view's later rids needs.
struct Carried {
  clusterindex::Resolved resolved;
  std::vector<std::string> names;              // every cluster name the load knew, in its order
  std::unordered_set<std::string> unresolved;  // of those, the ones the store did not resolve
  std::unordered_set<std::string> missing;     // `resolved.missing` as a set
};

// Loads the cluster names of the log of `view` (adopting the member of
// `dir`, the directory that holds ".yot-cache", when it still describes a
// prefix of the log, and walking the entries after it), stores the member
// back when it learned something, and resolves the names against the view.
// The resolution is remembered in a second member, keyed by the log, the
// view's shun names and the cluster names: one made over a prefix of the
// log and of the names is carried over to what was added since rather
// than made again, and answers as a fresh resolution would; a missing,
// stale or damaged one is made again. Sets `sync::cluster_index_names` and
// raises `clusterindex::walk_rids` by the entries read and
// `clusterindex::resolve_names` by the clusters read. Unreadable entries
// are passed over; a member that cannot be written is ignored.
Carried loadCarried(int dir, logindex::LogIndexStore& view);
clusterindex::Resolved loadClusterIndex(int dir, logindex::LogIndexStore& view);

// Carries `c` over to `store` grown by the rids from `first_new` on (the
// view over `log`, grown by appended frames): the member of `dir` is
// loaded and kept current as `loadClusterIndex` does, and while its names
// begin with the ones `c` resolved and no new rid is a cluster that did
// not resolve, only the new rids and the new names are looked at. False
// when that does not hold; `c` is then to be loaded again.
bool carryOver(Carried& c, int dir, const logstore::LogStore& log, repostate::ArtifactStore& store,
               repostate::Rid first_new);

// Extends the member of `dir` after a persist pass wrote the clusters
// `names` into `log`: the member's names and then these, covering the
// whole log. A member that no longer describes the log is left for the next
// load to rebuild, unless the log was empty before the pass (`fresh`): then
// the pass's names are all of them.
void refreshClusterSidecar(int dir, const logstore::LogStore& log, std::span<const std::string> names,
                           bool fresh);

}  // namespace yot::clusterload
