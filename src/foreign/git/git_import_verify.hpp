// The import verifier: before a Git import is published it re-checks the
// staged result from what lies on disk (both store generations, the import
// map, the refs file, the staged checkout) and from the importer's witness,
// and either accepts it or names the first thing that does not hold, as
// one line on standard error and one error value. It reads nothing of the
// importer's tables or caches: every fact it compares is derived afresh.
//
// The work is split over four files: the entry, the run and the store
// sweep (git_import_verify.cpp), the map and refs readers
// (git_import_verify_map.cpp), the commit checks
// (git_import_verify_commits.cpp), and the refs, provenance and repository
// view checks (git_import_verify_refs.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "artifact/artifact.hpp"
#include "cli/vocab.hpp"
#include "foreign/git/git_import_impl.hpp"
#include "store/logstore.hpp"

namespace yot::git::git_import_verify {

// The reasons a verification can fail. A clause's token is its member's
// name with "_" written as "-"; its error value is "Verifier" followed by
// the member's name in upper camel case.
enum class Clause : uint8_t {
  raw_store_unreadable = 0,
  raw_rehash_mismatch = 1,
  packed_store_unreadable = 2,
  artifact_rehash_mismatch = 3,
  delta_base_mismatch = 4,
  retained_omitted_artifact = 5,
  dropped_noncandidate_artifact = 6,
  dropped_required_artifact = 7,
  added_artifact = 8,
  checkin_unresolvable = 9,
  checkin_name_mismatch = 10,
  normalized_tree_digest_mismatch = 11,
  parent_order_mismatch = 12,
  attribution_mismatch = 13,
  ref_target_mismatch = 14,
  tag_mismatch = 15,
  provenance_record_mismatch = 16,
  provenance_digest_mismatch = 17,
  repository_view_mismatch = 18,
  checkout_invalid = 19,
  map_unreadable = 20,
};
inline constexpr size_t kClauseCount = 21;

// One error value per clause, in clause order.
enum class Error : uint8_t {
  VerifierRawStoreUnreadable,
  VerifierRawRehashMismatch,
  VerifierPackedStoreUnreadable,
  VerifierArtifactRehashMismatch,
  VerifierDeltaBaseMismatch,
  VerifierRetainedOmittedArtifact,
  VerifierDroppedNoncandidateArtifact,
  VerifierDroppedRequiredArtifact,
  VerifierAddedArtifact,
  VerifierCheckinUnresolvable,
  VerifierCheckinNameMismatch,
  VerifierNormalizedTreeDigestMismatch,
  VerifierParentOrderMismatch,
  VerifierAttributionMismatch,
  VerifierRefTargetMismatch,
  VerifierTagMismatch,
  VerifierProvenanceRecordMismatch,
  VerifierProvenanceDigestMismatch,
  VerifierRepositoryViewMismatch,
  VerifierCheckoutInvalid,
  VerifierMapUnreadable,
};

// "raw-store-unreadable", ...
std::string_view token(Clause c);
// The clause's error value.
Error err(Clause c);
// The error's own name ("VerifierRawStoreUnreadable", ...).
std::string_view errorName(Error e);

template <typename T>
using Result = std::expected<T, Error>;

// What the import transaction hands over. Everything is borrowed and must
// outlive the verification.
struct Input {
  const logstore::LogStore& raw;                // ".yot-import-raw", read-only
  const logstore::LogStore& packed_generation;  // the staging directory's ".yot"
  const git_import_impl::ImportWitness& witness;
  std::span<const std::string> drop_names;  // lower-case hexadecimal
  std::string_view map;                     // ".yot-import-map.jsonl", whole
  std::string_view refs;                    // "refs", whole
  std::string_view refs_header;             // "# yot packed-refs v1\n"
  std::string_view checkout_branch;         // may be empty
  bool quiet = false;                       // no check depends on it
  // When set, receives the packed generation's entries whose bytes are no
  // card text, as the store sweep found them (ascending), for the first
  // derivation over the published store. Only a run that reaches the
  // repository view fills it; no check depends on it.
  std::vector<logstore::Rid>* packed_not_cards_out = nullptr;
};

inline constexpr std::string_view kRefsHeader = "# yot packed-refs v1\n";

// Runs one verification. Nothing on success; on failure the clause's
// error, its one line already written to `err` (even when writing failed,
// the error is returned all the same).
Result<void> verify(const Input& input, cli::Writer& err);

// ---- what the verifier keeps ---------------------------------------------------

struct MapIdentity {
  std::string name, email;
  int64_t timestamp = 0;
  int64_t timezone_offset_minutes = 0;
};
struct MapCommit {
  std::string oid, yot;
  MapIdentity author, committer;
  std::string tree_digest, provenance_digest;
};
struct MapMapping {
  std::string canonical, target;
};
// A row of the refs file; both texts point into the input's refs bytes.
struct RefRow {
  std::string_view canonical, target;
};
struct ContentFacts {
  uint64_t length = 0;
  std::array<uint8_t, 32> digest{};  // SHA-256 of the content
};
struct Deferred {
  std::string name;
  Clause clause;
};
// A generation's artifact names (lower-case hexadecimal), in the order
// their frames lie in the store file, and the same names as a set.
struct Inventory {
  std::vector<std::string> order;
  std::unordered_set<std::string> set;
};

// The state of one verification: it borrows the input and owns the rest.
class Verifier {
 public:
  enum class Generation : uint8_t { raw = 0, packed_generation = 1 };

  static constexpr uint64_t kCacheBytes = 64ull << 20;
  static constexpr size_t kCacheEntries = 65536;

  Verifier(const Input& input, cli::Writer& err);

  // The run, in order; the first failure ends it (git_import_verify.cpp).
  Result<void> run();

  // Writes "import-git: verifier: TOKEN: TEXT\n" and returns the clause's
  // error. Every failure of the verifier goes through it.
  std::unexpected<Error> fail(Clause clause, std::string_view text);

  // ---- inputs and the store sweep (git_import_verify.cpp) ----

  // Step 1 of the run: the drop set and the witness's indexes.
  void indexInputs();
  // Every drop name is some witnessed commit's mirror candidate.
  Result<void> checkDropNames();
  // Reconstructs and re-hashes every artifact of one generation and fills
  // its inventory.
  Result<void> sweep(const logstore::LogStore& store, Generation generation);
  // The artifact sets of the two generations, less the drops.
  Result<void> compareNameSets();
  // Defers a difference about a check-in manifest, else fails at once with
  // the name alone.
  Result<void> deferDifference(Clause clause, const logstore::LogStore& store, std::string_view name);
  // Whether `name` reconstructs in `store` to a parsed check-in manifest.
  bool namesCheckin(const logstore::LogStore& store, std::string_view name);
  // The content of `name` in `store`, or none (a malformed name, a digest
  // the store does not know, a phantom). The packed generation is read
  // through `packed_cache`, any other store without a cache.
  logstore::Result<std::optional<std::string>> contentByName(const logstore::LogStore& store, std::string_view name);
  // The last step: the first deferred difference, when any.
  Result<void> reportDeferred();

  // ---- the map and the refs file (git_import_verify_map.cpp) ----

  Result<void> readMap();
  // A required text member of a map record (a JSON string or the
  // {"bytes":"HEX"} form), copied.
  Result<std::string> mapString(const nlohmann::json& object, std::string_view member);
  Result<MapIdentity> mapIdentity(const nlohmann::json& object, std::string_view member);
  Result<void> parseRefs();
  const RefRow* findRow(std::string_view canonical) const;
  const MapMapping* findMapping(std::string_view canonical, bool annotated) const;
  const MapCommit* mapCommitOf(const git_import_impl::WitnessCommit& commit) const;
  bool witnessedRef(std::string_view canonical) const;

  // ---- the commit checks (git_import_verify_commits.cpp) ----

  Result<void> verifyCommits();
  std::string publishedNameOf(const git_import_impl::WitnessCommit& commit) const;
  // The facts of a content name, remembered for the whole run; none when
  // the content is absent or cannot be reconstructed.
  std::optional<ContentFacts> contentFacts(std::string_view name);
  // Expects `recorded` (the map's) to equal `imported` (the witness's).
  Result<void> expectIdentity(std::string_view desc, std::string_view member, const MapIdentity& recorded,
                              const git_import_impl::WitnessIdentity& imported);
  // The checks of one parsed check-in `name`, published for `commit`: its
  // tree digest (through its S cards alone when it is tree-shaped, else
  // through its own F cards, which must be in canonical order and name
  // content), its P card and its U card (with the map's identities).
  Result<void> verifyStructuralTreeDigest(const git_import_impl::WitnessCommit& commit, std::string_view name,
                                          const artifact::Manifest& manifest);
  Result<void> verifyTreeDigest(const git_import_impl::WitnessCommit& commit, std::string_view name,
                                const artifact::Manifest& manifest);
  Result<void> verifyParents(const git_import_impl::WitnessCommit& commit, std::string_view name,
                             const artifact::Manifest& manifest);
  Result<void> verifyAttribution(const git_import_impl::WitnessCommit& commit, std::string_view name,
                                 const artifact::Manifest& manifest);

  // ---- refs, provenance, the repository view (git_import_verify_refs.cpp) ----

  Result<void> verifyRefs();
  Result<void> verifyProvenance();
  Result<void> verifyRepositoryView();
  // The staged checkout's branch: not empty, and the witnessed primary
  // (the last checks of verifyRepositoryView).
  Result<void> verifyCheckout();
  static Clause clauseForRef(std::string_view canonical);
  std::array<uint8_t, 32> provenanceDigestOf(const git_import_impl::WitnessCommit& commit) const;
  // `resolved` of a witnessed check-in name, or the name itself.
  std::string_view publishedOf(std::string_view checkin) const;

  // ---- state ----

  cli::Writer& err_;
  const Input& input;
  Inventory raw, packed_names;
  std::unordered_set<std::string> drops;
  std::vector<Deferred> deferred;
  std::unordered_map<std::string, ContentFacts> facts;
  std::unordered_map<std::string, std::string> resolved;
  std::vector<MapCommit> map_commits;
  std::vector<MapMapping> map_refs, map_tags;
  std::optional<std::string> map_summary_digest;
  std::unordered_map<std::string, size_t> map_commit_index, map_ref_index, map_tag_index;
  std::vector<RefRow> ref_rows;
  std::unordered_map<std::string_view, size_t> ref_row_index;
  std::unordered_map<std::string, size_t> witness_ref_index;
  std::unordered_map<std::string, size_t> witness_oid_index;
  std::unordered_set<std::string> witness_candidate_names;
  // The packed generation's rids whose content the sweep found to be no
  // card text (ascending): no parse takes them, so the repository view's
  // derivation need not read them again.
  std::vector<logstore::Rid> packed_not_cards;
  logstore::PlaintextCache packed_cache{kCacheBytes, kCacheEntries, false};
};

// A commit's description in messages: its Git object id, or
// "(no original-oid)".
std::string_view describe(const git_import_impl::WitnessCommit& commit);

}  // namespace yot::git::git_import_verify
