// Usage errors: their kinds and the lines a verb writes for them.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/vocab.hpp"

namespace yot::cli {

// ---- usage errors ------------------------------------------------------------------

enum class UsageKind : uint8_t {
  unknown_option = 0,
  extra_argument = 1,
  no_paths = 2,
  no_checkin = 3,
  no_name = 4,
  no_file = 5,
  no_hash = 6,
  no_url = 7,
  no_dir = 8,
  bad_subcommand = 9,
  no_override = 10,
  repeated_option = 11,
  empty_value = 12,
  bad_date = 13,
  bad_manifest = 14,
  bad_limit = 15,
  repo_unsupported = 16,
  too_many_cones = 17,
  cone_and_dense = 18,
  option_not_for_subcommand = 19,
};

// One recorded usage fault: its kind and the offending word.
struct UsageFault {
  UsageKind kind = UsageKind::unknown_option;
  std::string_view word;
};

// Writes "yot VERB..." with the kind's text and the "try" line; returns usage.
Exit usageError(Writer& w, std::string_view verb, UsageKind kind, std::string_view word = {});

}  // namespace yot::cli
