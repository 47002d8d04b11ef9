// The content log's write and read paths on 10,000 artifacts of mixed sizes
// (versions of files of 1 to 400 lines, so that most are stored as deltas,
// and now and then a large binary one): append them all and commit once,
// then open the store read-only and read every artifact back through a
// plaintext cache. Beside them, the raw container encode and decode of the
// same bytes, the floor that the store's zlib frames stand on.
#include <benchmark/benchmark.h>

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

void writeStore(const std::string& name) {
  const Corpus& c = corpus();
  io::Fd dir = std::move(io::openAt(io::cwd, tempDir(), io::directory).value());
  (void)io::unlinkAt(dir.get(), name);
  auto f = logstore::openStoreFileAppend(dir.get(), name, true).value();
  auto s = logstore::LogStore::open(f.storage, 2).value();
  for (size_t i = 0; i < c.bytes.size(); ++i) (void)s.putArtifact(c.digests[i], c.bytes[i]).value();
  (void)s.commit().value();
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
  for (auto _ : state) {
    auto f = logstore::openStoreFileRead(dir.get(), "read.yot").value();
    auto s = logstore::LogStore::openReadOnly(f.storage).value();
    logstore::PlaintextCache cache(64 << 20, 4096);
    for (logstore::Rid r = 1; r <= s.entryCount(); ++r) {
      auto bytes = s.contentCached(r, cache).value();
      benchmark::DoNotOptimize(bytes);
    }
  }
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  (void)io::removeTreeAt(io::cwd, tempDir());
  return 0;
}
