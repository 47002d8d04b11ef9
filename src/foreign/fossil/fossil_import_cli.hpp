// The Fossil import front end: the re-mint driver behind
// "import-fossil --submanifest" and "submanifest convert SRC DEST". It
// clones a sync URL into a transient flat store first, chooses k, refuses an
// incomplete corpus, re-mints the history into a staging directory beside
// DEST and publishes it by one rename; nothing exists at DEST before that.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/vocab.hpp"
#include "foreign/fossil/fossil_convert.hpp"
#include "model/repository.hpp"

namespace yot::fossil::fossil_import_cli {

// What the driver needs of the sync verbs, which sit above it: the clone
// verb run in-process, and a URL as messages show it (without a password).
struct SyncVerbs {
  std::function<cli::Exit(cli::Args, cli::Streams&, const cli::Ambient&)> clone;
  std::function<std::string(std::string_view)> shown_url;
};

// The driver. `verb` is the name its messages carry ("import-fossil" or
// "submanifest convert").
cli::Exit runSubmanifestImport(std::string_view source, std::string_view dir, std::optional<uint8_t> k,
                               std::string_view verb, cli::Streams& s, const cli::Ambient& ambient,
                               const SyncVerbs& sync);

// The k of the run: the pinned one (1 to 12), or the sweep's choice over
// the source tip's files. Writes its own lines; nothing means status 1.
std::optional<uint8_t> pickK(repository::Repository& repo, std::optional<uint8_t> pinned, std::string_view verb,
                             cli::Streams& s);

// The size of ".yot" in the directory `dir`; nothing on any failure.
std::optional<uint64_t> storeBytes(int dir);

// Staging, conversion, accounting, publication and the summary. `dir` as
// typed; `source_code` the source's project code. `editor_factory` is for
// tests.
cli::Exit runConversion(repository::Repository& repo, std::string_view dir, uint8_t k,
                        std::optional<uint64_t> flat_bytes, std::string_view source_code, std::string_view verb,
                        cli::Streams& s, const fossil_convert::EditorFactory& editor_factory = {});

void convFail(cli::Writer& err, std::string_view verb);
void oom(cli::Streams& s);

}  // namespace yot::fossil::fossil_import_cli
