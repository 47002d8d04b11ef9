// Verbs that work on a checkout: commit, trust, update, merge, revert, undo,
// redo, amend, bisect, cone, worktrees, submanifest, checkpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "base/io.hpp"

namespace yot::cmd::checkout {

// A checkout already located by the caller.
struct NamedCheckout {
  std::string abs;  // absolute path of its root
  io::Fd dir;       // open directory handle on it
};

enum class UndoKind : uint8_t { undo = 0, redo = 1 };

cli::Exit runCommitIn(cli::Args args, cli::Streams& s, const cli::Ambient& ambient, const NamedCheckout* named);
cli::Exit runTrust(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runUpdate(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runMergeIn(cli::Args args, cli::Streams& s, const cli::Ambient& ambient, const NamedCheckout* preset);
cli::Exit runRevert(cli::Args args, cli::Streams& s);
cli::Exit runUndoRedo(cli::Args args, cli::Streams& s, UndoKind kind);
cli::Exit runAmend(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runBisect(cli::Args args, cli::Streams& s);
cli::Exit runCone(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runWorktrees(cli::Args args, cli::Streams& s, std::optional<std::string_view> repo_override);
cli::Exit runSubmanifest(cli::Args args, cli::Streams& s, std::optional<std::string_view> repo_override);
cli::Exit runCheckpoint(cli::Args args, cli::Streams& s);
// The checkpoint actions on the checkout at `root`, the sidecar taken from
// the checkout's store directory.
cli::Exit checkpointShow(int root, cli::Writer& out, cli::Writer& err);
cli::Exit checkpointBuild(int root, std::optional<std::string_view> checkin, cli::Writer& out, cli::Writer& err);
cli::Exit checkpointVerify(int root, cli::Writer& out, cli::Writer& err);

}  // namespace yot::cmd::checkout
