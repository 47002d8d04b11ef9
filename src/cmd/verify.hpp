// The verify verb.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"

namespace yot::cmd::verify {

cli::Exit runVerify(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

// The verbs' help texts.
extern const std::string_view kVerifyHelp;

}  // namespace yot::cmd::verify
