// The import engine of import-git: it takes the records of a
// `git fast-export` stream one at a time, stores every blob as a file
// artifact and every commit as one check-in manifest (flat or tree-shaped) in
// the raw generation's store, and keeps the maps the later phases work from:
// marks and object ids, the imported commits, refs and annotated tags, blob
// facts and the provenance digests.
//
// Every record is taken whole or not at all: a failed record leaves the maps,
// the ref table and the counters as they were, and a failed commit leaves the
// store's end where it was (a blob may have been appended before a later
// step of its own intake failed; what the import has stored is discarded
// with the staged generation when the import fails).
//
// Every byte of the stream is untrusted: paths go through the working-tree
// path check (with `.git` refused in any case), object ids and marks are
// checked before use, and a blob that would read as a complete control,
// wiki, ticket, technote, forum, attachment or cluster artifact aimed at
// something this import made refuses the import.
//
// Single-threaded. Running out of memory throws std::bad_alloc, which the
// verb catches; the engine's state is then as it was before the record.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "foreign/git/git_fast_export.hpp"
#include "foreign/git/git_import_cli.hpp"
#include "store/logstore.hpp"
#include "trees/submanifest_editor.hpp"

namespace yot::git::git_import_impl {

// Makes room for one more element, so that the insertion that follows
// cannot allocate. The room grows geometrically: reserving exactly one more
// before every insertion would move (or rehash) the whole container each
// time, which makes an import quadratic in its number of records.
template <typename C>
void reserveOneMore(C& c) {
  if constexpr (requires { c.capacity(); }) {
    if (c.size() == c.capacity()) c.reserve(std::max<size_t>(16, c.size() * 2));
  } else {
    if (static_cast<double>(c.size() + 1) > static_cast<double>(c.bucket_count()) * c.max_load_factor())
      c.reserve(std::max<size_t>(16, c.size() * 2));
  }
}

namespace gfe = git_fast_export;
namespace sme = submanifest_editor;

enum class Error : uint8_t {
  DuplicateMark,
  InvalidOid,
  ConflictingOid,
  UnresolvedMark,
  InvalidArtifactName,
  InvalidSubmanifestK,
  InvalidPath,
  ReservedPath,
  SyntaxError,    // a stored manifest whose Z card does not match its text
  ParseFailure,   // any other card-grammar refusal of a stored manifest
  MalformedNode,
  InvalidTimestamp,
  Overflow,
  StorageFailure,
  Cycle,
  DuplicatePath,
  HeightExceeded,
  InvalidCommand,
  InvalidFormat,
  MissingNode,
  MissingPath,
  WrongNodeType,
  InvalidRef,
  ArtifactShapedBlob,
  // the store's own
  Storage,
  Corrupt,
  InputTooLarge,
  // finalisation
  CanonicalRefCollision,
  InvalidPrimaryBranch,
  TooManyCommits,
  UnresolvedBranchHead,
  InvalidCommitOrder,
  InvalidBranchHead,
  DuplicateBranchHead,
};

// The error's own name ("DuplicateMark", ...).
std::string_view errorName(Error e);

template <typename T>
using Result = std::expected<T, Error>;

Error fromEditor(sme::Error e);
Error fromStore(logstore::Error e);

// ---- records and options --------------------------------------------------------

enum class Attribution : uint8_t { committer = 0, author = 1 };
enum class ObjectKind : uint8_t { blob = 0, commit = 1 };
enum class CpuClock : uint8_t { thread_rusage = 0, process_rusage = 1 };
enum class MirrorDecisionKind : uint8_t { none = 0, omitted = 1, retained = 2 };
enum class MirrorRetainReason : uint8_t {
  no_candidates = 0,
  incomplete_pair,
  unsupported_command,
  non_regular_mode,
  uuid_syntax,
  uuid_mismatch,
  candidate_unreadable,
  manifest_parse,
  manifest_shape,
  tree_mismatch,
  parent_unproven,
  timestamp_mismatch,
  tags_malformed,
};
inline constexpr size_t kRetainReasons = 13;
std::string_view reasonName(MirrorRetainReason r);
std::string_view decisionName(MirrorDecisionKind d);
enum class RefOrigin : uint8_t { commit = 0, reset = 1, annotated_tag = 2 };

struct SubmanifestChoice {
  struct Flat {};
  struct Tree {
    std::optional<uint8_t> k;
  };
  std::variant<Flat, Tree> value;

  static SubmanifestChoice flat() { return {Flat{}}; }
  static SubmanifestChoice tree(std::optional<uint8_t> k = std::nullopt) { return {Tree{k}}; }
};

struct UserOptions {
  size_t tree_cache_bytes = sme::TreeEditor::kDefaultCacheBytes;
  SubmanifestChoice submanifest = SubmanifestChoice::tree();
  Attribution attribution = Attribution::committer;
};

struct ResolvedOptions {
  std::variant<sme::TreeFormat::Flat, sme::TreeFormat::Tree> shape;
  Attribution attribution = Attribution::committer;
};
// The tree choice made a shape: k 5 when none is given, a height limit of 16.
Result<ResolvedOptions> resolveOptions(const UserOptions& options);

struct WorkCounters {
  uint64_t blobs = 0;
  uint64_t commits = 0;
  uint64_t resets = 0;
  uint64_t tags = 0;
  uint64_t changed_paths = 0;
  uint64_t emitted_nodes = 0;
  uint64_t reused_nodes = 0;
  uint64_t cache_high_water_bytes = 0;
  uint64_t inherited_full_tree_materializations = 0;
  uint64_t skipped_submodule_entries = 0;
  uint64_t skipped_foreign_refs = 0;
  uint64_t checkin_shaped_blobs = 0;
  uint64_t tree_apply_count = 0;
  uint64_t tree_apply_cpu_ns = 0;
  uint64_t tree_digest_entries = 0;
  uint64_t tree_digest_reloads = 0;
  // Annotated tags of a blob or a tree: not imported, counted for the
  // verb's note line.
  uint64_t skipped_non_commit_tags = 0;
  uint8_t max_tree_height = 0;
  CpuClock tree_apply_cpu_clock = CpuClock::thread_rusage;
};

struct OwnedIdentity {
  std::string name;
  std::string email;
  int64_t timestamp = 0;
  int16_t timezone_offset_minutes = 0;

  static OwnedIdentity of(const gfe::Identity& id) {
    return {id.name, id.email, id.timestamp, id.timezone_offset_minutes};
  }
};

// ---- Fossil-mirror files ------------------------------------------------------------
//
// A Git repository exported from a Fossil repository can carry, at its
// root, "manifest" (a check-in manifest's text), "manifest.uuid" (that
// check-in's name) and "manifest.tags" (its branch and tags). A commit
// whose mirror files prove it a faithful copy of that check-in leaves them
// out of the imported check-in; otherwise they stay ordinary files and the
// reason is recorded.

// The root paths of the mirror files, by slot; no other path is one.
inline constexpr std::array<std::string_view, 3> kMirrorNames = {"manifest", "manifest.uuid", "manifest.tags"};
inline constexpr size_t kMirrorManifest = 0, kMirrorUuid = 1, kMirrorTags = 2;
std::optional<size_t> mirrorSlot(std::string_view path);

struct MirrorEntry {
  std::string_view hash;  // blob artifact name, borrowed
  artifact::FileMode mode = artifact::FileMode::regular;
};
struct OwnedMirrorEntry {
  std::string hash;
  artifact::FileMode mode = artifact::FileMode::regular;
};

// The mirror files as they stand in one check-in, and the Fossil check-in
// name proven (validated) or known to be the manifest file's (attested).
// The empty state stands for a commit without a first parent.
struct MirrorState {
  std::array<std::optional<OwnedMirrorEntry>, 3> entries;
  std::optional<std::string> validated_uuid;
  std::optional<std::string> attested_uuid;
  bool omitted = false;
};

// The mirror files through one commit's commands, from the first parent's
// state. Borrows the parent state's and the commands' hashes.
struct MirrorTrack {
  std::array<std::optional<MirrorEntry>, 3> shadow;
  bool active = false;       // some mirror file is or was in play
  bool unsupported = false;  // a rename or copy named a mirror file

  // Each slot the parent's entry; active when any is present.
  explicit MirrorTrack(const MirrorState* parent);
  bool present(size_t slot) const { return shadow[slot].has_value(); }
  bool anyPresent() const { return present(0) || present(1) || present(2); }
  // Updates the track for one tree command; whether the command also
  // belongs to the list without mirror changes (upserts and deletes of a
  // mirror file do not).
  bool observe(const sme::TreeCommand& command);
};

struct MirrorDecision {
  std::optional<std::string> uuid;           // the validated Fossil check-in name
  std::optional<std::string> attested_uuid;  // the manifest file is known to be this artifact
  bool omit = false;
  MirrorRetainReason reason = MirrorRetainReason::no_candidates;

  static MirrorDecision retain(MirrorRetainReason r) { return {std::nullopt, std::nullopt, false, r}; }
};

struct MirrorCensus {
  uint64_t commits_with_candidates = 0, commits_validated = 0, commits_retained = 0;
  uint64_t f_cards_compared = 0, name_comparisons = 0, digest_cache_hits = 0, digest_cache_misses = 0;
  uint64_t candidate_artifacts = 0;
  std::array<uint64_t, kRetainReasons> retained_by_reason{};
};

// The "manifest" text with the extra comment line that keeps a mirrored
// manifest from parsing taken out: at the very end, or just before a
// signature block; anywhere else the text stays as it is.
std::string cleanMirrorManifest(std::string_view text);
// A D value against a formatted "YYYY-MM-DDTHH:MM:SS": the same first 19
// characters, then nothing or "." and one or more decimal digits.
bool mirrorTimestampMatches(std::string_view value, std::string_view formatted);
// "branch NAME\n" then one or more "tag NAME\n", nothing after.
bool mirrorTagsGrammar(std::string_view text);

// The drop bookkeeping of one commit, prepared with every allocation made
// so that publishing it after the commit's flush cannot fail.
struct MirrorBookkeeping {
  std::vector<std::string> retained_keys;                // one per file entry of the stored tree
  std::unordered_map<std::string, uint64_t> new_retained;  // keys new to the retained counts
  std::vector<std::string> candidate_keys;               // omitted mirror blobs
  std::unordered_set<std::string> new_candidates;        // keys new to the candidates
};

struct ImportedObject {
  std::optional<std::string> oid;  // canonical
  std::string hash;                // the check-in's artifact name
  std::optional<size_t> first_parent_index;
  std::vector<std::string> parents;      // check-in names, first parent first
  std::vector<std::string> parent_oids;  // "" for a parent without one
  OwnedIdentity author;
  OwnedIdentity committer;
  MirrorState mirror;
  uint8_t tree_height = 0;
  bool is_merge = false;
  std::array<uint8_t, 32> tree_digest{};
  std::array<uint8_t, 32> provenance_digest{};
  MirrorDecisionKind decision = MirrorDecisionKind::none;
  MirrorRetainReason retain_reason = MirrorRetainReason::no_candidates;
};

struct ImportedBlob {
  std::optional<std::string> oid;  // as the stream wrote it
  std::string hash;
};

struct BlobFacts {
  uint64_t length = 0;
  std::optional<std::string> oid;       // as the first blob of this content wrote it
  std::array<uint8_t, 32> alternate{};  // SHA-1 in the first 20 bytes
  std::array<uint8_t, 32> content{};    // SHA-256
};
// Length, SHA3-256 name, SHA-1 and SHA-256 of `data` in one pass over it.
struct BlobDigests {
  std::string name;  // lower-case hexadecimal SHA3-256
  BlobFacts facts;
};
BlobDigests digestBlob(std::string_view data);

struct CommitMarkState {
  std::string checkin_hash;
  size_t object_index = 0;
};
// Members in this order: blob (its artifact name), commit, tagged (the
// check-in an annotated tag stands for).
using MarkState = std::variant<std::string, CommitMarkState, std::string>;

struct OidState {
  std::string hash;
  std::optional<size_t> object_index;
  ObjectKind kind = ObjectKind::blob;
};

struct RefState {
  std::string source;
  std::string canonical;
  std::optional<std::string> target;
  RefOrigin origin = RefOrigin::commit;
};
struct CanonicalRefState {
  size_t active_count = 0;
};
struct ImportedTag {
  std::string source;
  std::string name;
  std::optional<std::string> oid;  // as written
  std::string target;
  OwnedIdentity tagger;
  std::string message;
};

// A blob that is a complete artifact of another kind than a check-in,
// kept until the stream's end decides whether it names anything this
// import made.
struct ArtifactShapedBlob {
  std::string hash;
  std::optional<std::string> oid;
  artifact::ArtifactType kind = artifact::ArtifactType::control;
  std::vector<std::string> names;  // every artifact name its cards refer to
};
// "control", "wiki", "ticket", "technote", "forum post", "attachment",
// "cluster".
std::string_view artifactKindWord(artifact::ArtifactType kind);

// ---- refs --------------------------------------------------------------------------

// refs/heads/NAME → sym-heads/NAME, refs/tags/NAME → sym-tags/NAME, other
// refs/REST → sym-refs/REST; empty and "." components dropped; a ".."
// component, no component left or another prefix is InvalidRef.
Result<std::string> canonicalRef(std::string_view ref);

class Importer;

// A ref update with every copy made and every slot reserved: publishing it
// cannot fail. Released unpublished (destroyed), it leaves nothing behind.
struct PendingRef {
  struct Existing {
    size_t index = 0;
    std::optional<std::string> target;
    RefOrigin origin = RefOrigin::commit;
  };
  struct New {
    RefState state;
    std::unordered_map<std::string, size_t>::node_type index_node;
    // Empty when the canonical name is already known.
    std::unordered_map<std::string, CanonicalRefState>::node_type canonical_node;
  };
  std::variant<Existing, New> value;

  void publish(Importer& importer) noexcept;
};

// ---- finalisation: branches, controls, the import's account -----------------------

// Two targeted refs with one canonical name: the first listed, the other,
// the name they share.
struct RefCollision {
  std::string first_source, second_source, canonical;
};

// A ref that ends the stream with a target, copied out of the ref table.
struct FinalizedRef {
  std::string source, canonical, target;
};

// One Git branch head: the ref name without "refs/heads/", as written, and
// the node of its target check-in.
struct BranchHead {
  std::string_view name;
  size_t commit_index = 0;
};
// One node's branch; empty while unclaimed.
struct BranchLabel {
  std::string branch;
  bool is_segment_root = false;
};
// Bytewise, a proper prefix first.
struct NameOrder {
  bool before(const BranchHead& a, const BranchHead& b) const;
};
// The shallowest tip first; equal depths by name.
struct ClaimOrder {
  std::span<const uint32_t> depths;
  bool before(const BranchHead& a, const BranchHead& b) const;
};

// The branch of every node of the commit graph. `parents[i]` is node i's
// parent node (its representative's first parent), none for a root. The
// primary head (named `primary_git_name`) claims first, under
// `destination`, then every other head in `ClaimOrder`, each walking down
// its first parents until it meets a claimed node; the deepest node of
// each run is a segment root. Nodes no head reaches take their parent's
// branch, or, without one, the destination name as a segment root of their
// own.
Result<std::vector<BranchLabel>> labelBranches(std::span<const std::optional<size_t>> parents,
                                               std::span<const BranchHead> heads, std::string_view primary_git_name,
                                               std::string_view destination);

// The text of a control artifact that adds the tag `tag` (no value) to
// `target`, dated `date`, by `user`.
std::string makeSymbolicControl(std::string_view target, std::string_view tag, std::string_view date,
                                std::string_view user);
// The text of the control artifact that starts branch `branch` at the
// check-in `target`: the propagating "branch" and "sym-" tags, and a cancel
// of the parent branch's "sym-" tag when there is one.
std::string makeBranchControl(std::string_view target, std::string_view branch,
                              std::optional<std::string_view> parent_branch, std::string_view date,
                              std::string_view user);

// What the verifier needs of each commit, and the mirror candidate blobs.
// The views borrow from the importer, which must outlive the ledger.
struct LedgerCandidate {
  std::string_view path, name;
  std::optional<std::string_view> oid;
};
struct LedgerCommit {
  std::optional<std::string_view> oid;
  std::string_view name;
  std::array<std::optional<LedgerCandidate>, 3> candidates;  // slots of kMirrorNames
  std::array<uint8_t, 32> tree_digest{}, provenance_digest{};
  MirrorDecisionKind decision = MirrorDecisionKind::none;
  MirrorRetainReason reason = MirrorRetainReason::no_candidates;
};
struct LedgerArtifact {
  std::string_view name;
  uint64_t retained_references = 0;
  bool dropped = false;
};
struct VerificationLedger {
  std::vector<LedgerCommit> commits;       // ingestion order
  std::vector<LedgerArtifact> candidates;  // by name
  std::array<uint8_t, 32> provenance_digest{};
};

// The result of finalisation. Everything but the ledger is owned.
struct FinalizedRefs {
  std::vector<std::string> controls;  // branch controls, then symbolic controls
  std::string provenance_jsonl;       // the import map
  std::vector<FinalizedRef> refs;     // ref-table order
  std::string primary_branch;         // the primary's name in the destination
  VerificationLedger ledger;
  bool stored_submanifest = false;
};

// The longest primary branch name the checkout record and the configuration
// hold.
inline constexpr size_t kMaxPrimaryBranchBytes = 255;

// A copy of the importer's account that shares nothing with it, for the
// verifier to check the stored import against.
struct WitnessIdentity {
  std::string name, email;
  int64_t timestamp = 0;
  int16_t timezone_offset_minutes = 0;
};
struct WitnessCandidate {
  std::string path, name;
  std::optional<std::string> oid;
};
struct WitnessCommit {
  std::optional<std::string> oid;
  std::string checkin;
  std::vector<std::string> parents;      // check-in names
  std::vector<std::string> parent_oids;  // "" for a parent without one
  WitnessIdentity author, committer;
  std::array<std::optional<WitnessCandidate>, 3> candidates;
  std::array<uint8_t, 32> tree_digest{}, provenance_digest{};
  MirrorDecisionKind decision = MirrorDecisionKind::none;
  MirrorRetainReason reason = MirrorRetainReason::no_candidates;
};
struct WitnessRef {
  std::string source, canonical, target;
  bool annotated = false;  // last set by an annotated tag
};
struct ImportWitness {
  std::vector<WitnessCommit> commits;
  std::vector<WitnessRef> refs;
  std::string primary_branch;
  Attribution attribution = Attribution::committer;
  std::array<uint8_t, 32> provenance_digest{};
};

// The import map's value forms. A string whose bytes are not UTF-8 is
// written as the object {"bytes":"HEX"} (the raw bytes in lower-case
// hexadecimal) in its place.
void appendJsonString(std::string& out, std::string_view bytes);
void appendIdentityJson(std::string& out, const OwnedIdentity& id);
void appendNumber(std::string& out, uint64_t n);
void appendSignedNumber(std::string& out, int64_t n);

// ---- digests -----------------------------------------------------------------------

// One SHA-256 state fed with length-framed fields.
class DigestWriter {
 public:
  // A fresh state fed the domain text and one 0x00.
  explicit DigestWriter(std::string_view domain);
  DigestWriter(const DigestWriter& other) : hasher_(other.hasher_.clone()) {}
  DigestWriter& operator=(const DigestWriter& other) {
    hasher_ = other.hasher_.clone();
    return *this;
  }
  DigestWriter(DigestWriter&&) noexcept = default;
  DigestWriter& operator=(DigestWriter&&) noexcept = default;

  // Length as 8 big-endian bytes, then the bytes.
  void field(std::string_view bytes);
  void number(uint64_t n);
  void signedNumber(int64_t i);
  void byte(uint8_t b);
  void fixed(std::string_view bytes);
  void fixed(const std::array<uint8_t, 32>& d) { fixed(std::string_view(reinterpret_cast<const char*>(d.data()), 32)); }
  std::array<uint8_t, 32> final();

 private:
  digest::Hasher hasher_{digest::Algo::sha256};
};

inline constexpr std::string_view kProvenanceDomain = "yot-import-git-provenance-v1";
inline constexpr std::string_view kTreeDomain = "yot-import-git-tree-v1";
inline constexpr std::string_view kStructuralTreeDomain = "yot-import-git-tree-structural-v1";

class TreeDigestBuilder {
 public:
  explicit TreeDigestBuilder(std::string_view domain = kTreeDomain) : writer_(domain) {}
  // One file of a flat tree: path, permission byte (0 regular, 1
  // executable, 2 symbolic link), size, SHA-256 of the content.
  void entry(std::string_view path, artifact::FileMode mode, uint64_t size, const std::array<uint8_t, 32>& content);
  std::array<uint8_t, 32> final() { return writer_.final(); }

 private:
  DigestWriter writer_;
  std::optional<std::string_view> previous_;  // the last path, borrowed
};

// The structural digest of a tree root: each S card's name and hash.
std::array<uint8_t, 32> structuralTreeDigest(std::span<const artifact::SCard> subs);

struct ProvenanceCandidate {
  std::string_view path, name, oid;
};
struct ProvenanceInputs {
  std::string_view oid;
  std::span<const std::string> parent_oids;
  std::string_view attribution;
  std::string_view identity_name, identity_email;
  int64_t identity_timestamp = 0, identity_zone_minutes = 0;
  std::string_view decision, reason;
  std::span<const ProvenanceCandidate> candidates;
  std::string_view checkin;
  std::array<uint8_t, 32> tree_digest{};
};
std::array<uint8_t, 32> provenanceDigestOf(const ProvenanceInputs& in);

// One finalized ref as the repository digest reads it.
struct FinalRefView {
  std::string_view source, canonical, target;
};
// The repository provenance digest: a copy of the chain extended with the
// count of commits, the finalized refs in their order and the annotated
// tags in stream order. InvalidRef for a tag without a canonical name.
Result<std::array<uint8_t, 32>> repositoryProvenanceDigest(const DigestWriter& chain, uint64_t commits,
                                                           std::span<const FinalRefView> refs,
                                                           std::span<const ImportedTag> tags);

// ---- staging -----------------------------------------------------------------------

// The nodes one tree edit makes, held in memory and read before the base
// store, until the kept tree goes to the base store with its manifest in
// one batch.
class StagingStore final : public sme::TreeStore {
 public:
  explicit StagingStore(sme::TreeStore& base) : base_(&base) {}

  sme::Result<sme::LoadedBytes> load_fn(std::string_view name) override;
  sme::Result<void> put_fn(std::string_view name, std::string_view bytes) override;
  sme::Result<void> put_batch_fn(std::span<const sme::StoreBatchNode> nodes) override;

  struct Observation {
    uint64_t serialized_f_cards = 0;
    uint64_t staged_artifact_bytes = 0;
  };
  // F cards written by the commit (its manifest and its new nodes) and the
  // bytes of the new nodes.
  Result<Observation> observation(std::string_view manifest_text);
  // Every staged node in staging order, then the manifest, in one batch.
  sme::Result<void> flush(std::string_view manifest_name, std::string_view manifest_text);

  struct StagedNode {
    std::string name;
    std::string bytes;
  };
  const std::deque<StagedNode>& nodes() const { return nodes_; }

 private:
  sme::TreeStore* base_;
  std::deque<StagedNode> nodes_;  // staging order; elements never move
  std::unordered_map<std::string_view, size_t> index_;  // name (in nodes_) → position in nodes_
};

// The sub-manifest resolver of a tree comparison, reading through a
// staging store: staged nodes first, then the base. It never fails itself:
// a node it cannot load or parse gives none, and the first such error is
// kept in `failure` for the caller.
class StagedSubResolver final : public artifact::SubResolver {
 public:
  explicit StagedSubResolver(StagingStore& staged) : staged_(&staged) {}
  std::optional<artifact::SubManifestView> resolveFn(std::string_view name) override;

  std::optional<Error> failure;

 private:
  StagingStore* staged_;
  std::deque<artifact::Manifest> loaded_;  // every view handed out points into one of these
};

// The number of F cards of an artifact text after a strict parse.
Result<uint64_t> serializedFCardCount(std::string_view text);

// A first parent's manifest: its text and its parse.
struct ParentRoot {
  artifact::Manifest manifest;
  sme::RootView view() const {
    return manifest.s.empty() ? sme::RootView::flat(manifest.f) : sme::RootView::tree(manifest.s);
  }
};

// ---- the engine -----------------------------------------------------------------

// The steps of a commit's ingestion a test may fail, in order.
enum class FaultPoint : uint8_t {
  parents_resolved,
  tree_built,
  digest_made,
  manifest_made,
  room_reserved,
  ref_prepared,
  before_flush,
};

class Importer {
 public:
  // `log` and `tree_store` (the node store over `log`) must outlive the
  // engine. InvalidSubmanifestK for a tree k outside 1 to 12.
  static Result<std::unique_ptr<Importer>> init(logstore::LogStore& log, sme::TreeStore& tree_store,
                                                const UserOptions& options);
  Importer(const Importer&) = delete;
  Importer& operator=(const Importer&) = delete;

  // One stream record. A failure raises no counter and records nothing;
  // for path and ref refusals and artifact-shaped blobs, `diagnostic`
  // holds the line that explains it.
  Result<void> ingest(gfe::Event& event);

  WorkCounters workCounters() const { return work; }

  // ---- lookups shared by the phases ----

  // 1 to 64 hexadecimal digits of either case, folded to lower case.
  static Result<std::string> canonicalOid(std::string_view oid);
  Result<std::string> resolveCommit(const gfe::ObjectRef& ref) const;
  Result<size_t> resolveCommitObjectIndex(const gfe::ObjectRef& ref) const;
  // Whether `oid` still has to be recorded; ConflictingOid when it is
  // recorded as another kind or name.
  Result<bool> canBindOid(const std::optional<std::string>& oid, ObjectKind kind, std::string_view hash) const;
  // The digest bytes of a 40- or 64-digit lower-case name.
  static Result<std::string> decodeName(std::string_view name);

  Result<ParentRoot> loadParentRoot(std::string_view name);
  // The stored bytes of one artifact, or none for a malformed, unknown,
  // phantom or shunned name.
  Result<std::optional<std::string>> loadCandidateBytes(std::string_view name);

  // ---- refs ----
  Result<PendingRef> prepareRef(std::string_view source, std::optional<std::string_view> target, RefOrigin origin);
  Result<void> setRef(std::string_view source, std::optional<std::string_view> target, RefOrigin origin);

  // ---- finalisation ----

  // Turns the ref table into finalized refs, the branch and symbolic
  // controls, the ledger and the import map. `requested_primary` is the
  // Git name of the primary branch when the caller chose one. Leaves the
  // ref table as it was; on CanonicalRefCollision `ref_collision` names the
  // two refs, and an over-long primary name leaves `diagnostic` set.
  Result<FinalizedRefs> finalizeRefs(std::optional<std::string_view> requested_primary);
  // The ledger of the imported commits and mirror candidates.
  VerificationLedger buildLedger(const std::array<uint8_t, 32>& repository_digest) const;
  // The import map of a finalisation. InvalidRef for an annotated tag
  // without a canonical name.
  Result<std::string> buildProvenance(const FinalizedRefs& refs, const VerificationLedger& ledger) const;
  // A deep copy of the account of a finished finalisation.
  ImportWitness captureWitness(const FinalizedRefs& refs) const;
  // Copies of the mirror candidates whose retained-reference count is 0
  // (a candidate without a count is kept), in no particular order.
  std::vector<std::string> mirrorDropNames() const;

  std::optional<RefCollision> ref_collision;

  // ---- state, in the order the phases read it ----

  DigestWriter provenance_chain{kProvenanceDomain};
  std::vector<ImportedObject> objects;
  WorkCounters work;
  std::unordered_map<uint64_t, MarkState> marks;
  std::unordered_map<std::string, OidState> oids;
  std::vector<RefState> ref_states;
  std::unordered_map<std::string, size_t> ref_index;
  std::unordered_map<std::string, CanonicalRefState> canonical_ref_index;
  std::vector<ImportedBlob> blobs;
  std::vector<ImportedTag> tags;
  std::unordered_set<std::string> gitlink_paths;
  std::unordered_map<std::string, BlobFacts> blob_facts;
  // ---- Fossil-mirror classification ----

  // The decision for a commit whose track is active, untouched by renames
  // and copies, and holds both "manifest" and "manifest.uuid". `root` is the
  // tree built without the mirror files on `staged`. Everything about the
  // candidate is a retain reason; errors are the store's. An omitted
  // decision sets `adopted_timestamp` to the manifest's D value.
  Result<MirrorDecision> classifyMirror(const MirrorTrack& track, const sme::RootRun& root, StagingStore& staged,
                                        const gfe::Commit& commit);
  // The root's files (a tree root flattened through `staged`) against a
  // manifest's F cards.
  bool mirrorTreeMatches(const sme::RootRun& root, std::span<const artifact::FCard> cards, StagingStore& staged);
  bool mirrorFilesMatch(std::span<const artifact::FCard> cards, std::span<const artifact::FCard> files);
  // The manifest's P tokens name the Fossil check-ins of the Git parents,
  // in order.
  bool mirrorParentProven(const artifact::Manifest& manifest, const gfe::Commit& commit) const;
  // The cached grammar verdict of a "manifest.tags" blob; false when it
  // cannot be read.
  Result<bool> mirrorTagsAcceptable(std::string_view hash);
  // The record's state after an omitted decision, and after any other
  // decision of an active track (read from the built tree).
  static MirrorState mirrorStateFromTrack(const MirrorTrack& track, const MirrorDecision& decision);
  Result<MirrorState> mirrorStateFromTree(const sme::RootRun& root);
  // Drop bookkeeping, prepared into `out` and published with the commit.
  void recordRetainedReferences(std::span<const sme::TreeCommand> commands, MirrorBookkeeping& out);
  void recordOmittedCandidates(const MirrorTrack& track, MirrorBookkeeping& out);
  void publishMirrorBookkeeping(MirrorBookkeeping& prepared) noexcept;

  std::unordered_map<std::string, uint64_t> mirror_retained_refs;
  std::unordered_set<std::string> mirror_candidates;
  std::unordered_map<std::string, bool> mirror_tags_grammar;
  MirrorCensus mirror_census;
  std::optional<std::string> adopted_timestamp;
  sme::TreeFormat format;
  Attribution attribution = Attribution::committer;

  // Blobs that are complete artifacts of another kind; checked against
  // the import's artifacts at the stream's end. Those that name nothing of
  // the import stay here for the verb's note line.
  std::vector<ArtifactShapedBlob> artifact_shaped;
  // Marks of annotated tags skipped for naming no commit.
  std::unordered_set<uint64_t> skipped_tag_marks;
  // The explanation of the last failure, when it has one.
  git_import_cli::LimitDiagnostic diagnostic;
  // Tests fail a commit at a step by throwing or returning an error here.
  std::function<Result<void>(FaultPoint)> fault_hook;

  logstore::LogStore& log() { return *log_; }
  sme::TreeEditor& treeEditor() { return *tree_editor_; }
  // The plaintext cache that the node store fills with every text it
  // writes (each commit's manifest among them): a parent's manifest, just
  // written by the commit before, is then read from it instead of being
  // rebuilt from its frame. It must outlive the engine; none reads every
  // parent from its frame.
  void readParentsThrough(logstore::PlaintextCache* cache) { parent_cache_ = cache; }

 private:
  Importer(logstore::LogStore& log, sme::TreeStore& tree_store) : log_(&log), tree_store_(&tree_store) {}

  Result<void> ingestBlob(gfe::Blob& blob);
  Result<void> ingestCommit(gfe::Commit& commit);
  Result<void> ingestReset(const gfe::Reset& reset);
  Result<void> ingestTag(const gfe::Tag& tag);
  Result<void> finishStream();
  Result<void> fault(FaultPoint p) { return fault_hook ? fault_hook(p) : Result<void>{}; }
  Result<std::string> resolveBlob(const gfe::ObjectRef& ref) const;
  Result<std::array<uint8_t, 32>> treeDigestOf(const sme::RootRun& root, uint64_t& entries, uint64_t& reloads);
  void pathDiagnostic(const std::optional<std::string>& oid, std::string_view path);

  logstore::LogStore* log_;
  sme::TreeStore* tree_store_;
  std::unique_ptr<sme::TreeEditor> tree_editor_;
  logstore::PlaintextCache* parent_cache_ = nullptr;
};

// The note lines of a finished import: the blobs read as complete artifacts
// (at most ten named), the tags that name no commit. None when there is
// nothing to say.
std::optional<std::string> artifactShapedNote(const Importer& imp);
std::optional<std::string> skippedTagsNote(const WorkCounters& work);

// The 19-character UTC form "YYYY-MM-DDTHH:MM:SS" of epoch seconds from
// 0000-01-01T00:00:00 to 9999-12-31T23:59:59; else InvalidTimestamp.
Result<std::string> formatWriterTimestamp(int64_t epoch);

// The path check of import: the working-tree path check, and a `.git`
// component in any ASCII case is ReservedPath.
Result<void> checkImportPath(std::string_view path);

}  // namespace yot::git::git_import_impl
