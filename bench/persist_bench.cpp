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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

#include "generated_history.hpp"

using namespace yot;

namespace {

double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using benchhistory::run;

// Best wall time of `reps` runs.
double best(int reps, const std::function<void()>& fn) {
  double b = 1e300;
  for (int i = 0; i < reps; ++i) {
    const double t = nowMs();
    fn();
    b = std::min(b, nowMs() - t);
  }
  return b;
}

// The process's peak resident set since the last reset, in MiB.
double peakMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

constexpr int kFiles = 8, kLines = 60;

std::string fileText(int k, const std::vector<int>& rev_of_line) {
  std::string s;
  for (int l = 0; l < kLines; ++l)
    s += "file " + std::to_string(k) + " line " + std::to_string(l) + " revision " +
         std::to_string(rev_of_line[l]) + " of the generated history, padded to a usual width\n";
  return s;
}

// Writes the history into the store of `dir` and the fast-import stream
// into `stream`.
void generate(int dir, int n, const std::string& stream) {
  auto f = logstore::openStoreFileAppend(dir, ".yot", true).value();
  logstore::LogStore s = logstore::LogStore::open(f.storage, 2).value();
  FILE* fi = std::fopen(stream.c_str(), "w");
  std::vector<std::vector<int>> revs(kFiles, std::vector<int>(kLines, 0));
  std::vector<std::string> hash(kFiles);
  std::vector<logstore::Rid> rid(kFiles);
  for (int k = 0; k < kFiles; ++k) {
    const std::string t = fileText(k, revs[k]);
    rid[k] = s.putArtifact(digest::raw(digest::Algo::sha3_256, t), t).value();
    hash[k] = digest::hex(digest::Algo::sha3_256, t);
  }
  std::string parent;
  std::optional<logstore::Rid> prev_manifest;
  std::vector<std::string> recent;
  for (int i = 0; i < n; ++i) {
    const int k = i % kFiles;
    revs[k][(i / kFiles) % kLines] = i + 1;
    const std::string t = fileText(k, revs[k]);
    rid[k] = s.putArtifact(digest::raw(digest::Algo::sha3_256, t), t, rid[k]).value();
    hash[k] = digest::hex(digest::Algo::sha3_256, t);
    const long stamp = 1780000000L + i * 60L;
    std::string m = "C check-in\\s" + std::to_string(i) + "\nD " + std::to_string(2026) + "-01-01T00:00:00\n";
    for (int j = 0; j < kFiles; ++j) m += "F src/file" + std::to_string(j) + ".c " + hash[j] + "\n";
    if (!parent.empty()) m += "P " + parent + "\n";
    if (i == 0) m += "T *branch * trunk\nT *sym-trunk *\n";
    m += "U dev\n";
    artifact::appendZCard(m);
    prev_manifest = s.putArtifact(digest::raw(digest::Algo::sha3_256, m), m, prev_manifest).value();
    parent = digest::hex(digest::Algo::sha3_256, m);
    recent.push_back(parent);
    if (recent.size() == 1000) {
      std::sort(recent.begin(), recent.end());
      std::string c;
      for (const auto& r : recent) c += "M " + r + "\n";
      artifact::appendZCard(c);
      (void)s.putArtifact(digest::raw(digest::Algo::sha3_256, c), c).value();
      recent.clear();
    }
    const std::string msg = "check-in " + std::to_string(i) + "\n";
    std::fprintf(fi, "commit refs/heads/trunk\nmark :%d\ncommitter dev <dev@example.org> %ld +0000\n", i + 1, stamp);
    std::fprintf(fi, "data %zu\n%s", msg.size(), msg.c_str());
    if (i > 0) std::fprintf(fi, "from :%d\n", i);
    if (i == 0)
      for (int j = 1; j < kFiles; ++j) {
        const std::string tj = fileText(j, revs[j]);
        std::fprintf(fi, "M 100644 inline src/file%d.c\ndata %zu\n%s\n", j, tj.size(), tj.c_str());
      }
    std::fprintf(fi, "M 100644 inline src/file%d.c\ndata %zu\n%s\n", k, t.size(), t.c_str());
  }
  std::fclose(fi);
  if (!s.commit()) std::abort();
}

}  // namespace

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
  bool have_git = run({"git", "init", "-q", "--bare", git}) == 0 &&
                  run({"git", "-C", git, "fast-import", "--quiet"}, work + "/history.fi") == 0 &&
                  run({"git", "-C", git, "repack", "-adfq"}) == 0;
  std::string pack;
  if (have_git) {
    auto names = io::listDir(io::openAt(io::cwd, git + "/objects/pack", io::directory).value().get()).value();
    for (const auto& nm : names)
      if (nm.ends_with(".pack")) pack = git + "/objects/pack/" + nm;
    have_git = !pack.empty() && run({"cp", pack, work + "/copy.pack"}) == 0;
  }
  if (!have_git) std::printf("(git not available: the git column is skipped)\n");

  // ---- the store view with its cluster index ----
  auto file = logstore::openStoreFileRead(src.get(), ".yot").value();
  uint64_t artifacts = 0, clusters = 0;
  const double view_cold = best(1, [&] {
    auto v = logindex::LogIndexStore::openFromFile(file.fd.get(), file.storage.end()).value();
    auto res = clusterload::loadClusterIndex(src.get(), *v->log, v->store());
    artifacts = v->count();
    clusters = res.cluster_names.size();
  });
  const uint64_t walked = clusterindex::walk_rids.load();
  const double view_warm = best(5, [&] {
    auto v = logindex::LogIndexStore::openFromFile(file.fd.get(), file.storage.end()).value();
    auto res = clusterload::loadClusterIndex(src.get(), *v->log, v->store());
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
