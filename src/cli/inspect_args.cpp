// The option scanners of cat, artifact, annotate, ls, branch and tag.
#include "cli/inspect_args.hpp"

#include "cli/history_args.hpp"

namespace yot::cli {

namespace {

// A lone "-" is too short to be an option and so passes as an operand.
bool optionShaped(std::string_view w) { return w.size() >= 2 && w[0] == '-'; }
bool isHelp(std::string_view w) { return w == "-h" || w == "--help"; }

// Keeps the first fault only.
void offend(std::optional<UsageFault>& slot, UsageKind kind, std::string_view word) {
  if (!slot) slot = UsageFault{kind, word};
}

}  // namespace

// Faults do not stop the scan or clear args, so a later -h is still recorded beside the first
// fault. After "--" each word is an operand, even "-h" or a second "--".
CatResult parseCatArgs(Args args) {
  CatResult res;
  CatArgs& a = res.args;
  unsigned operands = 0;
  auto operand = [&](std::string_view w) {
    if (operands == 0) a.file = w;
    else if (operands == 1) a.version = w;
    else offend(res.fault, UsageKind::extra_argument, w);
    ++operands;
  };
  bool only_operands = false;
  for (const std::string_view w : args) {
    if (only_operands) operand(w);
    else if (w == "--") only_operands = true;
    else if (w == "--no-cache") a.no_cache = true;
    else if (isHelp(w)) a.help = true;
    else if (optionShaped(w)) offend(res.fault, UsageKind::unknown_option, w);
    else operand(w);
  }
  return res;
}

// The filled hash itself serves as the operand count: the first operand sets it and any further
// one is an extra argument.
ArtifactResult parseArtifactArgs(Args args) {
  ArtifactResult res;
  ArtifactArgs& a = res.args;
  bool only_operands = false;
  auto operand = [&](std::string_view w) {
    if (!a.hash) a.hash = w;
    else offend(res.fault, UsageKind::extra_argument, w);
  };
  for (const std::string_view w : args) {
    if (only_operands) operand(w);
    else if (w == "--") only_operands = true;
    else if (w == "--raw") a.raw = true;
    else if (isHelp(w)) a.help = true;
    else if (optionShaped(w)) offend(res.fault, UsageKind::unknown_option, w);
    else operand(w);
  }
  return res;
}

// The limit value is awaited through pending_limit, a state carried from one word to the next. The
// order of the tests below decides what a word means while a value is awaited.
AnnotateResult parseAnnotateArgs(Args args) {
  AnnotateResult res;
  AnnotateArgs& a = res.args;
  unsigned operands = 0;
  auto operand = [&](std::string_view w) {
    if (operands == 0) a.path = w;
    else if (operands == 1) a.version = w;
    else offend(res.fault, UsageKind::extra_argument, w);
    ++operands;
  };
  bool only_operands = false;
  bool pending_limit = false;
  for (const std::string_view w : args) {
    if (only_operands) {
      // A pending -n stays pending: it is reported at the end.
      operand(w);
    } else if (w == "--") {
      // Tested before the pending limit, so "--" is never taken as the value: "-n -- f" reads f as
      // the path and still reports "-n" at the end.
      only_operands = true;
    } else if (pending_limit) {
      // Tested before help and the flags, so the word after -n is its value whatever it looks
      // like: "-n -h" is a fault on "-h" and no help request. A value of 0 clears the limit.
      pending_limit = false;
      if (auto n = parseLimitValue(w)) a.limit = *n;
      else offend(res.fault, UsageKind::unknown_option, w);
    } else if (isHelp(w)) {
      a.help = true;
    } else if (w == "--full") {
      a.full = true;
    } else if (w == "-l" || w == "--log") {
      a.log = true;
    } else if (isLimitFlag(w)) {
      pending_limit = true;
    } else if (optionShaped(w)) {
      offend(res.fault, UsageKind::unknown_option, w);
    } else {
      operand(w);
    }
  }
  // The fault names "-n" even when "--limit" was written, and an earlier fault keeps its place.
  if (pending_limit) offend(res.fault, UsageKind::unknown_option, "-n");
  return res;
}

LsResult parseLsArgs(Args args) {
  LsResult res;
  LsArgs& a = res.args;
  bool only_operands = false;
  auto operand = [&](std::string_view w) {
    if (!a.version) a.version = w;
    else offend(res.fault, UsageKind::extra_argument, w);
  };
  for (const std::string_view w : args) {
    if (only_operands) operand(w);
    else if (w == "--") only_operands = true;
    else if (w == "--long") a.long_ = true;
    else if (w == "--size") a.size = true;
    else if (w == "--no-cache") a.no_cache = true;
    else if (isHelp(w)) a.help = true;
    else if (w.starts_with("--under=")) {
      // The prefix "--under=" is 8 characters long, so a word of exactly that size has no value.
      // "--under=src" gives "src"; "--under" without the sign falls through to the unknown
      // options.
      if (w.size() == 8) offend(res.fault, UsageKind::unknown_option, "--under");
      else a.under = w.substr(8);
    } else if (optionShaped(w)) offend(res.fault, UsageKind::unknown_option, w);
    else operand(w);
  }
  // Checked once the scan is done, so the two flags clash in either order, but a fault met during
  // the scan is reported instead.
  if (a.long_ && a.size) offend(res.fault, UsageKind::unknown_option, "--long with --size");
  return res;
}

namespace {

// Tries the enumerators from 0 up to info against branchActionWord, which keeps the spellings in
// one place. This relies on info being the last enumerator: one added after it would not be found.
std::optional<BranchAction> branchActionOf(std::string_view w) {
  for (uint8_t i = 0; i <= static_cast<uint8_t>(BranchAction::info); ++i) {
    const auto act = static_cast<BranchAction>(i);
    if (branchActionWord(act) == w) return act;
  }
  return std::nullopt;
}

}  // namespace

std::string_view branchActionWord(BranchAction a) {
  switch (a) {
    case BranchAction::list: return "list";
    case BranchAction::new_: return "new";
    case BranchAction::close: return "close";
    case BranchAction::reopen: return "reopen";
    case BranchAction::hide: return "hide";
    case BranchAction::unhide: return "unhide";
    case BranchAction::current: return "current";
    case BranchAction::info: return "info";
  }
  return "";
}

// What an operand means depends on the action and name gathered so far, so the order of the
// operand tests matters. "new b1 trunk" sets the action, then the name, then the basis.
BranchResult parseBranchArgs(Args args) {
  BranchResult res;
  BranchArgs& a = res.args;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if (w == "-v" || w == "--verbose") a.verbose = true;
    else if (w == "-c" || w == "--closed") a.closed_only = true;
    else if (w == "-t") a.by_time = true;
    else if (w == "-r") a.reverse = true;
    else if (w == "--no-cache") a.no_cache = true;
    else if (w == "-a" || w == "--all") {
    } else if (isHelp(w)) a.help = true;
    else if (w == "--") {
      // No operand is taken after "--"; the scan ends there.
      if (i + 1 < args.size()) {
        // Only the first word after "--" is reported, and since the scan ends here, a later -h is
        // not seen. A "--" at the very end is harmless.
        offend(res.fault, UsageKind::extra_argument, args[i + 1]);
        break;
      }
    } else if (optionShaped(w)) {
      offend(res.fault, UsageKind::unknown_option, w);
    } else if (a.action == BranchAction::list && !a.name && branchActionOf(w)) {
      a.action = *branchActionOf(w);
    } else if (a.action != BranchAction::list && !a.name) {
      // Once an action other than list is set, the next operand is the name even if it spells an
      // action: "close new" closes a branch called "new".
      a.name = w;
    } else if (a.action == BranchAction::new_ && a.name && !a.basis) {
      a.basis = w;
    } else {
      offend(res.fault, UsageKind::extra_argument, w);
    }
  }
  return res;
}

// Gives a word its meaning from its position and the subcommand: "add v1 abc 3" fills name,
// checkin and value, while "list abc" fills checkin only.
void TagScan::positional(std::string_view word) {
  auto err = [&](UsageKind k) { offend(first_err, k, word); };
  switch (npos) {
    case 0:
      if (word == "list" || word == "ls") sub = TagSub::list;
      else if (word == "add") sub = TagSub::add;
      else if (word == "cancel") sub = TagSub::cancel;
      else err(UsageKind::bad_subcommand);
      break;
    case 1:
      if (sub == TagSub::list) checkin = word;
      else name = word;
      break;
    case 2:
      if (sub == TagSub::list) err(UsageKind::extra_argument);
      else checkin = word;
      break;
    case 3:
      if (sub == TagSub::add) value = word;
      else err(UsageKind::extra_argument);
      break;
    default: err(UsageKind::extra_argument); break;
  }
  // Counts refused words too, so after a bad subcommand the next word is still read as position 1.
  ++npos;
}

TagResult parseTagArgs(Args args) {
  TagResult res;
  TagArgs& a = res.args;
  TagScan scan;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if (w == "--") {
      for (size_t j = i + 1; j < args.size(); ++j) scan.positional(args[j]);
      break;
    }
    if (w == "--raw") a.raw = true;
    else if (w == "--propagate") a.propagate = true;
    else if (w == "--no-cache") a.no_cache = true;
    else if (isHelp(w)) a.help = true;
    else if (optionShaped(w)) offend(scan.first_err, UsageKind::unknown_option, w);
    else scan.positional(w);
  }
  a.sub = scan.sub;
  a.name = scan.name;
  a.checkin = scan.checkin;
  a.value = scan.value;
  // Faults from the scan come first, then a missing subcommand, a misplaced --propagate, a missing
  // name and a missing check-in. "add v1" therefore ends as no_checkin.
  if (scan.first_err) res.fault = scan.first_err;
  else if (scan.npos == 0) res.fault = UsageFault{UsageKind::bad_subcommand, {}};
  else if (a.propagate && a.sub != TagSub::add)
    res.fault = UsageFault{UsageKind::option_not_for_subcommand, "--propagate"};
  else if (a.sub != TagSub::list && !a.name) res.fault = UsageFault{UsageKind::no_name, {}};
  else if (a.sub != TagSub::list && !a.checkin) res.fault = UsageFault{UsageKind::no_checkin, {}};
  return res;
}

}  // namespace yot::cli
