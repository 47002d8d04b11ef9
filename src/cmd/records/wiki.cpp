// The wiki verb: not built yet; its help is.
#include "cmd/records/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::records {

// What "yot wiki --help" and "yot help wiki" print.
extern const std::string_view kWikiHelp = R"yot(usage: yot wiki commit <title> [-R <repo>] [--user NAME] [--mimetype TYPE] < body

Record one wiki page: the page <title> with the body read from standard
input to its end (an empty body is accepted). Prints the record's hash.

options:
      --user NAME      the author (default: $USER, else $LOGNAME)
      --mimetype TYPE  the body's mimetype; without it readers assume
                       Fossil wiki markup
  -R, --repo <repo>    write to this repository; no working tree is needed
  -h, --help           show this help and exit

exit status:
  0  recorded; the hash is on standard output
  1  user error (empty title or author, unreadable store)
  2  usage error
)yot";

cli::Exit runWiki(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::wiki, kWikiHelp, args);
}

}  // namespace yot::cmd::records
