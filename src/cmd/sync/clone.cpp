// The clone verb: not built yet; its help is.
#include "cmd/sync/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::sync {

// What "yot clone --help" and "yot help clone" print.
extern const std::string_view kCloneHelp = R"yot(usage: yot clone URL [DIR] [--user U [--password P]] [--no-open] [--once]
                 [--cone=PATH] [--cone-not=PATH] [--cone-file=FILE]
                 [-h|--help]

Copy the repository that a peer serves at URL (http:// or https://) into
the new directory DIR (default: a name derived from URL), then run
'yot open' there to give it a working tree. The peer's project code,
sub-manifest settings and shun list are adopted, and URL is saved as the
default remote.

With --cone members the result is a sparse store: only what the cone
needs is kept, the rest stays as phantoms fetched on demand when the
cone widens ('yot help sparse').

options:
      --user U         log in as U (default: the user named in URL, else
                       anonymous)
      --password P     U's password (default: $YOT_PASSWORD, else a prompt)
      --no-open        do not run 'yot open' afterwards
      --once           do not save URL as the default remote
      --cone=PATH      a cone member; repeatable, at most 255
      --cone-not=PATH  a cone exclusion; repeatable, at most 255
      --cone-file=FILE more members and exclusions, one per line
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (DIR already holds a repository, an unreachable
     peer, a failed session) — the diagnostic on stderr names it
  2  usage error (an unknown option, unexpected argument, no URL, or no
     DIR and none derivable from URL)
)yot";

cli::Exit runClone(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::clone, kCloneHelp, args);
}

}  // namespace yot::cmd::sync
