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

// The verbs' help texts.
extern const std::string_view kUpdateHelp;
extern const std::string_view kMergeHelp;
extern const std::string_view kRevertHelp;
extern const std::string_view kUndoHelp;
extern const std::string_view kRedoHelp;
extern const std::string_view kAmendHelp;
extern const std::string_view kBisectHelp;
extern const std::string_view kConeHelp;
extern const std::string_view kWorktreesHelp;
extern const std::string_view kStashHelp;

}  // namespace yot::cmd::worktree
