/*
 * Forwards each record verb to cli::pendingVerb with the streams, the verb's own enum value and
 * the arguments as they came. The ambient parameter is unnamed because nothing here reads it, and
 * these functions open no repository themselves.
 */
#include "cmd/records.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::records {

cli::Exit runWiki(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::wiki, args);
}

cli::Exit runTicket(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::ticket, args);
}

cli::Exit runForum(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::forum, args);
}

cli::Exit runTechnote(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::technote, args);
}

cli::Exit runAttach(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::attach, args);
}

}  // namespace yot::cmd::records
