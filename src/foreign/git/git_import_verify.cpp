// The verifier's entry, its run and the sweep of the two store
// generations.
#include "foreign/git/git_import_verify.hpp"

#include <utility>

namespace yot::git::git_import_verify {

namespace {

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

std::string_view describe(const git_import_impl::WitnessCommit& commit) {
  return commit.oid ? std::string_view(*commit.oid) : std::string_view("(no original-oid)");
}

Verifier::Verifier(const Input& in, cli::Writer& w) : err_(w), input(in) {}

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

// ---- not yet checked: each accepts ----------------------------------------------

void Verifier::indexInputs() {}
Result<void> Verifier::checkDropNames() { return {}; }
Result<void> Verifier::sweep(const logstore::LogStore&, Generation) { return {}; }
Result<void> Verifier::compareNameSets() { return {}; }
Result<void> Verifier::deferDifference(Clause, const logstore::LogStore&, std::string_view) { return {}; }
bool Verifier::namesCheckin(const logstore::LogStore&, std::string_view) { return false; }
logstore::Result<std::optional<std::string>> Verifier::contentByName(const logstore::LogStore&, std::string_view) {
  return std::nullopt;
}
Result<void> Verifier::reportDeferred() { return {}; }

}  // namespace yot::git::git_import_verify
