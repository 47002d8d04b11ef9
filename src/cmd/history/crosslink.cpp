// The crosslink verb: not built yet; its help is.
#include "cmd/history/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::history {

// What "yot crosslink --help" and "yot help crosslink" print.
extern const std::string_view kCrosslinkHelp = R"yot(usage: yot crosslink [--no-cache] [-R <path>] [-h|--help]

Stream the derived record of every check-in for an outside indexer: its
name, time and parents, author, comment, tag operations and the files it
changed against its primary parent. The stream begins "crosslink 1" and
is the same whether it comes from the cache or is derived from the store.

options:
      --no-cache       derive the records from the store, bypassing the
                       cache
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

cli::Exit runCrosslink(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::crosslink, kCrosslinkHelp, args);
}

}  // namespace yot::cmd::history
