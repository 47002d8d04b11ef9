// The working tree against the check-in it was taken from: the opened
// current check-in (`CheckinBaseline`), the verdict on one working file
// (`inspectDiffFile`), and the walk that joins the sorted tracked set with
// the check-in's sorted effective files and hands one entry per path to a
// verb's sink (status, diff, stash).
//
// Working files are reached through the worktree file access, which never
// follows a symbolic link in any component. Nothing is written but the stat
// cache (and a refreshed log index through the store opener).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "artifact/artifact.hpp"
#include "cli/vocab.hpp"
#include "store/logstore.hpp"
#include "tracking/prestat.hpp"
#include "tracking/treestat.hpp"
#include "workspace/cone.hpp"
#include "worktree/update.hpp"

namespace yot::tracking {

// The verdict on one working file. The last three are failures that the
// sinks turn into errors.
enum class DiffInspection : uint8_t {
  none = 0,      // neither in the check-in nor on disk
  added = 1,     // on disk, not in the check-in
  same = 2,
  modified = 3,
  deleted = 4,   // in the check-in, not on disk as a file or link
  io_error = 5,
  oom = 6,
  corrupt = 7,
};

// One row of the walk. `path` and `baseline_hash` are borrowed for the call.
struct WorkingTreeEntry {
  std::string_view path;
  std::optional<std::string_view> baseline_hash;
  DiffInspection inspection = DiffInspection::none;
  bool tracked = false;
};

// The errors of a walk and of its sinks.
enum class WalkError : uint8_t { Storage, OutOfMemory, Corrupt };

// The raw digest of a name of exactly 40 or 64 lower-case hexadecimal
// digits, or none.
std::optional<std::string> decodeDiffId(std::string_view text);

// Reads a delta manifest's baseline from the log. It keeps one resolution;
// asking again for the name it holds returns the same lists.
class DiffBaselineResolver : public artifact::BaselineResolver {
 public:
  enum class Failure : uint8_t { unresolved = 0, storage = 1, corrupt = 2, oom = 3 };

  explicit DiffBaselineResolver(const logstore::LogStore* log = nullptr) : log_(log) {}
  std::optional<artifact::ManifestFiles> resolveFn(std::string_view baseline_hash) override;
  Failure failure = Failure::unresolved;

 private:
  const logstore::LogStore* log_;
  std::string name_;
  std::optional<artifact::ImportedManifest> held_;
};

// The checkout's current check-in, opened once per verb. Not movable: the
// log points at the store file it holds.
class CheckinBaseline {
 public:
  struct OpenFailure {
    enum class Kind : uint8_t { log, current_corrupt, baseline } kind = Kind::log;
    logstore::Error log = logstore::Error::Storage;  // for `log`
    DiffBaselineResolver::Failure baseline = DiffBaselineResolver::Failure::unresolved;
  };

  CheckinBaseline() = default;
  CheckinBaseline(const CheckinBaseline&) = delete;
  CheckinBaseline& operator=(const CheckinBaseline&) = delete;

  // Opens the store the checkout uses and the check-in `current` (its full
  // name), with its effective-file walk limited to the stored sparse cone.
  std::expected<void, OpenFailure> open(int root, std::string_view current);

  // The path's card in the check-in's effective files (the cone not
  // applied), or none.
  std::optional<artifact::FCard> findFile(std::string_view path);
  // The path is in the check-in and its working file is identical to it.
  bool pathCleanAgainstCheckin(int root, std::string_view path);

  artifact::MergeWalk& walk() { return walk_; }
  const logstore::LogStore& log() const { return *log_; }
  const artifact::Manifest& manifest() const { return current_->manifest; }

 private:
  logstore::StoreFile file_;
  std::optional<logstore::LogStore> log_;
  std::string current_bytes_;
  std::optional<artifact::ImportedManifest> current_;
  DiffBaselineResolver resolver_;
  artifact::MergeWalk walk_;
  std::optional<cone::Cone> sparse_cone_;
};

// Largest working file compared.
inline constexpr uint64_t kMaxCompared = uint64_t(1) << 30;

// How one working file stands against its card (absent: the path is not in
// the check-in). `parents` (optional) keeps the last directory opened, for
// runs over sorted paths; `stat` (optional) is the stat cache; `taken`
// (optional) is the file's status already taken, which is then not asked
// for again.
DiffInspection inspectDiffFile(int root, std::string_view path, const artifact::FCard* card,
                               TreeStat* stat, update::ParentCache* parents = nullptr,
                               const update::Result<update::ExistingPath>* taken = nullptr);

// The next effective file of a walk that has a content name.
std::optional<artifact::FCard> nextEffectiveFile(artifact::MergeWalk& walk);

// Joins the tracked paths (strictly ascending) with the baseline's walk
// (absent: no current check-in) and calls `sink(entry)` for every path in
// order; `sink` returns std::expected<void, WalkError>. The stat cache is
// loaded for a walk with a baseline and written back after a walk that
// succeeded. The tracked files' status is taken first by `threads` workers
// (absent: `StatPreload::defaultThreads`; 0 or 1: one by one as the walk
// reaches them), or by `preload` when the caller started one over exactly
// `tracked` (asking it for the stat cache when there is a baseline); the
// entries are the same either way. `now_ns` overrides the
// stat cache's clock (tests).
template <typename Sink>
std::expected<void, WalkError> walkWorkingTree(int root, std::span<const std::string> tracked,
                                               artifact::MergeWalk* walk, Sink&& sink,
                                               std::optional<Nanos> now_ns = std::nullopt,
                                               std::optional<unsigned> threads = std::nullopt,
                                               StatPreload* preload = nullptr);

// The failure lines of the comparison: "yot VERB: ..."; both return failure.
cli::Exit compareOpenFail(cli::Writer& err, std::string_view verb, const CheckinBaseline::OpenFailure& f);
cli::Exit compareFail(cli::Writer& err, std::string_view verb, WalkError e);

// ---- implementation of the walk -------------------------------------------------

bool strictlyAscending(std::span<const std::string> paths);

template <typename Sink>
std::expected<void, WalkError> walkWorkingTree(int root, std::span<const std::string> tracked,
                                               artifact::MergeWalk* walk, Sink&& sink,
                                               std::optional<Nanos> now_ns, std::optional<unsigned> threads,
                                               StatPreload* preload) {
  if (!strictlyAscending(tracked)) return std::unexpected(WalkError::Corrupt);
  update::ParentCache parents;
  StatPreload own;
  StatPreload* pre = preload && preload->covers(tracked) ? preload : &own;
  if (pre == &own)
    own.start(root, tracked, threads ? *threads : StatPreload::defaultThreads(tracked.size()), walk != nullptr,
              now_ns);
  pre->wait();
  // The stat cache, as the workers read it, or read here.
  std::optional<TreeStat> stat;
  if (walk) {
    stat = pre->takeCache();
    if (!stat) stat.emplace(TreeStat::load(root, now_ns));
  }
  auto inspect = [&](size_t i, const artifact::FCard* card) {
    const auto taken = pre->at(i);
    return inspectDiffFile(root, tracked[i], card, card ? &*stat : nullptr, &parents, taken ? &*taken : nullptr);
  };
  if (!walk) {
    for (size_t i = 0; i < tracked.size(); ++i) {
      auto r = sink(WorkingTreeEntry{tracked[i], std::nullopt, inspect(i, nullptr), true});
      if (!r) return r;
    }
    return {};
  }
  std::optional<artifact::FCard> file = nextEffectiveFile(*walk);
  size_t i = 0;
  while (i < tracked.size() || file) {
    std::expected<void, WalkError> r;
    if (i < tracked.size() && file && tracked[i] == file->filename) {
      r = sink(WorkingTreeEntry{tracked[i], file->hash, inspect(i, &*file), true});
      ++i;
      file = nextEffectiveFile(*walk);
    } else if (i < tracked.size() && (!file || std::string_view(tracked[i]) < file->filename)) {
      r = sink(WorkingTreeEntry{tracked[i], std::nullopt, inspect(i, nullptr), true});
      ++i;
    } else {
      r = sink(WorkingTreeEntry{file->filename, file->hash, DiffInspection::deleted, false});
      file = nextEffectiveFile(*walk);
    }
    if (!r) return r;
  }
  stat->persist(root);
  return {};
}

}  // namespace yot::tracking
