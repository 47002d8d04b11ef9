// How one tracked working file becomes an F card of a new check-in and a blob
// in the store, with the opt-in content gate that refuses changed content of
// an undeclared class (binary, UTF-16, invalid UTF-8, CR/LF line ends) and
// the notes kept for content that no setting declares.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "artifact/artifact.hpp"
#include "cli/vocab.hpp"
#include "commit/parent.hpp"
#include "model/repostate.hpp"
#include "settings/settings.hpp"
#include "store/logstore.hpp"
#include "tracking/prestat.hpp"
#include "tracking/treestat.hpp"
#include "workspace/managed.hpp"
#include "worktree/update.hpp"

namespace yot::commit {

// Files larger than this are not captured; a file of exactly this size is.
inline constexpr uint64_t kCaptureCap = uint64_t(1) << 30;

enum class ContentFault : uint8_t { binary = 0, unicode = 1, invalid_utf8 = 2, crlf = 3 };

// The words of a refusal or a note: what the content is, and the setting
// that declares that class of content.
std::string_view faultText(ContentFault f);
std::string_view faultSetting(ContentFault f);

// The glob-list settings of the gate; an empty value declares nothing.
struct ContentPolicy {
  std::string binary_glob;
  std::string crlf_glob;
  std::string encoding_glob;
  bool waived = false;  // --no-checks / --no-warnings

  // The refusal of changed content at `path`, if any.
  std::optional<ContentFault> fault(std::string_view path, std::string_view content) const;
  // The note for changed content that no setting declares, if any.
  std::optional<ContentFault> undeclared(std::string_view content) const;
};

struct ContentNote {
  std::string path;
  uint64_t size = 0;
  ContentFault fault = ContentFault::binary;
};

// The result of capturing one file.
struct Capture {
  struct Missing {};
  struct NotRegular {
    bool symlink = false;
  };
  struct IoError {};
  struct TooLarge {
    uint64_t size = 0;
  };
  struct ContentClass {
    ContentFault fault = ContentFault::binary;
  };
  struct Oom {};
  std::variant<artifact::FCard, Missing, NotRegular, IoError, TooLarge, ContentClass, Oom> v;

  bool ok() const { return std::holds_alternative<artifact::FCard>(v); }
  const artifact::FCard& card() const { return std::get<artifact::FCard>(v); }
};

class StreamedChecksum;

// What one commit's captures over sorted paths share: the last directory
// opened, and the checkout's stat cache. A file whose size and time match
// its cache row, when that row names the content the parent has at the same
// path, is that content: it is taken as recorded without being read (and is
// not fed to the checksum). Files that are read get their rows refreshed.
struct CaptureCache {
  tracking::TreeStat* stat = nullptr;
  update::ParentCache parents;
  // Every captured file was read (and fed to the checksum, when one was
  // given).
  bool read_all = true;
  // The stored blob that the last card captured names; 0 when unknown (a
  // dry run stores nothing).
  logstore::Rid rid = 0;
  // The blobs the captures appended whose bytes are no card text (no
  // artifact the repository model links), in the order appended, when the
  // caller asks for them.
  std::vector<logstore::Rid>* not_cards = nullptr;
  // The status of the next path taken beforehand (by a preload), used
  // instead of asking for it again; consumed by the capture.
  std::optional<update::Result<update::ExistingPath>> taken;
};

// The value in force of a project setting for the checkout at `root_dir`,
// with the repository tier taken from `config` when there is one; empty
// when no tier sets it.
std::string projectSetting(int root_dir, const cli::Ambient& ambient, const logstore::Config* config,
                           settings::Setting setting);

// The gate of one commit: the binary, crlf (or crnl) and encoding globs in
// force, waived by --no-checks.
ContentPolicy buildPolicy(int root_dir, const cli::Ambient& ambient, const logstore::Config* config,
                          bool waived);

// The repository paths a commit with operands captures, in the order given,
// each once. `not_tracked` holds the words of the first operand refused: as
// typed when it names the checkout root or a place outside it, else its
// repository path when that is not tracked.
struct OperandChoice {
  std::vector<std::string> paths;
  std::optional<std::string> not_tracked;
};
OperandChoice choosePaths(std::string_view root_abs, std::string_view cwd, std::span<const std::string_view> operands,
                          const managed::ManagedSet& tracked);

// Captures the tracked file `path` (repository-relative) beneath `root_dir`:
// examines it without following any link, reads it whole (at most 1 GiB),
// names it by SHA3-256, gates and notes changed content, and stores its bytes
// (with `parent_blob` as the delta-base hint) unless `dry_run`. Content whose
// name equals the 32-byte digest of `parent_blob` is unchanged: never gated,
// never noted, and found already stored. The card's strings are kept in
// `arena`. A captured file's bytes are also fed to `checksum` when given.
// With `cache`, the path's directory is reached through it, and a file the
// stat cache vouches for is not read (see `CaptureCache`); its card views the
// strings of `parent_card` (the base list's card of the path, which then
// must outlive it) when they spell the same, and nothing is copied.
Capture captureFile(cli::Arena& arena, int root_dir, logstore::LogStore& store, std::string_view path,
                    const ContentPolicy& policy, std::optional<logstore::Rid> parent_blob,
                    std::vector<ContentNote>& notes, bool dry_run, StreamedChecksum* checksum = nullptr,
                    CaptureCache* cache = nullptr, const artifact::FCard* parent_card = nullptr);

// Fewer paths than this are captured on the caller's thread alone (and get
// no statuses taken beforehand, tracking::kPreStatMinPaths): starting a
// thread costs about as much as deciding a few hundred vouched files.
inline constexpr size_t kVouchMinPaths = 2048;
// The most threads beside the caller's that decide vouched files.
inline constexpr unsigned kVouchMaxWorkers = 7;

// The number of threads beside the caller's worth starting to decide the
// vouched files among `paths` paths: none below `min_paths`, else one more
// per `min_paths` paths, up to one per processor beside the caller's and at
// most kVouchMaxWorkers.
unsigned vouchWorkers(size_t paths, size_t min_paths = kVouchMinPaths);

// The capture of a list of paths: one card per path in the list's order and
// the stored blob each names (0: not known, as `CaptureCache::rid`), or the
// first path that could not be captured and why (the cards are then of no
// use) and every later one: after the first failure the rest are still
// judged, but nothing more is stored.
struct CapturedList {
  std::vector<artifact::FCard> cards;
  std::vector<logstore::Rid> rids;
  std::optional<size_t> failed_at;  // an index into the paths
  Capture failure;
  std::vector<std::pair<size_t, Capture>> later_failures;  // in path order
  size_t decided_apart = 0;  // paths decided by the threads beside the caller's
};

// The lists a capture of many paths fills (a card and a rid per path), made
// on a thread of their own while the caller does other work: fresh memory
// is slow to touch the first time (a fault per page, dear on a virtual
// machine), and a large tree's cards take thousands of pages.
class CaptureRoom {
 public:
  CaptureRoom() = default;
  CaptureRoom(const CaptureRoom&) = delete;
  CaptureRoom& operator=(const CaptureRoom&) = delete;
  ~CaptureRoom();

  // Starts making lists of `n` default cards and `n` zero rids; nothing
  // below kVouchMinPaths. Only one start.
  void start(size_t n);
  // Waits for them and hands them over (empty when none were made or they
  // could not be had).
  std::pair<std::vector<artifact::FCard>, std::vector<logstore::Rid>> take();

 private:
  std::vector<artifact::FCard> cards_;
  std::vector<logstore::Rid> rids_;
  std::thread maker_;
};

// Captures `paths` in order as `captureFile` does through `cache`, with the
// base card and blob of each path from `blobs`, and, when `preload` was
// started over exactly these paths, each path's status from it. `workers`
// is the most threads beside the caller's that this may start. With a
// preload, a stat cache and paths enough (`vouchWorkers` with `min_paths`)
// in strictly ascending order, the files that the stat cache vouches for
// are decided first on up to `workers` threads beside the caller's, which
// look up their base blobs too; every other path is then captured on the
// caller's thread, in order, so that what is stored, noted or refused, and
// in which order, is what one thread does. Otherwise, with `workers`, the
// blobs of the base list are looked up at once beforehand
// (`BlobIndex::lookupAll`).
// The lists are taken from `room` when it made them for as many paths.
// Every thread has finished when this returns.
CapturedList captureAll(cli::Arena& arena, int root_dir, logstore::LogStore& store,
                        std::span<const std::string> paths, const ContentPolicy& policy, BlobIndex& blobs,
                        std::vector<ContentNote>& notes, bool dry_run, StreamedChecksum* checksum,
                        CaptureCache& cache, const tracking::StatPreload* preload, unsigned workers,
                        CaptureRoom* room = nullptr, size_t min_paths = kVouchMinPaths);

// True when the content begins with "<<<<<<< " or holds a line feed followed
// by it.
bool hasConflictMarker(std::string_view content);

// The byte length of an F card's line before escapes.
uint64_t fCardCost(const artifact::FCard& card);

// The names of the propagating "sym-" tags of the parent, in order, except
// the new branch's own symbol `own_symbol`, kept in `arena`.
std::vector<std::string_view> selectInheritedSyms(cli::Arena& arena,
                                                  std::span<const repostate::RepoState::TagEntry> tags,
                                                  std::string_view own_symbol);

}  // namespace yot::commit
