// The repository facade: the object through which every verb reads history
// and content. It holds the repository view (the history model with its
// main branch), built by `open` in the cheapest way the sidecars under
// ".yot-cache/" allow, and keeps the store file closed until a verb first
// asks for artifact bytes; then it opens the content log read-only, from the
// log index when that is usable. Nothing here writes the store.
//
// Everything the facade hands out (bytes, owned manifests, file lists,
// copied cards, ancestor lists) belongs to the caller; names and branch
// names borrowed from the view live as long as the repository.
// Running out of memory throws std::bad_alloc.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/io.hpp"
#include "store/logstore.hpp"
#include "workspace/checkout.hpp"
#include "model/repocache.hpp"
#include "model/repository/tree_resolver.hpp"
#include "model/repostate.hpp"
#include "model/repoview.hpp"

namespace yot::repository {

enum class Error : uint8_t {
  NotARepo,               // the store directory holds no ".yot"
  CannotRead,             // the store or its location cannot be read
  Corrupt,                // damaged stored bytes, or an artifact that does not parse
  NotManifest,            // a file list asked of an artifact that is no check-in manifest
  BaselineUnresolvable,   // a delta manifest's baseline is absent or unusable
  BaselineIsDelta,        // a delta manifest's baseline is itself a delta manifest
  SubUnresolvable,        // flattening a tree: a sub-manifest cannot be had
  DepthExceeded,          //   the tree is too deep
  ReferenceCycle,         //   a sub-manifest is its own ancestor
  FirstFilenameMismatch,  //   a node's first name differs from its S card
  OrderViolation,         //   names out of order
  InvertedMarks,          // bisect: the oldest bad check-in is an ancestor of a good one
  UnrelatedHistories,     // bisect: the oldest bad check-in shares no ancestor with a good one
  NotFound,               // a name matches no check-in
  Ambiguous,              // a name matches several check-ins
};

template <typename T>
using Result = std::expected<T, Error>;

// The check-in rid a name denotes. With `current_hint` (the working tree's
// check-in) "current" and "ckout" give it, "prev" and "previous" its first
// parent that is a check-in, "next" its newest check-in child (on equal
// times the first child folded); these are returned whatever `type` says.
// Every other name (or any name without a hint) goes to
// `RepoState::resolve`, and with `type` branch the answer is walked back to
// the first check-in of its branch. An empty name is NotFound.
repostate::Result<repostate::Rid> resolveCheckin(const repostate::RepoState& state,
                                                 std::optional<repostate::Rid> current_hint,
                                                 std::string_view name,
                                                 repostate::RepoState::NameType type);

// The raw digest of an artifact name: 1 to 64 hexadecimal digits of even
// count, either case; nothing for anything else.
std::optional<std::string> decodeName(std::string_view name);

// The facade's reading of the tree reader's errors.
Error fromTree(TreeError e);

// Why a full derivation stopped: the artifact (lower-case hexadecimal name)
// whose D card is missing or cannot be read.
struct DeriveFault {
  enum class Reason : uint8_t { missing_timestamp = 0, unparsable_timestamp = 1 };
  std::string name;
  Reason reason = Reason::missing_timestamp;
  std::string_view artifactName() const { return name; }
};

// An owned copy of one F card.
struct OwnedFCard {
  std::string filename;
  std::optional<std::string> hash;
  std::optional<std::string> perm;
  std::optional<std::string> old_name;
  artifact::FileMode mode = artifact::FileMode::regular;

  // A card viewing this copy.
  artifact::FCard card() const;
};
OwnedFCard dupFileCard(const artifact::FCard& card);

// The lazily opened content store: the open ".yot", the byte storage over
// it and the log read from it. Never moved once made (the log points at the
// storage).
struct Content {
  logstore::StoreFile file;
  std::optional<logstore::LogStore> log;
  // A store the caller holds open, read instead of `log`.
  logstore::LogStore* borrowed = nullptr;
  logstore::LogStore& store() { return borrowed ? *borrowed : *log; }
};

class Repository {
 public:
  using Rid = repostate::Rid;

  // A parsed artifact that owns its text.
  struct OwnedManifest {
    std::string bytes;                     // the raw artifact bytes
    std::optional<std::string> normalized;  // the repaired text the tolerant reader made
    artifact::Manifest manifest;           // with its own arena; `flattened` belongs to it too
  };

  // A walk over a file list's effective files in name order.
  struct EffectiveFiles {
    artifact::MergeWalk walk;
    // The next file that has a hash (deletions of a delta are skipped);
    // nothing at the end.
    std::optional<artifact::FCard> next();
  };

  // The effective file list of one check-in. The spans view `target`,
  // `baseline`, or the baseline held by the memo the list was made with
  // (which must then outlive the list and not be reused meanwhile).
  struct FileList {
    OwnedManifest target;
    std::optional<OwnedManifest> baseline;  // owned here only when no memo took it
    std::span<const artifact::FCard> base_files;
    std::span<const artifact::FCard> delta_files;

    EffectiveFiles iterator() const;
  };

  // A one-entry memo of a parsed (and flattened) baseline, kept by a caller
  // across many file lists.
  // One-file lookups keep the baseline's text only (`text`), unparsed; a
  // memo holds at most one of the two, for the baseline named `hash`.
  struct BaselineMemo {
    std::string hash;
    std::optional<OwnedManifest> owned;
    std::optional<std::string> text;
  };

  Repository() = default;
  Repository(const Repository&) = delete;
  Repository& operator=(const Repository&) = delete;
  ~Repository();

  // ---- opening (open.cpp) --------------------------------------------------

  // Opens the repository of `root_dir`, a checkout root or store directory
  // (borrowed: the caller keeps it open while the repository lives),
  // filling this empty repository. With `bypass_cache` the history model is
  // derived from the whole log. On failure the repository holds nothing,
  // except `fault` when a derivation stopped at an artifact without a usable
  // time stamp.
  // `at` is `here` for a directory named with -R: its own ".yot" is the
  // store and no checkout record is read from it.
  Result<void> open(int root_dir, bool bypass_cache, repocache::LoadMode mode,
                    checkout::StoreAt at = checkout::StoreAt::location);
  // The same over a store the caller holds open (an appender's, under the
  // store lock) instead of a read-only handle of the repository's own: one
  // handle serves both, and what the open rebuilds to extend the cache
  // stays in the store's base memo, where the caller's puts look for
  // bases. The store must outlive the repository; the view describes the
  // store as it stood when opened. An appender that opens it again after
  // its appends are durable, to leave the sidecars current, hands over
  // what it knows of the frames it appended (`handover`, which must outlive
  // the open).
  Result<void> openOver(int root_dir, logstore::LogStore& store, repocache::LoadMode mode,
                        repoview::Handover* handover = nullptr);
  // After the caller's appends to `store` are durable: brings the sidecars
  // up to the store's state now, as the next open would, given what the
  // caller knows of the frames it appended. A repository opened over that
  // store (`openOver`) extends its view by the new frames and appends their
  // records to the cache it was opened with; any other repository, or one
  // whose cache has changed since, is opened over the store afresh. The
  // view then describes the store as it stands, or the repository holds
  // nothing. Silent.
  void catchUp(int root_dir, logstore::LogStore& store, repoview::Handover& handover);
  // Builds the sidecars from a log the caller has open (after a clone).
  // Silent.
  static void warmCacheFromLog(int checkout_root, const logstore::LogStore& log);

  // Writes the repository cache for the log's current state; silent.
  // `body` is the record body the derivation captured, kept only when no
  // image can be written; with `body_dropped` the caller let it go, and it
  // is then captured again from the log when needed.
  static void storeCache(int root_dir, const logstore::LogStore& log, const repoview::RepoView& view,
                         std::string_view body, bool body_dropped = false);
  // The checkpoint's anchor name is a check-in manifest the log holds.
  static bool checkpointAnchorsResolve(const logstore::LogStore& log, std::string_view name);

  // ---- content (content.cpp) -----------------------------------------------

  // The content log store, opened read-only on first use.
  Result<logstore::LogStore*> logStore();
  // The bytes of the artifact `name`; nothing for a malformed, unknown,
  // phantom or shunned name; Corrupt when the rebuilt bytes do not hash to
  // the name.
  Result<std::optional<std::string>> blob(std::string_view name);
  // The same through a caller-held plaintext cache.
  Result<std::optional<std::string>> blobCached(std::string_view name, logstore::PlaintextCache& cache);
  // The store holds bytes for the name (known and not a phantom).
  Result<bool> blobPresent(std::string_view name);
  // Serialises the log's index into ".yot-cache/index"; silent.
  static void refreshLogIndex(int root_dir, const logstore::LogStore& log);

  // ---- manifests and files (files.cpp) -------------------------------------

  // The parsed artifact of a rid; nothing when its bytes are absent.
  Result<std::optional<OwnedManifest>> manifestImpl(Rid rid, logstore::PlaintextCache* cache);
  Result<std::optional<OwnedManifest>> manifest(Rid rid) { return manifestImpl(rid, nullptr); }
  Result<std::optional<OwnedManifest>> manifestCached(Rid rid, logstore::PlaintextCache& cache) {
    return manifestImpl(rid, &cache);
  }
  // The effective file list of a check-in; nothing when its bytes are absent.
  Result<std::optional<FileList>> filesImpl(Rid rid, BaselineMemo* memo, logstore::PlaintextCache* cache);
  Result<std::optional<FileList>> files(Rid rid) { return filesImpl(rid, nullptr, nullptr); }
  Result<std::optional<FileList>> filesMemo(Rid rid, BaselineMemo* memo) {
    return filesImpl(rid, memo, nullptr);
  }
  // A copy of the effective F card named exactly `path`; nothing when absent.
  // A flat check-in's manifest is searched as text, not parsed whole.
  Result<std::optional<OwnedFCard>> fileAtImpl(Rid rid, std::string_view path, BaselineMemo* memo,
                                               logstore::PlaintextCache* cache);
  Result<std::optional<OwnedFCard>> fileAt(Rid rid, std::string_view path) {
    return fileAtImpl(rid, path, nullptr, nullptr);
  }
  Result<std::optional<OwnedFCard>> fileAtMemo(Rid rid, std::string_view path, BaselineMemo* memo,
                                               logstore::PlaintextCache& cache) {
    return fileAtImpl(rid, path, memo, &cache);
  }
  // The file list of a check-in from its bytes (`filesImpl` after the read).
  Result<std::optional<FileList>> filesOfBytes(std::string bytes, BaselineMemo* memo);
  // The effective card of `path` from the manifest's text by binary search;
  // nothing when only a whole read of the file list can tell.
  std::optional<Result<std::optional<OwnedFCard>>> fileInText(std::string_view bytes, std::string_view path,
                                                              BaselineMemo* memo);
  // Flattens a tree-shaped manifest through this repository's bytes and
  // sub-manifest memo; others are left alone.
  Result<void> flattenIfTree(artifact::Manifest& m);
  // Flattening through a log, without and with a caller-held memo.
  static Result<void> flattenTreeFromLog(const logstore::LogStore& log, artifact::Manifest& m);
  static Result<void> flattenTreeFromLogMemo(const logstore::LogStore& log, artifact::Manifest& m,
                                             MemoSlot& slot);

  // ---- history (history.cpp) -----------------------------------------------

  std::optional<Rid> lookup(std::string_view hash) const;
  const repostate::RepoState& state() const { return view_->state; }
  repostate::RepoState& state() { return view_->state; }
  std::string_view hashOf(Rid rid) const { return view_->state.hashOf(rid); }
  const std::string& mainBranch() const { return view_->state.mainBranch(); }
  std::string_view branchOf(Rid rid) const;
  std::string_view override(Rid rid, repoimage::DisplayOverride kind, std::string_view fallback) const;
  // The check-in the checkout record of `checkout_root` names, when the
  // view knows it as a check-in; nothing on any failure.
  std::optional<Rid> currentCheckoutRid() const;
  // Records the rid of `name` as the current check-in when it resolves.
  void setCurrentHint(std::string_view name);
  Result<Rid> resolve(std::string_view name,
                      repostate::RepoState::NameType type = repostate::RepoState::NameType::checkin) const;
  std::optional<Rid> mergeBaseOf(Rid a, Rid b) const { return state().mergeBaseOf(a, b); }
  bool isAncestorOf(Rid a, Rid d) const { return state().isAncestorOf(a, d); }
  std::unordered_set<Rid> ancestorsOf(Rid rid) const;
  // The ancestors of `rid` (itself included) with every parent before its
  // children; among ready ones the newest first is placed last, so that the
  // list ends with `rid`.
  std::vector<Rid> ancestryLinearized(Rid rid) const;
  // The ancestors of `rid` (itself included) that are not ancestors of
  // `other` (nor `other`), in the order `ancestryLinearized(rid)` gives
  // them. The walk goes from both ends down to their common history only.
  std::vector<Rid> ancestryAbove(Rid rid, Rid other) const;
  Result<repostate::RepoState::BisectOutcome> bisectSpan(std::span<const Rid> bad,
                                                         std::span<const Rid> good,
                                                         std::span<const Rid> skip) const;

  // The full name of the one stored artifact whose name begins with
  // `prefix`; nothing when none does.
  Result<std::optional<std::string>> resolveArtifactPrefix(std::string_view prefix);

  // ---- state ---------------------------------------------------------------

  repoview::RepoView& view() { return *view_; }
  const repoview::RepoView& view() const { return *view_; }
  bool isOpen() const { return view_ != nullptr; }
  int rootDir() const { return root_dir_; }

  std::optional<Rid> current_hint;
  // Why the last full derivation stopped with Corrupt, when it did.
  std::optional<DeriveFault> fault;
  // Which way the last open took (for tests and benchmarks).
  enum class Way : uint8_t { none, cache, extension, checkpoint, derivation };
  Way way = Way::none;

 private:
  class Blobs;
  // The directory holding the store: the checkout root or the one it names.
  Result<void> locateStore(int root_dir, checkout::StoreAt at);
  Result<void> openSequence();
  // The ways of the open sequence; each false leaves `view_` empty.
  bool tryCache(storage::StorageFile& log_file);
  // Extends `raw`, the cache of an earlier state of `log` (or nothing), by
  // the frames after it.
  bool tryExtend(const logstore::LogStore& log, std::optional<repocache::RawCache> raw);
  // The in-place way of `catchUp`; false when it cannot be taken (the view
  // may then be gone).
  bool extendOpenView(logstore::LogStore& log, repoview::Handover& handover);
  bool resumeFromCheckpoint(const logstore::LogStore& log, std::string_view body, uint64_t prefix_end);
  // Copies the view's derivation fault, when it recorded one.
  void noteFault();
  void release();

  std::unique_ptr<repoview::RepoView> view_;
  std::unique_ptr<Content> content_;
  logstore::LogStore* shared_ = nullptr;  // the caller's store (`openOver`)
  repoview::Handover* handover_ = nullptr;  // what that caller knows of its appends
  // The state of that store the view describes.
  std::optional<logstore::LogStore::LogKey> opened_key_;
  MemoSlot sub_memo_;
  io::Fd owned_root_;  // the store directory when the checkout names one elsewhere
  int root_dir_ = -1;
  int checkout_root_ = -1;
  bool bypass_cache_ = false;
  repocache::LoadMode mode_ = repocache::LoadMode::full;
};

}  // namespace yot::repository
