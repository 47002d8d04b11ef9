// The stat verb: not built yet; its help is.
#include "cmd/history/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::history {

// What "yot stat --help" and "yot help stat" print.
extern const std::string_view kStatHelp = R"yot(usage: yot stat [--artifacts] [--type=full|delta] [-R <path>] [-h|--help]

Report what the store file holds: the project code and hash policy, then
an exact accounting of the file's bytes by frame kind, every number read
from the frames themselves. store-bytes is header-bytes plus
content-bytes, frame-overhead-bytes, config-bytes, shun-bytes and
user-bytes; full-form-bytes plus delta-bytes is content-bytes.

With --artifacts the stored artifact names are listed instead, one per
line, in ascending order. No working tree is needed with -R.

options:
      --artifacts      list the stored artifact names instead of the report
      --type=KIND      with --artifacts: full (stored whole) or delta only
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

cli::Exit runStat(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::stat, kStatHelp, args);
}

}  // namespace yot::cmd::history
