// The sync verbs and their neighbours: serve, open, clone, pull, push, sync,
// remote, config, pack, shun.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"

namespace yot::cmd::sync {

cli::Exit runServe(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runOpen(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runClone(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runPull(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runPush(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runSync(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runRemote(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runConfig(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runPack(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runShun(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
// The verbs' help texts.
extern const std::string_view kServeHelp;
extern const std::string_view kOpenHelp;
extern const std::string_view kCloneHelp;
extern const std::string_view kPullHelp;
extern const std::string_view kPushHelp;
extern const std::string_view kSyncHelp;
extern const std::string_view kRemoteHelp;
extern const std::string_view kConfigHelp;
extern const std::string_view kPackHelp;
extern const std::string_view kShunHelp;

}  // namespace yot::cmd::sync
