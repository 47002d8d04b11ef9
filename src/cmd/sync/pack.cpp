// The pack verb: not built yet; its help is.
#include "cmd/sync/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::sync {

// What "yot pack --help" and "yot help pack" print.
extern const std::string_view kPackHelp = R"yot(usage: yot pack [--drop-elided] [-h|--help]

Repack the repository's store into a compact new generation: full-form
artifacts are re-encoded as deltas against their lineage, superseded
configuration records are dropped, and the bytes of shunned artifacts are
reclaimed (a shun alone only masks an artifact). Every other artifact's
name and content are preserved exactly; only the on-disk layout changes.
A second pack of an unchanged store does nothing. Works on the checkout
found from the working directory (no -R).

options:
      --drop-elided    also drop the file contents the store's sparse cone
                       elides (needs a store cone; 'yot help sparse')
  -h, --help           show this help and exit

exit status:
  0  success (also when already packed)
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

cli::Exit runPack(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::pack, kPackHelp, args);
}

}  // namespace yot::cmd::sync
