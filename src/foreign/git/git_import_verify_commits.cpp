// The verifier's commit-by-commit checks.
#include "foreign/git/git_import_verify.hpp"

namespace yot::git::git_import_verify {

// ---- not yet checked: each accepts ----------------------------------------------

Result<void> Verifier::verifyCommits() { return {}; }
std::string Verifier::publishedNameOf(const git_import_impl::WitnessCommit& commit) const { return commit.checkin; }
std::optional<ContentFacts> Verifier::contentFacts(std::string_view) { return std::nullopt; }
Result<void> Verifier::expectIdentity(std::string_view, std::string_view, const MapIdentity&,
                                      const git_import_impl::WitnessIdentity&) {
  return {};
}

}  // namespace yot::git::git_import_verify
