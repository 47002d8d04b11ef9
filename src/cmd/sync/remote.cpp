// The remote verb: not built yet; its help is.
#include "cmd/sync/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::sync {

// What "yot remote --help" and "yot help remote" print.
extern const std::string_view kRemoteHelp = R"yot(usage: yot remote [URL | --unset] [-R <path>] [-h|--help]

Show, set or clear the repository's one default remote: the URL that
pull, push, sync and autosync use when no URL is named. There are no
named remotes and no subcommands.

  yot remote           print the saved remote, or "no remote set"
  yot remote URL       save URL (http:// or https://, at most 255 bytes;
                       a password in it is not saved)
  yot remote --unset   clear the saved remote

options:
      --unset          clear the saved remote
  -R, --repo <path>    use this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument, or a URL that
     is not http:// or https://)
)yot";

cli::Exit runRemote(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::remote, kRemoteHelp, args);
}

}  // namespace yot::cmd::sync
