/*
 * Parses the update verb's words in one scan that fills the flags, the single operand and, through
 * ConeScan, the cone options. Checks that need the whole line follow the scan: help or a recorded
 * fault is settled first, then the clash of dense with cone members.
 */
#include "cli/update_args.hpp"

#include "cli/cone_options.hpp"

namespace yot::cli {

UpdateResult parseUpdateArgs(Args args) {
  using K = UpdateResult::Kind;
  UpdateResult res;
  UpdateArgs& a = res.args;
  ConeScan<UpdateResult> scan;
  const FlagSpec table[] = {
      {"--help", "-h", &a.help},
      {"--dense", std::nullopt, &a.dense},
      {"--no-sync", std::nullopt, &a.no_sync},
      {"--dry-run", "-n", &a.dry_run},
      {"--latest", std::nullopt, &a.latest},
      {"--verbose", "-v", &a.verbose},
      kConeOptions[0],
      kConeOptions[1],
      kConeOptions[2],
  };
  scanOptions(args, table,
              {.fault = scan.fault,
               .operand =
                   [&](std::string_view w) {
                     // Refusing a second operand reports it to the scan as a fault.
                     if (a.checkin) return false;
                     a.checkin = w;
                     return true;
                   },
               .take = [&](const FlagSpec& s, std::string_view, std::optional<std::string_view> v) {
                 scan.take(s.id(), *v, a);
               }});
  if (auto d = scan.decided(a.help)) return *d;
  // A cone file alone does not count as a clash here.
  if (a.dense && (a.cone_len > 0 || a.cone_not_len > 0)) {
    // A fresh result, so none of the scanned arguments travel with the fault.
    UpdateResult f;
    f.kind = K::cone_and_dense;
    return f;
  }
  return res;
}

}  // namespace yot::cli
