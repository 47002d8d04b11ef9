/*
 * Turns failed lookups into one diagnostic and a result the calling verb can act on. One function
 * picks the check-in to read and gives nothing once it has written its line; the other maps a
 * later read error to text and returns failure. Both take the verb's name for the "yot VERB"
 * prefix, so a caller should add no message of its own.
 */
#include "cmd/history/content_report.hpp"

#include "base/textutil.hpp"
#include "cmd/openrepo.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"

namespace yot::cmd::history {

cli::Exit contentReadFail(cli::Writer& err, std::string_view verb, repository::Error e) {
  using E = repository::Error;
  // This first switch runs before anything is written, because the no-checkout text must not
  // follow a "yot VERB" prefix. An error given its own text has to be listed in both switches: if
  // only here, the prefix is printed with no message or line feed after it; if only below, its
  // case is never reached.
  switch (e) {
    case E::Corrupt: case E::CannotRead: case E::NotManifest: case E::BaselineUnresolvable:
    case E::BaselineIsDelta: case E::SubUnresolvable: case E::DepthExceeded: case E::ReferenceCycle:
    case E::FirstFilenameMismatch: case E::OrderViolation:
      break;
    default: return cmd::reportNoCheckout(err);
  }
  err << "yot " << verb;
  switch (e) {
    case E::Corrupt: err << ": cannot read repository: repository is corrupt\n"; break;
    case E::CannotRead: err << ": cannot read repository: input/output error\n"; break;
    case E::NotManifest: err << ": not a check-in\n"; break;
    case E::BaselineUnresolvable: err << ": cannot resolve the baseline of a delta check-in\n"; break;
    case E::BaselineIsDelta: err << ": the baseline of a delta check-in is itself a delta\n"; break;
    // These faults share the text of Corrupt, so the output does not tell them apart.
    case E::SubUnresolvable: case E::DepthExceeded: case E::ReferenceCycle:
    case E::FirstFilenameMismatch: case E::OrderViolation:
      err << ": cannot read repository: repository is corrupt\n";
      break;
    default: break;
  }
  return cli::Exit::failure;
}

std::optional<repository::Repository::Rid> chooseCheckin(const repository::Repository& repo,
                                                         cli::Writer& err, std::string_view verb,
                                                         std::optional<std::string_view> version,
                                                         std::string_view unborn) {
  if (!version) {
    // An unborn checkout gives an empty rid, which is returned as it is after the caller's own
    // wording is printed.
    auto rid = repo.currentCheckoutRid();
    if (!rid) err << "yot " << verb << ": " << unborn << "\n";
    return rid;
  }
  auto rid = repo.resolve(*version);
  if (rid) return *rid;
  if (rid.error() == repository::Error::NotFound)
    err << "yot " << verb << ": check-in '" << textutil::escapeControls(*version) << "' not found\n";
  else
    err << "yot " << verb << ": name '" << textutil::escapeControls(*version) << "' is ambiguous\n";
  return std::nullopt;
}

}  // namespace yot::cmd::history
