// Working-file primitives of the working-tree engine, and the codec of the
// pending-merge overlay.
//
// A working file is named by a repository-relative path. These operations
// never follow a symbolic link on the way to a file: the directory holding
// it is opened one component at a time from the checkout root, each
// component as a directory without following a link, so that a link planted
// inside the tree cannot redirect a write or a delete outside it. Paths that
// are malformed, hold a NUL byte or reach into a reserved control name are
// refused before anything is touched.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/io.hpp"
#include "model/proofset.hpp"
#include "store/logstore.hpp"
#include "workspace/checkout.hpp"
#include "workspace/cone.hpp"
#include "workspace/managed.hpp"
#include "worktree/undo.hpp"
#include "cli/vocab.hpp"

namespace yot::undo {
struct FileEntry;
}
namespace yot::repository {
class Repository;
}
namespace yot::repostate {
class RepoState;
}

namespace yot::update {

enum class Error : uint8_t {
  Storage,       // a file-system failure
  InvalidPath,   // not a well-formed repository path
  ReservedPath,  // reaches into a reserved control name
  Corrupt,       // damaged stored state (a cone section, an overlay payload)
  Overflow,      // an overlay entry or list past the format's limits
  // A directory on the way to a working file does not exist (or is a link
  // or a file); internal to the parent openers and their callers.
  PathMissing,
  // Planning a check-in.
  InvalidCheckinId,
  CheckinNotFound,
  CheckinContentMissing,
  CheckinNameMismatch,
  TargetNotManifest,
  BaselineNotFound,
  BaselineContentMissing,
  BaselineNameMismatch,
  BaselineNotManifest,
  BaselineIsDelta,
  AggregateChecksumMismatch,
  // The working tree against its check-in.
  WorktreeNotClean,
  CurrentStateInvalid,
  // The update transaction.
  FileContentMissing,      // a file to be staged has no usable content in the store
  StateRecordInvalid,      // the target's history record cannot be derived from the log
  UnmanagedCollision,      // an untracked file or directory stands where the target writes
  TransactionUnavailable,  // no free transaction directory name
  RollbackFailed,          // a failed change of the tree could not be undone
  CleanupFailed,           // done, but the transaction directory stays
  SparseMergeUnsupported,  // a merge result for a path outside the sparse cone
};

// The error's name as the verbs print it in a diagnostic ("Storage",
// "WorktreeNotClean").
std::string_view errorName(Error e);

template <typename T>
using Result = std::expected<T, Error>;

// One path's local content carried across an update. `after` is what the
// path holds afterwards instead of the target's version (none: the path is
// neither written nor tracked afterwards); `before` is what a rollback puts
// back, the current local content (none: the update does not remove the
// working file, and a rollback writes nothing there).
struct Carry {
  // Local content: a file's bytes or a link's target, and its mode.
  struct Content {
    std::string bytes;
    artifact::FileMode mode = artifact::FileMode::regular;
    bool operator==(const Content&) const = default;
  };
  std::string path;
  std::optional<Content> after;
  std::optional<Content> before;
};

// The directories an operation created in the working tree, in order of
// creation, as views into the paths written (which must outlive the record).
struct CreatedDirectories {
  std::vector<std::string_view> paths;
  // Reserves room for every directory the given paths could create (one per
  // "/"), so that recording never allocates and cannot fail halfway through
  // a change of the tree.
  void reserveFor(std::span<const std::string_view> plan_paths);
  void record(std::string_view dir) { paths.push_back(dir); }
};

// The directory that holds a path's last component. `dir` is the root
// handle itself, or a handle that `owned` keeps (closed with the result), or
// one that a `ParentCache` keeps.
struct OpenedParent {
  std::string_view name;  // the last component, a view into the caller's path
  int dir = -1;
  io::Fd owned;
};

// A one-entry cache of the last parent directory opened, for runs over
// sorted paths: consecutive files of one directory share one handle.
// `prefix` is a view into the last caller's path, which must stay alive
// while the cache is used.
struct ParentCache {
  std::string_view prefix;
  io::Fd dir;  // invalid when the cache holds nothing
};

// Opens the parent directory of `path` beneath `root`, following no link in
// any component. A missing directory on the way, or one that is a link or a
// file, is `PathMissing` unless `create`, which makes missing directories
// (0777 before the umask) and records each in `created`; a link or a file on
// the way then fails with `Storage`. Other failures are `Storage`. The path
// is not validated here.
Result<OpenedParent> openParentNoFollow(int root, std::string_view path, bool create,
                                        CreatedDirectories* created);
// The same through the cache; the result never owns its handle. A failure
// leaves the cache as it was.
Result<OpenedParent> openParentCached(ParentCache& cache, int root, std::string_view path,
                                      bool create, CreatedDirectories* created);

// The status of the entry at `path`, a final link not followed; nothing when
// there is no entry (or no directory on the way). `cache` is optional.
using ExistingPath = std::optional<io::Stat>;
Result<ExistingPath> statExistingCached(ParentCache* cache, int root, std::string_view path);

// Writes one working file, creating missing parent directories (recorded in
// `created` when given). Regular and executable files are created with bits
// 0666 or 0777 before the umask, or truncated when they exist (failing then
// if `exclusive`), get the execute bits their mode asks for, are written
// whole and flushed when `sync`. A link or another non-regular entry at the
// name is never written through: it is replaced, unless `exclusive`, and a
// directory there fails the write. For mode `symlink` the entry at the name
// is replaced (unless `exclusive`) by a link whose target is `bytes`.
Result<void> writePayload(int root, std::string_view path, std::string_view bytes,
                          artifact::FileMode mode, bool exclusive, CreatedDirectories* created,
                          bool sync, ParentCache* parents);

// Puts one file of an undo image back: not exclusive, synced.
Result<void> restoreFile(int root, const undo::FileEntry& file);

// Deletes one working file (not a directory) and then the directories above
// it that are left empty, deepest first. Nothing at the path, or a parent
// that is missing, a link or a file, is success.
Result<void> removeFile(int root, std::string_view path);

// Removes every directory above `path` that is empty, from the deepest up;
// a level that is missing or not empty is passed over, and every level is
// tried.
Result<void> pruneEmptyPlanAncestors(int root, std::string_view path);

// A local file as the update's carry policy and the merge verb read it.
struct WorktreeContent {
  enum class Kind : uint8_t { absent, content, unsupported };
  Kind kind = Kind::absent;
  Carry::Content content;  // for `content`
};
inline constexpr uint64_t kMaxWorktreeFile = uint64_t(1) << 30;
// `absent` for nothing at the path (or no directory on the way); `content`
// for a regular file of at most 1 GiB (executable when any execute bit is
// set); `unsupported` for a link, a directory, any other kind of entry and a
// larger file. Resolved beneath `dir` without following any link.
Result<WorktreeContent> readWorktreeContent(int dir, std::string_view path);

// Creates the directories named in a value of the empty-dirs setting, each
// with every missing directory above it, beneath `root`. Each problem
// becomes one line on `warn`; nothing fails.
void ensureEmptyDirs(int root, std::string_view value, cli::Writer& warn);

// ---- check-in plans ---------------------------------------------------------

// One file a check-in puts into the working tree.
struct PlanEntry {
  std::string path;  // valid repository path
  std::string name;  // content name, 40 or 64 lower-case hex digits; empty when carried in
  // Local content written instead of the stored content; borrowed from
  // whoever supplied it.
  std::optional<std::string_view> carry;
  std::array<uint8_t, 32> digest{};  // `name` decoded; the first `digest_len` bytes count
  uint8_t digest_len = 0;            // 20, 32, or 0 for an entry carried in
  artifact::FileMode mode = artifact::FileMode::regular;
  // The working file already holds this content: nothing to stage, remove
  // or write.
  bool unchanged = false;
  std::string_view digestBytes() const {
    return {reinterpret_cast<const char*>(digest.data()), digest_len};
  }
};

// The files of a check-in in the working tree: sorted by path in byte
// order, no path twice, no file that is also a directory of another.
struct Plan {
  std::vector<PlanEntry> entries;
  std::optional<std::string> r_checksum;  // the manifest's R card value

  // Duplicate paths, paths out of order, or a file path that is a directory
  // of another entry fail with `InvalidPath`.
  static Result<void> validateTopology(std::span<const PlanEntry> entries);
  // Makes `path` carry `content` (borrowed): an existing entry keeps its
  // name and digest; a missing one is inserted with neither.
  void setCarried(std::string_view path, const Carry::Content& content);
  // Drops the entry of `path`, if any.
  void removePath(std::string_view path);
  // The entry of `path`, or nothing.
  const PlanEntry* find(std::string_view path) const;
};

// The raw digest of a 40 or 64 digit lower-case hexadecimal name, and its
// length; `InvalidCheckinId` for anything else.
Result<uint8_t> decodeValidatedName(std::string_view name, std::array<uint8_t, 32>& out);

// The plan of the check-in `checkin` stored in `log`, limited to `sparse`
// when given: the manifest read and verified, a tree-shaped one flattened
// through its sub-manifests, a delta merged over its baseline. Nothing is
// written.
// The baseline the last plan made with it read (its name, and its parsed
// and flattened manifest), so that plans of check-ins over one baseline read
// it once. Only plans of the same store share one. The manifests' stored
// bytes are kept beside it by frame, so that a plan of a check-in stored
// against the other's manifest (or the other's base) rebuilds nothing twice.
struct PlanBaselineMemo {
  // Room for a few whole manifests of a large tree.
  static constexpr uint64_t kManifestBytes = uint64_t(256) << 20;
  std::string hash;
  std::optional<artifact::ImportedManifest> parsed;
  logstore::PlaintextCache manifests{kManifestBytes, 4};
};
Result<Plan> buildPlan(const logstore::LogStore& log, std::string_view checkin,
                       const cone::Cone* sparse, PlanBaselineMemo* memo = nullptr);

// Contents one pass over a check-in's files read from the store, kept for a
// later pass of the same run (the R card of a check-in made from it) so
// that no blob is rebuilt twice. By raw digest; at most `budget` bytes in
// all, a content past that is simply not kept. Only the run that filled it
// reads it, against the same store.
class KeptContents {
 public:
  explicit KeptContents(uint64_t budget = uint64_t{64} << 20) : budget_(budget) {}
  // Keeps `bytes` as the content of `digest` when the budget allows.
  void keep(std::string_view digest, std::string bytes);
  // The content kept for `digest`, or nothing.
  const std::string* find(std::string_view digest) const;
  size_t size() const { return by_digest_.size(); }

 private:
  std::unordered_map<std::string, std::string> by_digest_;
  uint64_t budget_;
  uint64_t used_ = 0;
};

// Checks the plan's R card value against the stored contents of all its
// files. When any content is not in the log the check passes (staging
// reports the missing file later).
Result<void> verifyPlanAggregate(const logstore::LogStore& log, const Plan& plan);
// The same, telling a check that matched from one that was skipped (some
// content not in the log): only a match proves anything. Every content
// read is offered to `kept` when given.
enum class AggregateVerdict : uint8_t { matched, skipped };
Result<AggregateVerdict> checkPlanAggregate(const logstore::LogStore& log, const Plan& plan,
                                            KeptContents* kept = nullptr);

// The check-ins whose R card this checkout has seen agree with their files,
// `.yot-cache/rproof` in the checkout root. A check-in's name fixes its
// manifest and so the names of its files, and staging checks every content
// it writes against its name, so a match once proven holds for good: the
// aggregate, which reads every file of the check-in, is paid once per
// check-in instead of on every move.
// Magic "yotrproof", at most 256 names.
struct AggregateProofKind {
  static constexpr std::string_view kFile = "rproof";
  static constexpr std::string_view kMagic = "yotrproof";
  static constexpr uint16_t kVersion = 1;
  static constexpr size_t kMax = 256;
  // Beneath the checkout root `worktree`, no link followed.
  static std::optional<std::string> loadBytes(int worktree, uint64_t limit);
  static void storeBytes(int worktree, std::string_view bytes);
};
using AggregateProofs = repocache::ProofSet<AggregateProofKind>;

// `verifyPlanAggregate` for the check-in named `checkin` (lower-case hex),
// skipped when the checkout's proofs hold it and remembered when it matches.
Result<void> verifyPlanAggregateOnce(int worktree, const logstore::LogStore& log, const Plan& plan,
                                     std::string_view checkin);

// Marks the entries of two plans that hold the same content with the same
// mode at the same path as unchanged, in both plans.
void markUnchanged(Plan& target, Plan& old);

// The checkout's stored sparse cone, or nothing for a dense checkout.
// `Corrupt` for a section that does not parse.
Result<std::optional<cone::Cone>> readStoredCone(int worktree);

// ---- the working tree against its check-in ------------------------------------

enum class DivergenceKind : uint8_t {
  modified = 0,  // a tracked file of the check-in whose content, kind or mode differs
  missing = 1,   // a tracked file of the check-in that is not in the working tree
  added = 2,     // tracked, but not in the check-in
  removed = 3,   // in the check-in, but no longer tracked
};

struct Divergence {
  std::string path;
  DivergenceKind kind = DivergenceKind::modified;
  bool operator==(const Divergence&) const = default;
};

// The update's stat cache, `.yot-cache/vstat` in the checkout root: one row
// per file of the check-in last written by an update, with the file's
// inode, size and modification time and the digest written.
//
// "yotvstat" | u16 version 2 | u16 name length L | check-in name |
// rows {u16 path length, path, u64 inode, u64 size, 12-byte signed
// nanosecond time (low 64 bits, then high 32), u8 digest length <= 32,
// digest, u8 mode} | u32 CRC-32 of all before it.
//
// A row proves a file unchanged only when it is older than the cache file
// itself by a margin: an edit within one time-stamp tick of the write keeps
// size and time and would otherwise pass as unchanged.
struct VStat {
  static constexpr std::string_view kFile = "vstat";
  static constexpr std::string_view kMagic = "yotvstat";
  static constexpr uint16_t kVersion = 2;
  // How much older than the cache file a row's time must be to prove.
  static constexpr int64_t kTrustMarginNs = 2'000'000'000;

  struct Row {
    int64_t mtime_ns = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    std::array<uint8_t, 32> digest{};
    uint8_t digest_len = 0;
    artifact::FileMode mode = artifact::FileMode::regular;
  };
  struct Entry {
    Row row;
    std::string path;
  };

  std::string checkin;  // the check-in the rows belong to; empty: no cache
  std::vector<Entry> entries;  // in file order
  // Path to position in `entries`; the keys view the entries' paths. Left
  // empty when the rows come in strictly ascending path order (as written),
  // which a binary search serves.
  std::unordered_map<std::string_view, size_t> index;
  bool sorted = false;
  // The cache file's own modification time; rows not older than it by the
  // margin prove nothing. 0 when unknown.
  int64_t written_ns = 0;

  VStat() = default;
  VStat(VStat&&) noexcept = default;
  VStat& operator=(VStat&&) noexcept = default;
  VStat(const VStat&) = delete;
  VStat& operator=(const VStat&) = delete;

  // Loads the cache from the file's bytes: `Corrupt` for a bad length, CRC,
  // magic, version, row, or a path twice.
  static Result<VStat> parse(std::string_view bytes);
  // The cache of the checkout, or an empty one when the file is missing,
  // unreadable or damaged.
  static VStat load(int worktree);
  // Whether the row of `entry` proves the file whose status is `st`
  // unchanged. Links are never proved.
  // The position of the row of `path`, if there is one; `hint` is where it
  // is likely to be (the plan's position).
  std::optional<size_t> find(std::string_view path, size_t hint = SIZE_MAX) const;
  // `hint` as for `find`.
  bool proves(const PlanEntry& entry, const io::Stat& st, size_t hint = SIZE_MAX) const;
  // Writes the cache for a plan the working tree now holds; abandoned
  // silently (an older file stays) when anything fails, when a file is
  // missing, or when an entry carries local content.
  // `known`, when not empty, holds for each entry the status of its file
  // when a scan just found it holding the entry's content and nothing has
  // touched it since; those are not read again.
  static void writeForPlan(int worktree, std::span<const PlanEntry> entries, std::string_view checkin,
                           std::span<const std::optional<io::Stat>> known = {});
  // The file's bytes for the rows.
  static std::string encode(std::string_view checkin, std::span<const Entry> entries);
};

// Whether the plan's paths and the tracked paths are the same sorted list.
bool sameMembership(std::span<const PlanEntry> entries, std::span<const std::string> paths);

// Compares the working tree with the current check-in of its record and
// gives the check-in's plan. With `found`, every divergence of the tracked
// set `current` and the files is appended to it, sorted by path; without,
// the first one fails with `WorktreeNotClean`. A checkout whose recorded
// state cannot be trusted is `CurrentStateInvalid`.
// With `seen`, it receives for each plan entry the status of its file when
// the file was found holding the entry's content (none otherwise).
// A whole plan (`buildPlan` without a cone) the caller holds, with the name
// of its check-in; taken over by whoever can use it.
struct HeldPlan {
  std::string_view checkin;
  std::optional<Plan>* plan = nullptr;
};
// With `held` of the recorded check-in and no stored cone, the scan takes
// that plan over instead of making its own.
Result<Plan> scanTree(int worktree, const logstore::LogStore& log, const managed::ManagedSet& current,
                      std::vector<Divergence>* found, std::vector<std::optional<io::Stat>>* seen = nullptr,
                      HeldPlan held = {});

// Reads the tracked set and fails with `WorktreeNotClean` when anything
// differs from the current check-in.
Result<void> requireCleanTree(int worktree, const logstore::LogStore& log);

// ---- merge results ----------------------------------------------------------------

// What a merge does to one path of the working tree: write new content (a
// link's target for permission "l"), or delete the file and stop tracking
// it.
struct MergeAction {
  enum class Tag : uint8_t { write = 0, delete_ = 1 };
  Tag tag = Tag::write;
  std::string bytes;                // for `write`
  std::optional<std::string> perm;  // for `write`: none or "" regular, "x", "l"
  static MergeAction write(std::string bytes, std::optional<std::string> perm = std::nullopt) {
    return {Tag::write, std::move(bytes), std::move(perm)};
  }
  static MergeAction remove() { return {Tag::delete_, {}, std::nullopt}; }
  bool operator==(const MergeAction&) const = default;
};

// The permission text a merge result carries for a mode: none for a regular
// file, "x" for an executable one, "l" for a link. An F card's permission
// token ("w" beside an old name, say) goes through `artifact::fileModeOf`
// first: the engine takes only these three texts.
std::optional<std::string> permOfMode(artifact::FileMode mode);

struct MergeEntry {
  std::string path;  // repository-relative
  MergeAction action;
  bool operator==(const MergeEntry&) const = default;
};


// ---- build-stamp files and target facts ------------------------------------------
//
// A checkout may carry up to three untracked build-stamp files in its root,
// chosen by letters in the checkout record's manifest flags: r "manifest"
// (the check-in's manifest text), u "manifest.uuid" (its name) and t
// "manifest.tags" (its branch and symbolic tags). The flags are "" (nothing
// chosen), "-" (chosen: no files), or letters in the order r, u, t.

// Which build-stamp files an update writes: the flags the checkout record
// remembers (`inherit`), a value written as the manifest setting is (`set`),
// or the remembered flags when they are non-empty, else the value
// (`inherit_or`).
struct ManifestOpt {
  enum class Kind : uint8_t { inherit, set, inherit_or };
  Kind kind = Kind::inherit;
  std::string value;
  static ManifestOpt inherit() { return {}; }
  static ManifestOpt set(std::string v) { return {Kind::set, std::move(v)}; }
  static ManifestOpt inheritOr(std::string v) { return {Kind::inherit_or, std::move(v)}; }
};

// The flags the next checkout record remembers, from the option and the
// current record (none: no record). An explicit "no files" is kept as "-".
std::string storedManifestFlags(const ManifestOpt& opt, const checkout::CheckoutState* record);

inline constexpr std::string_view kStampManifest = "manifest";
inline constexpr std::string_view kStampUuid = "manifest.uuid";
inline constexpr std::string_view kStampTags = "manifest.tags";
inline constexpr std::string_view kStampTrailer =
    "# Remove this line to create a well-formed Fossil manifest.\n";
// The file a flag letter selects; nothing for another letter.
std::optional<std::string_view> stampFileOf(char letter);

// What the record and manifest.tags say about the target check-in.
struct TargetFacts {
  std::string branch;
  std::string tags;  // the text of manifest.tags; empty unless it is selected
};

// The text of manifest.tags: "branch NAME", then "tag NAME" for each active
// "sym-" tag of the check-in in name order, each line ending in a line feed.
std::string tagsListing(const repostate::RepoState& state, uint64_t rid, std::string_view branch);

// The facts from the repository model: `repo` when given, else one opened
// for the checkout; when neither serves (no model, or the target unknown to
// it), derived from the whole log.
Result<TargetFacts> cachedTargetFacts(repository::Repository* repo, int worktree,
                                      const logstore::LogStore& log, std::string_view target,
                                      bool want_tags);
// The facts from a history model folded from the whole log, with the
// repository's default branch (else "trunk") as main branch.
// `StateRecordInvalid` when the target is not among the folded check-ins.
Result<TargetFacts> deriveTargetFacts(const logstore::LogStore& log, std::string_view target,
                                      bool want_tags);

// What the build-stamp files are made from.
struct ManifestSource {
  const logstore::LogStore* log = nullptr;
  std::string_view target_id;
  std::string_view tags;
};

// Writes the build-stamp files the stored flags select, in flag order, into
// the checkout root, replacing what stands there, each flushed; a name the
// desired tracked set holds is left to the tracked file. A letter other
// than r, u and t is `CurrentStateInvalid`.
Result<void> writeBuildStamps(int worktree, std::string_view flags, const managed::ManagedSet& desired,
                              const ManifestSource& source);

// A build-stamp file as it stood before an update wrote over it: its bytes,
// or none when nothing stood there or the update removes a tracked file of
// that name first (which the rollback brings back with the old files).
struct StampImage {
  std::string_view name;
  std::optional<std::string> bytes;
};

// Checks the build-stamp names the next flags select against the tree and
// gives their images. A name that the next tracked set holds is left alone.
// Otherwise an entry at the name is acceptable only when the update removes
// it as an old tracked file, or when it is an untracked regular file that
// the current flags already select (an earlier stamp); anything else is
// `UnmanagedCollision`.
Result<std::vector<StampImage>> preflightStamps(int worktree, std::string_view next_flags,
                                                const managed::ManagedSet& desired,
                                                std::span<const PlanEntry> old,
                                                std::string_view current_flags,
                                                const managed::ManagedSet& current);

// Puts the build-stamp files back as the images say.
Result<void> restoreStamps(int worktree, std::span<const StampImage> images);

// ---- materialization and rollback ---------------------------------------------

// How a staged file reaches the working tree: renamed into place (emptying
// the stage) or read and written anew (leaving the stage intact).
enum class Transfer : uint8_t { move = 0, copy = 1 };

// The sections of the checkout control file that an update or a merge
// rewrites (tracked set, record, cone, pending-merge overlay), as they stood
// before it: raw payloads, none for an absent section.
struct SectionsBefore {
  std::optional<std::string> managed;
  std::optional<std::string> record;
  std::optional<std::string> cone;
  std::optional<std::string> overlay;
  static Result<SectionsBefore> capture(int worktree);
  // Puts all four back in one rewrite of the control file. `Storage`, or
  // `CurrentStateInvalid` for a file that cannot be rewritten otherwise.
  Result<void> restore(int worktree) const;
};

// Brings every entry not marked unchanged from the stage directory into the
// working tree, in plan order. Something other than an empty directory at a
// path is `UnmanagedCollision`, except that when copying, a file or link
// that already equals the staged copy counts as brought back. `placed`,
// when given, counts the entries put in place, so that a caller knows
// which ones a failure left undone.
Result<void> materializePlan(int stage, int worktree, std::span<const PlanEntry> entries,
                             CreatedDirectories* created, Transfer transfer, size_t* placed = nullptr);

// Deletes the working files of the entries not marked unchanged; with
// `prune_empty_ancestors`, the directories each leaves empty too.
Result<void> removePlanFiles(int worktree, std::span<const PlanEntry> entries, bool prune_empty_ancestors);

// Removes the directories an operation created, the last made first; one
// that is already gone is passed over, one that is not empty fails.
Result<void> removeCreatedDirectories(int worktree, const CreatedDirectories& created);

// What the commit of an update writes besides the files.
struct CommitSections {
  const managed::ManagedSet* desired = nullptr;    // the next tracked set
  const checkout::CheckoutState* next = nullptr;  // the next checkout record
  // The cone section: a payload, or deletion; nothing leaves it alone.
  std::optional<checkout::SectionUpdate> cone_update;
};

// Progress of a commit, for its rollback.
struct CommitProgress {
  size_t placed = 0;  // target entries (not unchanged, in order) moved into place
};

// Removes the old plan's files, moves the staged target files from `next`
// into place, writes the build-stamp files the next record selects and
// rewrites the checkout control file once (tracked set, record, cone as
// given, and no pending-merge overlay). On failure the caller rolls back.
Result<void> commitMaterialization(int worktree, int next, std::span<const PlanEntry> target,
                                   std::span<const PlanEntry> old, const CommitSections& sections,
                                   CreatedDirectories& created, const ManifestSource& manifest,
                                   CommitProgress& progress);

// Undoes a failed commit: removes the target files it put in place and the
// directories it created (last first), copies the old files back from
// `previous`, puts the build-stamp files back as `stamps` pictures them,
// and puts the control file's sections back as they were.
Result<void> rollbackMaterialization(int worktree, int previous, std::span<const PlanEntry> target,
                                     std::span<const PlanEntry> old, const SectionsBefore& before,
                                     const CreatedDirectories& created, const CommitProgress& progress,
                                     std::span<const StampImage> stamps);

// ---- the update transaction ------------------------------------------------------
//
// Moves a working tree from the check-in it holds to a target check-in as one
// transaction: afterwards the tree, the tracked set and the checkout record
// all describe the target, or they are as they were. Everything the update
// writes is first staged in a transaction directory ".yot-tmp-txn-" + 24
// hexadecimal digits in the checkout root (with "next", the target's files,
// and "previous", the old files for a rollback); every refusal is found
// before the tree is touched; the pre-image of every path it touches is
// recorded as the undo slot; then the tree is changed, and a failure of
// that step is undone from the staged old files.

inline constexpr std::string_view kTxnPrefix = checkout::kTxnPrefix;

// The sparse cone of the result: the stored one (`inherit`), or a new cone,
// or none to make the checkout dense (`set`).
struct SparseOpt {
  enum class Kind : uint8_t { inherit, set };
  Kind kind = Kind::inherit;
  std::optional<cone::Cone> cone;
  static SparseOpt inherit() { return {}; }
  static SparseOpt set(std::optional<cone::Cone> c) { return {Kind::set, std::move(c)}; }
};

// Turns the local differences of a working tree into content carried across
// an update. `resolve` receives every divergence, sorted by path; a refusal
// fails the update with `WorktreeNotClean`. The carried bytes stay alive
// with the returned list, which the transaction keeps until it returns.
class CarryResolver {
 public:
  enum class Refusal : uint8_t { Refused };
  virtual ~CarryResolver() = default;
  virtual std::expected<std::vector<Carry>, Refusal> resolve(std::span<const Divergence> divergences) = 0;
};

// The last staging failure: which file, which content, and why.
struct StageFault {
  enum class Reason : uint8_t { not_in_repository = 0, content_absent = 1, content_mismatch = 2 };
  std::string path;  // cut at 4096 bytes
  std::string name;  // cut at 64 bytes
  Reason reason = Reason::not_in_repository;
};
// Set by staging, never cleared; process-wide.
extern std::optional<StageFault> last_stage_fault;
// "'PATH': content NAME " and the reason, or "a file's content is missing
// from this repository" without a fault or when that passes 512 bytes.
std::string stageFaultReason();

// Moves the tree to `target` (40 or 64 lower-case hexadecimal digits).
// `repo`, when given, supplies the target's branch and tags; `resolver`,
// when given, decides what becomes of local differences, which otherwise
// fail the update with `WorktreeNotClean`.
// `whole`, when it holds a plan, is `buildPlan(log, target, nullptr)` made
// by the caller: the move takes it over instead of reading the target's
// manifest again. `left`, the whole plan of the check-in the checkout is
// on, serves the scan the same way.
Result<void> applyCheckinWith(int worktree, const logstore::LogStore& log, std::string_view target,
                              const ManifestOpt& manifest, const SparseOpt& sparse,
                              repository::Repository* repo, CarryResolver* resolver,
                              std::optional<Plan>* whole = nullptr, HeldPlan left = {});
// The same with the remembered build-stamp flags and cone, and no resolver.
Result<void> applyCheckin(int worktree, const logstore::LogStore& log, std::string_view target);

// Lays the carries over the plans and the next tracked set: `after` is
// carried into the target (and tracked), `before` into the old plan; an
// absent side drops the path from that plan.
Result<void> overlayCarry(Plan& target, Plan& old, managed::ManagedSet& desired, std::span<const Carry> carries);

// Writes every entry not marked unchanged beneath `stage`: carried bytes, or
// the stored content checked against its name (`FileContentMissing` with
// `last_stage_fault` set when there is none to be had).
Result<void> stagePlan(const logstore::LogStore& log, int stage, std::span<const PlanEntry> entries);

// Checks that nothing untracked stands where the target writes: on a path
// it writes, or on a directory on the way. A tracked file there is
// acceptable, and so is a directory holding only tracked files.
Result<void> preflight(int worktree, std::span<const PlanEntry> entries, const managed::ManagedSet& current);

// Whether the directory `dir` (at repository path `path`) holds only tracked
// files and links, in directories that do likewise.
Result<bool> directoryEntriesAreManaged(const managed::ManagedSet& current, int dir, std::string_view path);

// Records the pre-image of every path the update touches as the undo slot;
// `with` are further changes of the control file made in the same rewrite.
Result<void> recordUndoImage(int worktree, std::span<const PlanEntry> old, std::span<const PlanEntry> target,
                             std::span<const checkout::SectionUpdate> with = {});

// The word of each working-tree operation that marks the checkout record
// while it changes working files (`checkout::CheckoutState::in_progress`).
inline constexpr std::string_view kUpdating = "update";
inline constexpr std::string_view kMerging = "merge";
inline constexpr std::string_view kStashApplying = "stash apply";

// A test seam: when set, called with the path just before each working
// file an update or a merge removes, moves into place or writes. Unset in
// the program.
extern std::function<void(std::string_view path)> before_working_change;

// ---- merge application -----------------------------------------------------------

// What a merge's paths and the checkout's sections held before the merge:
// what a rollback puts back.
struct MergeImages {
  // One per distinct path, in path order: a regular file with its bytes and
  // mode, a link with its target, or absent.
  std::vector<undo::FileEntry> files;
  SectionsBefore sections;
};

// Makes a merge's results real as one guarded step. The paths are checked
// (well-formed, outside the control names, inside a stored sparse cone:
// `SparseMergeUnsupported`); a directory or another entry that is neither a
// file nor a link at a path is `UnmanagedCollision`. Then the pre-merge
// state of the paths becomes the undo slot, and one rewrite of the checkout
// control file writes the tracked set (written paths added, deleted ones
// dropped), the record `next` and the overlay section (`overlay`, or none
// to delete it). Only then are the files written (links replaced, never
// written through) and deleted, each synced. When that fails, files and
// sections are put back as they were and the undo slot is cleared; when
// putting back fails too, `RollbackFailed`, and the undo slot stays.
//
// From the rewrite that records the merge until the last file is written,
// the record carries `operation` (`kMerging`, `kStashApplying`) as the
// operation in progress; one more rewrite of the record clears it, and a
// failure of that rewrite is handled as a failed write.
Result<void> applyMerge(int worktree, std::span<const MergeEntry> entries,
                        std::optional<std::string_view> overlay, const checkout::CheckoutState& next,
                        std::string_view operation = kMerging);

// Writes and deletes the entries' working files, in order, recording the
// directories it makes in `created` (views into the entries' paths). A
// permission other than none, "", "x" and "l" is `Corrupt`.
Result<void> materializeMergeEntries(int worktree, std::span<const MergeEntry> entries,
                                     CreatedDirectories& created);

// Puts the files and the checkout sections (tracked set, record, cone and
// overlay) back as the images picture them. A directory where a file was absent is left
// alone and fails the rollback. The directories in `created` go once the
// paths that held nothing are cleared again.
Result<void> rollbackMerge(int worktree, const MergeImages& images, const CreatedDirectories& created);

// ---- pending-merge overlay -------------------------------------------------------

inline constexpr std::string_view kOverlayMagic = "YOTOVLY1";

// One out-of-cone change of a pending merge: the content name the path takes
// in the next check-in, or none when the merge removes it, and its
// permission text.
struct OverlayEntry {
  std::string_view path;
  std::optional<std::string_view> hash;
  std::optional<std::string_view> perm;
  bool operator==(const OverlayEntry&) const = default;
};

// "YOTOVLY1", u16 count (1..65535), then per entry: u8 kind (0 remove,
// 1 set), u16 path length (1..65535), path, and for kind 1: u8 name length
// (1..255), name, u8 permission length (0 = none), permission.
Result<std::string> encodeOverlay(std::span<const OverlayEntry> entries);
// The entries, as views into `payload`.
Result<std::vector<OverlayEntry>> decodeOverlay(std::string_view payload);

}  // namespace yot::update
