/*
 * Gives each verb here an entry point that does no work of its own. Each function hands its
 * streams, its own cli::Verb value and its unparsed arguments to cli::pendingVerb, and returns
 * that call's exit value unchanged. The Ambient parameter is left unnamed because none of the
 * functions reads it. They share no state and may be called in any order; the Verb value is all
 * that tells one call from another.
 */
#include "cmd/sync/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::sync {

cli::Exit runServe(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::serve, args);
}

cli::Exit runOpen(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::open, args);
}

cli::Exit runClone(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::clone, args);
}

cli::Exit runPull(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::pull, args);
}

cli::Exit runPush(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::push, args);
}

cli::Exit runSync(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::sync, args);
}

cli::Exit runRemote(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::remote, args);
}

cli::Exit runConfig(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::config, args);
}

cli::Exit runPack(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::pack, args);
}

cli::Exit runShun(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::shun, args);
}

}  // namespace yot::cmd::sync
