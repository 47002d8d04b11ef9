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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/io.hpp"
#include "store/logstore.hpp"
#include "workspace/cone.hpp"
#include "workspace/managed.hpp"
#include "cli/cli.hpp"

namespace yot::undo {
struct FileEntry;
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
};

// The error's name as the verbs print it in a diagnostic ("Storage",
// "WorktreeNotClean").
std::string_view errorName(Error e);

template <typename T>
using Result = std::expected<T, Error>;

// Local content: a file's bytes or a link's target, and its mode.
struct Carry {
  struct Content {
    std::string bytes;
    artifact::FileMode mode = artifact::FileMode::regular;
    bool operator==(const Content&) const = default;
  };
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
Result<Plan> buildPlan(const logstore::LogStore& log, std::string_view checkin,
                       const cone::Cone* sparse);

// Checks the plan's R card value against the stored contents of all its
// files. When any content is not in the log the check passes (staging
// reports the missing file later).
Result<void> verifyPlanAggregate(const logstore::LogStore& log, const Plan& plan);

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
  // Path to position in `entries`; the keys view the entries' paths.
  std::unordered_map<std::string_view, size_t> index;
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
  bool proves(const PlanEntry& entry, const io::Stat& st) const;
  // Writes the cache for a plan the working tree now holds; abandoned
  // silently (an older file stays) when anything fails, when a file is
  // missing, or when an entry carries local content.
  static void writeForPlan(int worktree, std::span<const PlanEntry> entries, std::string_view checkin);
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
Result<Plan> scanTree(int worktree, const logstore::LogStore& log, const managed::ManagedSet& current,
                      std::vector<Divergence>* found);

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

struct MergeEntry {
  std::string path;  // repository-relative
  MergeAction action;
  bool operator==(const MergeEntry&) const = default;
};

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
