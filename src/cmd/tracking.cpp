/*
 * Hands the extras, clean and addremove verbs to cli::pendingVerb, each with its own Verb value
 * and its words, and returns the exit that call gives.
 */
#include "cmd/tracking.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::tracking {

cli::Exit runExtras(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::extras, args);
}

cli::Exit runClean(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::clean, args);
}

cli::Exit runAddremove(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::addremove, args);
}

}  // namespace yot::cmd::tracking
