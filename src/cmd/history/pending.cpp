/*
 * Routes several verbs to one shared handler: each entry point passes its arguments, the output
 * streams and its own verb tag to cli::pendingVerb and returns that call's status. The ambient
 * settings are not used here.
 */
#include "cmd/history/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::history {

cli::Exit runStat(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::stat, args);
}

cli::Exit runGrep(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::grep, args);
}

cli::Exit runFrames(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::frames, args);
}

cli::Exit runCrosslink(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::crosslink, args);
}

cli::Exit runUsers(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::users, args);
}

}  // namespace yot::cmd::history
