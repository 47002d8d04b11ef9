// The options of the update verb.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/cli.hpp"

namespace yot::cli {

struct UpdateArgs {
  std::optional<std::string_view> checkin;  // the CHECKIN operand
  std::array<std::string_view, kMaxCone> cone_members{};  // --cone= values, in order
  size_t cone_len = 0;
  std::optional<std::string_view> cone_file;  // --cone-file= value
  std::array<std::string_view, kMaxCone> cone_not_members{};  // --cone-not= values, in order
  size_t cone_not_len = 0;
  bool help = false, dense = false, no_sync = false, dry_run = false, latest = false, verbose = false;
};

struct UpdateResult {
  enum class Kind : uint8_t {
    ok, unknown_option, extra_argument, empty_value, too_many_cones, cone_and_dense
  } kind = Kind::ok;
  UpdateArgs args;        // for ok
  std::string_view word;  // the word the fault names (nothing for cone_and_dense)
};

// Scans the words after the verb. Pure; the views point into `args`. The
// first fault wins and "-h"/"--help" anywhere wins over every fault;
// --dense with a --cone= or --cone-not= option is `cone_and_dense`.
UpdateResult parseUpdateArgs(Args args);

}  // namespace yot::cli
