// The persist pass: writes what a sync session received, held in a session
// store, into the store log in dependency order (a delta only after its
// base is stored), each artifact in the form in which it arrived and each
// verified against its name first. On the way it notes the cluster
// artifacts it writes, gives the log a phantom entry for every sub-manifest
// a written artifact names but the log lacks, and records in the
// configuration when sub-manifests or delta manifests are first seen.
//
// The pass is the one place where received bytes are checked: no write
// skips `artifact::verify`. A pass that fails for any reason (a mismatching
// artifact, a storage error, exhausted memory) leaves the log as it was
// when the pass began: what it appended is cut back off the file while the
// store lock is still held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/repostate.hpp"
#include "settings/configpatch.hpp"
#include "store/logstore.hpp"

namespace yot::persist {

enum class Error : uint8_t {
  Corrupt,  // what the peer sent is not what it names, or does not decode
  Storage,  // the log or its configuration cannot be read or written
};

template <typename T>
using Result = std::expected<T, Error>;

using Rid = repostate::Rid;

struct PersistSummary {
  size_t written = 0;           // rids handed to the drive (already stored ones included)
  size_t submanifest_gaps = 0;  // named sub-manifests the log still lacks
  size_t elided = 0;            // held rids the keep set left out
};

// Sub-manifest references met while writing.
struct SubManifestRefs {
  std::vector<logstore::Rid> rids;  // log entries, in the order first met
  std::unordered_set<logstore::Rid> known;
  bool seen_delta = false;  // a delta manifest was written or met
  bool seen = false;        // an artifact withheld from peers without sub-manifests

  void add(logstore::Rid rid) {
    if (known.insert(rid).second) rids.push_back(rid);
  }
};

// The pass's plaintext cache: bases of deltas and what was just written.
inline constexpr uint64_t kCacheBytes = uint64_t{64} << 20;
inline constexpr size_t kCacheEntries = 65536;
// The most plaintext a received container or delta may rebuild.
inline constexpr uint64_t kMaxPlaintext = uint64_t{1} << 30;
// A delta whose base sits this deep is stored whole.
inline constexpr unsigned kMaxDeltaDepth = 32;

// Appends a copy of `name` to `clusters_out` (when given) when `bytes` are
// a cluster.
void noteCluster(std::vector<std::string>* clusters_out, std::string_view name, std::string_view bytes);

// Notes what `bytes` tell of sub-manifests and delta manifests in `srefs`
// and interns every sub-manifest its S cards name into the log (a phantom
// when the log lacks it). Corrupt for a name that is not hexadecimal.
Result<void> phantomizeSubManifestRefs(logstore::LogStore& log, std::string_view bytes,
                                       SubManifestRefs& srefs);

// Writes the artifact `rid` of `store` into `log`, or answers the name of
// the delta base it has to wait for (only with `allow_defer`: when the
// store holds the base, or always with `defer_unseen`).
Result<std::optional<std::string>> persistArtifact(repostate::ArtifactStore& store, logstore::LogStore& log,
                                                   Rid rid, bool allow_defer, bool defer_unseen,
                                                   logstore::PlaintextCache& cache, SubManifestRefs& srefs,
                                                   bool rescan, std::vector<std::string>* clusters_out);

class PersistPass {
 public:
  // A pass over the rids of `store` above `start_after`, written into `log`
  // (open for appending, under the store lock). `keep`, when given, is a
  // bit set by rid: only rids in it are written. `mem`, when given, is the
  // session store itself as an in-memory store: what is written is
  // released from it, and rids it does not hold yet are looked at again by
  // later drains.
  static Result<PersistPass> init(logstore::LogStore& log, repostate::ArtifactStore& store,
                                  const std::vector<bool>* keep, repostate::MemStore* mem,
                                  uint64_t start_after, std::vector<std::string>* clusters_out);

  // Persists what has become available since the last drain.
  Result<void> drainNew();
  // `drainNew` of the pass behind `context`, for a caller between rounds.
  static Result<void> drainErased(void* context);
  // Persists one rid and whatever was waiting for it.
  Result<void> drive(Rid first);
  // Writes what still waits for a base that never came (as a delta when the
  // base reached the log meanwhile, else whole), counts the sub-manifest
  // gaps, and records in the configuration what was seen.
  Result<PersistSummary> finish();
  // Cuts what the pass appended back off the log (see `LogStore::cutBackTo`).
  Result<void> cutBack();

  logstore::LogStore* log = nullptr;
  repostate::ArtifactStore* store = nullptr;
  const std::vector<bool>* keep = nullptr;
  repostate::MemStore* mem = nullptr;
  logstore::PlaintextCache cache{kCacheBytes, kCacheEntries, false};
  SubManifestRefs srefs;
  // Base name -> rids waiting for it, each with its wire container's length.
  std::unordered_map<std::string, std::vector<std::pair<Rid, uint64_t>>> waiting;
  std::vector<Rid> ready;
  size_t written = 0;
  size_t elided = 0;
  uint64_t next_seed = 1;
  std::vector<std::string>* clusters_out = nullptr;
  std::vector<Rid> revisit;
  uint64_t waiting_count = 0;
  uint64_t waiting_bytes = 0;
  bool rescan = false;
  logstore::LogStore::AppendMark begun;

 private:
  PersistPass() = default;
  bool kept(Rid rid) const { return !keep || (rid < keep->size() && (*keep)[rid]); }
  // Forgets an entry of the in-memory store once it is in the log.
  void released(Rid rid) {
    if (mem) mem->releasePersisted(rid);
  }
};

// One whole pass over an open log, without committing; on failure the log
// is cut back to where the pass began.
Result<PersistSummary> persistStoreOpen(logstore::LogStore& log, repostate::ArtifactStore& store,
                                        const std::vector<bool>* keep, uint64_t start_after,
                                        std::vector<std::string>* clusters_out);

// After a pull or sync session or a served push: opens the store of `dir`
// (the one its checkout names, else ".yot" in it) for appending under the
// store lock, runs one pass over the rids of `store` above `start_after`,
// commits, and extends the cluster index beside the store with the clusters
// written. Nothing of a failed pass stays in the file.
Result<PersistSummary> persistStore(int dir, repostate::ArtifactStore& store, const std::vector<bool>* keep,
                                    uint64_t start_after);
// The same, with `patch` (when given) applied to the newest configuration
// record under the same lock and in the same commit, before the pass: the
// configuration and the artifacts land together or not at all. A store
// without a configuration record is Corrupt then.
//
// `fault`, when given, says where a failure came from, for a verb's words:
// the local store did not open or read as a store (`local_corrupt`), or the
// file's last failure (`cause`) for Storage; a Corrupt otherwise is a
// received artifact that did not verify.
//
// `seed`, when given, is a log the caller has open over this store file as
// it was (or a prefix of it): its index is carried over to the appender's
// open instead of being read from the sidecar again, and the open falls
// back to the sidecar when it no longer describes a prefix of the file.
struct PersistFault {
  bool local_corrupt = false;
  io::Error cause{};
};
Result<PersistSummary> persistStoreWithConfig(int dir, repostate::ArtifactStore& store,
                                              const std::vector<bool>* keep, uint64_t start_after,
                                              const settings::ConfigPatch* patch, PersistFault* fault = nullptr,
                                              const logstore::LogStore* seed = nullptr);

}  // namespace yot::persist
