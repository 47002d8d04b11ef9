// The verbs of foreign repositories: import-git, import-fossil, export-git.
#pragma once

#include <string_view>

#include "cli/vocab.hpp"

namespace yot::fossil::fossil_import_cli {
struct SyncVerbs;
}

namespace yot::cmd::foreign {

cli::Exit runImportGit(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runImportFossil(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);
cli::Exit runExportGit(cli::Args args, cli::Streams& s, const cli::Ambient& ambient);

// The sync verbs the re-mint driver runs (the clone of a URL source).
fossil::fossil_import_cli::SyncVerbs fossilSyncVerbs();

extern const std::string_view kImportGitHelp;
extern const std::string_view kImportFossilHelp;
extern const std::string_view kExportGitHelp;

}  // namespace yot::cmd::foreign
