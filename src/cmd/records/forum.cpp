// The forum verb: not built yet; its help is.
#include "cmd/records/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::records {

// What "yot forum --help" and "yot help forum" print.
extern const std::string_view kForumHelp = R"yot(usage: yot forum post [-R <repo>] [--user NAME] [--title TITLE]
                      [--mimetype TYPE] < body
       yot forum reply <post-hash> [-R <repo>] [--user NAME]
                       [--mimetype TYPE] < body

Record one forum post with the body read from standard input (it must
not be empty). post opens a new thread; reply answers the post
<post-hash> (40 or 64 hex digits, never abbreviated) inside its thread.
Prints the record's hash.

options:
      --user NAME      the author (default: $USER, else $LOGNAME)
      --title TITLE    post only: the thread title (a reply inherits its
                       thread's title)
      --mimetype TYPE  the body's mimetype; omitted, the reader applies
                       its own default
  -R, --repo <repo>    write to this repository; no working tree is needed
  -h, --help           show this help and exit

exit status:
  0  recorded; the hash is on standard output
  1  user error (unknown post, empty body or author)
  2  usage error
)yot";

cli::Exit runForum(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::forum, kForumHelp, args);
}

}  // namespace yot::cmd::records
