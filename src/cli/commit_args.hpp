// The options of the commit verb.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"

namespace yot::cli {

struct CommitArgs {
  std::optional<std::string_view> message, message_file, editor, user, branch;
  std::vector<std::string_view> paths;  // the operands, in the order given
  bool dry_run = false, allow_empty = false, close = false, allow_fork = false, no_sync = false;
  bool quiet = false, help = false, no_submanifest_advice = false, sign = false, no_checks = false;
};

struct CommitResult {
  CommitArgs args;
  // The first word that was not accepted, when there was one.
  std::optional<std::string_view> unknown_option;
};

// Options and operands mixed; a value option takes the next word whatever
// it is; a bare "--" ends the options.
CommitResult parseCommitArgs(Args args);

}  // namespace yot::cli
