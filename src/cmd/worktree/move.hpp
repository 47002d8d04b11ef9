// Moving a checkout to a check-in for the verbs that drive the working-tree
// transaction themselves (cone add and remove, stash goto).
#pragma once

#include <string_view>

#include "cli/cli.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::checkout {

// Moves the checkout at `root_dir` (absolute path `root_abs`) to `target`, a
// full check-in name, under `sparse`, keeping the remembered build-stamp
// flags. Local changes are not carried: a tree that differs from its
// check-in is refused. On success the checkout is stamped into its store's
// worktree registry. Failures are reported in the update verb's words.
cli::Exit moveCheckout(cli::Streams& s, int root_dir, std::string_view root_abs, std::string_view target,
                       const update::SparseOpt& sparse);

// The update verb's diagnostic of a failed transaction to `target`; failure.
cli::Exit updateApplyFail(cli::Writer& err, std::string_view target, update::Error e);

}  // namespace yot::cmd::checkout
