// Process-wide diagnostic counters. The subsystems that own them raise them;
// the program entry writes the ones the environment asks for after the verb
// has returned. Atomic because the frames workers and the serve tasks run
// beside the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace yot {

using Counter = std::atomic<uint64_t>;

namespace repoview {
inline Counter change_set_visits{0};
inline Counter tree_subs_resolved{0};
inline Counter derive_records{0};
inline Counter derive_body_peak_capacity{0};
inline Counter derive_hash_bytes{0};
inline Counter derive_parent_bytes{0};
inline Counter derive_tag_bytes{0};
inline Counter derive_comment_bytes{0};
inline Counter derive_user_bytes{0};
inline Counter derive_path_bytes{0};
inline Counter derive_filehash_bytes{0};
}  // namespace repoview

namespace repostate {
inline Counter state_records{0};
inline Counter state_comment_bytes{0};
inline Counter state_user_bytes{0};
}  // namespace repostate

namespace repository {
inline Counter manifest_reads{0};
}  // namespace repository

namespace artifact {
// Runs of F cards the strict reader read on several threads.
inline Counter threaded_f_runs{0};
}  // namespace artifact

namespace history {
// Set only by the log of a single path; absent means "none".
inline std::optional<uint64_t> file_index_unknown;
// Set at start when YOT_NO_FILE_INDEX is present.
inline bool no_file_index = false;
}  // namespace history

namespace sync {
inline Counter persist_waiting_peak{0};
inline Counter persist_waiting_peak_bytes{0};
inline Counter sync_rounds{0};
inline Counter sync_sent_bytes{0};
inline Counter sync_received_bytes{0};
inline Counter cluster_index_names{0};
}  // namespace sync

namespace clusterindex {
inline Counter walk_rids{0};
// Cluster names resolved by reading the cluster (not carried over).
inline Counter resolve_names{0};
}  // namespace clusterindex

}  // namespace yot
