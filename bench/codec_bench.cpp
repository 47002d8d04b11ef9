// Speed of the store's byte codecs beside zlib's own: container encode and
// decode against compress2/uncompress of the same bytes, delta create and
// apply, and CRC-32 against zlib's crc32 called directly. Every case reports
// MB/s (10^6 bytes of plaintext per second) so that ratios can be read off.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "store/container.hpp"
#include "base/crc32.hpp"
#include "store/delta.hpp"

namespace {

// Text-like bytes: lines of words and numbers, compressing about 3:1 at the
// default level, as source files and manifests do.
std::string makeText(size_t n, uint32_t seed) {
  static const char* words[] = {"int",    "return", "const",  "static", "void",  "if",
                                "else",   "for",    "while",  "struct", "bytes", "offset",
                                "length", "frame",  "delta",  "store",  "error", "result"};
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n + 64);
  while (s.size() < n) {
    int k = 2 + static_cast<int>(rng() % 8);
    for (int i = 0; i < k; ++i) {
      s += words[rng() % 18];
      s += (rng() % 4 == 0) ? std::to_string(rng() % 10000) : "";
      s += ' ';
    }
    s += '\n';
  }
  s.resize(n);
  return s;
}

// The next version of a text: a few bytes changed every 4 KiB and a short
// insertion every 64 KiB.
std::string makeEdited(const std::string& base) {
  std::string t;
  t.reserve(base.size() + base.size() / 1024);
  for (size_t i = 0; i < base.size(); i += 4096) {
    std::string chunk = base.substr(i, 4096);
    if (chunk.size() > 100) chunk.replace(50, 8, "CHANGED!");
    t += chunk;
    if (i % 65536 == 0) t += "inserted line\n";
  }
  return t;
}

const std::string& text(size_t n) {
  static std::map<size_t, std::string> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, makeText(n, 42)).first;
  return it->second;
}

void setRate(benchmark::State& state, size_t bytes) {
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ContainerEncode(benchmark::State& state) {
  const std::string& in = text(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(yot::container::encode(in));
  setRate(state, in.size());
}

void BM_ZlibCompress(benchmark::State& state) {
  const std::string& in = text(state.range(0));
  std::string out(compressBound(in.size()), '\0');
  for (auto _ : state) {
    uLongf len = out.size();
    compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()),
              in.size(), Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(len);
  }
  setRate(state, in.size());
}

void BM_ContainerDecode(benchmark::State& state) {
  const std::string& in = text(state.range(0));
  const std::string c = *yot::container::encode(in);
  for (auto _ : state) benchmark::DoNotOptimize(yot::container::decode(c, uint64_t{1} << 30));
  setRate(state, in.size());
}

void BM_ZlibUncompress(benchmark::State& state) {
  const std::string& in = text(state.range(0));
  const std::string c = yot::container::encode(in)->substr(4);
  std::string out(in.size(), '\0');
  for (auto _ : state) {
    uLongf len = out.size();
    uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(c.data()),
               c.size());
    benchmark::DoNotOptimize(len);
  }
  setRate(state, in.size());
}

// The same with a fresh output buffer per call, as a decoder that returns
// its plaintext must have. On machines where first-touch page faults are
// dear this, not the reused buffer, is the fair yardstick.
void BM_ZlibUncompressFresh(benchmark::State& state) {
  const std::string& in = text(state.range(0));
  const std::string c = yot::container::encode(in)->substr(4);
  for (auto _ : state) {
    std::string out(in.size(), '\0');
    uLongf len = out.size();
    uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(c.data()),
               c.size());
    benchmark::DoNotOptimize(out);
  }
  setRate(state, in.size());
}

void BM_DeltaCreate(benchmark::State& state) {
  const std::string& base = text(state.range(0));
  const std::string target = makeEdited(base);
  size_t len = 0;
  for (auto _ : state) {
    auto d = yot::delta::create(base, target);
    len = d->size();
    benchmark::DoNotOptimize(d);
  }
  state.counters["delta_bytes"] = static_cast<double>(len);
  setRate(state, target.size());
}

void BM_DeltaApply(benchmark::State& state) {
  const std::string& base = text(state.range(0));
  const std::string target = makeEdited(base);
  const std::string d = *yot::delta::create(base, target);
  for (auto _ : state) benchmark::DoNotOptimize(yot::delta::apply(base, d));
  setRate(state, target.size());
}

// Unrelated base and target: the encoder hashes at every target position.
void BM_DeltaCreateUnrelated(benchmark::State& state) {
  const std::string& base = text(state.range(0));
  const std::string target = makeText(state.range(0), 7);
  for (auto _ : state) benchmark::DoNotOptimize(yot::delta::create(base, target));
  setRate(state, target.size());
}

// A small target against a large base (a changed file of tens of bytes
// tried against the last check-in manifests): the delta made through a
// BlockIndex built for it, as for a base seen the first time, and made by
// one pass over the base for the target's windows only. Both give the same
// bytes; the target is cut from the middle of the base and edited, so that
// it has a match. Arguments: base bytes, target bytes.
std::string smallTarget(const std::string& base, size_t n) {
  std::string t = base.substr(base.size() / 2, n);
  if (t.size() > 8) t[t.size() / 2] = '#';
  return t;
}

void BM_DeltaSmallTargetIndexed(benchmark::State& state) {
  const std::string& base = text(state.range(0));
  const std::string target = smallTarget(base, state.range(1));
  std::string out;
  for (auto _ : state) {
    const yot::delta::BlockIndex index(base);
    benchmark::DoNotOptimize(yot::delta::createBoundedInto(index, base, target, SIZE_MAX, out));
  }
  state.counters["delta_bytes"] = static_cast<double>(out.size());
}

void BM_DeltaSmallTargetUnindexed(benchmark::State& state) {
  const std::string& base = text(state.range(0));
  const std::string target = smallTarget(base, state.range(1));
  std::string out;
  for (auto _ : state)
    benchmark::DoNotOptimize(yot::delta::createBoundedUnindexedInto(base, target, SIZE_MAX, out));
  state.counters["delta_bytes"] = static_cast<double>(out.size());
}

void BM_Crc32(benchmark::State& state) {
  const std::string& in = text(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(yot::crc32::Crc32::hash(in));
  setRate(state, in.size());
}

void BM_Crc32Zlib(benchmark::State& state) {
  const std::string& in = text(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(::crc32(0, reinterpret_cast<const Bytef*>(in.data()), in.size()));
  setRate(state, in.size());
}

constexpr int64_t kMiB = 1 << 20;

#define SIZES ->Arg(kMiB)->Arg(64 * kMiB)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_ContainerEncode) SIZES;
BENCHMARK(BM_ZlibCompress) SIZES;
BENCHMARK(BM_ContainerDecode) SIZES;
BENCHMARK(BM_ZlibUncompress) SIZES;
BENCHMARK(BM_ZlibUncompressFresh) SIZES;
BENCHMARK(BM_DeltaCreate) SIZES;
BENCHMARK(BM_DeltaCreateUnrelated) SIZES;
BENCHMARK(BM_DeltaApply) SIZES;
// 30 bytes against 9 MB is the commit case; the rest place the switch-over.
#define SMALL_TARGETS                                                                   \
  ->Args({9 * kMiB, 30})->ArgsProduct({{4096, 65536, kMiB, 9 * kMiB}, {64, 1024, 16384}}) \
      ->Unit(benchmark::kMicrosecond)->UseRealTime()
BENCHMARK(BM_DeltaSmallTargetIndexed) SMALL_TARGETS;
BENCHMARK(BM_DeltaSmallTargetUnindexed) SMALL_TARGETS;
BENCHMARK(BM_Crc32) SIZES;
BENCHMARK(BM_Crc32Zlib) SIZES;

}  // namespace

BENCHMARK_MAIN();
