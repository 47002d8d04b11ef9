/*
 * Parses the import-git words through a flag table and callbacks handed to scanOptions, then
 * checks what can only be known once the scan is over. The callbacks share the first error, the
 * set of options seen and the operand count. A usage error ends the parse before the conflict
 * check, and a conflict ends it before the operand check. Help does not shorten any of this: "-h"
 * alone sets help and also MissingSource, so callers must look at help first.
 */
#include "cli/import_git_args.hpp"

#include "base/textutil.hpp"
#include "cli/scan.hpp"

namespace yot::cli {

// The switch names each enumerator; the last return only serves a value outside the enumeration.
std::string_view errorName(ImportGitArgsError e) {
  using E = ImportGitArgsError;
  switch (e) {
    case E::MissingOptionValue: return "MissingOptionValue";
    case E::RepeatedOption: return "RepeatedOption";
    case E::EmptyOptionValue: return "EmptyOptionValue";
    case E::InvalidSubmanifestK: return "InvalidSubmanifestK";
    case E::InvalidExportPayloadBytes: return "InvalidExportPayloadBytes";
    case E::InvalidAttribution: return "InvalidAttribution";
    case E::UnknownOption: return "UnknownOption";
    case E::ExtraArgument: return "ExtraArgument";
    case E::MissingSource: return "MissingSource";
    case E::MissingDestination: return "MissingDestination";
  }
  return "UnknownOption";
}

namespace {

// Option ids; each bit of `seen` is one of them, for the repetitions.
enum : int {
  kQuiet,
  kNoSubmanifests,
  kRefuseSigned,
  kProvenance,
  kSubmanifestK,
  kAttribution,
  kDefaultBranch,
  kMaxPayload,
};

}  // namespace

ImportGitParse parseImportGitArgs(Args args) {
  using E = ImportGitArgsError;
  ImportGitParse p;
  ImportGitArgs& a = p.args;
  auto record = [&](E e) {
    if (!p.error) p.error = e;
  };
  // A repeated option is found here rather than by the scan, so that a
  // repeated value option still consumes its value.
  const FlagSpec table[] = {
      {"--help", "-h", &a.help},
      {"--quiet", std::nullopt, kQuiet},
      {"--no-submanifests", std::nullopt, kNoSubmanifests},
      {"--refuse-signed", std::nullopt, kRefuseSigned},
      {"--provenance", std::nullopt, kProvenance},
      {"--submanifest-k", std::nullopt, kSubmanifestK, Takes::next},
      {"--attribution", std::nullopt, kAttribution, Takes::next},
      {"--default-branch", std::nullopt, kDefaultBranch, Takes::next},
      {"--max-export-payload-bytes", std::nullopt, kMaxPayload, Takes::next},
  };
  unsigned seen = 0;
  size_t operands = 0;
  auto take = [&](const FlagSpec& s, std::string_view, std::optional<std::string_view> value) {
    // The option id is the bit position: kSubmanifestK is 4, so its bit is 16. The ids must
    // therefore stay below the width of unsigned.
    const unsigned bit = 1u << s.id();
    const bool repeated = (seen & bit) != 0;
    seen |= bit;
    // The first occurrence keeps its effect: "--submanifest-k 4 --submanifest-k 9" leaves 4 and
    // records RepeatedOption. The bit is set before the value is checked, so a repeat counts even
    // after a bad value.
    if (repeated) {
      record(E::RepeatedOption);
      return;
    }
    const std::string_view v = value.value_or(std::string_view());
    switch (s.id()) {
      case kQuiet: a.quiet = true; break;
      case kNoSubmanifests: a.no_submanifests = true; break;
      case kRefuseSigned: a.refuse_signed = true; break;
      case kProvenance: a.provenance = true; break;
      case kSubmanifestK: {
        // A number outside 1 to 12 is refused before the cast, which would otherwise cut 260 down
        // to 4.
        const auto k = textutil::parseUnsigned(v, true);
        if (k && *k >= 1 && *k <= 12) a.submanifest_k = static_cast<uint8_t>(*k);
        else record(E::InvalidSubmanifestK);
        break;
      }
      case kAttribution:
        if (v == "committer") a.attribution = ImportGitAttribution::committer;
        else if (v == "author") a.attribution = ImportGitAttribution::author;
        else record(E::InvalidAttribution);
        break;
      case kDefaultBranch:
        if (v.empty()) record(E::EmptyOptionValue);
        else a.default_branch = v;
        break;
      case kMaxPayload: {
        const auto n = textutil::parseUnsigned(v, true);
        if (n && *n > 0) a.max_export_payload_bytes = *n;
        else record(E::InvalidExportPayloadBytes);
        break;
      }
    }
  };
  auto fault = [&](ScanFault f, std::string_view) {
    record(f == ScanFault::extra_argument ? E::ExtraArgument : E::UnknownOption);
  };
  // An empty word still counts as an operand, because the missing-operand checks below go by this
  // count and not by the stored views.
  auto operand = [&](std::string_view w) {
    if (operands == 0) a.source = w;
    else if (operands == 1) a.destination = w;
    else return false;
    ++operands;
    return true;
  };
  auto missing = [&](const FlagSpec&, std::string_view) { record(E::MissingOptionValue); };
  scanOptions(args, table, {.fault = fault, .operand = operand, .take = take, .missing = missing});
  if (p.error) return p;
  // The conflict is named before a missing operand.
  p.submanifest_conflict = a.no_submanifests && (seen & (1u << kSubmanifestK)) != 0;
  if (p.submanifest_conflict) return p;
  if (operands == 0) p.error = E::MissingSource;
  else if (operands == 1) p.error = E::MissingDestination;
  return p;
}

}  // namespace yot::cli
