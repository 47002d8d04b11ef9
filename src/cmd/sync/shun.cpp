// The shun verb: not built yet; its help is.
#include "cmd/sync/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::sync {

// What "yot shun --help" and "yot help shun" print.
extern const std::string_view kShunHelp = R"yot(usage: yot shun [--force [--defer]] [--reason TEXT] HASH...
       yot shun --list
       yot shun -h|--help

Remove artifacts from the repository for good and record them so that
they are never fetched again. Each HASH (a full name, or an abbreviation
of at least 4 hex digits that matches one held artifact) becomes a row of
the store's shun table; every read masks a shunned name and every sync
direction refuses it. The check-in the working tree is on cannot be
shunned.

Without --force nothing is removed or recorded: shun reports exactly what
would happen, and what each artifact's loss means, and refuses. It never
prompts. With --force the rows are recorded and the store is rewritten
without the bytes; with --force --defer only the rows are recorded and
the bytes stay until the next 'yot pack' or 'yot shun --force'.

A shun is irreversible: no verb removes a row.

options:
      --force          actually record (and, unless --defer, remove)
      --defer          record the rows without rewriting the store
      --reason TEXT    a note recorded with each new row: one line, at
                       most 200 bytes
      --list           print the shun table
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     shun) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument, or no hash)
)yot";

cli::Exit runShun(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::shun, kShunHelp, args);
}

}  // namespace yot::cmd::sync
