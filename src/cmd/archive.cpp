/*
 * Hands both archive verbs to the shared handler for pending verbs; the arguments are passed
 * along, the ambient context dropped.
 */
#include "cmd/archive.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::archive {

cli::Exit runTarball(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::tarball, args);
}

cli::Exit runZip(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::zip, args);
}

}  // namespace yot::cmd::archive
