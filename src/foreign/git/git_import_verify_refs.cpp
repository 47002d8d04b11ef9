// The verifier's checks of the refs, the provenance records and the
// repository view derived from the packed generation.
#include "foreign/git/git_import_verify.hpp"

namespace yot::git::git_import_verify {

std::string_view Verifier::publishedOf(std::string_view checkin) const {
  auto it = resolved.find(std::string(checkin));
  return it == resolved.end() ? checkin : std::string_view(it->second);
}

Clause Verifier::clauseForRef(std::string_view canonical) {
  return canonical.size() >= 9 && canonical.starts_with("sym-tags/") ? Clause::tag_mismatch
                                                                    : Clause::ref_target_mismatch;
}

// ---- not yet checked: each accepts ----------------------------------------------

Result<void> Verifier::verifyRefs() { return {}; }
Result<void> Verifier::verifyProvenance() { return {}; }
Result<void> Verifier::verifyRepositoryView() { return {}; }
std::array<uint8_t, 32> Verifier::provenanceDigestOf(const git_import_impl::WitnessCommit&) const { return {}; }

}  // namespace yot::git::git_import_verify
