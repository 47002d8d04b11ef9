// What the sync server engine costs to answer a clone and a pull that
// brings nothing, beside git on the same history.
//
// The delta-stored history of N check-ins (YOT_SYNC_SERVER_BENCH_CHECKINS,
// 100,000 by default; see delta_history.hpp), answered from the store view
// (the log read-only, with its cluster index), and the same history as a
// bare git repository repacked into one pack.
//
// Printed:
//  - a whole clone: every batch answered in turn, each request
//    `clone 3 SEQNO` with the seqno the previous reply gave, until the reply
//    says 0; the stored forms go out verbatim. Its time (best of three),
//    the largest single reply, and the peak resident memory over the view,
//    once with the view's memos released after each reply and once with
//    them kept; beside
//    `git pack-objects --all --stdout > /dev/null`. The view keeps every
//    delta's target size it reads, so that only the first of these runs
//    inflates the start of each delta;
//  - the clone over a fresh view each time, interleaved with git's
//    pack-objects over several rounds (YOT_SYNC_SERVER_BENCH_ROUNDS, 5 by
//    default): cold (every target size read from its delta) and warm (the
//    sizes taken from the size member ".yot-cache/delta-sizes" that the
//    cold run's view wrote), with the member's size on disk;
//  - a check, untimed, that every stored delta's target size as the clone
//    names it is the length of the artifact it rebuilds;
//  - the ordinary reply to a pull without igot cards once the clusters are
//    minted (pulls are answered until one mints nothing; that next one is
//    timed), beside `git upload-pack --advertise-refs .`.
//
// Not run by the test command: build with -DYOT_BENCH=ON (Release) and run
// build/rel/sync_server_bench.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "model/clusterindex.hpp"
#include "model/repostate.hpp"
#include "store/logstore.hpp"
#include "model/repocache.hpp"
#include "sync/cluster_load.hpp"
#include "sync/delta_sizes.hpp"
#include "sync/logindex_store.hpp"
#include "sync/server.hpp"

#include "delta_history.hpp"

using namespace yot;
using namespace yot::deltahistory;

namespace {

struct CloneRun {
  double ms = 0;
  size_t batches = 0;
  size_t largest = 0;
  uint64_t bytes = 0;
  double base_mib = 0, peak_mib = 0;
  bool ok = true;
};

// The seqno a clone reply ends with ("clone_seqno N" before the push card).
std::optional<uint64_t> cloneSeqno(std::string_view body) {
  const std::string_view key = "\nclone_seqno ";
  const size_t at = body.rfind(key);
  if (at == std::string_view::npos) return std::nullopt;
  uint64_t v = 0;
  size_t i = at + key.size();
  if (i >= body.size() || body[i] < '0' || body[i] > '9') return std::nullopt;
  for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) v = v * 10 + static_cast<uint64_t>(body[i] - '0');
  return v;
}

// Every batch of a clone answered from `view`; the memos released after
// each reply when `release`. With `trim` the free heap goes back to the
// system first, so that the peak counts the pages the answer touches.
CloneRun cloneAll(const sync::Server& server, logindex::LogIndexStore& view, bool release, bool trim) {
  CloneRun r;
  view.releaseTransient();
  if (trim) malloc_trim(0);
  resetPeak();
  r.base_mib = peakMiB();
  std::string out;
  const double t = nowMs();
  for (uint64_t seq = 1;;) {
    const std::string request = "clone 3 " + std::to_string(seq) + "\n";
    auto reply = server.respondWithMedia(view, request, std::nullopt, out);
    if (!reply || reply->body.starts_with("error")) {
      r.ok = false;
      break;
    }
    ++r.batches;
    r.largest = std::max(r.largest, reply->body.size());
    r.bytes += reply->body.size();
    auto next = cloneSeqno(reply->body);
    if (!next || (*next != 0 && *next <= seq)) {
      r.ok = false;
      break;
    }
    if (release) view.releaseTransient();
    if (*next == 0) break;
    seq = *next;
  }
  r.ms = nowMs() - t;
  r.peak_mib = peakMiB();
  return r;
}

// Every delta's target size as the clone names it (read from the start of
// the stored delta) beside the length of the artifact it rebuilds; the
// number of deltas, or none at the first difference.
std::optional<uint64_t> checkTargetSizes(logindex::LogIndexStore& view) {
  uint64_t deltas = 0;
  for (repostate::Rid rid = 1; rid <= view.count(); ++rid) {
    auto w = view.wire(rid);
    if (!w || !w->delta) continue;
    const uint64_t named = w->delta->target_size;
    auto content = view.content(rid);
    if (!content || content->size() != named) return std::nullopt;
    ++deltas;
    if (rid % 4096 == 0) view.releaseTransient();
  }
  view.releaseTransient();
  return deltas;
}

// Marks the members of the clusters among rids `from`..count of `store`.
void markMinted(repostate::ArtifactStore& store, repostate::Rid from, std::vector<bool>& clustered) {
  clustered.resize(store.count() + 1, false);
  std::vector<std::string> members;
  for (repostate::Rid rid = from; rid <= store.count(); ++rid) {
    auto text = store.content(rid);
    if (!text || !clusterindex::isCluster(*text)) continue;
    members.clear();
    if (!clusterindex::collectClusterMembers(*text, members)) continue;
    for (const auto& m : members)
      if (auto mr = store.lookup(m); mr && *mr < clustered.size()) clustered[*mr] = true;
  }
}

}  // namespace

int main() {
  const char* env = std::getenv("YOT_SYNC_SERVER_BENCH_CHECKINS");
  const int n = env ? std::atoi(env) : 100000;
  const std::string work = "/tmp/yot-sync-server-bench-" + io::randomHex(8);
  (void)io::mkdirAt(io::cwd, work, 0700);
  (void)io::mkdirAt(io::cwd, work + "/src", 0700);
  io::Fd src = std::move(io::openAt(io::cwd, work + "/src", io::directory).value());

  double t = nowMs();
  generate(src.get(), n, work + "/history.fi");
  std::printf("history: %d check-ins, generated in %.0f ms\n", n, nowMs() - t);
  const std::string git = work + "/git";
  const auto pack = gitRepo(git, work + "/history.fi");
  const bool have_git = pack.has_value();
  if (!have_git) std::printf("(git not available: the git column is skipped)\n");

  auto file = logstore::openStoreFileRead(src.get(), ".yot").value();
  auto view = logindex::LogIndexStore::openFromFile(file.fd.get(), file.storage.end()).value();
  auto index = clusterload::loadClusterIndex(src.get(), *view);
  const uint64_t store_size = io::statAt(src.get(), ".yot", false).value().size;
  std::printf("store view: %llu artifacts, %zu clusters, store file %llu bytes\n",
              (unsigned long long)view->count(), index.cluster_names.size(), (unsigned long long)store_size);

  sync::Server server;
  server.self_servercode = "sc";
  server.project_code = "pc";
  server.shun = &view->shun;
  server.clustered = index.clustered;
  server.cluster_names = index.cluster_names;

  // ---- the whole clone ----
  // Released first: memory the kept memos took need not go back to the
  // system, and would stand in the resident set before the next run.
  const CloneRun released = cloneAll(server, *view, true, true);
  // Best of three, as git's run is.
  CloneRun timed = cloneAll(server, *view, true, false);
  for (int i = 0; i < 2; ++i) {
    const CloneRun again = cloneAll(server, *view, true, false);
    if (!again.ok || again.ms < timed.ms) timed = again;
  }
  const CloneRun kept = cloneAll(server, *view, false, true);
  view->releaseTransient();
  if (!kept.ok || !released.ok || !timed.ok) {
    std::printf("clone failed\n");
    return 1;
  }
  const double clone_ms = timed.ms;
  std::printf("clone: %zu batches of at most %zu bytes (batch limit %zu), %llu bytes in all\n", timed.batches,
              timed.largest, server.clone_batch_bytes, (unsigned long long)timed.bytes);
  std::printf("  clone answer, every batch %9.1f ms, best of 3 (heap trimmed before: %.1f ms; memos kept: %.1f ms)\n",
              clone_ms, released.ms, kept.ms);
  std::printf("  largest single reply     %9zu bytes (%.2f MiB)\n", timed.largest, timed.largest / 1048576.0);
  std::printf("  peak memory, memos released per reply %7.1f MiB (%.1f MiB resident before: %.1f MiB over the view)\n",
              released.peak_mib, released.base_mib, released.peak_mib - released.base_mib);
  std::printf("  peak memory, memos kept               %7.1f MiB (%.1f MiB resident before: %.1f MiB over the view)\n",
              kept.peak_mib, kept.base_mib, kept.peak_mib - kept.base_mib);
  if (have_git) {
    const double po = best(3, [&] { run({"git", "-C", git, "pack-objects", "--all", "--stdout"}, "/dev/null"); });
    const uint64_t pack_size = io::statAt(io::cwd, *pack, false).value().size;
    std::printf("  git pack-objects --all --stdout %9.1f ms   clone / git = %.2f  (pack %llu bytes)\n", po,
                clone_ms / po, (unsigned long long)pack_size);
  }

  // ---- cold and warm clones over fresh views, interleaved with git ----
  {
    const char* rounds_env = std::getenv("YOT_SYNC_SERVER_BENCH_ROUNDS");
    const int rounds = rounds_env ? std::max(1, std::atoi(rounds_env)) : 5;
    const std::string member = std::string(repocache::kCacheDir) + "/" + std::string(deltasizes::kMember);
    std::vector<double> cold, warm, adopt, po;
    uint64_t taken = 0, member_size = 0;
    const sync::ShunSet* shun = server.shun;
    // A clone over a fresh view; `warm` takes the sizes from the member
    // first (the time that takes is `adopt`'s). None when it fails.
    const auto fresh = [&](bool with_member) -> std::optional<double> {
      auto v = logindex::LogIndexStore::openFromFile(file.fd.get(), file.storage.end()).value();
      server.shun = &v->shun;
      if (with_member) {
        const double t0 = nowMs();
        taken = deltasizes::adopt(src.get(), *v);
        adopt.push_back(nowMs() - t0);
      }
      malloc_trim(0);
      const CloneRun c = cloneAll(server, *v, true, false);
      if (!c.ok || c.bytes != timed.bytes) return std::nullopt;
      if (!with_member) deltasizes::storeIfDue(src.get(), *v, true);
      return c.ms;
    };
    for (int i = 0; i < rounds; ++i) {
      (void)io::unlinkAt(src.get(), member);
      const auto c = fresh(false);
      const auto w = c ? fresh(true) : std::nullopt;
      if (!w) {
        std::printf("clone over a fresh view failed\n");
        return 1;
      }
      cold.push_back(*c);
      warm.push_back(*w);
      member_size = io::statAt(src.get(), member, false).value().size;
      if (have_git) {
        const double t0 = nowMs();
        run({"git", "-C", git, "pack-objects", "--all", "--stdout"}, "/dev/null");
        po.push_back(nowMs() - t0);
      }
    }
    server.shun = shun;
    const auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const auto mins = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); };
    std::printf("clone over a fresh view, %d rounds interleaved (each: cold, warm, git):\n", rounds);
    for (int i = 0; i < rounds; ++i)
      std::printf("  round %d: cold %8.1f ms  warm %8.1f ms (member read %.1f ms)  git %8.1f ms\n", i + 1, cold[i],
                  warm[i], adopt[i], have_git ? po[i] : 0.0);
    std::printf("  cold   median %8.1f ms  best %8.1f ms\n", median(cold), mins(cold));
    std::printf("  warm   median %8.1f ms  best %8.1f ms   warm / cold = %.2f (medians)\n", median(warm), mins(warm),
                median(warm) / median(cold));
    if (have_git) {
      std::printf("  git    median %8.1f ms  best %8.1f ms   cold / git = %.2f  warm / git = %.2f (medians)\n",
                  median(po), mins(po), median(cold) / median(po), median(warm) / median(po));
      int at_or_below = 0;
      for (int i = 0; i < rounds; ++i) at_or_below += warm[i] <= po[i];
      std::printf("  warm at or below git in %d of %d rounds\n", at_or_below, rounds);
    }
    std::printf("  size member: %llu bytes, %llu sizes taken; %.2f bytes per artifact (%llu artifacts)\n",
                (unsigned long long)member_size, (unsigned long long)taken,
                static_cast<double>(member_size) / static_cast<double>(view->count()),
                (unsigned long long)view->count());
  }

  // The sizes the view kept from its reads, and those a fresh view takes
  // from the member.
  auto warm_view = logindex::LogIndexStore::openFromFile(file.fd.get(), file.storage.end()).value();
  const uint64_t adopted = deltasizes::adopt(src.get(), *warm_view);
  for (logindex::LogIndexStore* v : {view.get(), warm_view.get()}) {
    if (auto deltas = checkTargetSizes(*v)) {
      std::printf("  target sizes: all %llu stored deltas name the length they rebuild (%s)\n",
                  (unsigned long long)*deltas, v == view.get() ? "kept by the view" : "taken from the member");
    } else {
      std::printf("target size check failed\n");
      return 1;
    }
  }
  std::printf("  (%llu sizes taken from the member)\n", (unsigned long long)adopted);
  warm_view.reset();

  // ---- a pull that brings nothing new ----
  repostate::OverlayStore overlay(*view);
  std::vector<bool> clustered = index.clustered;
  const std::string pull = "pull sc pc\n";
  std::string out;
  int minting = 0;
  for (;;) {
    const repostate::Rid before = overlay.count();
    server.clustered = clustered;
    auto reply = server.respondWithMedia(overlay, pull, std::nullopt, out);
    if (!reply || reply->body.starts_with("error")) {
      std::printf("pull failed\n");
      return 1;
    }
    if (overlay.count() == before) break;
    ++minting;
    markMinted(overlay, before + 1, clustered);
  }
  server.clustered = clustered;
  size_t pull_reply = 0;
  const double pull_ms = best(5, [&] {
    auto reply = server.respondWithMedia(overlay, pull, std::nullopt, out);
    pull_reply = reply ? reply->body.size() : 0;
  });
  std::printf("pull bringing nothing: %d minting pull(s) first (%llu clusters minted), reply %zu bytes\n", minting,
              (unsigned long long)(overlay.count() - view->count()), pull_reply);
  std::printf("  ordinary reply           %9.3f ms\n", pull_ms);
  if (have_git) {
    const double adv = best(5, [&] { run({"git", "-C", git, "upload-pack", "--advertise-refs", "."}, "/dev/null"); });
    std::printf("  git upload-pack --advertise-refs . %9.3f ms   pull / git = %.2f\n", adv, pull_ms / adv);
  }
  (void)io::removeTreeAt(io::cwd, work);
  return 0;
}
