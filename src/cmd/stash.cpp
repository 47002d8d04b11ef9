/*
 * Passes the stash verb's arguments on to the shared handler for pending verbs.
 */
#include "cmd/stash.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::stash {

cli::Exit runStash(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::stash, args);
}

}  // namespace yot::cmd::stash
