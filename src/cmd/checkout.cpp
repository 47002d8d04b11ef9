#include "cmd/checkout.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::checkout {

cli::Exit runSubmanifest(cli::Args args, cli::Streams& s, std::optional<std::string_view>) {
  return cli::pendingVerb(s, cli::Verb::submanifest, args);
}

cli::Exit runCheckpoint(cli::Args args, cli::Streams& s) {
  return cli::pendingVerb(s, cli::Verb::checkpoint, args);
}

}  // namespace yot::cmd::checkout
