// The derived repository view: an in-memory artifact store that gives every
// linked artifact a rid, the history model over it, the repository
// configuration and the main branch's name.
//
// A view is built by a full derivation (every frame of the store log read in
// the order the frames were written, each check-in and control artifact
// linked into the history model), by replaying a body of crosslink records,
// and it may be extended later by the frames appended since. While a view is
// derived or extended it hands out two by-products: the crosslink record of
// every linked artifact and the change set of every linked check-in.
//
// Crosslink records are the compact byte form of what linking one artifact
// contributes to the model; they are written back to back, without
// separators, into a record body (all integers little-endian, "str16" a u16
// byte count and the bytes, "str32" the same with a u32 count):
//   u8 kind (0 check-in, 1 control), str16 name, u64 mtime,
//   u32 parent count, str16 per parent (primary first),
//   u32 tag count, per tag: u8 type, str16 name, u8 flag [str16 target],
//                           u8 flag [str32 value];
//   check-ins continue: str32 comment, str16 user, u16 pick count,
//   per pick u8 sign and str16 target, u8 files mark (1: undetermined, end),
//   u32 file count, per file u8 disposition ('A', 'M', 'D'), str16 path,
//   str16 hash (empty exactly for 'D').
//
// Change sets are the files a check-in added, modified or deleted against its
// primary parent; a change set that cannot be established (a missing parent
// or baseline, an unreadable tree) is reported as undetermined, never guessed.
//
// Running out of memory throws std::bad_alloc; nothing here catches it.
#pragma once

#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "artifact/artifact.hpp"
#include "store/logstore.hpp"
#include "model/forumindex.hpp"
#include "model/repository/tree_resolver.hpp"
#include "model/repostate.hpp"

namespace yot::repoview {

enum class Error : uint8_t {
  Corrupt,  // stored bytes or a record body fail a check
  Storage,  // the store file could not be read
};

template <typename T>
using Result = std::expected<T, Error>;

// Maps the store's errors onto the view's: Storage stays, the rest is
// Corrupt.
Error fromLog(logstore::Error e);

// ===========================================================================
// Change sets

enum class FileDisp : uint8_t { added = 'A', modified = 'M', deleted = 'D' };

// One changed path of a check-in. `hash` is the new content's name; absent
// exactly for a deletion.
struct ChangedFile {
  std::string path;
  std::optional<std::string> hash;
  FileDisp disp = FileDisp::added;
};

// Receives the change set of each check-in: `rid` is the check-in's rid in
// the store log, `files` the changed files or null when the change set is
// undetermined. The list is lent for the call only.
class ChangeSetSink {
 public:
  virtual ~ChangeSetSink() = default;
  virtual void emit(uint64_t rid, const std::vector<ChangedFile>* files) = 0;
};

// A parsed manifest kept by the memo.
struct ParsedEntry {
  artifact::ImportedManifest im;  // owns its text
  uint64_t tick = 0;              // last use
  uint64_t charge = 0;            // bytes counted against the memo's budget
};

// The memo of parsed manifests shared by the change sets of one derivation,
// extension or capture. Before a manifest is added, while the memo holds 64
// entries or the charges plus the new text exceed 256 MiB, the least recently
// used entry not used since the current step began is evicted (ties: the
// earliest added); when none qualifies the manifest is added anyway. So a
// manifest handed out during a step stays valid until the step ends.
class ListMemo {
 public:
  static constexpr size_t kMaxEntries = 64;
  static constexpr uint64_t kMaxBytes = 256ull << 20;

  // Starts a step: nothing used from now on is evicted until the next step.
  void beginStep() { floor = tick; }
  // The memoised manifest of `name`, loaded on a miss; nothing when the name
  // is malformed (2 to 64 hex digits, even count), not in the log or a
  // phantom, its bytes are absent or unreadable, it does not parse, or it is
  // no check-in manifest.
  artifact::Manifest* manifest(const logstore::LogStore& log, logstore::PlaintextCache* cache,
                               std::string_view name);
  // The entry of `name` without loading or touching it.
  ParsedEntry* find(std::string_view name);
  // Adds a check-in manifest parsed elsewhere (`len` bytes of text) as the
  // entry of `name`, used now, under the same eviction rule as a load.
  artifact::Manifest* adopt(std::string_view name, artifact::ImportedManifest im, uint64_t len);
  // Marks an entry used now.
  void touch(ParsedEntry& e) { e.tick = ++tick; }
  // Makes sure the memoised manifest of `name`, when tree-shaped, carries its
  // flattened file list. A tree that cannot be flattened stays unflattened.
  void flattenCached(const logstore::LogStore& log, logstore::PlaintextCache* cache,
                     std::string_view name);
  // Flattens a tree-shaped manifest (one with S cards) in place through the
  // memo's sub-manifest memo; false when it cannot be. A manifest without S
  // cards is left alone and gives true. Sub-manifests the memo misses are
  // read through `cache` when one is given.
  bool flattenHeld(const logstore::LogStore& log, logstore::PlaintextCache* cache, artifact::Manifest& m);

  size_t size() const { return order_.size(); }

  uint64_t bytes = 0;
  uint64_t tick = 0;
  uint64_t floor = 0;
  // Sub-manifest views shared by the flattenings and tree comparisons of
  // the pass; made on first use.
  repository::MemoSlot tree_memo;

 private:
  struct Slot {
    std::string name;
    ParsedEntry entry;
  };
  void evictFor(uint64_t incoming);
  std::list<Slot> order_;  // insertion order
  std::unordered_map<std::string_view, std::list<Slot>::iterator> by_name_;
};

// What the command that appended the newest frames knows of them, handed to
// the pass that links them so that it does not read back and parse again
// what that command has in hand. It changes what a pass reads, never what it
// links or records.
struct Handover {
  // Entries whose bytes are no card text (`artifact::frameNoZ` refuses
  // them): no parse takes them, so they hold no artifact a pass links, and
  // a pass skips them unread. Ascending.
  std::vector<logstore::Rid> not_cards;
  // Check-in manifests parsed already, by the names their children give
  // them; the pass uses this memo as its own.
  ListMemo memo;

  bool isNotCard(logstore::Rid rid) const;
};

// The change set of the parsed check-in `m` against its primary parent
// (`parents[0]`), appended to `out`. True when it is determined.
bool captureChangeSet(const logstore::LogStore& log, logstore::PlaintextCache* cache, ListMemo& memo,
                      artifact::Manifest& m, std::span<const std::string_view> parents,
                      std::vector<ChangedFile>& out);

// A baseline resolver that answers only its own baseline name.
class EagerView final : public artifact::BaselineResolver {
 public:
  std::optional<std::string_view> hash;
  std::optional<artifact::ManifestFiles> view;
  std::optional<artifact::ManifestFiles> resolveFn(std::string_view baseline_hash) override;
};

// A walk over the effective files of `m`, its baseline fetched through the
// memo into `eager`; nothing when the baseline is missing, an unflattened
// tree or itself a delta.
std::optional<artifact::MergeWalk> beginWalk(const logstore::LogStore& log,
                                             logstore::PlaintextCache* cache, ListMemo& memo,
                                             const artifact::Manifest& m, EagerView& eager);
// Compares two effective walks (no parent walk: every file added).
void diffWalks(artifact::MergeWalk* parent, artifact::MergeWalk& child, std::vector<ChangedFile>& out);
// Compares two delta card lists over their shared baseline's cards.
void deltaDiff(std::span<const artifact::FCard> child, std::span<const artifact::FCard> parent,
               std::span<const artifact::FCard> baseline, std::vector<ChangedFile>& out);
void appendChange(std::vector<ChangedFile>& out, FileDisp disp, std::string_view path,
                  std::optional<std::string_view> hash);

// The state of one comparison of two trees: additions and modifications go
// out in walk order, each path once; deletions wait until the end and are
// dropped for paths that reappeared elsewhere in the tree.
struct TreeDiff {
  artifact::SubResolver* resolver = nullptr;
  std::vector<ChangedFile>* out = nullptr;
  std::unordered_set<std::string> seen;
  std::vector<artifact::FCard> pending_deletes;

  void emit(FileDisp disp, const artifact::FCard& card);
};
// Compares the S cards of a parent and a check-in at `depth`; false when the
// comparison could not be completed (a sub-manifest that cannot be read, or
// nesting 65 levels deep).
bool diffSubs(TreeDiff& td, std::span<const artifact::SCard> parent, std::span<const artifact::SCard> child,
              unsigned depth);
// Emits every file below a sub-manifest with `disp`.
bool emitSubtree(TreeDiff& td, const artifact::SubManifestView& view, FileDisp disp, unsigned depth);

// Whether the rids of `log` from `from` on are the ones an open of its file
// gives: every such entry holds a frame, and they stand in the order of
// their frames, after the frame of rid `from` - 1. A store that interned a
// name it does not hold (a phantom), or filled such an entry after later
// frames were written, numbers its entries otherwise; the sidecars that
// record rids (the dispositions, the per-path index) are not written from
// it, since the next open would read them against other artifacts. The
// rids a store had when it was opened always follow its frames (phantoms
// take rids after them), so a caller that extends what rids 1 to `from` - 1
// already describe checks from `from`.
bool ridsFollowFrames(const logstore::LogStore& log, uint64_t from = 1);

// Hands `sink` the change set of every check-in manifest among the log rids
// `covered + 1` to `upto` (non-phantom entries only; entries that cannot be
// read or parsed are skipped), raising `change_set_visits` per check-in.
void eachChangeSet(const logstore::LogStore& log, uint64_t covered, uint64_t upto,
                   ChangeSetSink& sink);

// ===========================================================================
// Crosslink records

enum class RecordKind : uint8_t { manifest = 0, control = 1 };

// A changed file of a decoded record; the strings view the body.
struct ChangedFileRef {
  std::string_view path;
  std::optional<std::string_view> hash;
  FileDisp disp = FileDisp::added;
};

// One decoded record; every string views the body, which must outlive it.
struct DecodedRecord {
  std::string_view hash;
  uint64_t mtime = 0;
  std::vector<std::string_view> parents;
  std::vector<repostate::TagOp> tags;
  std::string_view comment;
  std::string_view user;
  std::vector<repostate::Pick> picks;
  std::vector<ChangedFileRef> files;
  RecordKind kind = RecordKind::manifest;
  bool files_known = false;  // false for control records and undetermined change sets
};

// Whether every string of a record fits its length field. A record that does
// not cannot be written; the view leaves such an artifact out altogether.
bool recordFits(std::string_view hash, std::span<const std::string_view> parents,
                std::span<const repostate::TagOp> tags, std::string_view comment,
                std::string_view user, std::span<const repostate::Pick> picks);
// Whether every changed file fits (a path or hash over 65,535 bytes does not;
// the change set is then written as undetermined).
bool filesFit(std::span<const ChangedFile> files);

// Appends one record to `s`. `files` null means undetermined; comment, user,
// picks and files are not written for control records. Callers check
// `recordFits` and `filesFit` first.
void encodeRecord(std::string& s, RecordKind kind, std::string_view hash, uint64_t mtime,
                  std::span<const std::string_view> parents, std::span<const repostate::TagOp> tags,
                  std::string_view comment, std::string_view user,
                  std::span<const repostate::Pick> picks, const std::vector<ChangedFile>* files);

struct RecordReader {
  std::string_view body;
  size_t pos = 0;
};

// Reads the pick count and picks at the reader's position.
Result<void> readPicks(RecordReader& r, std::vector<repostate::Pick>& out);

class RecordIter {
 public:
  explicit RecordIter(std::string_view body) : r{body, 0} {}
  // The next record, nothing at the end of the body, or Corrupt. After an
  // error the position is unspecified.
  Result<std::optional<DecodedRecord>> next();

  RecordReader r;
};

// ===========================================================================
// Dispositions: which frames of a log prefix held a linked artifact.
//
// ".yot-cache/dispositions" (little-endian): "yotD", u16 version 1, the log
// key (u64 end, u64 frame count, u64 last frame offset, u32 last header
// CRC), u32 shun fingerprint, u64 n_rids, the bitmap ((n_rids + 7) / 8
// bytes, bit (rid-1) % 8 of byte (rid-1) / 8), u32 CRC-32 of all before.

struct Dispositions {
  uint64_t n_rids = 0;
  std::string_view bits;  // borrowed from the sidecar bytes
  bool covers(uint64_t rid) const { return rid >= 1 && rid <= n_rids; }
  bool isRelevant(uint64_t rid) const {
    return (static_cast<uint8_t>(bits[(rid - 1) / 8]) >> ((rid - 1) % 8)) & 1u;
  }
};

struct BuiltDispositions {
  uint64_t n_rids = 0;
  std::string bits;
  void set(uint64_t rid) { bits[(rid - 1) / 8] |= static_cast<char>(1u << ((rid - 1) % 8)); }
};

// The sidecar bytes for `built`, keyed by the log's current state; nothing
// when the header of the log's last frame cannot be read or the log's rids
// do not follow its frames (`ridsFollowFrames`).
std::optional<std::string> serializeDispositions(const logstore::LogStore& log,
                                                 const BuiltDispositions& built);
// The dispositions inside valid sidecar bytes whose key still describes a
// prefix of the log and whose shun fingerprint is the log's; else nothing.
std::optional<Dispositions> parseDispositions(std::string_view bytes, const logstore::LogStore& log);

// ===========================================================================
// The view

class RepoView {
 public:
  using Rid = repostate::Rid;

  // Derives a view from the whole log. `sink` receives the crosslink record
  // of every linked artifact, `consume` lets covered frames whose bit is
  // clear be skipped unread, `build` receives the new dispositions, `finfo`
  // the change set of every linked check-in; `handover` what the command
  // that appended the newest frames knows of them. Without `consume`,
  // `posts` receives the note of every entry that parses as a forum post
  // (with it, nothing: not every frame is read).
  static Result<std::unique_ptr<RepoView>> loadInner(const logstore::LogStore& log, std::string* sink,
                                                     const Dispositions* consume,
                                                     std::optional<BuiltDispositions>* build,
                                                     ChangeSetSink* finfo, Handover* handover = nullptr,
                                                     std::vector<forumindex::Noted>* posts = nullptr);
  static Result<std::unique_ptr<RepoView>> loadCapturingDispositions(
      const logstore::LogStore& log, std::string* sink, const Dispositions* consume,
      std::optional<BuiltDispositions>* build, ChangeSetSink* finfo, Handover* handover = nullptr,
      std::vector<forumindex::Noted>* posts = nullptr) {
    return loadInner(log, sink, consume, build, finfo, handover, posts);
  }
  static Result<std::unique_ptr<RepoView>> load(const logstore::LogStore& log) {
    return loadInner(log, nullptr, nullptr, nullptr, nullptr);
  }
  // A view replayed from a record body, with an owned copy of `main_branch`.
  static Result<std::unique_ptr<RepoView>> buildFromRecordBody(std::string_view body,
                                                               std::string_view main_branch);
  // Reads the configuration, replays `body` with the configured default
  // branch (else "trunk"), copies `body` into `sink` and extends the view by
  // the frames at or after `from_offset`, so that `sink` ends as the old
  // body followed by the new records.
  static Result<std::unique_ptr<RepoView>> resumeFrom(const logstore::LogStore& log,
                                                      std::string_view body, uint64_t from_offset,
                                                      std::string& sink, Handover* handover = nullptr);

  // A view whose history model answers from a columnar image (which keeps
  // the cache bytes it reads alive); its in-memory store stays empty and
  // names are looked up in the image. It may be extended like any view:
  // the new records are folded onto the image.
  static std::unique_ptr<RepoView> fromImage(std::shared_ptr<const repoimage::Image> img,
                                             std::string_view main_branch);

  // Folds the records of `body` onto this view, in order, as a replay of
  // them after what the view already holds would (an image-backed view
  // takes them onto its image). Corrupt when a record does not decode; the
  // view is then unusable.
  Result<void> foldRecordBody(std::string_view body);

  RepoView(const RepoView&) = delete;
  RepoView& operator=(const RepoView&) = delete;

  // Links every artifact whose frame lies at or after `from_offset`. The
  // records going to `sink` carry their change sets only with
  // `sink_changes` (without, a change set is computed only for `finfo`,
  // and a record without one says it is undetermined). Artifact bytes are
  // read through `cache` when one is given (the caller's, which then holds
  // what was rebuilt), else through a cache of the pass's own; with a
  // `handover`, what it knows of the new frames is not read again. `posts`
  // receives the note of every entry read that parses as a forum post.
  Result<void> extendCapturing(const logstore::LogStore& log, uint64_t from_offset, std::string* sink,
                               ChangeSetSink* finfo, bool sink_changes = true,
                               logstore::PlaintextCache* cache = nullptr, Handover* handover = nullptr,
                               std::vector<forumindex::Noted>* posts = nullptr);
  // Links one log entry; true when it was a check-in or control artifact
  // that was linked.
  Result<bool> linkOne(const logstore::LogStore& log, logstore::Rid rid,
                       logstore::PlaintextCache& cache, ListMemo& memo, std::string* sink);
  // Links one parsed check-in or control artifact; false when the history
  // model cannot take it (no readable D-card time, or a record that cannot
  // be represented): it is then left out.
  bool link(const logstore::LogStore& log, logstore::Rid rid, artifact::Manifest& m,
            logstore::PlaintextCache& cache, ListMemo& memo, std::string* sink);

  // The rid of a lower-case hexadecimal name (in an image-backed view, a
  // scan of the image's names).
  std::optional<Rid> lookup(std::string_view hash);
  // The name of a valid rid, borrowed from the view.
  std::string_view hashOf(Rid rid) const { return state.hashOf(rid); }
  const std::string& main_branch() const { return state.mainBranch(); }

  repostate::MemStore store;
  // The names under an image-backed state (declared before it, so that it
  // outlives the state).
  std::unique_ptr<repostate::ArtifactStore> image_names;
  repostate::RepoState state;
  std::optional<logstore::OwnedConfig> owned_config;
  // Set only while a derivation or extension runs.
  ChangeSetSink* finfo_sink = nullptr;
  std::vector<forumindex::Noted>* post_sink = nullptr;
  // Whether captured records carry change sets (see extendCapturing).
  bool sink_changes = true;

 private:
  RepoView() : state(store) {}
  Result<void> replayRecord(const DecodedRecord& rec);
};

// Appends the records of the check-ins and control artifacts whose frames lie
// in [from_offset, below_offset), without building a history model.
Result<void> captureRecords(const logstore::LogStore& log, uint64_t from_offset, uint64_t below_offset,
                            std::string& sink);
// The same for the non-phantom entries `rids`, in that order: a record
// depends only on the log it is read in, not on the records captured with it.
Result<void> captureRecordsOf(const logstore::LogStore& log, std::span<const logstore::Rid> rids,
                              std::string& sink);
// The byte length of the longest leading run of records of `body` whose
// artifacts' frames all lie below `below_offset`; nothing when a record in
// that run is malformed, has a name of odd length or over 64 characters, or
// names an artifact the log does not hold.
std::optional<size_t> recordPrefixBelow(const logstore::LogStore& log, std::string_view body,
                                        uint64_t below_offset);

// The P-card parent names of a manifest, split at blanks, primary first.
std::vector<std::string_view> parentNames(const artifact::Manifest& m);

// Raw digest of 2 to 64 hexadecimal digits of even count (either case).
std::optional<std::string> decodeHexName(std::string_view name);

}  // namespace yot::repoview
