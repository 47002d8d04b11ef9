#include "cmd/purge.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::purge {

cli::Exit runPurge(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::purge, args);
}

}  // namespace yot::cmd::purge
