// The options of the merge verb.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/cli.hpp"

namespace yot::cli {

enum class SpecialMerge : uint8_t { cherrypick = 0, backout = 1 };

struct MergeArgs {
  static constexpr size_t kMaxChain = 64;
  std::optional<std::string_view> checkin;   // the first NAME operand
  std::optional<std::string_view> into;      // --into TARGET (the probe's target)
  std::array<std::string_view, kMaxChain> chain{};  // every NAME operand, in order
  size_t chain_len = 0;
  std::optional<std::string_view> strategy;  // the last valid -X value: "ours" or "theirs"
  std::optional<std::string_view> baseline;  // --baseline B
  bool probe = false;                        // --probe, -n, --dry-run
  std::optional<SpecialMerge> special;
  bool help = false, no_sync = false, no_precedent = false, integrate = false;
};

struct MergeResult {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument, conflicting_flags, bad_strategy };
  Kind kind = Kind::ok;
  MergeArgs args;         // for ok
  std::string_view word;  // the offending word or value (possibly empty for bad_strategy)
};

// Scans the words after the verb. Pure; the views point into `args`.
// Flags win over a pending --into or -X value; a --baseline value is taken
// whatever it looks like; "-h"/"--help" wins over every error.
MergeResult parseMergeArgs(Args args);

}  // namespace yot::cli
