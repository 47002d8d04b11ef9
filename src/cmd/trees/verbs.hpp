// The verbs of tree-shaped manifests and the rebuild checkpoint.
#pragma once

#include <optional>
#include <string_view>

#include "cli/vocab.hpp"

namespace yot::cmd::trees {

cli::Exit runSubmanifest(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runCheckpoint(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
// The checkpoint actions on the checkout at `root`, the sidecar taken from
// the checkout's store directory.
cli::Exit checkpointShow(int root, cli::Writer& out, cli::Writer& err);
cli::Exit checkpointBuild(int root, std::optional<std::string_view> checkin, cli::Writer& out, cli::Writer& err);
cli::Exit checkpointVerify(int root, cli::Writer& out, cli::Writer& err);

// The verbs' help texts.
extern const std::string_view kSubmanifestHelp;
extern const std::string_view kCheckpointHelp;

}  // namespace yot::cmd::trees
