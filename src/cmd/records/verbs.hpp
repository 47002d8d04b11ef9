// The record verbs: wiki, ticket, forum, technote, attach.
#pragma once

#include <string_view>

#include "cli/vocab.hpp"

namespace yot::cmd::records {

// Declares one entry point and one help text for each record verb. The entry points share a
// signature: they take the words after the verb and return the exit status.
cli::Exit runWiki(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runTicket(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runForum(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runTechnote(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runAttach(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

// The word extern gives these constants external linkage; a namespace-scope const would otherwise
// be private to each source file.
extern const std::string_view kWikiHelp;
extern const std::string_view kTicketHelp;
extern const std::string_view kForumHelp;
extern const std::string_view kTechnoteHelp;
extern const std::string_view kAttachHelp;

}  // namespace yot::cmd::records
