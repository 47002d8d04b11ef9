/*
 * Turns the words after a tracking verb into that verb's argument struct plus at most one fault.
 * Each parser builds a table of flag specs that point into its own result, so the scan sets the
 * booleans in place. Verbs with operands go through collectPositionals and take over its paths and
 * its unknown option; verbs without operands share parseSwitches. A fault is returned beside the
 * filled arguments, not instead of them, so the caller can still see a help flag.
 */
#include "cli/tracking_args.hpp"

#include <array>

namespace yot::cli {

// An operand is no fault for these verbs, so extra_argument does not come from here. Without an
// unknown option the result is the default fault, which tests false.
static ParseFault unknownOf(const Collected& c) {
  if (!c.unknown_option) return {};
  return {ParseFault::Kind::unknown_option, *c.unknown_option};
}

AddParse parseAddArgs(Args args) {
  AddParse p;
  AddArgs& a = p.args;
  // The table holds pointers into p, so the scan has to finish before p is returned.
  const std::array<FlagSpec, 5> specs{{
      {"--dry-run", "-n", &a.dry_run},
      {"--quiet", "-q", &a.quiet},
      {"--force", "-f", &a.force},
      {"--dotfiles", std::nullopt, &a.dotfiles},
      {"--help", "-h", &a.help},
  }};
  Collected c = collectPositionals(args, specs);
  a.paths = std::move(c.paths);
  p.fault = unknownOf(c);
  return p;
}

RmParse parseRmArgs(Args args) {
  RmParse p;
  RmArgs& a = p.args;
  const std::array<FlagSpec, 4> specs{{
      {"--dry-run", "-n", &a.dry_run},
      {"--hard", std::nullopt, &a.hard},
      {"--quiet", "-q", &a.quiet},
      {"--help", "-h", &a.help},
  }};
  Collected c = collectPositionals(args, specs);
  a.paths = std::move(c.paths);
  p.fault = unknownOf(c);
  return p;
}

MvParse parseMvArgs(Args args) {
  MvParse p;
  MvArgs& a = p.args;
  // Kept local because MvArgs has no field for it; it only cancels soft.
  bool hard = false;
  const std::array<FlagSpec, 4> specs{{
      {"--dry-run", "-n", &a.dry_run},
      {"--soft", std::nullopt, &a.soft},
      {"--hard", std::nullopt, &hard},
      {"--help", "-h", &a.help},
  }};
  Collected c = collectPositionals(args, specs);
  // Applied after the scan, so the order of the two options on the command line cannot matter.
  if (hard) a.soft = false;
  a.operands = std::move(c.paths);
  p.fault = unknownOf(c);
  return p;
}

ParseFault parseSwitches(Args args, std::span<const FlagSpec> specs) {
  FirstFault<ParseFault::Kind> fault;
  // No operand handler is passed, which is what makes a plain word a fault here.
  scanOptions(args, specs, {.fault = fault});
  if (!fault) return {};
  return {*fault.kind, fault.word};
}

ExtrasParse parseExtrasArgs(Args args) {
  ExtrasParse p;
  const std::array<FlagSpec, 2> specs{{
      {"--dotfiles", std::nullopt, &p.args.dotfiles},
      {"--help", "-h", &p.args.help},
  }};
  p.fault = parseSwitches(args, specs);
  return p;
}

CleanParse parseCleanArgs(Args args) {
  CleanParse p;
  CleanArgs& a = p.args;
  const std::array<FlagSpec, 5> specs{{
      {"--dry-run", "-n", &a.dry_run},
      {"--force", "-f", &a.force},
      {"--emptydirs", std::nullopt, &a.emptydirs},
      {"--dotfiles", std::nullopt, &a.dotfiles},
      {"--help", "-h", &a.help},
  }};
  p.fault = parseSwitches(args, specs);
  return p;
}

AddremoveParse parseAddremoveArgs(Args args) {
  AddremoveParse p;
  AddremoveArgs& a = p.args;
  // "--dry-run" has no short form in this table, unlike in the tables of add, rm, mv and clean.
  const std::array<FlagSpec, 3> specs{{
      {"--dry-run", std::nullopt, &a.dry_run},
      {"--dotfiles", std::nullopt, &a.dotfiles},
      {"--help", "-h", &a.help},
  }};
  p.fault = parseSwitches(args, specs);
  return p;
}

}  // namespace yot::cli
