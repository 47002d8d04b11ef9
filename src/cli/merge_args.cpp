#include "cli/merge_args.hpp"

namespace yot::cli {

MergeResult parseMergeArgs(Args args) {
  MergeArgs a;
  bool operands_only = false, want_baseline = false, want_into = false, want_strategy = false;
  std::optional<std::string_view> conflicting, bad_strategy;
  // The first scanning error: an unknown option or a surplus operand.
  std::optional<MergeResult::Kind> scan_kind;
  std::string_view scan_word;
  auto scanError = [&](MergeResult::Kind k, std::string_view w) {
    if (!scan_kind) {
      scan_kind = k;
      scan_word = w;
    }
  };
  auto operand = [&](std::string_view w) {
    if (a.chain_len < MergeArgs::kMaxChain) {
      if (a.chain_len == 0) a.checkin = w;
      a.chain[a.chain_len++] = w;
    } else {
      scanError(MergeResult::Kind::extra_argument, w);
    }
  };
  auto special = [&](SpecialMerge kind, std::string_view w) {
    if (a.special && *a.special != kind) {
      if (!conflicting) conflicting = w;
      return;
    }
    a.special = kind;
  };

  for (std::string_view w : args) {
    if (operands_only) {
      operand(w);
    } else if (w == "--") {
      operands_only = true;
      want_baseline = false;
    } else if (w == "--help" || w == "-h") {
      a.help = true;
    } else if (want_baseline) {
      a.baseline = w;
      want_baseline = false;
    } else if (w == "--baseline") {
      want_baseline = true;
    } else if (w == "--integrate") {
      a.integrate = true;
    } else if (w == "-n" || w == "--probe" || w == "--dry-run") {
      a.probe = true;
    } else if (w == "--cherrypick") {
      special(SpecialMerge::cherrypick, w);
    } else if (w == "--backout") {
      special(SpecialMerge::backout, w);
    } else if (w == "--no-sync") {
      a.no_sync = true;
    } else if (w == "--into") {
      want_into = true;
    } else if (want_into) {
      a.into = w;
      want_into = false;
    } else if (w == "-X" || w == "--strategy") {
      want_strategy = true;
    } else if (want_strategy) {
      if (w == "ours" || w == "theirs") {
        a.strategy = w;
      } else if (!bad_strategy) {
        bad_strategy = w;
      }
      want_strategy = false;
    } else if (w == "--no-precedent") {
      a.no_precedent = true;
    } else if (w.size() >= 2 && w[0] == '-') {
      scanError(MergeResult::Kind::unknown_option, w);
    } else {
      operand(w);
    }
  }

  MergeResult r;
  if (a.help) {
    r.args.help = true;
    return r;
  }
  if (a.chain_len >= 2 && !a.probe && !scan_kind) {
    r.kind = MergeResult::Kind::extra_argument;
    r.word = a.chain[1];
    return r;
  }
  if (conflicting) {
    r.kind = MergeResult::Kind::conflicting_flags;
    r.word = *conflicting;
    return r;
  }
  if (want_into) {
    r.kind = MergeResult::Kind::unknown_option;
    r.word = "--into";
    return r;
  }
  if (want_strategy) {
    r.kind = MergeResult::Kind::bad_strategy;
    r.word = {};
    return r;
  }
  if (bad_strategy) {
    r.kind = MergeResult::Kind::bad_strategy;
    r.word = *bad_strategy;
    return r;
  }
  if (scan_kind) {
    r.kind = *scan_kind;
    r.word = scan_word;
    return r;
  }
  r.args = a;
  return r;
}

}  // namespace yot::cli
