// The destination of import-git (where it goes and whether it is taken)
// and the driver of an import.
#include "foreign/git/git_import_cli.hpp"

#include "foreign/git/git_import_transaction.hpp"
#include "model/repository.hpp"
#include "model/repository/warm_up.hpp"
#include "store/logstore.hpp"
#include "store/publication.hpp"

namespace yot::git::git_import_cli {

DestinationSplit splitDestination(std::string_view dest) {
  auto strip = [](std::string_view s) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    return s;
  };
  dest = strip(dest);
  if (dest == "/") return {"/", "/"};
  const size_t slash = dest.find_last_of('/');
  if (slash == std::string_view::npos) return {".", std::string(dest)};
  std::string_view parent = strip(dest.substr(0, slash));
  if (parent.empty()) parent = "/";
  return {std::string(parent), std::string(dest.substr(slash + 1))};
}

bool destinationExists(int parent, const std::string& name) {
  if (io::openAt(parent, name, io::directory)) return true;
  return io::openAt(parent, name, io::read_only | io::non_block).has_value();
}

std::string_view ioErrorName(const io::Error& e) {
  switch (e.kind) {
    case io::ErrorKind::permission_denied: return "AccessDenied";
    case io::ErrorKind::no_space: return "NoSpaceLeft";
    case io::ErrorKind::not_found: return "FileNotFound";
    case io::ErrorKind::read_only: return "ReadOnlyFileSystem";
    case io::ErrorKind::exists: return "PathAlreadyExists";
    case io::ErrorKind::not_directory: return "NotDir";
    case io::ErrorKind::is_directory: return "IsDir";
    case io::ErrorKind::symlink: return "SymLinkLoop";
    case io::ErrorKind::name_too_long: return "NameTooLong";
    case io::ErrorKind::interrupted: return "Interrupted";
    case io::ErrorKind::too_large: return "FileTooBig";
    case io::ErrorKind::not_regular: return "NotRegularFile";
    default: return "Unexpected";
  }
}


// ---- the driver ---------------------------------------------------------------------

namespace {

// Builds the derived caches of a published repository, so that its first
// command does not pay for them; any failure leaves that to the first
// command. What the verification found of the store is used only while the
// store is still in the state it verified: another command may have
// appended to it, or rewritten it, since the publication.
void warmCache(int parent, const std::string& name, PublishedFacts& facts) {
  auto dest = io::openAt(parent, name, io::directory | io::no_follow);
  if (!dest) return;
  auto file = logstore::openStoreFileRead(dest->get(), std::string(publication::kStoreName));
  if (!file) return;
  auto log = logstore::LogStore::openReadOnly(file->storage);
  if (!log) return;
  auto key = log->logKey();
  if (!key || !facts.key || *key != *facts.key) {
    repository::Repository::warmCacheFromLog(dest->get(), *log);
    return;
  }
  repoview::Handover known;
  known.not_cards = std::move(facts.not_cards);
  repository::warmCacheFromLogKnowing(dest->get(), *log, known);
}

}  // namespace

cli::Exit run(const Request& request, Dependencies& deps, cli::Streams& streams) {
  const std::string& name = request.destination_name;
  // 1. Refused before git is started.
  if (destinationExists(request.destination_parent, name)) {
    streams.err << "import-git: destination '" << name << "' already exists\n";
    return cli::Exit::failure;
  }
  // 2. The preflight and the exporter.
  auto started = deps.git.startExport(request.source);
  if (!started) {
    deps.git.startupDiagnostics(streams.err);
    streams.err << "import-git: cannot start git fast-export: " << errorName(started.error()) << "\n";
    return cli::Exit::failure;
  }
  ExportPipes& pipes = *started;
  // 3.
  bool session_finished = false;
  // Ends the session with abort unless the transaction ended it; runs on
  // every path out of here, an exception's included.
  struct SessionGuard {
    ExportPipes& pipes;
    cli::Streams& streams;
    ChildFactory& factory;
    bool quiet;
    bool& finished;
    void finish() {
      if (finished) return;
      finished = true;
      (void)finishSession(pipes, streams.err, factory, quiet, true);
    }
    ~SessionGuard() { finish(); }
  } session{pipes, streams, deps.git, request.quiet, session_finished};
  // 4.
  auto bundle = publication::PublicationBundle::create(request.destination_parent);
  if (!bundle) {
    streams.err << "import-git: cannot create temporary destination: " << publication::errorName(bundle.error())
                << "\n";
    session.finish();
    return cli::Exit::failure;
  }
  struct BundleGuard {
    publication::PublicationBundle& bundle;
    ~BundleGuard() { bundle.abort(); }
  } staging{*bundle};
  // 5-6.
  bundle->setPublishInstrumentation(request.provenance);
  Request effective = request;
  if (!effective.default_branch) effective.default_branch = pipes.detected_default_branch;
  // 7.
  LimitDiagnostic diagnostic;
  diagnostic.clear();
  PublishedFacts published;
  auto done = importInto(effective, *bundle, pipes, streams, session_finished, deps.git, deps.publication,
                         deps.limits, diagnostic, deps.probes, &published);
  cli::Exit exit = cli::Exit::ok;
  if (done) {
    // 8.
    warmCache(request.destination_parent, name, published);
    streams.out << name << "\n";
    if (!request.quiet) streams.err << "import-git: imported '" << request.source << "'\n";
  } else if (done.error().is(publication::Error::DurabilityUncertain)) {
    // 9.
    streams.err << "import-git: destination '" << name
                << "' was published but parent-directory durability is uncertain\n";
    exit = cli::Exit::failure;
  } else {
    // 10.
    streams.err << "import-git: import failed: " << errorName(done.error()) << "\n" << diagnostic.text();
    exit = cli::Exit::failure;
  }
  // 11.
  bundle->abort();
  session.finish();
  return exit;
}

}  // namespace yot::git::git_import_cli
