// The release-archive verbs tarball and zip.
#pragma once

#include "cli/vocab.hpp"

namespace yot::cmd::archive {

cli::Exit runTarball(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runZip(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

}  // namespace yot::cmd::archive
