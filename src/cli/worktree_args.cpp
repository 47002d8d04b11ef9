// The option scanners of revert, undo and redo, amend and bisect.
#include "cli/worktree_args.hpp"

#include <array>

#include "artifact/artifact.hpp"

namespace yot::cli {

namespace {
bool optionShaped(std::string_view w) { return w.size() >= 2 && w[0] == '-'; }
bool isHelp(std::string_view w) { return w == "-h" || w == "--help"; }
}  // namespace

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
  if (!a.help && c.unknown_option) {
    res.kind = RevertResult::Kind::unknown_option;
    res.word = *c.unknown_option;
  }
  return res;
}

UndoResult parseUndoArgs(Args args) {
  using K = UndoResult::Kind;
  UndoResult res;
  std::optional<std::pair<K, std::string_view>> fault;
  auto offend = [&](K k, std::string_view w) {
    if (!fault) fault.emplace(k, w);
  };
  bool operands = false;
  for (std::string_view w : args) {
    if (operands) offend(K::extra_argument, w);
    else if (w == "--") operands = true;
    else if (isHelp(w)) res.args.help = true;
    else if (w == "-n" || w == "--dry-run") res.args.dry_run = true;
    else if (optionShaped(w)) offend(K::unknown_option, w);
    else offend(K::extra_argument, w);
  }
  if (!res.args.help && fault) {
    res.kind = fault->first;
    res.word = fault->second;
  }
  return res;
}

AmendResult parseAmendArgs(Args args) {
  using K = AmendResult::Kind;
  AmendResult res;
  AmendArgs& a = res.args;
  std::optional<std::pair<K, std::string_view>> fault;
  auto offend = [&](K k, std::string_view w) {
    if (!fault) fault.emplace(k, w);
  };
  auto operand = [&](std::string_view w) {
    if (!a.name) a.name = w;
    else offend(K::extra_argument, w);
  };
  bool operands = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if (operands) {
      operand(w);
      continue;
    }
    if (w == "--") {
      operands = true;
      continue;
    }
    if (isHelp(w)) {
      a.help = true;
      continue;
    }
    std::optional<std::string_view>* slot = w == "--comment" ? &a.comment
                                            : w == "--user"  ? &a.user
                                            : w == "--date"  ? &a.date
                                            : w == "--branch" ? &a.branch
                                                              : nullptr;
    if (slot) {
      if (i + 1 >= args.size()) {
        offend(K::unknown_option, w);
        continue;
      }
      const std::string_view v = args[++i];
      if (*slot) offend(K::repeated_option, w);
      else if (v.empty()) offend(K::empty_value, w);
      else if (slot == &a.date && !artifact::isWriterTimestamp(v)) offend(K::bad_date, v);
      else *slot = v;
      continue;
    }
    if (optionShaped(w)) offend(K::unknown_option, w);
    else operand(w);
  }
  if (a.help) {
    AmendResult help;
    help.args.help = true;
    return help;
  }
  if (fault) return AmendResult{fault->first, {}, fault->second};
  if (a.name && !a.comment && !a.user && !a.date && !a.branch) return AmendResult{K::no_override, {}, {}};
  return res;
}

void BisectScan::offend(BisectResult::Kind kind, std::string_view word) {
  if (!first_err) first_err = BisectResult{kind, {}, word};
}

void BisectScan::positional(std::string_view word) {
  using K = BisectResult::Kind;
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
  bool help = false, operands = false;
  for (std::string_view w : args) {
    if (operands) scan.positional(w);
    else if (w == "--") operands = true;
    else if (isHelp(w)) help = true;
    else if (optionShaped(w)) scan.offend(K::unknown_option, w);
    else scan.positional(w);
  }
  if (help) {
    BisectResult r;
    r.args.help = true;
    return r;
  }
  if (scan.first_err) return *scan.first_err;
  if (!scan.sub) return BisectResult{K::bad_subcommand, {}, {}};
  if ((*scan.sub == BisectSub::bad || *scan.sub == BisectSub::good) && !scan.name)
    return BisectResult{K::missing_name, {}, {}};
  return BisectResult{K::ok, BisectArgs{scan.name, *scan.sub, false}, {}};
}

}  // namespace yot::cli
