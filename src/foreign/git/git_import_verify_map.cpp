// The verifier's readers of the import map and the refs file.
#include <nlohmann/json.hpp>

#include "foreign/git/git_import_verify.hpp"

namespace yot::git::git_import_verify {

// ---- not yet checked: each accepts ----------------------------------------------

Result<void> Verifier::readMap() { return {}; }
Result<std::string> Verifier::mapString(const nlohmann::json&, std::string_view) { return std::string(); }
Result<MapIdentity> Verifier::mapIdentity(const nlohmann::json&, std::string_view) { return MapIdentity{}; }
Result<void> Verifier::parseRefs() { return {}; }
const RefRow* Verifier::findRow(std::string_view) const { return nullptr; }
const MapMapping* Verifier::findMapping(std::string_view, bool) const { return nullptr; }
const MapCommit* Verifier::mapCommitOf(const git_import_impl::WitnessCommit&) const { return nullptr; }
bool Verifier::witnessedRef(std::string_view) const { return true; }

}  // namespace yot::git::git_import_verify
