// The users verb: not built yet; its help is.
#include "cmd/history/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::history {

// What "yot users --help" and "yot help users" print.
extern const std::string_view kUsersHelp = R"yot(usage: yot users [--raw] [-R <path>] [-h|--help]

Print the repository's user table, one row per login sorted by login,
fields separated by a tab: LOGIN, CAPS, MTIME, INFO. With --raw the
password hash follows CAPS. No working tree is needed with -R.

options:
      --raw            add the password-hash column after CAPS
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

cli::Exit runUsers(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::users, kUsersHelp, args);
}

}  // namespace yot::cmd::history
