// Entry points of verbs that are not built yet.
#include "cli/pending.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"

namespace yot::cmd {

cli::Exit runImportGit(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::import_git, args);
}

cli::Exit runImportFossil(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::import_fossil, args);
}

cli::Exit runExportGit(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  return cli::pendingVerb(s, cli::Verb::export_git, args);
}

}  // namespace yot::cmd
