// The config verb: not built yet; its help is.
#include "cmd/sync/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::sync {

// What "yot config --help" and "yot help config" print.
extern const std::string_view kConfigHelp = R"yot(usage: yot config pull shun|user [URL] [--overwrite] [-R PATH]
                  [--user=NAME] [--password=SECRET]
       yot config import FILE
       yot config merge FILE
       yot config export shun|user [FILE]
       yot config -h|--help

Move the two tables that travel between repositories only on request:
the shun table (artifact names that must never be stored or served) and
the user table (logins with password hashes, capabilities and info).
Shun rows are only ever added, never removed. User rows are merged by
modification time: a row replaces the held row of its login only when it
is strictly newer, and a local-only login survives a merge.

actions:
  pull      fetch one area from a peer (default URL: the saved remote)
            and write it into the store; --overwrite replaces the local
            user table instead of merging
  import    apply a configuration export file, replacing the local user
            table
  merge     apply a configuration export file, merging its user rows
  export    write one area to FILE (absent or "-": standard output), as
            a file that import and merge read back

options:
      --overwrite      pull only: replace the local user table
      --user=NAME      pull only: log in as NAME
      --password=SECRET
                       pull only: NAME's password (otherwise $YOT_PASSWORD
                       or a prompt)
  -R, --repo <path>    the repository to work on
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

cli::Exit runConfig(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::config, kConfigHelp, args);
}

}  // namespace yot::cmd::sync
