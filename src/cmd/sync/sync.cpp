// The sync verb: not built yet; its help is.
#include "cmd/sync/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::sync {

// What "yot sync --help" and "yot help sync" print.
extern const std::string_view kSyncHelp = R"yot(usage: yot sync [URL] [--user U [--password P]] [-R <path>] [-h|--help]

Run one session that both uploads to a peer and receives from it, then
store what was received. The working tree is never touched.

Without URL the repository's saved remote ('yot remote') is used. URL
begins http:// or https://. The login comes from --user, else the user
named in URL, else the login saved by an earlier session; its password
from --password, else $YOT_PASSWORD, else a prompt on the terminal. The
password never leaves this machine and is never stored: a session that
logs in with it saves only the derived secret.

options:
      --user U         log in as U (an empty U forces an anonymous session)
      --password P     the password for U
  -R, --repo <path>    use this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success (also when already in sync)
  1  operational failure (not a repository, unreadable state, a failed
     session, an incomplete transfer) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument), or no URL
     and no saved remote
)yot";

cli::Exit runSync(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::sync, kSyncHelp, args);
}

}  // namespace yot::cmd::sync
