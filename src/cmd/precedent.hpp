// The precedent verb (remembered conflict resolutions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"

namespace yot::cmd::precedent {

cli::Exit runPrecedent(cli::Args args, cli::Streams& s);

}  // namespace yot::cmd::precedent
