#include "cli/update_args.hpp"

#include "cli/cone_options.hpp"

namespace yot::cli {

UpdateResult parseUpdateArgs(Args args) {
  using K = UpdateResult::Kind;
  UpdateResult res;
  UpdateArgs& a = res.args;
  FirstFault<K> fault;
  bool cone_file_seen = false;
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
              {.fault = fault,
               .operand =
                   [&](std::string_view w) {
                     if (a.checkin) return false;
                     a.checkin = w;
                     return true;
                   },
               .take = [&](const FlagSpec& s, std::string_view, std::optional<std::string_view> v) {
                 coneValue(s.id(), *v, a, cone_file_seen, fault, K::empty_value, K::too_many_cones);
               }});
  if (a.help) {
    UpdateResult h;
    h.args.help = true;
    return h;
  }
  if (fault) {
    UpdateResult f;
    f.kind = *fault.kind;
    f.word = fault.word;
    return f;
  }
  if (a.dense && (a.cone_len > 0 || a.cone_not_len > 0)) {
    UpdateResult f;
    f.kind = K::cone_and_dense;
    return f;
  }
  return res;
}

}  // namespace yot::cli
