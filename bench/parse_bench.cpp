// Speed of the strict reader over a large check-in: a manifest of 100,000
// F cards of the shape commit writes (paths like d042/s03/f000342.txt with
// 64-hex names), read through the entry points the model and commit use.
// The Z check and the card parser are measured apart so that their shares
// can be read off.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"

namespace {

namespace art = yot::artifact;

const std::string& manifestText() {
  static const std::string text = [] {
    std::vector<std::string> names;
    std::vector<std::string> hashes;
    names.reserve(100000);
    char path[32];
    for (unsigned i = 0; i < 100000; ++i) {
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
  }();
  return text;
}

void setCounters(benchmark::State& st) {
  st.SetItemsProcessed(int64_t(st.iterations()) * 100000);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(manifestText().size()));
}

void Parse(benchmark::State& st) {
  const std::string& t = manifestText();
  for (auto _ : st) {
    auto m = art::parse(t);
    if (!m || m->f.size() != 100000) st.SkipWithError("parse failed");
    benchmark::DoNotOptimize(m);
  }
  setCounters(st);
}

void ParseForImport(benchmark::State& st) {
  const std::string& t = manifestText();
  for (auto _ : st) {
    auto m = art::parseForImport(t);
    if (!m || m->manifest.f.size() != 100000) st.SkipWithError("parse failed");
    benchmark::DoNotOptimize(m);
  }
  setCounters(st);
}

// The card parser alone, over text already framed and verified.
void Assemble(benchmark::State& st) {
  const std::string& t = manifestText();
  for (auto _ : st) {
    auto m = art::assemble(t);
    if (!m) st.SkipWithError("assemble failed");
    benchmark::DoNotOptimize(m);
  }
  setCounters(st);
}

// The Z check alone (one MD5 over the text).
void VerifyZ(benchmark::State& st) {
  const std::string& t = manifestText();
  for (auto _ : st) benchmark::DoNotOptimize(art::verifyZCard(t));
  setCounters(st);
}

BENCHMARK(Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseForImport)->Unit(benchmark::kMillisecond);
BENCHMARK(Assemble)->Unit(benchmark::kMillisecond);
BENCHMARK(VerifyZ)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
