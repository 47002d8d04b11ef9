// The release-archive verbs tarball and zip.
#pragma once

#include <string_view>

#include "cli/vocab.hpp"

namespace yot::cmd::archive {

cli::Exit runTarball(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runZip(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

extern const std::string_view kTarballHelp;
extern const std::string_view kZipHelp;

}  // namespace yot::cmd::archive
