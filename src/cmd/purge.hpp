// The purge verb.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"

namespace yot::cmd::purge {

cli::Exit runPurge(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

// The verbs' help texts.
extern const std::string_view kPurgeHelp;

}  // namespace yot::cmd::purge
