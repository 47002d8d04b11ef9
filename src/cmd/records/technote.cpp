// The technote verb: not built yet; its help is.
#include "cmd/records/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::records {

// What "yot technote --help" and "yot help technote" print.
extern const std::string_view kTechnoteHelp = R"yot(usage: yot technote add [-R <repo>] [--user NAME] [--comment TEXT]
                        [--tag NAME]... [--mimetype TYPE] [--event EVENT-ID]
                        [--time TIMESTAMP] < body

Record one technote with the body read from standard input. Without
--event it starts a new technote under a fresh event id; with --event it
records a new edit of that technote (readers take the latest edit).
Prints the event id, a blank and the record's hash on one line.

options:
      --user NAME      the author (default: $USER, else $LOGNAME)
      --comment TEXT   the note's title, what a timeline shows as its
                       name (without it the event id is shown)
      --tag NAME       a symbolic tag the note is found by; repeatable,
                       at most 64
      --mimetype TYPE  the body's mimetype
      --event EVENT-ID the technote this record is an edit of (40 or 64
                       lower-case hex)
      --time TIMESTAMP the event's own timestamp (default: now)
  -R, --repo <repo>    write to this repository; no working tree is needed
  -h, --help           show this help and exit

exit status:
  0  recorded; the result line is on standard output
  1  user error (bad event id or timestamp, empty author)
  2  usage error
)yot";

cli::Exit runTechnote(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::technote, kTechnoteHelp, args);
}

}  // namespace yot::cmd::records
