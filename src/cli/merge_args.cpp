#include "cli/merge_args.hpp"

namespace yot::cli {

MergeResult parseMergeArgs(Args args) {
  using K = MergeResult::Kind;
  MergeArgs a;
  bool want_into = false, want_strategy = false;
  std::optional<std::string_view> conflicting, bad_strategy;
  // The first scanning error: an unknown option or a surplus operand.
  FirstFault<K> scan_fault;
  auto operand = [&](std::string_view w) {
    if (a.chain_len >= MergeArgs::kMaxChain) return false;
    if (a.chain_len == 0) a.checkin = w;
    a.chain[a.chain_len++] = w;
    return true;
  };
  // The order of the table decides which word a pending value takes: an
  // option above --into or -X wins over their value, one below is taken
  // as it; a --baseline value is taken whatever it looks like.
  enum : int { kCherrypick, kBackout, kStrategy };
  const FlagSpec table[] = {
      {"--help", "-h", &a.help},
      {"--baseline", std::nullopt, &a.baseline, Takes::pending},
      {"--integrate", std::nullopt, &a.integrate},
      {.long_ = "--probe", .short_ = "-n", .target = &a.probe, .alias = "--dry-run"},
      {"--cherrypick", std::nullopt, kCherrypick},
      {"--backout", std::nullopt, kBackout},
      {"--no-sync", std::nullopt, &a.no_sync},
      {"--into", std::nullopt, &a.into, Takes::awaited},
      {"--strategy", "-X", kStrategy, Takes::awaited},
      {"--no-precedent", std::nullopt, &a.no_precedent},
  };
  auto take = [&](const FlagSpec& s, std::string_view w, std::optional<std::string_view> v) {
    if (s.id() == kStrategy) {
      if (*v == "ours" || *v == "theirs") a.strategy = *v;
      else if (!bad_strategy) bad_strategy = *v;
      return;
    }
    const SpecialMerge kind = s.id() == kCherrypick ? SpecialMerge::cherrypick : SpecialMerge::backout;
    if (a.special && *a.special != kind) {
      if (!conflicting) conflicting = w;
      return;
    }
    a.special = kind;
  };
  // A trailing --baseline is dropped; --into and -X are reported below.
  auto missing = [&](const FlagSpec& s, std::string_view) {
    if (s.long_ == "--into") want_into = true;
    else if (std::holds_alternative<int>(s.target)) want_strategy = true;
  };
  scanOptions(args, table,
              {.fault = scan_fault, .operand = operand, .take = take, .missing = missing});

  MergeResult r;
  if (a.help) {
    r.args.help = true;
    return r;
  }
  if (a.chain_len >= 2 && !a.probe && !scan_fault) {
    r.kind = K::extra_argument;
    r.word = a.chain[1];
    return r;
  }
  if (conflicting) {
    r.kind = K::conflicting_flags;
    r.word = *conflicting;
    return r;
  }
  if (want_into) {
    r.kind = K::unknown_option;
    r.word = "--into";
    return r;
  }
  if (want_strategy) {
    r.kind = K::bad_strategy;
    r.word = {};
    return r;
  }
  if (bad_strategy) {
    r.kind = K::bad_strategy;
    r.word = *bad_strategy;
    return r;
  }
  if (scan_fault) {
    r.kind = *scan_fault.kind;
    r.word = scan_fault.word;
    return r;
  }
  r.args = a;
  return r;
}

}  // namespace yot::cli
