/*
 * Turns a Fossil source, given as a URL or a local repository, into a new project stored as
 * sub-manifests. runSubmanifestImport checks the destination, makes a flat clone when the source
 * is a URL, gets k from pickK and hands the open repository to runConversion, which builds the
 * result in a staging bundle and publishes it last. Failures come back as Exit::failure, and
 * cleanup is left to two guards: one aborts the bundle, the other removes the flat clone. Order
 * matters: destination, k and corpus are checked before staging starts, and the artifact counts
 * are compared before the log is committed.
 */
#include "foreign/fossil/fossil_import_cli.hpp"

#include <new>
#include <vector>

#include "base/io.hpp"
#include "cli/locate.hpp"
#include "store/logstore.hpp"
#include "store/publication.hpp"
#include "store/storage.hpp"
#include "sync/sync.hpp"
#include "trees/submanifest.hpp"
#include "workspace/checkout.hpp"

namespace yot::fossil::fossil_import_cli {

namespace fc = fossil_convert;
using cli::Exit;

namespace {

// Appended to DIR, so the clone made for 'out' lands beside it as 'out.yot-tmp-flat'.
constexpr std::string_view kFlatSuffix = ".yot-tmp-flat";

bool isUrl(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

// A stat that fails for whatever reason counts as absent; runConversion still has a failure path
// of its own if the name turns out to be taken at publication.
bool exists(const std::string& path) { return io::statAt(io::cwd, path, false).has_value(); }

// DIR split into the directory that will hold it and its last component.
struct Placement {
  std::string parent;
  std::string name;
};
// Trailing slashes go first, so 'a/b//' gives parent 'a' and name 'b'. 'out' has no slash and gets
// parent '.', while '/x' needs the special case for '/', since cutting at position 0 would leave
// an empty parent. An empty DIR, '/', '.' and '..' yield nothing, because publication needs a real
// last component to rename to.
std::optional<Placement> placementOf(std::string_view dir) {
  std::string d(dir);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  const size_t slash = d.rfind('/');
  Placement p;
  if (slash == std::string::npos) {
    p.parent = ".";
    p.name = d;
  } else {
    p.parent = slash == 0 ? "/" : d.substr(0, slash);
    p.name = d.substr(slash + 1);
  }
  if (p.name.empty() || p.name == "." || p.name == "..") return std::nullopt;
  return p;
}

Exit alreadyExists(cli::Writer& err, std::string_view verb, std::string_view path) {
  err << "yot " << verb << ": '" << path << "' already exists; remove it or choose another DIR\n";
  return Exit::failure;
}

// Removes the transient flat store when the driver made it.
struct FlatGuard {
  // Stays empty for a local source, which belongs to the user and must not be removed.
  std::optional<std::string> path;
  ~FlatGuard() {
    if (path) (void)io::removeTreeAt(io::cwd, *path);
  }
};

}  // namespace

void convFail(cli::Writer& err, std::string_view verb) {
  err << "yot " << verb << ": the conversion could not complete; nothing was published\n";
}

void oom(cli::Streams& s) { s.err << "yot: out of memory\n"; }

std::optional<uint64_t> storeBytes(int dir) {
  auto st = io::statAt(dir, ".yot", false);
  if (!st) return std::nullopt;
  return st->size;
}

// A pinned k is range-checked and returned without reading the source. Otherwise the files of
// 'tip' are costed for every candidate k and submanifest::best chooses. Each path that returns
// nothing has already written its message, so the caller just fails.
std::optional<uint8_t> pickK(repository::Repository& repo, std::optional<uint8_t> pinned, std::string_view verb,
                             cli::Streams& s) {
  if (pinned) {
    if (!repository::submanifest::inRange(*pinned)) {
      s.err << "yot " << verb << ": --k wants 1..12 (got " << std::to_string(*pinned) << ")\n";
      return std::nullopt;
    }
    s.out << "k=" << std::to_string(*pinned) << " pinned by --k\n";
    return pinned;
  }
  auto tip = repo.resolve("tip");
  if (!tip) {
    s.err << "yot " << verb << ": the source repository has no check-in to measure\n";
    return std::nullopt;
  }
  auto list = repo.files(*tip);
  if (!list || !*list) {
    s.err << "yot " << verb << ": cannot read the source tip check-in\n";
    return std::nullopt;
  }
  // Entries without a hash are left out, so neither the costs nor the name count printed below
  // includes them.
  std::vector<artifact::FCard> files;
  auto walk = (*list)->iterator();
  while (auto c = walk.next())
    if (c->hash) files.push_back(*c);
  if (files.empty()) {
    s.err << "yot " << verb << ": the source tip has no files to measure\n";
    return std::nullopt;
  }
  // The tip's own hash shows which algorithm to cost with: 40 hex digits means SHA-1, and any
  // other length is treated as SHA3-256.
  const auto algo = repo.hashOf(*tip).size() != 40 ? artifact::HashAlgo::sha3_256 : artifact::HashAlgo::sha1;
  std::vector<repository::submanifest::Cost> costs;
  for (uint8_t k = 1; k <= 12; ++k) costs.push_back(repository::submanifest::cost(files, k, algo));
  auto best = repository::submanifest::best(costs);
  // No result means that none of the twelve values splits these names into a tree. The run stops
  // instead of falling back to a default; pinning k skips this test.
  if (!best) {
    const std::string m = std::to_string(files.size());
    s.err << "yot " << verb << ": no k partitions the source tip's " << m << " names into a tree (§6.2 step 2),\n"
          << "so there is nothing to convert into sub-manifests; pin one with --k N if you\n"
          << "want the rebirth anyway, or import with --compatible instead.\n";
    return std::nullopt;
  }
  s.out << "k=" << std::to_string(best->k) << " minimizes the §6.3 objective over the source tip's "
        << std::to_string(files.size()) << " names\n";
  return best->k;
}

// The bundle is created in DIR's parent, so that publishing can be a rename on the same
// filesystem. Every return before publish() leaves the name DIR alone and lets the guard below
// drop the staging directory.
Exit runConversion(repository::Repository& repo, std::string_view dir, uint8_t k,
                   std::optional<uint64_t> flat_bytes, std::string_view source_code, std::string_view verb,
                   cli::Streams& s, const fc::EditorFactory& editor_factory) {
  auto place = placementOf(dir);
  auto cwd = cli::currentPathAlloc();
  if (!place || !cwd) {
    s.err << "yot " << verb << ": cannot stage beside '" << dir << "'\n";
    return Exit::failure;
  }
  auto parent = io::openAt(io::cwd, place->parent, io::directory);
  if (!parent) {
    s.err << "yot " << verb << ": cannot stage beside '" << dir << "'\n";
    return Exit::failure;
  }
  auto bundle = publication::PublicationBundle::create(parent->get());
  if (!bundle) {
    s.err << "yot " << verb << ": cannot stage beside '" << dir << "'\n";
    return Exit::failure;
  }
  using Stage = publication::PublicationBundle::Stage;
  // Whatever happens before the rename, the staging directory goes.
  struct AbortGuard {
    // The destructor runs after a successful publish() too, so abort() has to leave a published
    // bundle alone. The log and its storage are declared later and are therefore gone before it
    // runs.
    publication::PublicationBundle& b;
    ~AbortGuard() { b.abort(); }
  } guard{*bundle};

  if (!bundle->advance(Stage::raw_frozen) || !bundle->advance(Stage::packing)) return convFail(s.err, verb), Exit::failure;
  auto fd = bundle->createPackedGeneration();
  if (!fd) return convFail(s.err, verb), Exit::failure;
  storage::FileStorage file(fd->get(), 0);
  auto log = logstore::LogStore::open(file, 2);
  if (!log) return convFail(s.err, verb), Exit::failure;

  const std::string dir_abs = cli::lexicalAbsolute(*cwd, dir);
  const std::string k_text = std::to_string(k);
  // The new project's code is derived from the source's code, the absolute DIR, k and a fixed tag.
  // Converting one source to two places, or with two values of k, thus feeds in different values.
  // remint gets the same code that the config stores, and the two must agree.
  const std::string code = sync::deriveProjectCode({source_code, dir_abs, k_text, "import-fossil-submanifest"});
  logstore::Config cfg;
  cfg.project_code = code;
  cfg.default_branch = "trunk";
  cfg.hash_policy = static_cast<uint8_t>(artifact::HashPolicy::sha3);
  cfg.seen_submanifest = true;
  cfg.enable_submanifests = true;
  cfg.submanifest_k = k;
  if (!log->putConfig(cfg)) return convFail(s.err, verb), Exit::failure;

  fc::Remint r;
  fc::Result<void> done;
  // Caught here so that the message carries the verb. A bad_alloc thrown elsewhere in this
  // function travels up to runSubmanifestImport, which reports it through oom().
  try {
    done = fc::remint(r, repo, *log, k, code, verb, s, editor_factory);
  } catch (const std::bad_alloc&) {
    s.err << "yot " << verb << ": out of memory\n";
    return Exit::failure;
  }
  // remint was handed the same streams and verb; for Diverged this switch adds no line of its own.
  if (!done) {
    switch (done.error()) {
      case fc::Error::Storage:
        s.err << "yot " << verb << ": reading the source failed\n";
        break;
      case fc::Error::BrokenAncestry:
        s.err << "yot " << verb << ": the source corpus has holes; pull to convergence first\n";
        break;
      case fc::Error::Corrupt:
        s.err << "yot " << verb << ": reading the source failed\n";
        break;
      case fc::Error::Diverged: break;
    }
    return Exit::failure;
  }
  // Each source artifact must land in exactly one of these five counts. With 5 check-ins, 20
  // blobs, 3 carried, 1 control and 1 cluster, the census has to say 30. Stripped signatures and
  // minted notes stay out of the sum, since they are not artifacts of the source. The test comes
  // before commit(), so a mismatch leaves the log uncommitted.
  const uint64_t accounted = r.checkins + r.blobs + r.carried + r.controls_remapped + r.clusters_dropped;
  if (accounted != r.census.total) {
    s.err << "yot " << verb << ": accounting mismatch — " << std::to_string(r.census.total) << " artifacts in, "
          << std::to_string(accounted) << " accounted; nothing published\n";
    return Exit::failure;
  }
  if (!log->commit()) return convFail(s.err, verb), Exit::failure;
  if (!bundle->advance(Stage::packed_frozen) || !bundle->advance(Stage::verified) ||
      !bundle->discardRawGeneration())
    return convFail(s.err, verb), Exit::failure;
  {
    // The fresh checkout state is added to the staging directory after the store is frozen and
    // before the manifest check, so that DIR appears with both at once. The block closes the
    // staging handle before that check.
    auto staging = bundle->openVerifiedStaging();
    if (!staging) return convFail(s.err, verb), Exit::failure;
    checkout::CheckoutState first;
    first.branch = "trunk";
    if (!checkout::writeFresh(staging->get(), first)) return convFail(s.err, verb), Exit::failure;
    // Synced ahead of the rename, so that a crash just after publication does not expose a
    // directory whose entries were not yet on disk.
    if (!io::fsync(staging->get())) return convFail(s.err, verb), Exit::failure;
  }
  if (!bundle->verifyStagingManifest()) return convFail(s.err, verb), Exit::failure;
  if (!bundle->publish(place->name, publication::PublicationHooks{})) {
    s.err << "yot " << verb << ": publishing '" << dir << "' failed (it may already exist)\n";
    return Exit::failure;
  }

  s.out << "converted: " << std::to_string(r.checkins) << " check-ins re-minted as sub-manifest trees (k="
        << k_text << "), " << std::to_string(r.blobs) << " blobs and " << std::to_string(r.carried)
        << " artifacts carried verbatim, " << std::to_string(r.controls_remapped) << " control artifact(s) remapped, "
        << std::to_string(r.clusters_dropped) << " cluster(s) dropped, " << std::to_string(r.signatures_stripped)
        << " signature(s) stripped, " << std::to_string(r.provenance_notes)
        << " provenance note(s) minted; every pair verified file-set-equivalent\n";
  s.out << "the result is a NEW project: it cannot sync with the origin. open it with 'yot open' inside '" << dir
        << "'\n";
  // Publication is already done, so a failure to open DIR or to read the sizes merely shortens the
  // summary; the exit status stays ok.
  if (auto out_dir = io::openAt(io::cwd, std::string(dir), io::directory)) {
    const auto converted = storeBytes(out_dir->get());
    if (converted && flat_bytes)
      s.out << "store: flat source " << std::to_string(*flat_bytes) << " bytes, converted "
            << std::to_string(*converted) << " bytes (delta-encoded as written against the source's own chains)\n";
    else
      s.out << "the store is delta-encoded as written against the source's own chains\n";
    s.out << "next: run 'yot pack' in '" << dir << "' — it finds better bases and usually shrinks the store "
          << "several-fold\n";
  }
  return Exit::ok;
}

// The checks run from cheap to costly: destination, clone, k, then the walk for phantoms. No
// staging exists until all of them pass.
Exit runSubmanifestImport(std::string_view source, std::string_view dir, std::optional<uint8_t> k,
                          std::string_view verb, cli::Streams& s, const cli::Ambient& ambient,
                          const SyncVerbs& sync) {
  try {
    const std::string dir_s(dir);
    // DEST first: a run that could only fail at publication does no work.
    if (exists(dir_s)) return alreadyExists(s.err, verb, dir);
    // Declared before root and repo, so it is destroyed after them: the flat store is removed once
    // the repository opened from it has been closed.
    FlatGuard flat;
    std::string path(source);
    if (isUrl(source)) {
      std::string flat_path = dir_s + std::string(kFlatSuffix);
      if (exists(flat_path)) return alreadyExists(s.err, verb, flat_path);
      s.out << verb << ": cloning the fossil into a transient flat store first\n";
      const std::string_view args[] = {source, flat_path, "--no-open"};
      // Set before the clone runs, so that a clone that fails halfway is removed too, and after
      // the exists() test, so that a directory that was there before the run is not.
      flat.path = flat_path;
      if (sync.clone(args, s, ambient) != Exit::ok) {
        s.err << "yot " << verb << ": the clone of '" << sync.shown_url(source)
              << "' did not complete; nothing was converted\n";
        return Exit::failure;
      }
      path = flat_path;
    }
    auto root = cli::resolveRoot(path);
    if (!root) {
      s.err << "yot " << verb << ": '" << path << "' is neither a sync URL nor a yot repository\n";
      return Exit::failure;
    }
    repository::Repository repo;
    if (!repo.open(root->dir.get(), false, repocache::LoadMode::full, root->store_at)) {
      s.err << "yot " << verb << ": cannot read the source repository\n";
      return Exit::failure;
    }
    std::string source_code;
    {
      auto log = repo.logStore();
      if (!log) {
        s.err << "yot " << verb << ": cannot read the source repository\n";
        return Exit::failure;
      }
      // A config that cannot be read does not stop the run, unlike a log store that cannot be
      // opened.
      if (auto cfg = (*log)->readConfig(); cfg && *cfg) source_code = (*cfg)->config.project_code;
    }

    fc::Phase phase = fc::Phase::start(s);
    const auto chosen = pickK(repo, k, verb, s);
    if (!chosen) return Exit::failure;
    phase.done("k sweep");

    auto phantoms = fc::phantomCount(repo);
    if (!phantoms) {
      s.err << "yot " << verb << ": walking the source corpus failed\n";
      return Exit::failure;
    }
    // Re-minting needs the content of every artifact, and a phantom is one known by its hash
    // alone, so even a single one ends the run.
    if (*phantoms != 0) {
      s.err << "yot " << verb
            << ": the source holds phantoms — an incomplete corpus cannot re-mint; pull to convergence first\n";
      return Exit::failure;
    }
    const auto flat_bytes = storeBytes(root->dir.get());
    return runConversion(repo, dir, *chosen, flat_bytes, source_code, verb, s);
  } catch (const std::bad_alloc&) {
    oom(s);
    return Exit::failure;
  }
}

}  // namespace yot::fossil::fossil_import_cli
