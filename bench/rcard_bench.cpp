// The R card of a new check-in read back from the store: the aggregate of
// every file's name and stored bytes, on the calling thread alone and with
// the blobs read on worker threads, over a store laid out as a first commit
// of the side-by-side benchmarks' tree leaves it (100 directories of small
// files, stored in name order). Git has no such step, so there is no git
// figure here; the whole commit is measured beside git by
// bench/commit_vs_git.sh.
//
//   rcard_bench [FILES]     (default 100000)
//   rcard_bench FILES W     only the whole list with W workers, 30 times
//                           over (for a profile)
//
// Prints, for the whole list and for shorter prefixes of it, the best of
// seven interleaved rounds of each way (wall-clock ms) and their ratio;
// every way must give the one-thread value.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "commit/manifest.hpp"
#include "store/logstore.hpp"

namespace {

using namespace yot;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  const size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const std::string dir_path = "/tmp/yot-rcard-bench-" + io::randomHex(8);
  (void)io::mkdirAt(io::cwd, dir_path, 0700);
  io::Fd dir = std::move(io::openAt(io::cwd, dir_path, io::directory).value());

  // The tree and its cards, in name order.
  std::vector<std::string> names, bodies;
  for (size_t i = 0; i < files; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "d%03zu/s%02zu/f%06zu.txt", i % 100, i / 100 % 10, i);
    std::string line = "file " + std::to_string(i) + "\n";
    names.push_back(name);
    bodies.push_back(line + line + line);
  }
  std::vector<size_t> order(files);
  for (size_t i = 0; i < files; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  cli::Arena arena;
  std::vector<artifact::FCard> cards;
  std::vector<logstore::Rid> rids;
  std::map<int, size_t> kinds;
  {
    auto f = logstore::openStoreFileAppend(dir.get(), "s.yot", true).value();
    auto s = logstore::LogStore::open(f.storage, 2).value();
    for (size_t k : order) {
      const std::string raw = digest::raw(digest::Algo::sha3_256, bodies[k]);
      const logstore::Rid rid = s.putArtifact(raw, bodies[k]).value();
      ++kinds[static_cast<int>(s.kindOf(rid))];
      artifact::FCard c;
      c.filename = arena.keep(names[k]);
      c.hash = arena.keep(digest::toHex(raw));
      cards.push_back(c);
      rids.push_back(rid);
    }
    (void)s.commit().value();
  }
  std::printf("%zu files; frames: %zu raw, %zu zlib, %zu delta\n", files, kinds[0], kinds[1], kinds[2]);

  auto f = logstore::openStoreFileAppend(dir.get(), "s.yot", false).value();
  auto log = logstore::LogStore::open(f.storage, 2).value();
  // As the commit reads them.
  logstore::LogStore::ReadAheadScope ahead(log, size_t(256) << 10, 4);

  if (argc > 2) {
    commit::AggregateReading r;
    r.workers = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    r.min_files = 1;
    double best = 1e9;
    for (int round = 0; round < 30; ++round) {
      const auto t = Clock::now();
      auto got = commit::aggregateChecksum(log, -1, cards, rids, r);
      best = std::min(best, msSince(t));
      if (!got || !*got) return 1;
    }
    std::printf("%zu files, %u workers: best %.2f ms\n", files, r.workers, best);
    (void)io::removeTreeAt(io::cwd, dir_path);
    return 0;
  }
  const unsigned ways[] = {0, 1, 2, 3, 4, 6};
  std::vector<size_t> sizes;
  for (size_t n : {size_t{256}, size_t{1024}, size_t{2048}, size_t{4096}, size_t{16384}})
    if (n < files) sizes.push_back(n);
  sizes.push_back(files);
  for (size_t n : sizes) {
    const std::span<const artifact::FCard> list(cards.data(), n);
    const std::span<const logstore::Rid> known(rids.data(), n);
    std::map<unsigned, double> best;
    std::string want;
    for (int round = 0; round < 7; ++round) {
      for (unsigned w : ways) {
        commit::AggregateReading r;
        r.workers = w;
        r.min_files = 1;
        const auto t = Clock::now();
        auto got = commit::aggregateChecksum(log, -1, list, known, r);
        const double ms = msSince(t);
        if (!got || !*got) {
          std::fprintf(stderr, "aggregate failed\n");
          return 1;
        }
        if (w == 0) want = **got;
        if (**got != want) {
          std::fprintf(stderr, "%u workers: %s, one thread: %s\n", w, (*got)->c_str(), want.c_str());
          return 1;
        }
        best[w] = best.count(w) ? std::min(best[w], ms) : ms;
      }
    }
    std::printf("%7zu files: one thread %8.2f ms", n, best[0]);
    for (unsigned w : ways)
      if (w) std::printf(" | %u workers %7.2f ms (%.2fx)", w, best[w], best[0] / best[w]);
    std::printf("\n");
  }
  (void)io::removeTreeAt(io::cwd, dir_path);
  return 0;
}
