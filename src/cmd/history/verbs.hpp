// Read-only inspection verbs over history and content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "cli/history_args.hpp"

namespace yot::repository {
class Repository;
}

namespace yot::cmd::history {

cli::Exit runStat(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runLog(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runLeaves(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runTimeline(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runInfo(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runLs(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runCat(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runArtifact(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runGrep(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runFrames(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runCrosslink(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runUsers(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runAnnotate(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
// "blame" and "praise".
cli::Exit runBlame(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
// Writes the timeline listing of an open repository; ok, or failure after
// one diagnostic.
cli::Exit renderTimeline(repository::Repository& repo, cli::Streams& s, const cli::TimelineArgs& args);

cli::Exit runBranch(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runTag(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

// The verbs' help texts.
extern const std::string_view kStatHelp;
extern const std::string_view kGrepHelp;
extern const std::string_view kFramesHelp;
extern const std::string_view kCrosslinkHelp;
extern const std::string_view kUsersHelp;
extern const std::string_view kLogHelp;
extern const std::string_view kLeavesHelp;
extern const std::string_view kTimelineHelp;
extern const std::string_view kBranchHelp;
extern const std::string_view kTagHelp;
extern const std::string_view kInfoHelp;
extern const std::string_view kLsHelp;
extern const std::string_view kCatHelp;
extern const std::string_view kArtifactHelp;
extern const std::string_view kAnnotateHelp;

}  // namespace yot::cmd::history
