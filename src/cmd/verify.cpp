#include "cmd/verify.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::verify {

cli::Exit runVerify(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::verify, args);
}

}  // namespace yot::cmd::verify
