// The option scanners of cat, artifact, annotate, ls, branch and tag.
#include "cli/content_args.hpp"

#include "cli/history_args.hpp"

namespace yot::cli {

namespace {

// Keeps the first fault only.
void offend(std::optional<UsageFault>& slot, UsageKind kind, std::string_view word) {
  // Later faults are dropped here, which lets the scanners report freely and scan on for a help
  // request.
  if (!slot) slot = UsageFault{kind, word};
}

// The scan's own faults into a verb's fault slot.
struct Faults {
  // Held by reference, because scanOptions receives this object as its callback while the fault
  // has to land in the caller's result.
  std::optional<UsageFault>& slot;
  void operator()(ScanFault f, std::string_view w) const {
    // FirstFault::of maps the scanner's own fault kind to the UsageKind that the verbs report.
    offend(slot, FirstFault<UsageKind>::of(f), w);
  }
};

}  // namespace

// The first operand is the file and the second the version. The counter is raised for a refused
// word too, so a third and a fourth word both return false.
CatResult parseCatArgs(Args args) {
  CatResult res;
  CatArgs& a = res.args;
  unsigned operands = 0;
  auto operand = [&](std::string_view w) {
    if (operands == 0) a.file = w;
    else if (operands == 1) a.version = w;
    // Counts before comparing: the second word gives 2 and is taken, the third gives 3 and is
    // refused.
    return ++operands <= 2;
  };
  const FlagSpec table[] = {
      {"--no-cache", std::nullopt, &a.no_cache},
      {"--help", "-h", &a.help},
  };
  scanOptions(args, table, {.fault = Faults{res.fault}, .operand = operand});
  return res;
}

ArtifactResult parseArtifactArgs(Args args) {
  ArtifactResult res;
  ArtifactArgs& a = res.args;
  auto operand = [&](std::string_view w) {
    // The optional serves as the operand count: once a hash is held, a further word is refused.
    if (a.hash) return false;
    a.hash = w;
    return true;
  };
  const FlagSpec table[] = {
      {"--raw", std::nullopt, &a.raw},
      {"--help", "-h", &a.help},
  };
  scanOptions(args, table, {.fault = Faults{res.fault}, .operand = operand});
  return res;
}

// Takes a path and a version like cat, and adds the limit, whose value is a separate word and can
// be missing. That is why this scan also supplies the take and missing callbacks.
AnnotateResult parseAnnotateArgs(Args args) {
  AnnotateResult res;
  AnnotateArgs& a = res.args;
  unsigned operands = 0;
  auto operand = [&](std::string_view w) {
    if (operands == 0) a.path = w;
    else if (operands == 1) a.version = w;
    return ++operands <= 2;
  };
  // The limit comes first: the word after -n is its value, whatever it
  // looks like, unless it is "--" (then the -n is reported at the end).
  enum : int { kLimit };
  const FlagSpec table[] = {
      {"--limit", "-n", kLimit, Takes::pending},
      {"--help", "-h", &a.help},
      {"--full", std::nullopt, &a.full},
      {"--log", "-l", &a.log},
  };
  scanOptions(args, table,
              {.fault = Faults{res.fault},
               .operand = operand,
               .take = [&](const FlagSpec&, std::string_view, std::optional<std::string_view> v) {
                 // A value that parseLimitValue does not accept is reported by its own text, not
                 // as -n, and leaves the limit unset.
                 if (auto n = parseLimitValue(*v)) a.limit = *n;
                 else offend(res.fault, UsageKind::unknown_option, *v);
               },
               .missing = [&](const FlagSpec&, std::string_view) {
                 // The fault names "-n" even when the user wrote --limit.
                 offend(res.fault, UsageKind::unknown_option, "-n");
               }});
  return res;
}

// One operand at most, the version. The --under entry exists in the joined form, so its value
// comes with the same word.
LsResult parseLsArgs(Args args) {
  LsResult res;
  LsArgs& a = res.args;
  auto operand = [&](std::string_view w) {
    if (a.version) return false;
    a.version = w;
    return true;
  };
  enum : int { kUnder };
  const FlagSpec table[] = {
      {"--long", std::nullopt, &a.long_},
      {"--size", std::nullopt, &a.size},
      {"--no-cache", std::nullopt, &a.no_cache},
      {"--help", "-h", &a.help},
      {"--under", std::nullopt, kUnder, Takes::joined},
  };
  scanOptions(args, table,
              {.fault = Faults{res.fault},
               .operand = operand,
               .take = [&](const FlagSpec&, std::string_view, std::optional<std::string_view> v) {
                 // "--under=" with nothing behind it is a fault rather than a request for the
                 // whole tree.
                 if (v->empty()) offend(res.fault, UsageKind::unknown_option, "--under");
                 else a.under = *v;
               }});
  // The clash can be judged only after the scan, since the two flags may come in either order. A
  // fault met earlier keeps its place.
  if (a.long_ && a.size) offend(res.fault, UsageKind::unknown_option, "--long with --size");
  return res;
}

namespace {

// Finds the action by trying each value from 0 up to info, so the enum has to stay without gaps
// and info has to stay last. An action added behind info would not be recognised here.
std::optional<BranchAction> branchActionOf(std::string_view w) {
  for (uint8_t i = 0; i <= static_cast<uint8_t>(BranchAction::info); ++i) {
    const auto act = static_cast<BranchAction>(i);
    if (branchActionWord(act) == w) return act;
  }
  return std::nullopt;
}

}  // namespace

// This is the one list of action words: branchActionOf reads it in reverse, so a word changed here
// changes what the command line accepts.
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

// The operands form a small state machine over action, name and basis. For "new topic trunk" the
// first word sets the action, the second the name and the third the basis; for "close topic trunk"
// the third word is refused, because a basis belongs to new alone.
BranchResult parseBranchArgs(Args args) {
  BranchResult res;
  BranchArgs& a = res.args;
  bool all = false;  // accepted, and changes nothing
  const FlagSpec table[] = {
      {"--verbose", "-v", &a.verbose},
      {"--closed", "-c", &a.closed_only},
      {"-t", std::nullopt, &a.by_time},
      {"-r", std::nullopt, &a.reverse},
      {"--no-cache", std::nullopt, &a.no_cache},
      {"--all", "-a", &all},
      {"--help", "-h", &a.help},
  };
  auto operand = [&](std::string_view w) {
    // An action word is recognised only while the action is still list, so a branch may carry such
    // a name: "close info" closes the branch named info.
    if (a.action == BranchAction::list && !a.name && branchActionOf(w)) {
      a.action = *branchActionOf(w);
    } else if (a.action != BranchAction::list && !a.name) {
      a.name = w;
    } else if (a.action == BranchAction::new_ && a.name && !a.basis) {
      a.basis = w;
    } else {
      // Reached by a first word that is no action and by words beyond what the action takes.
      return false;
    }
    return true;
  };
  // No operand is taken after "--".
  scanOptions(args, table,
              {.fault = Faults{res.fault}, .operand = operand, .operands_after_dashdash = false});
  return res;
}

// What a word means depends on its position and on the subcommand found at position 0. For "add v1
// abc x" the words become sub, name, checkin and value; for "list abc" the second word is already
// the check-in.
void TagScan::positional(std::string_view word) {
  auto err = [&](UsageKind k) { offend(first_err, k, word); };
  switch (npos) {
    case 0:
      // After an unknown subcommand sub stays list, and the words behind it are placed as for
      // list; the fault recorded here comes first and stands.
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
      // Position 3 is the value of add. A cancel has no value, so its fourth word is extra.
      if (sub == TagSub::add) value = word;
      else err(UsageKind::extra_argument);
      break;
    default: err(UsageKind::extra_argument); break;
  }
  // Advances after a faulty word as well, which keeps later words at their own positions and lets
  // parseTagArgs tell "no word" from "a bad word".
  ++npos;
}

TagResult parseTagArgs(Args args) {
  TagResult res;
  TagArgs& a = res.args;
  TagScan scan;
  const FlagSpec table[] = {
      {"--raw", std::nullopt, &a.raw},
      {"--propagate", std::nullopt, &a.propagate},
      {"--no-cache", std::nullopt, &a.no_cache},
      {"--help", "-h", &a.help},
  };
  // The operand callback accepts each word, because TagScan records operand faults itself in the
  // same slot that the option faults use.
  scanOptions(args, table, {.fault = Faults{scan.first_err}, .operand = [&](std::string_view w) {
                              scan.positional(w);
                              return true;
                            }});
  a.sub = scan.sub;
  a.name = scan.name;
  a.checkin = scan.checkin;
  a.value = scan.value;
  // The order decides which complaint the user sees: a fault from the scan, then no subcommand,
  // then a misplaced --propagate, then a missing name, then a missing check-in. So "add v1" ends
  // as no_checkin and "add" alone as no_name.
  if (scan.first_err) res.fault = scan.first_err;
  else if (scan.npos == 0) res.fault = UsageFault{UsageKind::bad_subcommand, {}};
  else if (a.propagate && a.sub != TagSub::add)
    res.fault = UsageFault{UsageKind::option_not_for_subcommand, "--propagate"};
  else if (a.sub != TagSub::list && !a.name) res.fault = UsageFault{UsageKind::no_name, {}};
  else if (a.sub != TagSub::list && !a.checkin) res.fault = UsageFault{UsageKind::no_checkin, {}};
  return res;
}

}  // namespace yot::cli
