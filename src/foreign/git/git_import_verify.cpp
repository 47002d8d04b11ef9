// The verifier's entry, its run and the sweep of the two store
// generations.
#include "foreign/git/git_import_verify.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"

namespace yot::git::git_import_verify {

namespace {

// Checks the raw and packed store generations of one import against the importer's witness and
// against each other. `verify` hands the input to a Verifier, whose `run` takes the checks in a
// fixed order and stops at the first failure, which `fail` turns into one output line and an error
// value. The two sweeps rehash what each store lists and fill the inventories that the set
// comparison then reads. A difference that concerns a check-in manifest is set aside there and
// reported last, if no other check has failed first. Tokens are indexed by Clause value, so their
// order must match the enumerators.
constexpr std::array<std::string_view, kClauseCount> kTokens = {
    "raw-store-unreadable",
    "raw-rehash-mismatch",
    "packed-store-unreadable",
    "artifact-rehash-mismatch",
    "delta-base-mismatch",
    "retained-omitted-artifact",
    "dropped-noncandidate-artifact",
    "dropped-required-artifact",
    "added-artifact",
    "checkin-unresolvable",
    "checkin-name-mismatch",
    "normalized-tree-digest-mismatch",
    "parent-order-mismatch",
    "attribution-mismatch",
    "ref-target-mismatch",
    "tag-mismatch",
    "provenance-record-mismatch",
    "provenance-digest-mismatch",
    "repository-view-mismatch",
    "checkout-invalid",
    "map-unreadable",
};

// Indexed by the same numbers as `kTokens`, since `err` keeps the clause's value: index 4 is
// "delta-base-mismatch" there and "VerifierDeltaBaseMismatch" here. A new clause needs an entry at
// the same place in both. An initialiser that is too short still compiles and leaves empty names
// at the end.
constexpr std::array<std::string_view, kClauseCount> kErrorNames = {
    "VerifierRawStoreUnreadable",
    "VerifierRawRehashMismatch",
    "VerifierPackedStoreUnreadable",
    "VerifierArtifactRehashMismatch",
    "VerifierDeltaBaseMismatch",
    "VerifierRetainedOmittedArtifact",
    "VerifierDroppedNoncandidateArtifact",
    "VerifierDroppedRequiredArtifact",
    "VerifierAddedArtifact",
    "VerifierCheckinUnresolvable",
    "VerifierCheckinNameMismatch",
    "VerifierNormalizedTreeDigestMismatch",
    "VerifierParentOrderMismatch",
    "VerifierAttributionMismatch",
    "VerifierRefTargetMismatch",
    "VerifierTagMismatch",
    "VerifierProvenanceRecordMismatch",
    "VerifierProvenanceDigestMismatch",
    "VerifierRepositoryViewMismatch",
    "VerifierCheckoutInvalid",
    "VerifierMapUnreadable",
};

}  // namespace

std::string_view token(Clause c) { return kTokens[static_cast<size_t>(c)]; }
Error err(Clause c) { return static_cast<Error>(static_cast<uint8_t>(c)); }
std::string_view errorName(Error e) { return kErrorNames[static_cast<size_t>(e)]; }

// The result borrows the oid's text from the commit, so it must not outlive it.
std::string_view describe(const git_import_impl::WitnessCommit& commit) {
  return commit.oid ? std::string_view(*commit.oid) : std::string_view("(no original-oid)");
}

Verifier::Verifier(const Input& in, cli::Writer& w) : err_(w), input(in) {}

// Returning `std::unexpected` lets a check write `return fail(...)` whatever its Result holds. For
// `added_artifact` and the text "ab12" the line reads "import-git: verifier: added-artifact:
// ab12".
std::unexpected<Error> Verifier::fail(Clause clause, std::string_view text) {
  std::string line = "import-git: verifier: ";
  line += token(clause);
  line += ": ";
  line += text;
  line += '\n';
  err_.write(line);
  err_.flush();
  return std::unexpected(err(clause));
}

// The order matters: `indexInputs` builds the sets that `checkDropNames` and `compareNameSets`
// look in, and both sweeps must fill their inventories before the names are compared.
// `reportDeferred` stays last so that the commit checks can report a check-in difference first.
Result<void> Verifier::run() {
  indexInputs();
  if (auto r = readMap(); !r) return r;
  if (auto r = checkDropNames(); !r) return r;
  if (auto r = sweep(input.raw, Generation::raw); !r) return r;
  if (auto r = sweep(input.packed_generation, Generation::packed_generation); !r) return r;
  if (auto r = compareNameSets(); !r) return r;
  if (auto r = verifyCommits(); !r) return r;
  if (auto r = parseRefs(); !r) return r;
  if (auto r = verifyRefs(); !r) return r;
  if (auto r = verifyProvenance(); !r) return r;
  if (auto r = verifyRepositoryView(); !r) return r;
  return reportDeferred();
}

Result<void> verify(const Input& input, cli::Writer& err) {
  Verifier v(input, err);
  return v.run();
}

std::string_view TextArena::copy(std::string_view text) {
  if (text.empty()) return {};
  // The quarter-block limit bounds the waste: a shared block is given up only for a text of at
  // most a quarter block that does not fit, so less than a quarter is left unused.
  if (text.size() > kBlockBytes / 4) {
    // A long text gets a block of its own; the current one stays in use.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
    char* at = blocks_.back().get();
    std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
  }
  if (left_ < text.size()) {
    // Earlier views stay valid when `blocks_` grows, because the vector moves only the pointers
    // and not the characters they own.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
    free_ = blocks_.back().get();
    left_ = kBlockBytes;
  }
  char* at = free_;
  std::memcpy(at, text.data(), text.size());
  free_ += text.size();
  left_ -= text.size();
  return {at, text.size()};
}

// ---- the inputs ------------------------------------------------------------------

void Verifier::indexInputs() {
  for (const std::string& name : input.drop_names) drops.insert(name);
  const auto& refs = input.witness.refs;
  // Should a canonical name occur twice, the later index stands; the same holds for oids below.
  for (size_t i = 0; i < refs.size(); ++i) witness_ref_index[refs[i].canonical] = i;
  const auto& commits = input.witness.commits;
  for (size_t i = 0; i < commits.size(); ++i) {
    for (const auto& candidate : commits[i].candidates)
      if (candidate) witness_candidate_names.insert(candidate->name);
    // A commit without an oid gets no entry here, though its candidates are still collected.
    if (commits[i].oid) witness_oid_index[*commits[i].oid] = i;
  }
}

// Runs before the sweeps, so a drop set naming something other than a candidate is refused before
// the artifacts are rehashed.
Result<void> Verifier::checkDropNames() {
  for (const std::string& name : input.drop_names)
    if (!witness_candidate_names.contains(name))
      return fail(Clause::dropped_noncandidate_artifact, name + " is in the drop set but is no commit's mirror candidate");
  return {};
}

// ---- the store sweep ---------------------------------------------------------------

namespace {

// Whether `content` hashes to the raw digest `hash` by the algorithm its
// length selects: 20 bytes SHA-1, 32 bytes SHA3-256.
bool hashesTo(std::string_view hash, std::string_view content) {
  if (hash.size() == 20) return digest::raw(digest::Algo::sha1, content) == hash;
  if (hash.size() == 32) return digest::raw(digest::Algo::sha3_256, content) == hash;
  return false;
}

std::string_view storeErrorName(logstore::Error e) { return git_import_impl::errorName(git_import_impl::fromStore(e)); }

}  // namespace

// ---- the inventories ----------------------------------------------------------------

void Inventory::begin(const logstore::LogStore& store, size_t expected) {
  // The inventory keeps a pointer and reads digests through it, so the store must outlive the
  // inventory, and `begin` must come before `add`.
  store_ = &store;
  order_.reserve(order_.size() + expected);
}

void Inventory::add(logstore::Rid rid) {
  order_.push_back(rid);
  set_.insertNew(store_->hashOf(rid), rid, digests());
}

logstore::DigestTable::DigestOf Inventory::digests() const {
  // The store travels as the context pointer because the lambda captures nothing.
  return {store_, [](const void* ctx, logstore::Rid rid) {
            return static_cast<const logstore::LogStore*>(ctx)->hashOf(rid);
          }};
}

bool Inventory::containsDigest(std::string_view digest) const {
  // A result of 0 from the table means absent; before `begin` every digest counts as absent.
  return store_ && set_.find(digest, digests()) != 0;
}

bool Inventory::contains(std::string_view name) const {
  // Names are written in lower case only: any other text names nothing.
  const auto digest = digest::fromHex(name, {digest::HexCase::lower, digest::kNameLengths});
  return digest && containsDigest(*digest);
}

Result<void> Verifier::sweep(const logstore::LogStore& store, Generation generation) {
  const bool is_raw = generation == Generation::raw;
  const std::string label = is_raw ? "raw generation: " : "packed generation: ";
  const Clause rehash = is_raw ? Clause::raw_rehash_mismatch : Clause::artifact_rehash_mismatch;
  Inventory& inventory = is_raw ? raw : packed_names;
  // Phantoms are not in the list: they are no artifacts of the generation.
  const std::vector<logstore::Rid> rids = store.ridsInPersistedOrder();
  // A cache of this sweep's own, so that shared delta bases are rebuilt
  // once; it goes with the sweep.
  logstore::PlaintextCache cache(kCacheBytes, kCacheEntries, false);
  inventory.begin(store, rids.size());
  for (const logstore::Rid rid : rids) {
    const std::string_view hash = store.hashOf(rid);
    const auto named = [&](std::string_view text) { return label + digest::toHex(hash) + std::string(text); };
    // Read as store maintenance reads: a shunned digest is read like any
    // other.
    auto content = store.contentUnmasked(rid, &cache);
    if (!content) {
      // A delta that cannot be rebuilt is a `delta_base_mismatch` in either generation, and only
      // the label tells which; other frames get the generation's own rehash clause.
      const Clause clause = store.kindOf(rid) == logstore::FrameKind::delta ? Clause::delta_base_mismatch : rehash;
      return fail(clause, named(" cannot be reconstructed: ") + std::string(storeErrorName(content.error())));
    }
    if (!*content) return fail(rehash, named(" has no content"));
    if (!hashesTo(hash, **content)) return fail(rehash, named(" does not hash to its name"));
    if (!is_raw && !artifact::frameNoZ(**content)) packed_not_cards.push_back(rid);
    // Frees the plaintext before the inventory grows. It must follow the hash and card checks,
    // which still read it.
    content->reset();
    inventory.add(rid);
  }
  // The rids were gathered in persisted order, which need not be ascending.
  if (!is_raw) std::sort(packed_not_cards.begin(), packed_not_cards.end());
  return {};
}

// ---- the artifact sets -------------------------------------------------------------

Result<void> Verifier::compareNameSets() {
  // This pass must exist on its own: a dropped name still in the packed store is also in the raw
  // one as a rule, and the two loops below would pass over it. With raw {A, B, C}, drops {C} and
  // packed {A, D}, C is fine, B is a `dropped_required_artifact` and D an `added_artifact`. D is
  // reached only if B is a check-in and so deferred.
  for (const std::string& name : input.drop_names)
    if (packed_names.contains(name))
      return fail(Clause::retained_omitted_artifact, name + " is in the drop set and still in the packed generation");
  for (const logstore::Rid rid : raw.order()) {
    const std::string_view hash = raw.digestOf(rid);
    if (packed_names.containsDigest(hash)) continue;
    const std::string name = digest::toHex(hash);
    if (!drops.contains(name))
      if (auto r = deferDifference(Clause::dropped_required_artifact, input.raw, name); !r) return r;
  }
  for (const logstore::Rid rid : packed_names.order()) {
    const std::string_view hash = packed_names.digestOf(rid);
    if (!raw.containsDigest(hash))
      if (auto r = deferDifference(Clause::added_artifact, input.packed_generation, digest::toHex(hash)); !r)
        return r;
  }
  return {};
}

// `store` must be the generation that holds the artifact, since its content decides whether the
// difference waits.
Result<void> Verifier::deferDifference(Clause clause, const logstore::LogStore& store, std::string_view name) {
  // A check-in manifest's difference waits for the commit checks, which
  // name the commit when one is concerned.
  if (namesCheckin(store, name)) {
    deferred.push_back({std::string(name), clause});
    return {};
  }
  return fail(clause, name);
}

bool Verifier::namesCheckin(const logstore::LogStore& store, std::string_view name) {
  auto content = contentByName(store, name);
  // Content that cannot be read or parsed counts as no check-in, so its difference fails at once.
  if (!content || !*content) return false;
  auto parsed = artifact::parse(**content);
  return parsed && parsed->kind == artifact::ArtifactType::manifest;
}

// An empty optional means a malformed name, an unknown one or a phantom; an error means the store
// itself failed.
logstore::Result<std::optional<std::string>> Verifier::contentByName(const logstore::LogStore& store,
                                                                      std::string_view name) {
  constexpr digest::HexRules rules{digest::HexCase::either, digest::kNameLengths};
  auto hash = digest::fromHex(name, rules);
  if (!hash) return std::nullopt;
  const auto rid = store.lookup(*hash);
  if (!rid) return std::nullopt;
  // Checked before the rid is used for anything else, so an index entry pointing outside the store
  // ends as Corrupt.
  if (!store.validRid(*rid)) return std::unexpected(logstore::Error::Corrupt);
  if (store.isPhantom(*rid)) return std::nullopt;
  // The packed store is recognised by address; reads from any other store go uncached.
  logstore::PlaintextCache* cache = &store == &input.packed_generation ? &packed_cache : nullptr;
  return store.contentUnmasked(*rid, cache);
}

Result<void> Verifier::reportDeferred() {
  if (deferred.empty()) return {};
  // Only the first is reported. Artifacts missing from the packed store come before added ones, as
  // `compareNameSets` queued them.
  const Deferred& first = deferred.front();
  return fail(first.clause, first.name + " (no content clause accounts for it)");
}

}  // namespace yot::git::git_import_verify
