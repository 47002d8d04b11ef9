// The stash verb.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"

namespace yot::cmd::stash {

cli::Exit runStash(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

}  // namespace yot::cmd::stash
