// Sub-manifests read from the log or the repository, and the flattening of
// tree-shaped manifests through them.
#include "model/repository/tree_resolver.hpp"

#include <array>

#include "artifact/wirename.hpp"
#include "base/digest.hpp"

namespace yot::repository {

namespace {

// Errors of the artifact layer without a counterpart here all collapse into `SubUnresolvable`.
// Callers consult this only after finding no fault on the resolver.
TreeError walkError(artifact::Error e) {
  switch (e) {
    case artifact::Error::DepthExceeded:
      return TreeError::DepthExceeded;
    case artifact::Error::ReferenceCycle:
      return TreeError::ReferenceCycle;
    case artifact::Error::FirstFilenameMismatch:
      return TreeError::FirstFilenameMismatch;
    case artifact::Error::OrderViolation:
      return TreeError::OrderViolation;
    default:
      return TreeError::SubUnresolvable;
  }
}

// Detaches a memo from a walk's resolver before that resolver goes away.
struct WalkGuard {
  repostate::SubManifestMemo& memo;
  artifact::SubResolver& walk;
  ~WalkGuard() {
    // The memo is left alone when it points at another resolver, so a guard ends no walk but its
    // own.
    if (memo.inner == &walk) memo.endWalk();
  }
};

}  // namespace

std::string_view treeErrorName(TreeError e) {
  switch (e) {
    case TreeError::CannotRead:
      return "CannotRead";
    case TreeError::Corrupt:
      return "Corrupt";
    case TreeError::SubUnresolvable:
      return "SubUnresolvable";
    case TreeError::DepthExceeded:
      return "DepthExceeded";
    case TreeError::ReferenceCycle:
      return "ReferenceCycle";
    case TreeError::FirstFilenameMismatch:
      return "FirstFilenameMismatch";
    case TreeError::OrderViolation:
      return "OrderViolation";
    case TreeError::BaselineUnresolvable:
      return "BaselineUnresolvable";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "SubUnresolvable";
}

bool hashMatches(std::string_view digest, std::string_view bytes) {
  // The digest is raw bytes, not hexadecimal: 20 bytes correspond to a 40-character name, 32 to a
  // 64-character one. The parameter does not hide the `digest` namespace, since a name before `::`
  // is looked up among namespaces and types only.
  if (digest.size() == 20) return digest::raw(digest::Algo::sha1, bytes) == digest;
  if (digest.size() == 32) return digest::raw(digest::Algo::sha3_256, bytes) == digest;
  return false;
}

std::optional<std::string> TreeResolver::readFromLog(const logstore::LogStore& log, std::string_view hash) {
  // Two hexadecimal digits make one byte, so 32 bytes hold the longest name of 64 digits.
  std::array<char, 32> buffer;
  const auto digest = artifact::decodeWireName(hash, buffer);
  if (!digest) return std::nullopt;
  auto rid = log.lookup(*digest);
  if (!rid) return std::nullopt;
  const logstore::LogStore::Entry& e = log.entry(*rid);
  // Nothing for a phantom or a shunned name; a rebuilt delta is left in the
  // cache for the next version of the subtree.
  auto bytes = log.contentOfEntry(e, logstore::LogStore::ReadMask::masked, cache);
  if (!bytes) {
    // Only a storage error counts as unreadable; every other error of the log is recorded as
    // corruption.
    fault = bytes.error() == logstore::Error::Storage ? TreeError::CannotRead : TreeError::Corrupt;
    return std::nullopt;
  }
  // The outer value says the read worked, the inner one whether there is content. Absence sets no
  // fault, so the walk's own error is what gets reported.
  if (!*bytes) return std::nullopt;
  // A name of another length that the log does hold also ends up here as `Corrupt`, because
  // `hashMatches` rejects it.
  if (!hashMatches(*digest, **bytes)) {
    fault = TreeError::Corrupt;
    return std::nullopt;
  }
  return std::move(**bytes);
}

std::optional<artifact::SubManifestView> TreeResolver::resolveFn(std::string_view hash) {
  // Stopping here keeps the first failure from being overwritten by a later one.
  if (fault) return std::nullopt;
  std::optional<std::string> bytes;
  if (auto* log = std::get_if<const logstore::LogStore*>(&source)) {
    bytes = readFromLog(**log, hash);
  } else {
    auto got = std::get<BlobSource*>(source)->blob(hash);
    if (!got) {
      fault = got.error();
      return std::nullopt;
    }
    bytes = std::move(*got);
  }
  if (!bytes) return std::nullopt;
  auto parsed = artifact::parseForImport(*bytes);
  // Wrong content is treated like an absent name: no fault is set.
  if (!parsed || parsed->manifest.kind != artifact::ArtifactType::submanifest) return std::nullopt;
  // The manifest owns a copy of its text, so the bytes can go.
  const artifact::Manifest& kept = scratch.emplace_back(std::move(parsed->manifest));
  // The views stay valid while further sub-manifests are added, because appending to a deque does
  // not move its elements.
  return artifact::SubManifestView{kept.f, kept.s};
}

std::expected<void, TreeError> flattenTreeFromLog(const logstore::LogStore& log, artifact::Manifest& manifest) {
  if (manifest.s.empty()) return {};
  TreeResolver resolver(&log);
  auto walked = manifest.flattenTree(resolver);
  if (walked) return {};
  // The walk sees a failed read merely as an unresolved name, so the recorded fault is the more
  // exact cause and goes first.
  if (resolver.fault) return std::unexpected(*resolver.fault);
  return std::unexpected(walkError(walked.error()));
}

std::expected<void, TreeError> flattenTreeFromLogMemo(const logstore::LogStore& log, artifact::Manifest& manifest,
                                                      MemoSlot& slot, logstore::PlaintextCache* cache) {
  if (manifest.s.empty()) return {};
  TreeResolver resolver(&log, cache);
  if (!slot) slot.emplace();
  slot->beginWalk(resolver);
  // Declared after `resolver`, so it is destroyed first: the memo, which outlives this call in
  // `slot`, is detached while the resolver still exists, on each return path.
  WalkGuard guard{*slot, resolver};
  auto walked = manifest.flattenTree(*slot);
  if (walked) return {};
  if (resolver.fault) return std::unexpected(*resolver.fault);
  return std::unexpected(walkError(walked.error()));
}

std::expected<void, TreeError> flattenIfTreeFrom(BlobSource& source, MemoSlot& slot, artifact::Manifest& manifest) {
  if (manifest.s.empty()) return {};
  // No plaintext cache is passed; `resolveFn` uses the cache only for reads from a log.
  TreeResolver resolver(&source);
  if (!slot) slot.emplace();
  slot->beginWalk(resolver);
  WalkGuard guard{*slot, resolver};
  auto walked = manifest.flattenTree(*slot);
  if (walked) return {};
  if (resolver.fault) return std::unexpected(*resolver.fault);
  return std::unexpected(walkError(walked.error()));
}

TreeDiffSeam::TreeDiffSeam(const logstore::LogStore& log, MemoSlot& slot, logstore::PlaintextCache* cache)
    : owner(&log, cache) {
  if (!slot) slot.emplace();
  // Points into the caller's slot, so the slot must outlive the seam and not be reset meanwhile:
  // the destructor still reads through this pointer.
  memo = &*slot;
  memo->beginWalk(owner);
}

void TreeDiffSeam::end() {
  // Detaching comes before the release, so the memo is no longer attached to `owner` when its
  // manifests go. The destructor calls this again after an early call. `owner.fault` is not
  // cleared and can still be read afterwards.
  if (memo->inner == &owner) memo->endWalk();
  owner.clear();
}

}  // namespace yot::repository
