// The update verb's wording of a failed working-tree transaction.
#pragma once

#include <string_view>

#include "cli/cli.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::worktree {

// The update verb's diagnostic of a failed transaction to `target`; failure.
cli::Exit updateApplyFail(cli::Writer& err, std::string_view target, update::Error e);

}  // namespace yot::cmd::worktree
