// The import transaction: the raw generation, its packing, the freeze
// check and the publication; and its helpers: the drop set of the pack,
// the flush of a directory and the ref-collision sentence.
#include <algorithm>
#include <memory>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "foreign/git/git_import_cli.hpp"
#include "foreign/git/git_import_impl.hpp"
#include "foreign/git/git_import_pump.hpp"
#include "foreign/git/git_import_transaction.hpp"
#include "store/log_tree_store.hpp"
#include "store/storage.hpp"
#include "trees/submanifest_editor.hpp"

namespace yot::git::git_import_cli {

Result<MirrorDropSet> MirrorDropSet::capture(const git_import_impl::Importer& importer) {
  MirrorDropSet drops;
  drops.names = importer.mirrorDropNames();
  std::sort(drops.names.begin(), drops.names.end(),
            [](const std::string& a, const std::string& b) { return artifact::compareBytes(a, b) < 0; });
  constexpr digest::HexRules rules{digest::HexCase::either, digest::kNameLengths};
  drops.digests.reserve(drops.names.size());
  for (const std::string& name : drops.names) {
    std::array<uint8_t, 32> raw{};
    if (!digest::fromHexInto(name, rules, raw)) return std::unexpected(Error::MirrorDropNameMalformed);
    drops.digests.push_back(raw);
    drops.set.add(std::string_view(reinterpret_cast<const char*>(raw.data()), name.size() / 2));
  }
  return drops;
}

void LimitDiagnostic::retain(const git_import_impl::RefCollision& c) {
  constexpr std::string_view kEllipsis = "\u2026";
  const std::string_view parts[] = {"import-git: '", "' and '", "' both name 'refs/",
                                    "'; rename one in the source repository, or exclude it, and re-run\n"};
  const std::string_view names[] = {c.first_source, c.second_source, c.canonical};
  size_t fixed = 0;
  for (auto p : parts) fixed += p.size();
  // The room each name gets: the largest cap at which the names, those cut
  // with their ellipsis, fit beside the sentence.
  auto needed = [&](size_t cap) {
    size_t n = fixed;
    for (auto name : names) n += name.size() <= cap ? name.size() : cap + kEllipsis.size();
    return n;
  };
  size_t cap = 0;
  for (auto name : names) cap = std::max(cap, name.size());
  while (cap > 0 && needed(cap) > kCapacity) --cap;
  std::string text(parts[0]);
  for (size_t i = 0; i < 3; ++i) {
    std::string_view name = names[i];
    if (name.size() > cap) {
      size_t cut = cap;
      while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
      text.append(name.substr(0, cut)).append(kEllipsis);
    } else {
      text.append(name);
    }
    text.append(parts[i + 1]);
  }
  // Always fits: the sentence alone is far below the capacity.
  set(text, {});
}

Result<void> syncDirectory(int dir) {
  auto self = io::openAt(dir, ".", io::directory);
  if (!self) return std::unexpected(Error::DirectorySyncFailed);
  if (!io::fsync(self->get())) return std::unexpected(Error::DirectorySyncFailed);
  if (!self->close()) return std::unexpected(Error::DirectorySyncFailed);
  return {};
}


// ---- the transaction's error -------------------------------------------------------

std::string_view errorName(logstore::Error e) {
  switch (e) {
    case logstore::Error::Storage: return "Storage";
    case logstore::Error::Corrupt: return "Corrupt";
    case logstore::Error::Ambiguous: return "Ambiguous";
    case logstore::Error::InputTooLarge: return "InputTooLarge";
    case logstore::Error::BadKey: return "BadKey";
    case logstore::Error::ReasonTooLong: return "ReasonTooLong";
    case logstore::Error::LoginTooLong: return "LoginTooLong";
    case logstore::Error::FieldTooLong: return "FieldTooLong";
    case logstore::Error::ConfigTooLong: return "ConfigTooLong";
  }
  return "Storage";
}

std::string_view errorName(pack::Error e) {
  switch (e) {
    case pack::Error::Corrupt: return "Corrupt";
    case pack::Error::Storage: return "Storage";
    case pack::Error::OutOfMemory: return "OutOfMemory";
  }
  return "Storage";
}

std::string_view errorName(checkout::Error e) {
  return e == checkout::Error::Corrupt ? "Corrupt" : "Storage";
}

std::string_view errorName(const ImportError& e) {
  return std::visit(
      [](const auto& v) -> std::string_view {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, io::Error>)
          return ioErrorName(v);
        else
          return errorName(v);
      },
      e.value);
}

namespace {

namespace gfe = git_fast_export;
namespace gii = git_import_impl;
namespace giv = git_import_verify;
using FP = publication::PublicationHooks::FailurePoint;
using Stage = publication::PublicationBundle::Stage;

// The tree store's plaintext cache, and the tree editor's node cache.
constexpr uint64_t kTreeCacheBytes = 64ull << 20;
constexpr size_t kTreeCacheEntries = 65536;
// The largest import map or refs file the freeze check reads.
constexpr uint64_t kMaxInstrumentationBytes = 1ull << 30;

#define IMPORT_TRY(expr)                                                         \
  do {                                                                           \
    if (auto r_ = (expr); !r_) return std::unexpected(ImportError(r_.error())); \
  } while (0)

template <typename E>
std::unexpected<ImportError> failed(E e) {
  return std::unexpected(ImportError(e));
}

ImportResult<void> expectStage(const publication::PublicationBundle& bundle, Stage stage) {
  if (bundle.stage() != stage) return failed(publication::Error::PublicationStageOutOfOrder);
  return {};
}

// Moves from `from` to `to` through every stage between them.
ImportResult<void> advanceFrom(publication::PublicationBundle& bundle, Stage from, Stage to) {
  IMPORT_TRY(expectStage(bundle, from));
  for (auto s = static_cast<uint8_t>(from) + 1; s <= static_cast<uint8_t>(to); ++s)
    IMPORT_TRY(bundle.advance(static_cast<Stage>(s)));
  return {};
}

// A store file of the staging directory, opened read-only and measured,
// with the store over it. Heap-held: the store points at the storage.
struct FrozenStore {
  io::Fd fd;
  storage::FileStorage file{-1, 0};
  std::optional<logstore::LogStore> log;
};

// Opens `name` read-only. A store whose frames do not reach the file's end
// (a torn final frame) is Corrupt here: nothing appends to a frozen
// generation, so a short tail is damage, not a write in progress.
std::expected<std::unique_ptr<FrozenStore>, std::string_view> openFrozen(int staging, std::string_view name) {
  auto s = std::make_unique<FrozenStore>();
  auto fd = io::openAt(staging, std::string(name), io::read_only | io::no_follow);
  if (!fd) return std::unexpected(ioErrorName(fd.error()));
  auto st = io::fstat(fd->get());
  if (!st) return std::unexpected(ioErrorName(st.error()));
  s->fd = std::move(*fd);
  s->file = storage::FileStorage(s->fd.get(), st->size);
  auto log = logstore::LogStore::openReadOnly(s->file);
  if (!log) return std::unexpected(errorName(log.error()));
  if (log->end != st->size) return std::unexpected(errorName(logstore::Error::Corrupt));
  s->log.emplace(std::move(*log));
  return s;
}

}  // namespace

giv::Error reportUnreadable(cli::Writer& writer, giv::Clause clause, std::string_view path, std::string_view cause) {
  writer << "import-git: verifier: " << giv::token(clause) << ": " << path << ": " << cause << "\n";
  return giv::err(clause);
}

ImportResult<pack::PackStats> packGeneration(publication::PublicationBundle& bundle, const pack::Filter& filter,
                                             const publication::PublicationHooks& hooks) {
  IMPORT_TRY(hooks.check(FP::create_packed_store));
  IMPORT_TRY(expectStage(bundle, Stage::packing));
  auto staging = bundle.openVerifiedStaging();
  if (!staging) return failed(staging.error());
  auto packed_fd = bundle.createPackedGeneration();
  if (!packed_fd) return failed(packed_fd.error());
  auto raw_fd = io::openAt(staging->get(), std::string(publication::kRawName), io::read_only | io::no_follow);
  if (!raw_fd) return failed(raw_fd.error());
  auto raw_size = io::fstat(raw_fd->get());
  if (!raw_size) return failed(raw_size.error());
  storage::FileStorage raw_file(raw_fd->get(), raw_size->size);
  auto raw = logstore::LogStore::openReadOnly(raw_file);
  if (!raw) return failed(raw.error());
  storage::FileStorage packed_file(packed_fd->get(), 0);
  auto packed_opened = logstore::LogStore::open(packed_file, raw->hash_kind);
  if (!packed_opened) return failed(packed_opened.error());
  std::optional<logstore::LogStore> packed(std::move(*packed_opened));

  IMPORT_TRY(hooks.check(FP::before_pack));
  auto stats = pack::packLog(*raw, *packed, filter, {});
  if (!stats) return failed(stats.error());
  IMPORT_TRY(hooks.check(FP::after_pack));
  IMPORT_TRY(hooks.check(FP::before_sync_packed_store));
  IMPORT_TRY(io::fsync(packed_fd->get()));
  IMPORT_TRY(hooks.check(FP::after_sync_packed_store));
  IMPORT_TRY(hooks.check(FP::before_close_packed_store));
  packed.reset();
  IMPORT_TRY(packed_fd->close());
  IMPORT_TRY(hooks.check(FP::after_close_packed_store));
  return *stats;
}

ImportResult<void> verifyFrozen(int staging, const gii::ImportWitness& witness, const MirrorDropSet& drops,
                                cli::Streams& streams, const publication::PublicationHooks& hooks, bool quiet,
                                PublishedFacts* published) {
  IMPORT_TRY(hooks.check(FP::verify_raw_store));
  auto raw = openFrozen(staging, publication::kRawName);
  if (!raw)
    return failed(reportUnreadable(streams.err, giv::Clause::raw_store_unreadable, publication::kRawName, raw.error()));
  IMPORT_TRY(hooks.check(FP::verify_store));
  auto packed = openFrozen(staging, publication::kStoreName);
  if (!packed)
    return failed(
        reportUnreadable(streams.err, giv::Clause::packed_store_unreadable, publication::kStoreName, packed.error()));
  auto ck = checkout::read(staging);
  if (!ck) return failed(ck.error());
  if (!*ck) return failed(Error::MissingCheckout);
  IMPORT_TRY(hooks.check(FP::verify_map));
  auto map = io::readFileAt(staging, std::string(publication::kMapName), kMaxInstrumentationBytes, false);
  if (!map)
    return failed(reportUnreadable(streams.err, giv::Clause::map_unreadable, publication::kMapName,
                                   ioErrorName(map.error())));
  auto refs = io::readFileAt(staging, std::string(publication::kRefsName), kMaxInstrumentationBytes, false);
  if (!refs)
    return failed(reportUnreadable(streams.err, giv::Clause::ref_target_mismatch, publication::kRefsName,
                                   ioErrorName(refs.error())));
  std::vector<logstore::Rid> not_cards;
  const giv::Input input{*(*raw)->log, *(*packed)->log, witness,       drops.names, *map,
                         *refs,        giv::kRefsHeader, (*ck)->branch, quiet,       &not_cards};
  IMPORT_TRY(giv::verify(input, streams.err));
  if (published) {
    auto key = (*packed)->log->logKey();
    published->key = key ? std::optional(*key) : std::nullopt;
    published->not_cards = std::move(not_cards);
  }
  return {};
}

ImportResult<void> importInto(const Request& request, publication::PublicationBundle& bundle, ExportPipes& pipes,
                              cli::Streams& streams, bool& session_finished, ChildFactory& factory,
                              const publication::PublicationHooks& hooks, const ImportLimits& limits,
                              LimitDiagnostic& diagnostic, const TransactionProbes* probes,
                              PublishedFacts* published) {
  const bool quiet = request.quiet;
  auto staging = bundle.openVerifiedStaging();
  if (!staging) return failed(staging.error());
  const int dir = staging->get();

  // 1-3: the raw generation and the node store over it.
  IMPORT_TRY(hooks.check(FP::create_store));
  IMPORT_TRY(expectStage(bundle, Stage::writing_raw));
  auto raw_fd = bundle.createRawGeneration();
  if (!raw_fd) return failed(raw_fd.error());
  storage::FileStorage raw_file(raw_fd->get(), 0);
  auto opened = logstore::LogStore::open(raw_file, 2);
  if (!opened) return failed(opened.error());
  std::optional<logstore::LogStore> raw(std::move(*opened));
  auto nodes = std::make_unique<log_tree_store::LogTreeStore>(*raw, kTreeCacheBytes, kTreeCacheEntries);
  auto tree_store = std::make_unique<submanifest_editor::LogTreeStore>(*nodes);

  // 4: the shape of the manifests.
  gii::UserOptions options;
  options.tree_cache_bytes = kTreeCacheBytes;
  options.attribution = request.attribution;
  uint8_t k = 0;
  const bool flat = std::holds_alternative<gii::SubmanifestChoice::Flat>(request.submanifest.value);
  if (flat) {
    options.submanifest = gii::SubmanifestChoice::flat();
  } else {
    const auto& asked = std::get<gii::SubmanifestChoice::Tree>(request.submanifest.value).k;
    k = asked ? *asked : pipes.analyzed_submanifest_k ? *pipes.analyzed_submanifest_k : 5;
    if (k == 0 || k > 12) return failed(Error::InvalidSubmanifestK);
    if (!asked && pipes.analyzed_submanifest_k && !quiet) {
      streams.err << "import-git: analyzed sub-manifest k=" << unsigned{k} << "\n";
      streams.err.flush();
    }
    options.submanifest = gii::SubmanifestChoice::tree(k);
  }

  // 5-7: the engine, the reader, the pump.
  auto made = gii::Importer::init(*raw, *tree_store, options);
  if (!made) return failed(made.error());
  std::unique_ptr<gii::Importer> importer = std::move(*made);
  importer->readParentsThrough(&nodes->cache);
  gfe::Limits reader_limits;
  reader_limits.max_line = 1048576;
  reader_limits.max_data = 1073741824;
  reader_limits.max_path = 4096;
  reader_limits.max_merges_per_commit = 1024;
  reader_limits.max_events = UINT64_MAX;
  reader_limits.max_total_data = limits.max_export_payload_bytes;
  reader_limits.max_command_arena_bytes = limits.max_command_arena_bytes;
  gfe::Reader reader(*pipes.stdout, reader_limits);
  Progress progress;
  progress.streams = &streams;
  progress.commit_total = pipes.commit_total;
  progress.quiet = quiet;
  auto pumped = consumeExport(reader, *importer, limits.max_retained_bytes, diagnostic, progress);

  // 8-9: the end of the Git session.
  if (!pumped) {
    if (pumped.error().index() == 2 && diagnostic.len == 0) diagnostic.set(importer->diagnostic.text(), {});
    auto finished = finishSession(pipes, streams.err, factory, quiet, true);
    session_finished = true;
    if (!finished) return failed(finished.error());
    if ((!pipes.exit_code_ref && pipes.exit_code != 0) ||
        (finished->child_finished_before_cancellation && pipes.terminalExitCode() != 0))
      return failed(Error::GitExportFailed);
    return std::visit([](auto e) { return failed(e); }, pumped.error());
  }
  {
    auto finished = finishSession(pipes, streams.err, factory, quiet, false);
    session_finished = true;
    if (!finished) return failed(finished.error());
    if (pipes.terminalExitCode() != 0) return failed(Error::GitExportFailed);
  }

  if (probes && probes->after_ingest) probes->after_ingest(*importer);

  // 10-15: finalisation in the raw generation.
  std::optional<std::string_view> primary;
  if (request.default_branch) primary = *request.default_branch;
  auto finalized = importer->finalizeRefs(primary);
  if (!finalized) {
    if (finalized.error() == gii::Error::CanonicalRefCollision && importer->ref_collision)
      diagnostic.retain(*importer->ref_collision);
    else if (diagnostic.len == 0)
      diagnostic.set(importer->diagnostic.text(), {});
    return failed(finalized.error());
  }
  for (const std::string& control : finalized->controls) {
    auto name = digest::fromHex(artifact::artifactName(artifact::HashAlgo::sha1, control));
    IMPORT_TRY(raw->putArtifact(*name, control));
  }
  if (flat && finalized->stored_submanifest) return failed(Error::SubmanifestEmittedUnderFlatImport);
  logstore::Config config;
  config.hash_policy = static_cast<uint8_t>(artifact::HashPolicy::sha3);
  config.default_branch = finalized->primary_branch;
  config.seen_submanifest = finalized->stored_submanifest;
  config.enable_submanifests = !flat;
  config.submanifest_k = flat ? 0 : k;
  IMPORT_TRY(raw->putConfig(config));
  IMPORT_TRY(writeRefs(dir, finalized->refs));
  checkout::CheckoutState state;
  state.branch = finalized->primary_branch;
  IMPORT_TRY(checkout::writeFresh(dir, state));

  // 16-18: what the verifier is given.
  IMPORT_TRY(hooks.check(FP::capture_drop_set));
  auto drops = MirrorDropSet::capture(*importer);
  if (!drops) return failed(drops.error());
  const gii::ImportWitness witness = importer->captureWitness(*finalized);
  auto map_fd =
      io::openAt(dir, std::string(publication::kMapName), io::read_write | io::create | io::exclusive | io::no_follow,
                 0600);
  if (!map_fd) return failed(map_fd.error());

  // 19-24: the raw generation made durable and closed.
  IMPORT_TRY(hooks.check(FP::before_flush_map));
  IMPORT_TRY(io::writeAll(map_fd->get(), finalized->provenance_jsonl));
  // The map is on disk now, and the verifier reads it from there: the text
  // (a line a commit) need not be held through packing and verification.
  std::string().swap(finalized->provenance_jsonl);
  IMPORT_TRY(hooks.check(FP::after_flush_map));
  IMPORT_TRY(hooks.check(FP::before_flush_store));
  IMPORT_TRY(raw->commit());
  IMPORT_TRY(hooks.check(FP::after_flush_store));
  IMPORT_TRY(hooks.check(FP::before_sync_store));
  IMPORT_TRY(io::fsync(raw_fd->get()));
  IMPORT_TRY(hooks.check(FP::after_sync_store));
  IMPORT_TRY(hooks.check(FP::before_sync_map));
  IMPORT_TRY(io::fsync(map_fd->get()));
  IMPORT_TRY(hooks.check(FP::after_sync_map));
  IMPORT_TRY(hooks.check(FP::before_close_store));
  const uint64_t checkin_shaped = importer->work.checkin_shaped_blobs;
  std::optional<std::string> shaped_note = gii::artifactShapedNote(*importer);
  std::optional<std::string> tags_note = gii::skippedTagsNote(importer->work);
  importer.reset();
  tree_store.reset();
  nodes.reset();
  raw.reset();
  IMPORT_TRY(raw_fd->close());
  IMPORT_TRY(hooks.check(FP::after_close_store));
  IMPORT_TRY(hooks.check(FP::before_close_map));
  IMPORT_TRY(map_fd->close());
  IMPORT_TRY(hooks.check(FP::after_close_map));

  // 25-30: packing and verification.
  IMPORT_TRY(advanceFrom(bundle, Stage::writing_raw, Stage::packing));
  // The phase lines are flushed as they are written: each phase can take
  // minutes on a long history.
  if (!quiet) {
    streams.err << "import-git: ingest complete, packing\n";
    streams.err.flush();
  }
  const pack::Filter filter = probes && probes->pack_filter ? probes->pack_filter(*drops) : drops->filter();
  auto stats = packGeneration(bundle, filter, hooks);
  if (!stats) return std::unexpected(stats.error());
  IMPORT_TRY(advanceFrom(bundle, Stage::packing, Stage::packed_frozen));
  if (stats->dropped != drops->names.size()) return failed(Error::MirrorDropSetNotApplied);
  if (!quiet) {
    streams.err << "import-git: packed, verifying\n";
    streams.err.flush();
  }
  IMPORT_TRY(verifyFrozen(dir, witness, *drops, streams, hooks, quiet, published));
  IMPORT_TRY(advanceFrom(bundle, Stage::packed_frozen, Stage::verified));
  if (!quiet) {
    const pack::PackStats& st = *stats;
    streams.err << "import-git: packed " << (st.artifacts - st.dropped) << " artifacts into " << st.bytes_after
                << " bytes from " << st.bytes_before << " (dropped " << st.dropped << " mirror artifacts)\n";
    if (checkin_shaped != 0)
      streams.err << "import-git: " << checkin_shaped
                  << " tracked file(s) contain a complete check-in manifest and were stored verbatim; each is now a "
                     "check-in of this repository ('yot leaves' shows them)\n";
    if (const uint64_t lookups = st.cache_hits + st.cache_misses; lookups != 0)
      streams.err << "import-git: pack plaintext cache " << st.cache_hits << "/" << lookups << " hits ("
                  << st.cache_hits * 100 / lookups << "%), " << st.cache_evicted << " evicted ("
                  << st.cache_evicted_for_bytes << " byte-cap, " << st.cache_evicted_for_entries << " entry-cap), "
                  << st.cache_resident_bytes / 1024 << " KiB in " << st.cache_resident_entries
                  << " entries resident\n";
    if (shaped_note) streams.err << *shaped_note;
    if (tags_note) streams.err << *tags_note;
  }

  // 31-35: publication.
  IMPORT_TRY(hooks.check(FP::before_discard_raw_generation));
  IMPORT_TRY(bundle.discardRawGeneration());
  IMPORT_TRY(bundle.discardInstrumentation());
  IMPORT_TRY(hooks.check(FP::after_discard_raw_generation));
  IMPORT_TRY(bundle.verifyStagingManifest());
  IMPORT_TRY(hooks.check(FP::before_sync_temporary_directory));
  IMPORT_TRY(syncDirectory(dir));
  IMPORT_TRY(hooks.check(FP::after_sync_temporary_directory));
  // The parent is flushed inside the publication (its last point), after
  // either form of the rename.
  IMPORT_TRY(bundle.publish(request.destination_name, hooks));
  return {};
}

}  // namespace yot::git::git_import_cli
