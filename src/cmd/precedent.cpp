#include "cmd/precedent.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::precedent {

cli::Exit runPrecedent(cli::Args args, cli::Streams& s) {
  return cli::pendingVerb(s, cli::Verb::precedent, args);
}

}  // namespace yot::cmd::precedent
