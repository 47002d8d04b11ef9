// What a sync session's store bridge costs, beside git on the same history.
//
// A generated history of N check-ins (YOT_PERSIST_BENCH_CHECKINS, 100,000
// by default): eight files of 60 lines, each check-in rewriting one line
// of one file, the file versions stored as deltas of their predecessors and
// the manifests as deltas of earlier ones, and a cluster of every 1,000
// check-ins' names. The same history goes into git by `git fast-import`
// and is repacked (`git repack -adf`) into one pack with deltas.
//
// Printed:
//  - building the store view (the log read-only, every rid named) with its
//    cluster index, cold (no member: every entry read) and warm (the member
//    adopted), beside `git rev-list --count --all`;
//  - persisting every artifact of the history, handed over from memory as
//    the wire forms a peer sends (full and delta containers, in log order),
//    into an empty store with the final sync, beside `git index-pack` of
//    git's pack, single-threaded (`--threads=1`) and with git's default
//    threads; with the persist's peak memory and the waiting peaks.
//
// Not run by the test command: build with -DYOT_BENCH=ON (Release) and run
// build/rel/persist_bench.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/diagcounters.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "model/repostate.hpp"
#include "store/logstore.hpp"
#include "sync/cluster_load.hpp"
#include "sync/logindex_store.hpp"
#include "sync/persist.hpp"

#include "delta_history.hpp"

using namespace yot;
using namespace yot::deltahistory;

int main() {
  const char* env = std::getenv("YOT_PERSIST_BENCH_CHECKINS");
  const int n = env ? std::atoi(env) : 100000;
  const std::string work = "/tmp/yot-persist-bench-" + io::randomHex(8);
  (void)io::mkdirAt(io::cwd, work, 0700);
  (void)io::mkdirAt(io::cwd, work + "/src", 0700);
  (void)io::mkdirAt(io::cwd, work + "/dst", 0700);
  io::Fd src = std::move(io::openAt(io::cwd, work + "/src", io::directory).value());

  double t = nowMs();
  generate(src.get(), n, work + "/history.fi");
  std::printf("history: %d check-ins, generated in %.0f ms\n", n, nowMs() - t);
  const std::string git = work + "/git";
  const auto git_pack = deltahistory::gitRepo(git, work + "/history.fi");
  const std::string pack = git_pack.value_or("");
  const bool have_git = git_pack && run({"cp", pack, work + "/copy.pack"}) == 0;
  if (!have_git) std::printf("(git not available: the git column is skipped)\n");

  // ---- the store view with its cluster index ----
  auto file = logstore::openStoreFileRead(src.get(), ".yot").value();
  uint64_t artifacts = 0, clusters = 0;
  const double view_cold = best(1, [&] {
    auto v = logindex::LogIndexStore::openFromFile(file.fd.get(), file.storage.end()).value();
    auto res = clusterload::loadClusterIndex(src.get(), *v);
    artifacts = v->count();
    clusters = res.cluster_names.size();
  });
  const uint64_t walked = clusterindex::walk_rids.load();
  const double view_warm = best(5, [&] {
    auto v = logindex::LogIndexStore::openFromFile(file.fd.get(), file.storage.end()).value();
    auto res = clusterload::loadClusterIndex(src.get(), *v);
    v->releaseTransient();
  });
  const double rev_list = have_git ? best(5, [&] { run({"git", "-C", git, "rev-list", "--count", "--all"}); }) : 0;
  std::printf("store view + cluster index: %llu artifacts, %llu clusters, %llu entries walked cold\n",
              (unsigned long long)artifacts, (unsigned long long)clusters, (unsigned long long)walked);
  std::printf("  cold (no member)     %9.1f ms\n", view_cold);
  std::printf("  warm (member valid)  %9.1f ms\n", view_warm);
  if (have_git)
    std::printf("  git rev-list --count --all %9.1f ms   warm / git = %.2f\n", rev_list, view_warm / rev_list);

  // ---- persisting every artifact from memory ----
  repostate::MemStore mem;
  {
    auto slog = logstore::LogStore::openReadOnly(file.storage).value();
    for (auto r : slog.ridsInPersistedOrder()) {
      const std::string name = digest::toHex(slog.hashOf(r));
      auto w = slog.wireOfEntry(slog.entry(r), logstore::LogStore::ReadMask::maintenance).value();
      const auto rid = mem.intern(name);
      if (!w) {
        mem.put(name, slog.content(r).value().value());
      } else if (auto* d = std::get_if<logstore::LogStore::Wire::Delta>(&w->form)) {
        mem.retain(rid, {repostate::WireIngest::Delta{digest::toHex(d->baseHash()), d->container, d->target_size}});
      } else {
        mem.retain(rid, {repostate::WireIngest::Full{std::get<logstore::LogStore::Wire::Full>(w->form).container}});
      }
    }
  }
  io::Fd dst = std::move(io::openAt(io::cwd, work + "/dst", io::directory).value());
  {
    auto f = logstore::openStoreFileAppend(dst.get(), ".yot", true).value();
    auto s = logstore::LogStore::open(f.storage, 2).value();
    (void)s.commit();
  }
  const double mem_before = peakMiB();
  resetPeak();
  const double base_rss = peakMiB();
  persist::PersistSummary sum;
  t = nowMs();
  auto r = persist::persistStore(dst.get(), mem, nullptr, 0);
  const double persist_ms = nowMs() - t;
  if (!r) {
    std::printf("persist failed\n");
    return 1;
  }
  sum = *r;
  const double peak = peakMiB();
  const uint64_t dst_size = io::statAt(dst.get(), ".yot", false).value().size;
  const uint64_t src_size = io::statAt(src.get(), ".yot", false).value().size;
  std::printf("persist: %zu artifacts written into an empty store (%llu bytes; the source %llu)\n", sum.written,
              (unsigned long long)dst_size, (unsigned long long)src_size);
  std::printf("  persist + sync       %9.1f ms\n", persist_ms);
  std::printf("  peak memory          %9.1f MiB (%.1f MiB resident before, the session store %.1f MiB peak)\n",
              peak, base_rss, mem_before);
  std::printf("  persist-waiting-peak: %llu frames, %llu bytes\n",
              (unsigned long long)sync::persist_waiting_peak.load(),
              (unsigned long long)sync::persist_waiting_peak_bytes.load());
  if (have_git) {
    const std::string idx = work + "/copy.idx";
    const double ip1 = best(3, [&] { run({"git", "-C", git, "index-pack", "--threads=1", "-o", idx, work + "/copy.pack"}); (void)io::unlinkAt(io::cwd, idx); });
    const double ipn = best(3, [&] { run({"git", "-C", git, "index-pack", "-o", idx, work + "/copy.pack"}); (void)io::unlinkAt(io::cwd, idx); });
    const uint64_t pack_size = io::statAt(io::cwd, pack, false).value().size;
    std::printf("  git index-pack --threads=1 %9.1f ms   persist / git = %.2f  (pack %llu bytes)\n", ip1,
                persist_ms / ip1, (unsigned long long)pack_size);
    std::printf("  git index-pack (default)   %9.1f ms   persist / git = %.2f\n", ipn, persist_ms / ipn);
  }
  (void)io::removeTreeAt(io::cwd, work);
  return 0;
}
