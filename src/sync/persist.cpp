/*
 * Carries artifacts from a store into the log, checking each against its name before its frame is
 * appended. A pass walks rids upward from `start_after` + 1; `persistArtifact` finishes an
 * artifact or hands back the name of the delta base it must wait for, and `drive` parks it under
 * that name until the base is done. `finish` has to follow the last drain, since it writes what
 * still waits and updates the configuration. The steps of a pass share one plaintext cache, keyed
 * by frame offset, and one record of sub-manifest references. `persistStoreWithConfig` alone
 * commits; a failure in the pass cuts the log back.
 */
#include "sync/persist.hpp"

#include <algorithm>
#include <array>
#include <new>

#include "artifact/artifact.hpp"
#include "artifact/wirename.hpp"
#include "base/diagcounters.hpp"
#include "model/clusterindex.hpp"
#include "model/storelog.hpp"
#include "store/container.hpp"
#include "store/delta.hpp"
#include "sync/cluster_load.hpp"
#include "trees/sync_gating.hpp"

namespace yot::persist {

namespace {

// A read of the log or its configuration: Storage stays, anything else is
// damage.
Error readFault(logstore::Error e) { return e == logstore::Error::Storage ? Error::Storage : Error::Corrupt; }
// A frame that cannot be appended.
Error writeFault(logstore::Error) { return Error::Storage; }

std::unexpected<Error> corrupt() { return std::unexpected(Error::Corrupt); }

// A failed exchange reloads `cur`, so the loop ends as soon as another thread has stored a value
// at least as high. With a peak of 5 and v = 8, a rival store of 9 makes the test 8 > 9 and the 9
// stays.
void raisePeak(Counter& peak, uint64_t v) {
  uint64_t cur = peak.load(std::memory_order_relaxed);
  while (v > cur && !peak.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

// Checks, notes and writes whole bytes the session could only give as
// plaintext (or rebuilt from a delta the log has no base for).
Result<void> writeWhole(logstore::LogStore& log, std::string_view digest, std::string_view name,
                        std::string plain, logstore::PlaintextCache& cache, SubManifestRefs& srefs,
                        std::vector<std::string>* clusters_out) {
  // The check comes before any intern or append, so bytes that do not match their name add nothing
  // to the log.
  if (!artifact::verify(name, plain)) return corrupt();
  if (auto r = phantomizeSubManifestRefs(log, plain, srefs); !r) return r;
  noteCluster(clusters_out, name, plain);
  auto rid = log.putZlib(digest, plain);
  if (!rid) return std::unexpected(writeFault(rid.error()));
  // The move has to come last, as `putZlib` still reads `plain`. A later delta on this artifact
  // can then take its base from the cache.
  cache.putOwned(log.offsetOf(*rid), std::move(plain));
  return {};
}

}  // namespace

// The name is copied, so the list does not depend on the store's memory. It is noted before the
// frame is appended, which is why a failed pass must trim the list again.
void noteCluster(std::vector<std::string>* clusters_out, std::string_view name, std::string_view bytes) {
  if (clusters_out && clusterindex::isCluster(bytes)) clusters_out->emplace_back(name);
}

// Both flags stick once raised, and their content tests are then skipped for the rest of the pass.
// Each referenced name is interned in the log, so that `finish` can count those that are still
// phantoms.
Result<void> phantomizeSubManifestRefs(logstore::LogStore& log, std::string_view bytes,
                                       SubManifestRefs& srefs) {
  if (!srefs.seen && repostate::transferGatedArtifact(bytes)) srefs.seen = true;
  if (!srefs.seen_delta && repostate::deltaManifestArtifact(bytes)) srefs.seen_delta = true;
  std::vector<std::string_view> refs;
  if (!repostate::collectSubManifestRefs(refs, bytes)) return {};
  for (auto name : refs) {
    std::array<char, 32> buf;
    auto d = artifact::decodeWireName(name, buf);
    if (!d) return corrupt();
    srefs.add(log.intern(*d));
  }
  return {};
}

// An empty optional means there is nothing left to do for the rid. A string is the name of the
// base it waits for, and in that case nothing has been written.
Result<std::optional<std::string>> persistArtifact(repostate::ArtifactStore& store, logstore::LogStore& log,
                                                   Rid rid, bool allow_defer, bool defer_unseen,
                                                   logstore::PlaintextCache& cache, SubManifestRefs& srefs,
                                                   bool rescan, std::vector<std::string>* clusters_out) {
  using Done = std::optional<std::string>;
  const std::string_view name = store.hashOf(rid);
  std::array<char, 32> dbuf;
  const auto digest = artifact::decodeWireName(name, dbuf);
  if (!digest) return corrupt();

  // A phantom counts as absent here: a name known only from a reference still gets its content.
  // For an artifact already stored, `rescan` only collects its references again; no second frame
  // is written.
  if (auto have = log.lookup(*digest); have && !log.isPhantom(*have)) {
    if (!rescan) return Done{};
    auto bytes = log.contentOfEntry(log.entry(*have), logstore::LogStore::ReadMask::masked, &cache);
    if (!bytes) return std::unexpected(readFault(bytes.error()));
    if (*bytes)
      if (auto r = phantomizeSubManifestRefs(log, **bytes, srefs); !r) return std::unexpected(r.error());
    return Done{};
  }
  if (!store.held(rid)) return Done{};

  auto whole = [&]() -> Result<Done> {
    auto plain = store.content(rid);
    if (!plain) return corrupt();
    if (auto r = writeWhole(log, *digest, name, std::string(*plain), cache, srefs, clusters_out); !r)
      return std::unexpected(r.error());
    return Done{};
  };

  const auto w = store.wire(rid);
  if (!w) return whole();

  if (!w->delta) {
    // The log receives the container, but the plaintext is needed for the name check, the
    // reference scan and the cache.
    auto plain = container::decode(w->container, kMaxPlaintext);
    if (!plain) return corrupt();
    if (!artifact::verify(name, *plain)) return corrupt();
    if (auto r = phantomizeSubManifestRefs(log, *plain, srefs); !r) return std::unexpected(r.error());
    noteCluster(clusters_out, name, *plain);
    // The container is stored exactly as it arrived.
    auto put = log.putContainer(*digest, w->container);
    if (!put) return std::unexpected(writeFault(put.error()));
    cache.putOwned(log.offsetOf(*put), std::move(*plain));
    return Done{};
  }

  std::array<char, 32> bbuf;
  const auto base_digest = artifact::decodeWireName(w->delta->src_hash, bbuf);
  if (!base_digest) return corrupt();
  // A delta frame points at its base by file offset, so the base's own frame must already be in
  // the log.
  if (auto base = log.lookup(*base_digest); base && !log.isPhantom(*base)) {
    const uint64_t base_offset = log.offsetOf(*base);
    const unsigned base_depth = log.depthOf(*base);
    std::string target;
    {
      // This pointer borrows from the cache. It is used only inside this block, before the target
      // is put into the same cache.
      const std::string* base_bytes = cache.get(base_offset);
      std::optional<std::string> read;
      if (!base_bytes) {
        auto r = log.contentCached(*base, cache);
        if (!r) return std::unexpected(readFault(r.error()));
        if (!*r) return corrupt();
        read = std::move(**r);
      }
      auto delta_bytes = container::decode(w->container, kMaxPlaintext);
      if (!delta_bytes) return corrupt();
      auto t = delta::apply(read ? *read : *base_bytes, *delta_bytes);
      if (!t) return corrupt();
      target = std::move(*t);
    }
    if (!artifact::verify(name, target)) return corrupt();
    if (auto r = phantomizeSubManifestRefs(log, target, srefs); !r) return std::unexpected(r.error());
    noteCluster(clusters_out, name, target);
    // Limits the length of delta chains. On a base of depth 0 the delta is stored with depth 1; on
    // a base already at `kMaxDeltaDepth` the rebuilt target is stored whole instead.
    auto put = base_depth >= kMaxDeltaDepth
                   ? log.putZlib(*digest, target)
                   : log.putDeltaContainer(*digest, w->container, base_offset,
                                           static_cast<uint8_t>(base_depth + 1));
    if (!put) return std::unexpected(writeFault(put.error()));
    cache.putOwned(log.offsetOf(*put), std::move(target));
    return Done{};
  }
  // Waiting pays off when the store holds the base, since the walk may still write it, or when
  // `defer_unseen` says that it may yet arrive. The name is copied because it outlives the wire
  // view.
  if (allow_defer) {
    const auto in_store = store.lookup(w->delta->src_hash);
    if ((in_store && store.held(*in_store)) || defer_unseen) return Done{std::string(w->delta->src_hash)};
  }
  // The base is not in the log and waiting is ruled out, so the store has to supply the full
  // content; if it cannot, the result is Corrupt.
  return whole();
}

// A non-null `mem` selects the pass that runs alongside a session: rids without bytes are looked
// at again on later drains, and deltas may wait for bases not seen yet.
Result<PersistPass> PersistPass::init(logstore::LogStore& log, repostate::ArtifactStore& store,
                                      const std::vector<bool>* keep, repostate::MemStore* mem,
                                      uint64_t start_after, std::vector<std::string>* clusters_out) {
  auto cfg = log.readConfig();
  if (!cfg) return std::unexpected(readFault(cfg.error()));
  PersistPass p;
  p.log = &log;
  p.store = &store;
  p.keep = keep;
  p.mem = mem;
  p.clusters_out = clusters_out;
  p.next_seed = start_after + 1;
  p.rescan = *cfg && (*cfg)->config.seen_submanifest;
  // Taken before the pass appends anything, so `cutBack` drops exactly what came after it.
  p.begun = log.appendMark();
  return p;
}

// Lets a caller that knows only a plain function and a `void*` run a drain; `context` must point
// to a live `PersistPass`.
Result<void> PersistPass::drainErased(void* context) { return static_cast<PersistPass*>(context)->drainNew(); }

// May be called repeatedly: `next_seed` and `revisit` carry the position from one call to the
// next.
Result<void> PersistPass::drainNew() {
  for (size_t i = 0; i < revisit.size();) {
    const Rid rid = revisit[i];
    if (!store->held(rid)) {
      ++i;
      continue;
    }
    // The last element fills the hole, so `i` stays put to examine it. From {4, 7, 9} with 4 now
    // held, the list becomes {9, 7} and 9 is tested next.
    revisit[i] = revisit.back();
    revisit.pop_back();
    ++written;
    if (auto r = drive(rid); !r) return r;
  }
  for (; next_seed <= store->count(); ++next_seed) {
    const Rid rid = next_seed;
    if (store->held(rid)) {
      if (!kept(rid)) {
        ++elided;
        continue;
      }
      // Counts rids handed to `drive`, including those the log turns out to have already.
      ++written;
      if (auto r = drive(rid); !r) {
        // The early return skips the loop's own increment; without this line a later drain would
        // start with the failed rid again.
        ++next_seed;
        return r;
      }
    } else if (mem) {
      revisit.push_back(rid);
    }
  }
  return {};
}

// Uses a stack of its own rather than recursion, so a long delta chain does not deepen the call
// stack. If B waits on A and C on B, writing A readies B, and writing B readies C.
Result<void> PersistPass::drive(Rid first) {
  ready.push_back(first);
  while (!ready.empty()) {
    const Rid rid = ready.back();
    ready.pop_back();
    auto r = persistArtifact(*store, *log, rid, true, mem != nullptr, cache, srefs, rescan, clusters_out);
    if (!r) return std::unexpected(r.error());
    if (*r) {
      const auto w = store->wire(rid);
      const uint64_t len = w ? w->container.size() : 0;
      // The length is kept beside the rid so that the same amount is subtracted from
      // `waiting_bytes` later, whatever the store then answers.
      waiting[std::move(**r)].emplace_back(rid, len);
      ++waiting_count;
      waiting_bytes += len;
      raisePeak(sync::persist_waiting_peak, waiting_count);
      raisePeak(sync::persist_waiting_peak_bytes, waiting_bytes);
      continue;
    }
    if (!waiting.empty()) {
      if (auto it = waiting.find(std::string(store->hashOf(rid))); it != waiting.end()) {
        for (const auto& [w, len] : it->second) {
          --waiting_count;
          waiting_bytes -= len;
          ready.push_back(w);
        }
        waiting.erase(it);
      }
    }
    released(rid);
  }
  return {};
}

Result<PersistSummary> PersistPass::finish() {
  // With both defer flags off no rid can be parked again. A base that was itself waiting may be
  // written earlier in this loop, and its delta is then still stored as a delta; otherwise the
  // artifact goes in whole.
  for (const auto& [base, rids] : waiting) {
    for (const auto& [rid, len] : rids) {
      auto r = persistArtifact(*store, *log, rid, false, false, cache, srefs, rescan, clusters_out);
      if (!r) return std::unexpected(r.error());
      released(rid);
    }
  }
  waiting.clear();
  waiting_count = waiting_bytes = 0;

  PersistSummary sum;
  sum.written = written;
  sum.elided = elided;
  for (const logstore::Rid r : srefs.rids)
    if (log->isPhantom(r)) ++sum.submanifest_gaps;

  // With `rescan` set the configuration already had `seen_submanifest` when the pass began, and it
  // is left alone. Otherwise flags are only raised, and a new frame is written only if one
  // changes: a pass that saw just a delta manifest takes the second branch.
  if ((srefs.seen || srefs.seen_delta) && !rescan) {
    auto cfg = log->readConfig();
    if (!cfg) return std::unexpected(readFault(cfg.error()));
    logstore::Config c = *cfg ? (*cfg)->config : logstore::Config{};
    bool write = false;
    if (srefs.seen && !c.seen_submanifest) {
      c.seen_submanifest = true;
      if (srefs.seen_delta) c.seen_delta_manifest = true;
      write = true;
    } else if (!c.seen_delta_manifest && srefs.seen_delta) {
      c.seen_delta_manifest = true;
      if (srefs.seen) c.seen_submanifest = true;
      write = true;
    }
    if (write)
      if (auto w = log->putConfig(c); !w) return std::unexpected(Error::Storage);
  }
  return sum;
}

Result<void> PersistPass::cutBack() {
  if (auto r = log->cutBackTo(begun); !r) return std::unexpected(Error::Storage);
  return {};
}

// Appends without committing, which is left to the caller. `mem` is null, so one drain covers the
// store and rids without bytes are passed over.
Result<PersistSummary> persistStoreOpen(logstore::LogStore& log, repostate::ArtifactStore& store,
                                        const std::vector<bool>* keep, uint64_t start_after,
                                        std::vector<std::string>* clusters_out) {
  auto pass = PersistPass::init(log, store, keep, nullptr, start_after, clusters_out);
  if (!pass) return std::unexpected(pass.error());
  // Names the caller had collected earlier survive an undo; only those this pass added are
  // dropped.
  const size_t clusters_before = clusters_out ? clusters_out->size() : 0;
  auto undo = [&] {
    (void)pass->cutBack();
    if (clusters_out) clusters_out->resize(clusters_before);
  };
  try {
    if (auto r = pass->drainNew(); !r) {
      undo();
      return std::unexpected(r.error());
    }
    auto sum = pass->finish();
    if (!sum) undo();
    return sum;
  } catch (...) {
    undo();
    throw;
  }
}

Result<PersistSummary> persistStore(int dir, repostate::ArtifactStore& store, const std::vector<bool>* keep,
                                    uint64_t start_after) {
  return persistStoreWithConfig(dir, store, keep, start_after, nullptr);
}

Result<PersistSummary> persistStoreWithConfig(int dir, repostate::ArtifactStore& store,
                                              const std::vector<bool>* keep, uint64_t start_after,
                                              const settings::ConfigPatch* patch, PersistFault* fault,
                                              const logstore::LogStore* seed) {
  auto file = storelog::openStoreAppend(dir);
  if (!file) {
    if (fault) fault->cause = file.error().io;
    return std::unexpected(Error::Storage);
  }
  auto failed = [&](Error e) {
    if (fault) fault->cause = file->storage.lastError();
    return std::unexpected(e);
  };
  // Carried over from the caller's log, else opened from the index sidecar
  // where it fits: only the frames after either are walked, not the whole
  // log on every persist.
  std::optional<logstore::LogStore> carried;
  // A seed that fails or declines is no error, because the log can still be opened the ordinary
  // way.
  if (seed)
    if (auto c = seed->carriedForAppend(file->storage); c && *c) carried.emplace(std::move(**c));
  auto opened = carried ? logstore::Result<logstore::LogStore>(std::move(*carried))
                        : storelog::openLogForAppend(dir, file->storage, 0);
  if (!opened) {
    const auto e = opened.error();
    // Corrupt is also the answer for a session artifact that fails its check; this flag tells the
    // caller that the log itself would not open.
    if (fault) fault->local_corrupt = e != logstore::Error::Storage;
    return failed(e == logstore::Error::Storage ? Error::Storage : Error::Corrupt);
  }
  logstore::LogStore& log = *opened;
  // Must be read before the configuration or the pass appends frames, or a new log would no longer
  // look empty.
  const bool fresh = log.entryCount() == 0;
  // Lies before the configuration frame, unlike the mark the pass takes for itself, so cutting
  // back to it removes both.
  const logstore::LogStore::AppendMark before = log.appendMark();
  if (patch && patch->any()) {
    auto old = log.readConfig();
    if (!old) return std::unexpected(old.error() == logstore::Error::Corrupt ? Error::Corrupt : Error::Storage);
    // A patch needs an existing configuration to change; a log without one is treated as damaged.
    if (!*old) return std::unexpected(Error::Corrupt);
    logstore::Config next = (*old)->config;
    patch->applyTo(next);
    if (auto r = log.putConfig(next); !r) {
      (void)log.cutBackTo(before);
      return std::unexpected(Error::Storage);
    }
  }
  std::vector<std::string> names;
  Result<PersistSummary> sum = std::unexpected(Error::Storage);
  try {
    sum = persistStoreOpen(log, store, keep, start_after, &names);
  } catch (...) {
    (void)log.cutBackTo(before);
    throw;
  }
  if (!sum) {
    // The pass has cut back its own frames; the configuration goes too.
    (void)log.cutBackTo(before);
    return failed(sum.error());
  }
  // A failed sync cuts the pass back off the file itself.
  if (auto c = log.commit(); !c) return failed(Error::Storage);
  // The cluster index is a cache beside the store: the pass has landed
  // whatever becomes of it.
  try {
    // Declared outside the call so that a directory opened for the store stays open while the
    // cluster index is refreshed.
    io::Fd held;
    const int store_dir = storelog::storeDirOfRoot(dir, held).value_or(dir);
    clusterload::refreshClusterSidecar(store_dir, log, names, fresh);
  } catch (const std::bad_alloc&) {
  }
  return sum;
}

}  // namespace yot::persist
