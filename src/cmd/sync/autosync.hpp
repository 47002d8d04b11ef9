// The step that keeps a checkout close to its remote without being asked:
// commit, update and merge pull from the saved remote before they change
// anything, and commit pushes after it has recorded its check-in.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/cli.hpp"

namespace yot::cmd::sync {

enum class AutosyncOp : uint8_t { pull = 0, push = 1 };

// Runs the pull or the push verb against the saved remote of the checkout
// at or above the working directory, in this process, with both of its
// streams on the caller's standard error (`s.err`), so the caller's
// standard output holds only the caller's own result.
//
// Quiet (nothing happens, nothing is printed) outside a checkout, when the
// store cannot be read, when the autosync setting is "off" in any of its
// tiers (repository record, global settings file), for a push when it is
// "pullonly", and when no remote is saved. A verb that fails prints its
// own line, then "yot LABEL: autosync OP failed; continuing locally".
// Never fails its caller.
//
// The pull never reads YOT_PASSWORD nor the caller's login: its login is
// the saved one or the terminal prompt. The push runs with the caller's
// ambient, so YOT_PASSWORD applies. The caller's -R plays no part.
void autosync(cli::Streams& s, std::string_view label, AutosyncOp op, const cli::Ambient& amb);

}  // namespace yot::cmd::sync
