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

enum class UndoKind : uint8_t { undo = 0, redo = 1 };

cli::Exit runUpdate(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runMergeIn(cli::Args args, cli::Streams& s, const cli::Ambient& ambient, const NamedCheckout* preset);
cli::Exit runRevert(cli::Args args, cli::Streams& s);
cli::Exit runUndoRedo(cli::Args args, cli::Streams& s, UndoKind kind);
cli::Exit runAmend(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runBisect(cli::Args args, cli::Streams& s);
cli::Exit runCone(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runWorktrees(cli::Args args, cli::Streams& s, std::optional<std::string_view> repo_override);

}  // namespace yot::cmd::worktree
