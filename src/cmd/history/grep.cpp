// The grep verb: not built yet; its help is.
#include "cmd/history/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::history {

// What "yot grep --help" and "yot help grep" print.
extern const std::string_view kGrepHelp = R"yot(usage: yot grep [-n N] [-i] [-c|-l] [-v] [--once] [--no-cache] PATTERN PATH...
       yot grep -S|-G [-n N] [--no-cache] PATTERN [PATH...]

Search the stored history of files, not the working tree. PATTERN is a
literal byte string. Plain grep searches every distinct stored version
of each PATH, newest first, and prints each selected line as

  <checkin12> <path>:<lineno>: <line>

-S reports the check-ins where the number of occurrences of PATTERN
changed; -G those where a changed line mentions it. Each prints

  <checkin12> <+N|-N> <path>

Versions the store cannot produce are counted on stderr, not skipped
silently; content holding a NUL byte is not searched.

options:
  -n, --limit N        stop after N matching versions or check-ins (0: all)
  -S, --pickaxe        count pickaxe
  -G, --diff-match     diff pickaxe
  -i, --ignore-case    ASCII letters match regardless of case
  -c, --count          one line "CHECKIN PATH:COUNT" per version
  -l, --files-with-matches
                       one line "CHECKIN PATH" per matching version
  -v, --invert-match   select the lines that do not contain PATTERN
      --once           stop at the first selected line of each version
      --no-cache       bypass every derived sidecar and re-derive history
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  at least one version matched
  1  nothing matched, or the repository could not be read
  2  usage error
)yot";

cli::Exit runGrep(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::grep, kGrepHelp, args);
}

}  // namespace yot::cmd::history
