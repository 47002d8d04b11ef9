// Speed of the strict reader over a large check-in: a manifest of 100,000
// F cards of the shape commit writes (paths like d042/s03/f000342.txt with
// 64-hex names), read through the entry points the model and commit use.
// The Z check and the card parser are measured apart so that their shares
// can be read off.
//
// Each entry point is measured on the calling thread alone ("threads:0")
// and with the threads the reader takes for a large text ("threads:1"), and
// each of them twice: over memory the allocator hands out again (a warm
// process), and, in the "Fresh" runs, with every large block mapped for the
// call and unmapped when freed, as the allocator of a process that has not
// yet freed a large block serves it. (Pages the kernel has just taken back
// are cheap to map again; a fresh process touching pages nobody has used
// for a while pays far more, which only a whole command shows.) The
// "Sizes" runs read check-ins of 1,000 to 100,000 files both ways, to place
// the size from which the threads pay.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"

namespace {

namespace art = yot::artifact;

std::string makeText(unsigned files) {
  std::vector<std::string> names;
  std::vector<std::string> hashes;
  names.reserve(files);
  char path[32];
  for (unsigned i = 0; i < files; ++i) {
    std::snprintf(path, sizeof path, "d%03u/s%02u/f%06u.txt", i / 1000, (i / 100) % 10, i);
    names.emplace_back(path);
  }
  for (const auto& n : names) hashes.push_back(yot::digest::hex(yot::digest::Algo::sha3_256, n));
  art::Manifest m;
  m.c = art::CCard{"one\nchanged file"};
  m.d = art::DCard{"2026-12-16T04:30:00"};
  for (size_t i = 0; i < names.size(); ++i) {
    art::FCard f{names[i], hashes[i], {}, {}, {}};
    if (i % 97 == 0) f.perm = "x";
    m.f.push_back(f);
  }
  static const std::string parent = yot::digest::hex(yot::digest::Algo::sha3_256, "parent");
  m.p.push_back(art::PCard{parent, 1});
  m.r = art::RCard{"0123456789abcdef0123456789abcdef"};
  m.t.push_back(art::TCard{"branch", std::nullopt, "trunk", art::TSign::propagate});
  m.t.push_back(art::TCard{"sym-trunk", std::nullopt, std::nullopt, art::TSign::propagate});
  m.u = art::UCard{"bench"};
  return art::create(m);
}

const std::string& manifestText(unsigned files = 100000) {
  static std::map<unsigned, std::string> texts;
  auto it = texts.find(files);
  if (it == texts.end()) it = texts.emplace(files, makeText(files)).first;
  return it->second;
}

constexpr art::ReadThreads kOneThread{SIZE_MAX, SIZE_MAX, 1};
const art::ReadThreads& readThreads(int64_t threaded) {
  static const art::ReadThreads defaults{};
  return threaded ? defaults : kOneThread;
}

void setCounters(benchmark::State& st, unsigned files = 100000) {
  st.SetItemsProcessed(int64_t(st.iterations()) * files);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(manifestText(files).size()));
}

// From here on every large block comes from new pages and goes back to the
// kernel when freed. Called by the fresh runs, which are registered after
// the warm ones and so run after them.
void freshPages() { mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

// One timed call of `read` per iteration; the result is released outside
// the timing (a process keeps its manifest until it ends).
template <class Read>
void timeReads(benchmark::State& st, Read read) {
  for (auto _ : st) {
    auto m = read();
    if (!m) st.SkipWithError("parse failed");
    st.PauseTiming();
    m.reset();
    st.ResumeTiming();
  }
}

// Arguments: threaded (0 or 1), fresh pages (0 or 1).
void Parse(benchmark::State& st) {
  if (st.range(1)) freshPages();
  const std::string& t = manifestText();
  const art::ReadThreads& rt = readThreads(st.range(0));
  timeReads(st, [&] {
    std::optional<art::Manifest> m;
    if (auto r = art::parse(t, rt); r && r->f.size() == 100000) m = std::move(*r);
    return m;
  });
  setCounters(st);
}

// The tolerant reader over the store's bytes, as the parent of a commit
// is read.
void ParseForImport(benchmark::State& st) {
  if (st.range(1)) freshPages();
  const std::string& t = manifestText();
  const art::ReadThreads& rt = readThreads(st.range(0));
  timeReads(st, [&] {
    std::optional<art::Manifest> m;
    if (auto r = art::parseForImport(t, rt); r && r->manifest.f.size() == 100000) m = std::move(r->manifest);
    return m;
  });
  setCounters(st);
}

// Over bytes the manifest takes over, as a new check-in's own text is read.
void ParseOwned(benchmark::State& st) {
  if (st.range(1)) freshPages();
  const std::string& t = manifestText();
  const art::ReadThreads& rt = readThreads(st.range(0));
  std::string bytes;
  for (auto _ : st) {
    st.PauseTiming();
    bytes = t;
    st.ResumeTiming();
    auto r = art::parseOwned(bytes, rt);
    if (!r || r->f.size() != 100000) st.SkipWithError("parse failed");
    st.PauseTiming();
    r = std::unexpected(art::Error::SyntaxError);
    st.ResumeTiming();
  }
  setCounters(st);
}

// The card parser alone, over text already framed and verified.
void Assemble(benchmark::State& st) {
  if (st.range(1)) freshPages();
  const std::string& t = manifestText();
  const art::ReadThreads& rt = readThreads(st.range(0));
  timeReads(st, [&] {
    std::optional<art::Manifest> m;
    if (auto r = art::assemble(t, rt)) m = std::move(*r);
    return m;
  });
  setCounters(st);
}

// The Z check alone (one MD5 over the text).
void VerifyZ(benchmark::State& st) {
  const std::string& t = manifestText();
  for (auto _ : st) benchmark::DoNotOptimize(art::verifyZCard(t));
  setCounters(st);
}

// Arguments: files, threaded (0 or 1); always on fresh pages.
void Sizes(benchmark::State& st) {
  freshPages();
  const unsigned files = static_cast<unsigned>(st.range(0));
  const std::string& t = manifestText(files);
  const art::ReadThreads& rt = readThreads(st.range(1));
  timeReads(st, [&] {
    std::optional<art::Manifest> m;
    if (auto r = art::parse(t, rt)) m = std::move(*r);
    return m;
  });
  setCounters(st, files);
}

void warmAndFresh(benchmark::internal::Benchmark* b, int64_t fresh) {
  b->ArgNames({"threads", "fresh"})->Args({0, fresh})->Args({1, fresh})->Unit(benchmark::kMillisecond);
}

// Warm runs first: the fresh ones change the allocator for good.
BENCHMARK(Parse)->Apply([](auto* b) { warmAndFresh(b, 0); });
BENCHMARK(ParseForImport)->Apply([](auto* b) { warmAndFresh(b, 0); });
BENCHMARK(ParseOwned)->Apply([](auto* b) { warmAndFresh(b, 0); });
BENCHMARK(Assemble)->Apply([](auto* b) { warmAndFresh(b, 0); });
BENCHMARK(VerifyZ)->Unit(benchmark::kMillisecond);
BENCHMARK(Parse)->Name("Fresh/Parse")->Apply([](auto* b) { warmAndFresh(b, 1); });
BENCHMARK(ParseForImport)->Name("Fresh/ParseForImport")->Apply([](auto* b) { warmAndFresh(b, 1); });
BENCHMARK(ParseOwned)->Name("Fresh/ParseOwned")->Apply([](auto* b) { warmAndFresh(b, 1); });
BENCHMARK(Assemble)->Name("Fresh/Assemble")->Apply([](auto* b) { warmAndFresh(b, 1); });
BENCHMARK(Sizes)
    ->ArgNames({"files", "threads"})
    ->ArgsProduct({{1000, 3000, 10000, 20000, 30000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
