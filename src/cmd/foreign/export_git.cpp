// The export-git verb: not built yet; its help is.
#include "cmd/foreign/verbs.hpp"

#include "cli/pending.hpp"

namespace yot::cmd::foreign {

// What "yot export-git --help" and "yot help export-git" print.
extern const std::string_view kExportGitHelp = R"yot(usage: yot export-git SOURCE DEST [--email-domain DOMAIN] [--rebuild] [--quiet]

Mirror the canonical check-in graph of the repository SOURCE into the Git
repository DEST through 'git fast-import': flat, sub-manifest and
delta-manifest history alike, every file set read through the
repository's effective-file enumeration. The export is incremental and
resumable through a local-only mark map in .yot-export-state inside
DEST; deleting it costs a full re-export, never a wrong answer. A source
holding S-card artifacts is a provisional-format fixture whose mirror is
disposable, and the command says so once per run (--quiet suppresses
the notice).

options:
  --email-domain DOMAIN  domain of the synthesized author and committer
                         e-mail addresses (default: under .invalid)
  --rebuild              ignore the prior state; DEST must carry no refs
  --quiet                suppress the provisional-fixture notice
  -h, --help             show this help and exit
)yot";

cli::Exit runExportGit(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::export_git, kExportGitHelp, args);
}

}  // namespace yot::cmd::foreign
