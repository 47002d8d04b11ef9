// Tracking verbs: add, rm, mv, status, diff, extras, clean, addremove.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"

namespace yot::cmd::tracking {

cli::Exit runAdd(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runRm(cli::Args args, cli::Streams& s);
cli::Exit runMv(cli::Args args, cli::Streams& s);
cli::Exit runStatus(cli::Args args, cli::Streams& s, bool header, const cli::Ambient& ambient);
cli::Exit runDiff(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runExtras(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runClean(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runAddremove(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

}  // namespace yot::cmd::tracking
