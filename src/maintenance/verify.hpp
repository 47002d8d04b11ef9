// The store check's second pass: every stored artifact rebuilt through its
// delta chain and hashed against its own name, with the accounting of a
// sparse store (the contents it leaves out by design). Read-only; nothing
// here prints: findings go to the caller in the store's frame order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "store/logstore.hpp"
#include "workspace/cone.hpp"

namespace yot::verify {

// The counters of one run. The run has failed when `faults()` is not 0 or
// `unreadable` is set.
struct Tally {
  uint64_t frame_faults = 0;
  uint64_t artifact_faults = 0;
  // Artifacts whose content was rebuilt; none when the second pass did not
  // run.
  std::optional<uint64_t> artifacts;
  // The second pass could not read the store at all.
  bool unreadable = false;

  uint64_t faults() const { return frame_faults + artifact_faults; }
  bool failed() const { return faults() != 0 || unreadable; }
};

// What a sparse store (one with a store cone) holds and names: the names
// of every artifact rebuilt, and the file hashes its manifests' F cards
// name inside and outside the cone. Keys are owned copies.
class SparseTracker {
 public:
  explicit SparseTracker(cone::Cone c) : cone(std::move(c)) {}

  // The F-card hashes of `content` split by the cone; nothing when the
  // bytes are no artifact. Safe on several threads at once.
  void classify(std::string_view content, std::vector<std::string>& in,
                std::vector<std::string>& out) const;
  void noteHeld(std::string_view hex) { held.emplace(hex); }
  void noteContent(std::string_view content);
  void noteClassified(std::vector<std::string>& in, std::vector<std::string>& out);
  // Names referenced only from outside the cone and not stored: what the
  // store leaves out by its definition, never a fault.
  uint64_t elidedCount() const;

  cone::Cone cone;
  std::unordered_set<std::string> held;
  std::unordered_set<std::string> in_cone;
  std::unordered_set<std::string> out_cone;
};

// One artifact that failed: its content could not be rebuilt (`cause`), or
// it does not hash to its name (`mismatch`).
struct ArtifactFinding {
  std::string hex;
  bool shunned = false;  // in the shun table, bytes not yet reclaimed
  bool mismatch = false;
  logstore::Error cause = logstore::Error::Corrupt;
};

// Why the pass did not run over the artifacts.
struct PassFailure {
  enum class Kind : uint8_t { open, inventory } kind = Kind::open;
  logstore::Error cause = logstore::Error::Storage;  // for `open`
};

// How many threads the pass uses: up to 8, one per processor.
unsigned defaultThreads();

// The second pass over `file` (its size as the caller fixed it): opens the
// log read-only, then rebuilds every stored artifact in persisted order
// through a 64 MiB plaintext cache of rebuilt deltas and checks it against
// its name. Rebuilding whole-stored artifacts and hashing are spread over
// `threads` threads; findings reach `report` in persisted order, on the
// caller's thread. `tally.artifacts` is set when the pass runs; on a
// failure to open or inventory the store `tally.unreadable` is set and the
// failure returned.
std::optional<PassFailure> verifyArtifacts(storage::StorageFile& file, Tally& tally, SparseTracker* tracker,
                                           const std::function<void(const ArtifactFinding&)>& report,
                                           unsigned threads = defaultThreads());

}  // namespace yot::verify
