// The push verb: not built yet; its help is.
#include "cmd/sync/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::sync {

// What "yot push --help" and "yot help push" print.
extern const std::string_view kPushHelp = R"yot(usage: yot push [URL] [--user U [--password P]] [-R <path>] [-h|--help]

Upload to a peer every artifact the peer lacks. Nothing on the local
side changes except a saved login.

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
     session, artifacts withheld from the peer) — the diagnostic names it
  2  usage error (an unknown option or unexpected argument), or no URL
     and no saved remote
)yot";

cli::Exit runPush(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::push, kPushHelp, args);
}

}  // namespace yot::cmd::sync
