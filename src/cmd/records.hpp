// The record verbs: wiki, ticket, forum, technote, attach.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"

namespace yot::cmd::records {

// The five verbs share one signature: the arguments come unparsed, output goes through the given
// streams, and the returned Exit tells the caller how the verb ended. `ambient` is read-only.
cli::Exit runWiki(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runTicket(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runForum(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runTechnote(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runAttach(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

}  // namespace yot::cmd::records
