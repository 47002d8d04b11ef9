#include "cmd/checkout.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::checkout {

cli::Exit runSubmanifest(cli::Args args, cli::Streams& s, std::optional<std::string_view>) {
  return cli::pendingVerb(s, cli::Verb::submanifest, args);
}

}  // namespace yot::cmd::checkout
