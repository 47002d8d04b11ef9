// The option scanners of revert, undo and redo, amend and bisect.
#include "cli/worktree_args.hpp"

#include <array>

#include "artifact/artifact.hpp"

namespace yot::cli {

RevertResult parseRevertArgs(Args args) {
  RevertResult res;
  RevertArgs& a = res.args;
  const std::array<FlagSpec, 3> table{{
      {"--help", "-h", &a.help},
      {"--revision", "-r", &a.version},
      {"--dry-run", "-n", &a.dry_run},
  }};
  Collected c = collectPositionals(args, table);
  a.paths = std::move(c.paths);
  // A help request hides the unknown option, wherever either stands. The parsed arguments stay in
  // the result in both cases.
  if (!a.help && c.unknown_option) {
    res.kind = RevertResult::Kind::unknown_option;
    res.word = *c.unknown_option;
  }
  return res;
}

UndoResult parseUndoArgs(Args args) {
  UndoResult res;
  FirstFault<UndoResult::Kind> fault;
  const FlagSpec table[] = {
      {"--help", "-h", &res.args.help},
      {"--dry-run", "-n", &res.args.dry_run},
  };
  scanOptions(args, table, {.fault = fault, .operands_after_dashdash = false});
  // The fault is judged only after the whole scan, because help may follow the offending word.
  if (!res.args.help && fault) {
    res.kind = *fault.kind;
    res.word = fault.word;
  }
  return res;
}

AmendResult parseAmendArgs(Args args) {
  using K = AmendResult::Kind;
  AmendResult res;
  AmendArgs& a = res.args;
  FirstFault<K> fault;
  auto operand = [&](std::string_view w) {
    // The first operand is the name; refusing another one makes it a fault.
    if (a.name) return false;
    a.name = w;
    return true;
  };
  // Each override takes the next word, whatever it is; a repetition keeps
  // the first value.
  std::optional<std::string_view>* slots[] = {&a.comment, &a.user, &a.date, &a.branch};
  // The numbers are indexes into slots, so both lists must keep the same order. The date check in
  // take relies on 2 being the date.
  const FlagSpec table[] = {
      {"--help", "-h", &a.help},
      {"--comment", std::nullopt, 0, Takes::next},
      {"--user", std::nullopt, 1, Takes::next},
      {"--date", std::nullopt, 2, Takes::next},
      {"--branch", std::nullopt, 3, Takes::next},
  };
  auto take = [&](const FlagSpec& spec, std::string_view w, std::optional<std::string_view> v) {
    std::optional<std::string_view>& slot = *slots[spec.id()];
    // The order of the tests matters: a second "--user" with an empty value is reported as
    // repeated, not as empty. Only an accepted value fills the slot. A bad date is reported by its
    // value, the other two faults by the option word.
    if (slot) fault(K::repeated_option, w);
    else if (v->empty()) fault(K::empty_value, w);
    else if (spec.id() == 2 && !artifact::isWriterTimestamp(*v)) fault(K::bad_date, *v);
    else slot = *v;
  };
  scanOptions(args, table, {.fault = fault, .operand = operand, .take = take});
  if (a.help) {
    // A fresh result drops the other arguments and any fault.
    AmendResult help;
    help.args.help = true;
    return help;
  }
  if (fault) return AmendResult{*fault.kind, {}, fault.word};
  // Reported only when a name was given; without one the result stays ok and name stays unset.
  if (a.name && !a.comment && !a.user && !a.date && !a.branch) return AmendResult{K::no_override, {}, {}};
  return res;
}

void BisectScan::offend(BisectResult::Kind kind, std::string_view word) {
  // Later faults are ignored, so the earliest offending word is the one reported.
  if (!first_err) first_err = BisectResult{kind, {}, word};
}

// Reads the operands by position: the subcommand, then a name for bad or good. "good abc" stores
// abc, while "next abc" makes abc an extra argument.
void BisectScan::positional(std::string_view word) {
  using K = BisectResult::Kind;
  // Counts rejected words too, so a bad first word does not turn the second into the subcommand.
  const unsigned at = npos++;
  if (at == 0) {
    if (word == "bad") sub = BisectSub::bad;
    else if (word == "good") sub = BisectSub::good;
    else if (word == "next") sub = BisectSub::next;
    else if (word == "status") sub = BisectSub::status;
    else if (word == "reset") sub = BisectSub::reset;
    else offend(K::bad_subcommand, word);
    return;
  }
  if (at == 1) {
    // The first word is already the recorded fault, so this one needs no report.
    if (!sub) return;  // after an unrecognised first word
    if (*sub == BisectSub::bad || *sub == BisectSub::good) name = word;
    else offend(K::extra_argument, word);
    return;
  }
  offend(K::extra_argument, word);
}

BisectResult parseBisectArgs(Args args) {
  using K = BisectResult::Kind;
  BisectScan scan;
  bool help = false;
  const FlagSpec table[] = {{"--help", "-h", &help}};
  // The operand handler accepts every word, so what reaches this handler comes from options. Both
  // handlers record through offend, which keeps one order across options and operands.
  auto fault = [&](ScanFault, std::string_view w) { scan.offend(K::unknown_option, w); };
  auto operand = [&](std::string_view w) {
    scan.positional(w);
    return true;
  };
  scanOptions(args, table, {.fault = fault, .operand = operand});
  if (help) {
    BisectResult r;
    r.args.help = true;
    return r;
  }
  if (scan.first_err) return *scan.first_err;
  // Reached only when no operand was given, since an unrecognised one has recorded a fault; the
  // word is therefore empty.
  if (!scan.sub) return BisectResult{K::bad_subcommand, {}, {}};
  // Checked last, because only the end of the scan shows that no name followed.
  if ((*scan.sub == BisectSub::bad || *scan.sub == BisectSub::good) && !scan.name)
    return BisectResult{K::missing_name, {}, {}};
  return BisectResult{K::ok, BisectArgs{scan.name, *scan.sub, false}, {}};
}

}  // namespace yot::cli
