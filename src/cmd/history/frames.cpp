// The frames verb: not built yet; its help is.
#include "cmd/history/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::history {

// What "yot frames --help" and "yot help frames" print.
extern const std::string_view kFramesHelp = R"yot(usage: yot frames [--since=CURSOR] [--verify=TOKEN] [--structural]
                  [-R <path>] [-h|--help]

Stream the raw artifacts of the store, in the order it wrote them, for an
outside indexer. Each artifact is "artifact HASH SIZE", then SIZE bytes
exactly as stored in full form, then a line feed; every one is verified
against its name first. The run ends with one trailer line,
"cursor N TOKEN": pass both back on the next poll to resume.

options:
      --since=CURSOR   emit only what follows the first CURSOR entries
                       (default 0: the whole store)
      --verify=TOKEN   first check that the prefix already consumed is
                       still the same; refuse with status 4 if not
      --structural     emit only card-format artifacts; skip content blobs
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  at least one artifact was emitted
  1  operational failure (not a repository, unreadable state, an artifact
     failed verification) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
  3  the cursor is current, no new artifacts (the trailer is still emitted)
  4  the cursor is invalid after a store rewrite — re-read from --since=0
)yot";

cli::Exit runFrames(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::frames, kFramesHelp, args);
}

}  // namespace yot::cmd::history
