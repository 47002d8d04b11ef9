// The import transaction of import-git and the driver around it. The
// transaction builds the raw generation (`.yot-import-raw`) in the staging
// directory from the export stream, finalises the refs, makes everything
// durable, packs the raw generation into `.yot` without the dropped mirror
// artifacts, has the verifier check both generations against the engine's
// witness, and publishes the staging directory under the destination name
// by one rename that replaces nothing. The driver starts Git, makes the
// staging directory, runs the transaction and turns its outcome into the
// verb's lines and exit status.
//
// Nothing appears at the destination unless every step succeeded; the one
// failure that leaves it (complete) is DurabilityUncertain, when the
// parent directory could not be flushed after the rename.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/vocab.hpp"
#include "foreign/git/git_fast_export.hpp"
#include "foreign/git/git_import_cli.hpp"
#include "foreign/git/git_import_impl.hpp"
#include "foreign/git/git_import_verify.hpp"
#include "maintenance/pack.hpp"
#include "store/logstore.hpp"
#include "store/publication.hpp"
#include "workspace/checkout.hpp"

namespace yot::git::git_import_cli {

// What the driver hands to the transaction.
struct Request {
  std::string source;            // SOURCE as given
  std::string destination_name;  // the final component of DEST
  std::optional<std::string> default_branch;
  int destination_parent = -1;   // the open directory that will hold DEST
  git_import_impl::SubmanifestChoice submanifest = git_import_impl::SubmanifestChoice::tree();
  git_import_impl::Attribution attribution = git_import_impl::Attribution::committer;
  bool quiet = false;
  bool provenance = false;
};

struct ImportLimits {
  uint64_t max_export_payload_bytes = 1099511627776ull;
  uint64_t max_command_arena_bytes = 4294967296ull;
  uint64_t max_retained_bytes = 4294967296ull;
};

// Seams through which tests reach inside a transaction; the verb sets
// none.
struct TransactionProbes {
  // Called with the engine once the whole stream is ingested.
  std::function<void(git_import_impl::Importer&)> after_ingest;
  // The filter packing uses instead of the drop set's own.
  std::function<pack::Filter(const MirrorDropSet&)> pack_filter;
};

struct Dependencies {
  ChildFactory& git;
  publication::PublicationHooks publication;
  ImportLimits limits;
  const TransactionProbes* probes = nullptr;
};

// Why an import failed: the value of the layer that failed, unchanged.
// Every member has its own name for "import failed: NAME"; an io failure
// is named by `ioErrorName`.
struct ImportError {
  using Value = std::variant<Error, git_fast_export::Error, git_import_impl::Error, publication::Error,
                             logstore::Error, pack::Error, git_import_verify::Error, checkout::Error, io::Error>;
  Value value;

  template <typename E>
    requires(!std::same_as<E, ImportError>)
  ImportError(E e) : value(e) {}  // every layer's error converts
  template <typename E>
  bool is(E e) const {
    const E* v = std::get_if<E>(&value);
    return v && *v == e;
  }
};
std::string_view errorName(const ImportError& e);
std::string_view errorName(logstore::Error e);
std::string_view errorName(pack::Error e);
std::string_view errorName(checkout::Error e);

template <typename T>
using ImportResult = std::expected<T, ImportError>;

// What the verification found in the packed generation that the first
// derivation over the published store need not find again: the entries
// whose bytes are no card text. It holds only while the store is in the
// state `key` names (the same file, renamed with its directory).
struct PublishedFacts {
  std::optional<logstore::LogStore::LogKey> key;
  std::vector<logstore::Rid> not_cards;
};

// The body of one import (the staging bundle in stage writing_raw, the
// exporter running). Sets `session_finished` once it has ended the Git
// session. Deletes nothing on failure: the driver's abort removes the
// staging directory. Writes progress and statistics (unless quiet), Git's
// retained diagnostics when it ends the session, and the verifier's line.
ImportResult<void> importInto(const Request& request, publication::PublicationBundle& bundle, ExportPipes& pipes,
                              cli::Streams& streams, bool& session_finished, ChildFactory& factory,
                              const publication::PublicationHooks& hooks, const ImportLimits& limits,
                              LimitDiagnostic& diagnostic, const TransactionProbes* probes = nullptr,
                              PublishedFacts* published = nullptr);

// Packs `.yot-import-raw` into a new `.yot` in the staging directory
// (stage packing), leaving out what `filter` drops; both files are closed
// on every path.
ImportResult<pack::PackStats> packGeneration(publication::PublicationBundle& bundle, const pack::Filter& filter,
                                             const publication::PublicationHooks& hooks);

// Reopens both generations, the checkout file, the import map and the refs
// file from the staging directory `staging` and runs the verifier over
// them. A store counts as unreadable when any of its frames is torn or
// damaged: what was made durable must read back whole. With `published`,
// a verification that passes also leaves there what it found of the
// packed generation.
ImportResult<void> verifyFrozen(int staging, const git_import_impl::ImportWitness& witness,
                                const MirrorDropSet& drops, cli::Streams& streams,
                                const publication::PublicationHooks& hooks, bool quiet,
                                PublishedFacts* published = nullptr);

// Writes "import-git: verifier: TOKEN: PATH: CAUSE" and gives the clause's
// error.
git_import_verify::Error reportUnreadable(cli::Writer& writer, git_import_verify::Clause clause,
                                          std::string_view path, std::string_view cause);

// The driver: from the existence check of the destination to the verb's
// last line. Gives the exit status.
cli::Exit run(const Request& request, Dependencies& deps, cli::Streams& streams);

}  // namespace yot::git::git_import_cli
