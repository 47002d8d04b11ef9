// The ticket verb: not built yet; its help is.
#include "cmd/records/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::records {

// What "yot ticket --help" and "yot help ticket" print.
extern const std::string_view kTicketHelp = R"yot(usage: yot ticket new [-R <repo>] [--user NAME] field=value ...
       yot ticket set <ticket-id> [-R <repo>] [--user NAME] field=value ...

Record one ticket change: the field values under a ticket id.

  new   mint a fresh 40-hex ticket id and record the fields under it;
        prints the id, a blank and the record's hash on one line
  set   record the fields under an id that a stored artifact already
        carries; prints the record's hash

Each field=value operand names a field (the text before the first "=")
and its value (the rest, possibly empty). A field may be given once.

options:
      --user NAME      the author (default: $USER, else $LOGNAME)
  -R, --repo <repo>    write to this repository; no working tree is needed
  -h, --help           show this help and exit

exit status:
  0  recorded; the result line is on standard output
  1  user error (unknown ticket id, no fields, empty author)
  2  usage error
)yot";

cli::Exit runTicket(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::ticket, kTicketHelp, args);
}

}  // namespace yot::cmd::records
