// The parts of the cone verb: its test action and the helpers of its
// output. The verb itself is `runCone` (cmd/worktree/verbs.hpp).
#pragma once

#include <optional>

#include "cli/cli.hpp"
#include "workspace/cone.hpp"

namespace yot::cmd::worktree {

// `test`: classifies the paths among `args` (the words after "test")
// against the worktree cone, or with --store against the store's; exits 1
// when any is elided.
cli::Exit coneTest(cli::Streams& s, cli::Args args, int root_dir, const std::optional<cone::Cone>& worktree_cone);
// Blanks until a column `width` wide is filled.
void conePad(cli::Writer& w, size_t used, size_t width);

}  // namespace yot::cmd::worktree
