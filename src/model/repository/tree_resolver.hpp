// Reading tree-shaped manifests from a content log store or a repository:
// the sub-manifest resolver, the flattening entry points with and without a
// memo of sub-manifest views, and the seam that one tree comparison reads
// sub-manifests through.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "artifact/artifact.hpp"
#include "store/logstore.hpp"
#include "model/repostate/submanifest_memo.hpp"

namespace yot::repository {

// Failures of reading a tree: what the resolver recorded (`CannotRead`,
// `Corrupt`) and the walk's own errors. `BaselineUnresolvable` is never a
// tree's fault; it is here for the callers that share this set.
// Running out of memory is `std::bad_alloc`.
enum class TreeError : uint8_t {
  CannotRead,
  Corrupt,
  SubUnresolvable,
  DepthExceeded,
  ReferenceCycle,
  FirstFilenameMismatch,
  OrderViolation,
  BaselineUnresolvable,
};

// The error's name as the verbs print it ("CannotRead", "SubUnresolvable").
std::string_view treeErrorName(TreeError e);

// Artifact bytes by name, as the repository facade reads them: nothing for
// a name that is malformed, unknown, a phantom or shunned; `CannotRead`
// when the store cannot be read (or there is none); `Corrupt` when the
// rebuilt bytes do not hash to the name.
class BlobSource {
 public:
  virtual ~BlobSource() = default;
  virtual std::expected<std::optional<std::string>, TreeError> blob(std::string_view name) = 0;
};

// Where a resolver reads sub-manifests from.
using TreeSource = std::variant<const logstore::LogStore*, BlobSource*>;

// True when a 20-byte digest is the SHA-1 of the bytes or a 32-byte digest
// their SHA3-256; any other length is false.
bool hashMatches(std::string_view digest, std::string_view bytes);

// Sub-manifests read from a source for one flatten or one comparison. The
// parsed artifacts are kept until the resolver is destroyed, since the views
// it hands out point into them. The first failure is recorded in `fault`;
// from then on every resolution gives nothing. Reads from a log go through
// `cache` when one is given (borrowed), so that a pass which reads one
// version of a subtree after another rebuilds each delta from the base it
// kept rather than from the bottom of the chain.
class TreeResolver final : public artifact::SubResolver {
 public:
  explicit TreeResolver(TreeSource source, logstore::PlaintextCache* cache = nullptr)
      : source(source), cache(cache) {}
  TreeResolver(const TreeResolver&) = delete;
  TreeResolver& operator=(const TreeResolver&) = delete;

  // Nothing (no failure) for a name that is not 2 to 64 hexadecimal digits
  // of even length, that the source does not hold, or whose artifact does
  // not parse or is not a sub-manifest.
  std::optional<artifact::SubManifestView> resolveFn(std::string_view hash) override;
  // Releases the kept sub-manifests (views handed out become invalid).
  void clear() { scratch.clear(); }

  TreeSource source;
  logstore::PlaintextCache* cache;
  std::deque<artifact::Manifest> scratch;
  std::optional<TreeError> fault;

 private:
  std::optional<std::string> readFromLog(const logstore::LogStore& log, std::string_view hash);
};

// The memo slot of a holder that flattens many manifests; the memo is made
// on first use.
using MemoSlot = std::optional<repostate::SubManifestMemo>;

// Flattens a tree-shaped manifest (`Manifest::flattenTree`) through the log
// without a memo; a manifest without S cards is left as it is. The error is
// the resolver's recorded failure when there is one, else the walk's.
std::expected<void, TreeError> flattenTreeFromLog(const logstore::LogStore& log,
                                                  artifact::Manifest& manifest);
// The same through the memo in `slot` (made on first use), on which each
// call starts a new walk; what the memo misses is read through `cache`
// when one is given.
std::expected<void, TreeError> flattenTreeFromLogMemo(const logstore::LogStore& log,
                                                      artifact::Manifest& manifest, MemoSlot& slot,
                                                      logstore::PlaintextCache* cache = nullptr);
// The repository's way: through the repository's bytes and its memo. A walk
// failure is reported as the resolver's recorded failure, or as the walk's
// own error when none was recorded.
std::expected<void, TreeError> flattenIfTreeFrom(BlobSource& source, MemoSlot& slot,
                                                 artifact::Manifest& manifest);

// What one tree comparison reads sub-manifests through: a resolver over the
// log (through `cache` when one is given) with the holder's memo (made on
// first use) in front of it, a new walk started on the memo. Read through
// `resolver()`; `owner.fault` tells whether a read failed. Neither movable
// nor copyable, since the memo points at `owner`.
class TreeDiffSeam {
 public:
  TreeDiffSeam(const logstore::LogStore& log, MemoSlot& slot, logstore::PlaintextCache* cache = nullptr);
  ~TreeDiffSeam() { end(); }
  TreeDiffSeam(const TreeDiffSeam&) = delete;
  TreeDiffSeam& operator=(const TreeDiffSeam&) = delete;

  artifact::SubResolver& resolver() { return *memo; }
  // Releases the sub-manifests `owner` kept and detaches the memo from it.
  void end();

  TreeResolver owner;
  repostate::SubManifestMemo* memo;
};

}  // namespace yot::repository
