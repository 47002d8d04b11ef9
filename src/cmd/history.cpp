/*
 * Answers a set of command-line verbs by handing each one to cli::pendingVerb with the streams,
 * its own cli::Verb tag and the untouched arguments, and returns the exit code that comes back.
 * Nothing is parsed, opened or remembered here, so the functions are independent and can be called
 * in any order. The repository override or the ambient settings in the signatures stay unnamed
 * because no body reads them.
 */
#include "cmd/history.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::history {

cli::Exit runStat(cli::Args args, cli::Streams& s, std::optional<std::string_view>) {
  return cli::pendingVerb(s, cli::Verb::stat, args);
}

cli::Exit runLs(cli::Args args, cli::Streams& s, std::optional<std::string_view>) {
  return cli::pendingVerb(s, cli::Verb::ls, args);
}

cli::Exit runCat(cli::Args args, cli::Streams& s, std::optional<std::string_view>) {
  return cli::pendingVerb(s, cli::Verb::cat, args);
}

cli::Exit runArtifact(cli::Args args, cli::Streams& s, std::optional<std::string_view>) {
  return cli::pendingVerb(s, cli::Verb::artifact, args);
}

cli::Exit runGrep(cli::Args args, cli::Streams& s, std::optional<std::string_view>) {
  return cli::pendingVerb(s, cli::Verb::grep, args);
}

cli::Exit runFrames(cli::Args args, cli::Streams& s, std::optional<std::string_view>) {
  return cli::pendingVerb(s, cli::Verb::frames, args);
}

cli::Exit runCrosslink(cli::Args args, cli::Streams& s, std::optional<std::string_view>) {
  return cli::pendingVerb(s, cli::Verb::crosslink, args);
}

cli::Exit runUsers(cli::Args args, cli::Streams& s, std::optional<std::string_view>) {
  return cli::pendingVerb(s, cli::Verb::users, args);
}

// The trailing bool is unnamed as well, so both of its values lead to the same call.
cli::Exit runAnnotate(cli::Args args, cli::Streams& s, std::optional<std::string_view>, bool) {
  return cli::pendingVerb(s, cli::Verb::annotate, args);
}

cli::Exit runBranch(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::branch, args);
}

cli::Exit runTag(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::tag, args);
}

}  // namespace yot::cmd::history
