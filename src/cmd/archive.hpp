// The release-archive verbs tarball and zip.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/cli.hpp"

namespace yot::cmd::archive {

enum class Kind : uint8_t { tarball = 0, zip = 1 };

cli::Exit run(Kind kind, cli::Args args, cli::Streams& s,
              std::optional<std::string_view> repo_override);

}  // namespace yot::cmd::archive
