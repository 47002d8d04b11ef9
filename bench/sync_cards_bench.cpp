// Speed of the sync card reader and writer on a large reply, beside zlib
// inflating and deflating that reply's body container in the same run.
// The reply holds 100,000 file cards of about 1,000 bytes each (100 MB).
// Reading hands out slices (nothing is copied), so it should cost at most
// half of inflating the body; writing at most a third of deflating it.
// Every case reports the message's bytes per second so that ratios can be
// read off directly.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "store/container.hpp"
#include "sync/cards.hpp"

namespace {

constexpr size_t kCards = 100'000;
constexpr size_t kPayload = 1'000;

struct Reply {
  std::vector<std::string> names;
  std::vector<std::string> contents;
  std::string message;
  std::string framed;
};

// Text-like content: lines of words and numbers, compressing about 3:1.
std::string makeText(std::mt19937& rng, size_t n) {
  static const char* words[] = {"int",    "return", "const",  "static", "void",  "if",
                                "else",   "for",    "while",  "struct", "bytes", "offset",
                                "length", "frame",  "delta",  "store",  "error", "result"};
  std::string s;
  while (s.size() < n) {
    for (int i = 2 + static_cast<int>(rng() % 8); i > 0; --i) {
      s += words[rng() % 18];
      if (rng() % 4 == 0) s += std::to_string(rng() % 10000);
      s += ' ';
    }
    s += '\n';
  }
  s.resize(n);
  return s;
}

const Reply& reply() {
  static const Reply r = [] {
    Reply r;
    std::mt19937 rng(7);
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < kCards; ++i) {
      std::string name(40, '0');
      for (auto& c : name) c = kHex[rng() % 16];
      r.names.push_back(std::move(name));
      r.contents.push_back(makeText(rng, kPayload - 50 + rng() % 100));
    }
    for (size_t i = 0; i < kCards; ++i) (void)yot::sync::writeFile(r.message, r.names[i], r.contents[i]);
    r.framed = yot::container::encode(r.message).value();
    return r;
  }();
  return r;
}

void BM_ReadReply(benchmark::State& state) {
  const std::string& m = reply().message;
  for (auto _ : state) {
    size_t cursor = 0, cards = 0, bytes = 0;
    while (cursor < m.size()) {
      auto item = yot::sync::readItem(m, cursor);
      if (!item) {
        state.SkipWithError("reply does not read");
        return;
      }
      bytes += item->payload->size();
      ++cards;
      cursor = item->next;
    }
    benchmark::DoNotOptimize(cards);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()));
}

void BM_WriteReply(benchmark::State& state) {
  const Reply& r = reply();
  std::string out;
  out.reserve(r.message.size());
  for (auto _ : state) {
    out.clear();
    for (size_t i = 0; i < kCards; ++i) (void)yot::sync::writeFile(out, r.names[i], r.contents[i]);
    benchmark::DoNotOptimize(out.data());
  }
  if (out != r.message) state.SkipWithError("written reply differs");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.message.size()));
}

void BM_InflateBody(benchmark::State& state) {
  const Reply& r = reply();
  yot::container::Decoder decoder;
  std::string out;
  out.reserve(r.message.size() + 1);
  for (auto _ : state) {
    out.clear();
    if (!decoder.decodeAppend(r.framed, yot::sync::kMaxMessage, out)) {
      state.SkipWithError("body does not inflate");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.message.size()));
}

void BM_DeflateBody(benchmark::State& state) {
  const Reply& r = reply();
  yot::container::Encoder encoder;
  std::string out;
  for (auto _ : state) {
    out.clear();
    (void)encoder.encodeAppend(r.message, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ratio"] = double(r.message.size()) / double(out.size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.message.size()));
}

BENCHMARK(BM_ReadReply)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WriteReply)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InflateBody)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DeflateBody)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
