// The content log's write and read paths on 10,000 artifacts of mixed sizes
// (versions of files of 1 to 400 lines, so that most are stored as deltas,
// and now and then a large binary one): append them all and commit once,
// then open the store read-only and read every artifact back through a
// plaintext cache. Beside them, the raw container encode and decode of the
// same bytes, the floor that the store's zlib frames stand on.
//
// After the registered benchmarks, one side-by-side run on the same bytes:
// append (SHA3-256 of each artifact, the storage policy, one commit) against
// a raw loop of zlib compress2 and SHA3-256, both one `putArtifact` after
// the other and as one batch that compresses on worker threads; read (open
// read-only, every artifact back) against a raw uncompress loop; and git
// doing the same work (fast-import of every blob into a fresh repository,
// then cat-file of every object). Each figure is the best of three rounds,
// in process CPU time (the children's for git) and in wall-clock time;
// ratios are raw time over store time. The digest of the store file written
// shows that two builds write it frame for frame the same, and that the
// batch writes the very file the loop writes.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "store/container.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "store/logstore.hpp"

namespace {

using namespace yot;

struct Corpus {
  std::vector<std::string> bytes;
  std::vector<std::string> digests;
  uint64_t total = 0;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus c;
    constexpr int kArtifacts = 10000, kFiles = 200;
    std::mt19937_64 rng(42);
    for (int i = 0; i < kArtifacts; ++i) {
      std::string s;
      if (i % 500 == 499) {
        s.resize(200 * 1024);
        for (char& ch : s) ch = static_cast<char>(rng());
      } else {
        const int file = i % kFiles, version = i / kFiles;
        const int lines = 1 + (file * 37) % 400;
        for (int l = 0; l < lines; ++l) {
          s += "file " + std::to_string(file) + " line " + std::to_string(l);
          s += (l % 17 == version % 17) ? " edited in version " + std::to_string(version) : " stays";
          s += " as it was written before\n";
        }
      }
      c.digests.push_back(digest::raw(digest::Algo::sha3_256, s));
      c.total += s.size();
      c.bytes.push_back(std::move(s));
    }
    return c;
  }();
  return c;
}

std::string tempDir() {
  static const std::string dir = [] {
    std::string d = "/tmp/yot-logstore-bench-" + io::randomHex(8);
    (void)io::mkdirAt(io::cwd, d, 0700);
    return d;
  }();
  return dir;
}

// A fresh store `name` in the bench's folder, filled by `put` and
// committed once.
void freshStore(const std::string& name, const std::function<void(logstore::LogStore&)>& put) {
  io::Fd dir = std::move(io::openAt(io::cwd, tempDir(), io::directory).value());
  (void)io::unlinkAt(dir.get(), name);
  auto f = logstore::openStoreFileAppend(dir.get(), name, true).value();
  auto s = logstore::LogStore::open(f.storage, 2).value();
  put(s);
  (void)s.commit().value();
}

// Opens the store `name` in `dir` read-only and reads every artifact back
// through a plaintext cache.
void readEvery(int dir, const std::string& name) {
  auto f = logstore::openStoreFileRead(dir, name).value();
  auto s = logstore::LogStore::openReadOnly(f.storage).value();
  logstore::PlaintextCache cache(64 << 20, 4096);
  for (logstore::Rid r = 1; r <= s.entryCount(); ++r) benchmark::DoNotOptimize(s.contentCached(r, cache).value());
}

// The corpus with its digests taken beforehand.
void writeStore(const std::string& name) {
  const Corpus& c = corpus();
  freshStore(name, [&](logstore::LogStore& s) {
    for (size_t i = 0; i < c.bytes.size(); ++i) (void)s.putArtifact(c.digests[i], c.bytes[i]).value();
  });
}

void BM_AppendAndCommit(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) writeStore("append.yot");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.total));
  io::Fd dir = std::move(io::openAt(io::cwd, tempDir(), io::directory).value());
  state.counters["store_bytes"] = static_cast<double>(io::statAt(dir.get(), "append.yot", true).value().size);
}

void BM_ReadAll(benchmark::State& state) {
  const Corpus& c = corpus();
  writeStore("read.yot");
  io::Fd dir = std::move(io::openAt(io::cwd, tempDir(), io::directory).value());
  for (auto _ : state) readEvery(dir.get(), "read.yot");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.total));
}

void BM_ContainerEncode(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state)
    for (const auto& b : c.bytes) benchmark::DoNotOptimize(container::encode(b).value());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.total));
}

void BM_ContainerDecode(benchmark::State& state) {
  const Corpus& c = corpus();
  std::vector<std::string> enc;
  for (const auto& b : c.bytes) enc.push_back(container::encode(b).value());
  for (auto _ : state)
    for (const auto& e : enc) benchmark::DoNotOptimize(container::decode(e, 1u << 30).value());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.total));
}

BENCHMARK(BM_AppendAndCommit)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ContainerEncode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ContainerDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- the side-by-side run -------------------------------------------------------

double cpuSeconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Timing {
  double cpu = 1e30;   // seconds of this process and of the children it waited for
  double wall = 1e30;  // seconds on the clock
};

// Best of three rounds of `f`, each figure on its own.
Timing best(const std::function<void()>& f) {
  Timing b;
  for (int round = 0; round < 3; ++round) {
    const double before = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    f();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    b.cpu = std::min(b.cpu, cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - before);
    b.wall = std::min(b.wall, wall);
  }
  return b;
}

// The corpus, each digest taken as its artifact is put.
void appendStore(const std::string& name) {
  const Corpus& c = corpus();
  freshStore(name, [&](logstore::LogStore& s) {
    for (const auto& b : c.bytes) (void)s.putArtifact(digest::raw(digest::Algo::sha3_256, b), b).value();
  });
}

// The same as one batch: every digest first (the caller's work), then the
// batch, compressed on the store's worker threads.
void appendStoreBatch(const std::string& name) {
  const Corpus& c = corpus();
  freshStore(name, [&](logstore::LogStore& s) {
    std::vector<std::string> digests;
    digests.reserve(c.bytes.size());
    for (const auto& b : c.bytes) digests.push_back(digest::raw(digest::Algo::sha3_256, b));
    std::vector<logstore::LogStore::ArtifactBatchItem> items;
    items.reserve(c.bytes.size());
    for (size_t i = 0; i < c.bytes.size(); ++i) items.push_back({digests[i], c.bytes[i], std::nullopt});
    (void)s.putArtifactBatch(items).value();
  });
}

void sideBySide() {
  const Corpus& c = corpus();
  const double mb = static_cast<double>(c.total) / 1e6;
  const std::string dir = tempDir();

  const Timing raw_w = best([&] {
    std::vector<unsigned char> out;
    for (const auto& b : c.bytes) {
      uLongf n = compressBound(b.size());
      out.resize(n);
      compress2(out.data(), &n, reinterpret_cast<const Bytef*>(b.data()), b.size(), Z_DEFAULT_COMPRESSION);
      benchmark::DoNotOptimize(digest::raw(digest::Algo::sha3_256, b));
    }
  });
  std::vector<std::string> packed;
  for (const auto& b : c.bytes) {
    uLongf n = compressBound(b.size());
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(b.data()), b.size(),
              Z_DEFAULT_COMPRESSION);
    out.resize(n);
    packed.push_back(std::move(out));
  }
  const Timing raw_r = best([&] {
    std::string plain;
    for (size_t i = 0; i < packed.size(); ++i) {
      uLongf n = c.bytes[i].size();
      plain.resize(n);
      uncompress(reinterpret_cast<Bytef*>(plain.data()), &n, reinterpret_cast<const Bytef*>(packed[i].data()),
                 packed[i].size());
    }
  });
  const Timing yot_w = best([&] { appendStore("side.yot"); });
  const Timing yot_b = best([&] { appendStoreBatch("batch.yot"); });
  io::Fd d = std::move(io::openAt(io::cwd, dir, io::directory).value());
  const Timing yot_r = best([&] { readEvery(d.get(), "side.yot"); });
  const auto store = io::readFileAt(d.get(), "side.yot").value();
  const std::string store_digest = digest::toHex(digest::raw(digest::Algo::sha3_256, store));
  const bool batch_same = io::readFileAt(d.get(), "batch.yot").value() == store;

  // git: the same blobs through fast-import, then every object back.
  {
    std::ofstream in(dir + "/blobs.fi", std::ios::binary);
    for (const auto& b : c.bytes) in << "blob\ndata " << b.size() << "\n" << b << "\n";
  }
  const std::string repo = dir + "/git";
  const Timing git_w = best([&] {
    const std::string cmd = "rm -rf '" + repo + "' && git init -q --bare '" + repo + "' && git -C '" + repo +
                            "' fast-import --quiet < '" + dir + "/blobs.fi'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "git fast-import failed\n");
  });
  const Timing git_r = best([&] {
    const std::string cmd =
        "git -C '" + repo + "' cat-file --batch-all-objects --batch --unordered > /dev/null";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "git cat-file failed\n");
  });
  const auto git_pack = [&] {
    uint64_t n = 0;
    if (auto pd = io::openAt(io::cwd, repo + "/objects/pack", io::directory))
      for (const auto& e : io::listDir(pd->get()).value_or(std::vector<std::string>{}))
        if (auto st = io::statAt(pd->get(), e, false)) n += st->size;
    return n;
  }();

  const unsigned workers = logstore::LogStore::defaultBatchWorkers();
  std::printf("\nside by side, %zu artifacts, %.1f MB (best of 3; CPU seconds, then wall-clock seconds)\n",
              c.bytes.size(), mb);
  auto line = [&](const char* what, const Timing& t, const Timing* raw) {
    std::printf("  %-38s cpu %7.3f s %7.1f MB/s", what, t.cpu, mb / t.cpu);
    if (raw) std::printf("  ratio %.2f", raw->cpu / t.cpu);
    std::printf("   wall %7.3f s %7.1f MB/s", t.wall, mb / t.wall);
    if (raw) std::printf("  ratio %.2f", raw->wall / t.wall);
    std::printf("\n");
  };
  line("raw compress2 + SHA3-256", raw_w, nullptr);
  line("yot append (policy, commit)", yot_w, &raw_w);
  const std::string batch_name = "yot append batch (" + std::to_string(workers) + " workers)";
  line(batch_name.c_str(), yot_b, &raw_w);
  line("git fast-import", git_w, &raw_w);
  line("raw uncompress", raw_r, nullptr);
  line("yot read (open, every artifact)", yot_r, &raw_r);
  line("git cat-file --batch", git_r, &raw_r);
  std::printf("  store %zu bytes, git pack %llu bytes\n", store.size(),
              static_cast<unsigned long long>(git_pack));
  std::printf("  store SHA3-256 %s\n", store_digest.c_str());
  std::printf("  batch store %s\n", batch_same ? "the same file" : "DIFFERS");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  sideBySide();
  (void)io::removeTreeAt(io::cwd, tempDir());
  return 0;
}
