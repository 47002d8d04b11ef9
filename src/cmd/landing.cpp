#include "cmd/landing.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::landing {

cli::Exit runLanding(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::landing, args);
}

}  // namespace yot::cmd::landing
