// The working-tree verbs: update, merge, revert, undo, redo, amend, bisect,
// cone and worktrees.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/vocab.hpp"
#include "cmd/commit/verbs.hpp"

namespace yot::cmd::worktree {

using cmd::commit::NamedCheckout;

cli::Exit runUpdate(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runMerge(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runMergeIn(cli::Args args, cli::Streams& s, const cli::Ambient& ambient, const NamedCheckout* preset);
cli::Exit runRevert(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runUndo(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runRedo(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runAmend(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runBisect(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runCone(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runWorktrees(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

}  // namespace yot::cmd::worktree
