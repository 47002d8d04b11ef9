// Throughput of the line engines on 10,000- and 100,000-line files with few
// and many differences, beside `diff -u` and `git diff --no-index` on the
// same files, run as child processes in the same run for comparison.
//
// Every benchmark reports wall-clock time and "lines/s": lines of the old
// text processed per second. The external tools' times include starting the
// process, reading both files and writing the patch to a pipe; the spawn
// baseline (`true`) shows what starting a process alone costs.

#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <utility>

#include "base/io.hpp"
#include "text/merge3.hpp"
#include "text/textdiff.hpp"

namespace {

namespace io = yot::io;

std::string g_dir;  // scratch directory holding the corpus files

// A text that looks like source code: mostly distinct lines, with the
// repeated lines code is full of (blank lines, closing braces).
std::string makeLine(std::mt19937& rng, size_t i) {
  switch (rng() % 10) {
    case 0: return "\n";
    case 1: return "}\n";
    case 2: return "    return result;\n";
    default: return "    value_" + std::to_string(i) + " = compute(" + std::to_string(rng() % 1000) + ");\n";
  }
}

struct Corpus {
  size_t lines = 0;
  std::string base, current, other;  // current: old-to-new edits; other: a second, disjoint edit set
  std::string base_path, current_path;
};

// Applies edits at the given rate: a changed line, an inserted line or a
// deleted line, spread evenly. `phase` shifts the edited positions so two
// edit sets of the same rate touch different lines.
std::string edit(const std::vector<std::string>& lines, size_t every, size_t phase, std::mt19937& rng) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if ((i + phase) % every != 0) {
      out += lines[i];
      continue;
    }
    switch ((i / every) % 3) {
      case 0: out += "    changed_" + std::to_string(i) + " = " + std::to_string(rng()) + ";\n"; break;
      case 1:
        out += lines[i];
        out += "    inserted_" + std::to_string(i) + "();\n";
        break;
      default: break;  // deleted
    }
  }
  return out;
}

void writeFile(const std::string& path, std::string_view bytes) {
  auto fd = io::openAt(io::cwd, path, io::write_only | io::create | io::truncate_, 0644);
  if (!fd || !io::writeAll(fd->get(), bytes)) std::abort();
}

const Corpus& corpus(size_t lines, bool many) {
  static std::map<std::pair<size_t, bool>, Corpus> cache;
  auto key = std::make_pair(lines, many);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  std::mt19937 rng(static_cast<unsigned>(lines + many));
  std::vector<std::string> base_lines;
  base_lines.reserve(lines);
  for (size_t i = 0; i < lines; ++i) base_lines.push_back(makeLine(rng, i));
  // Few: about ten edits per file. Many: one line in twenty.
  const size_t every = many ? 20 : lines / 10;
  Corpus c;
  c.lines = lines;
  for (const auto& l : base_lines) c.base += l;
  c.current = edit(base_lines, every, 0, rng);
  c.other = edit(base_lines, every, every / 2, rng);
  const std::string tag = std::to_string(lines) + (many ? "-many" : "-few");
  c.base_path = g_dir + "/old-" + tag + ".txt";
  c.current_path = g_dir + "/new-" + tag + ".txt";
  writeFile(c.base_path, c.base);
  writeFile(c.current_path, c.current);
  return cache.emplace(key, std::move(c)).first->second;
}

void setRate(benchmark::State& state, const Corpus& c) {
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(c.lines),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TextdiffLineEdits(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    std::vector<yot::textdiff::Line> a, b;
    std::vector<yot::textdiff::Edit> edits;
    yot::textdiff::lineEdits(c.base, c.current, false, a, b, edits);
    benchmark::DoNotOptimize(edits.data());
  }
  setRate(state, c);
}

void BM_TextdiffUnified(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    std::string out;
    yot::textdiff::unified(c.base, c.current, yot::textdiff::Options{}, out);
    benchmark::DoNotOptimize(out.data());
  }
  setRate(state, c);
}

void BM_Merge3MatchLines(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    auto match = yot::merge3::matchLines(c.base, c.current);
    benchmark::DoNotOptimize(match.data());
  }
  setRate(state, c);
}

void BM_Merge3ThreeWay(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    auto r = yot::merge3::merge3(c.base, c.current, c.other, yot::merge3::Strategy::conflict);
    benchmark::DoNotOptimize(r.bytes.data());
  }
  setRate(state, c);
}

// Runs a command with its output drained from a pipe and waits for it.
void runTool(benchmark::State& state, std::vector<std::string> argv) {
  io::SpawnOptions opts;
  opts.argv = std::move(argv);
  opts.pipe_stdout = true;
  auto child = io::spawn(opts);
  if (!child) {
    state.SkipWithError("cannot start the tool");
    return;
  }
  auto out = io::readToEnd(child->stdoutPipe().get());
  benchmark::DoNotOptimize(out);
  auto status = child->wait();
  if (!status || *status > 1) state.SkipWithError("the tool failed");
}

void BM_DiffU(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) runTool(state, {"diff", "-u", c.base_path, c.current_path});
  setRate(state, c);
}

void BM_GitDiffNoIndex(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state)
    runTool(state, {"git", "diff", "--no-index", "--no-color", "--no-ext-diff", c.base_path, c.current_path});
  setRate(state, c);
}

void BM_GitDiffNoIndexPatience(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state)
    runTool(state, {"git", "diff", "--no-index", "--no-color", "--no-ext-diff", "--patience", c.base_path,
                    c.current_path});
  setRate(state, c);
}

void BM_SpawnBaseline(benchmark::State& state) {
  for (auto _ : state) runTool(state, {"true"});
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"lines", "many"});
  for (int64_t lines : {10000, 100000})
    for (int64_t many : {0, 1}) b->Args({lines, many});
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_TextdiffLineEdits)->Apply(sizes);
BENCHMARK(BM_TextdiffUnified)->Apply(sizes);
BENCHMARK(BM_DiffU)->Apply(sizes);
BENCHMARK(BM_GitDiffNoIndex)->Apply(sizes);
BENCHMARK(BM_GitDiffNoIndexPatience)->Apply(sizes);
BENCHMARK(BM_Merge3MatchLines)->Apply(sizes);
BENCHMARK(BM_Merge3ThreeWay)->Apply(sizes);
BENCHMARK(BM_SpawnBaseline)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  std::string parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  g_dir = parent + "/yot-lines-bench-" + io::randomHex(12);
  if (!io::mkdirAt(io::cwd, g_dir, 0700)) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  (void)io::removeTreeAt(io::cwd, g_dir);
  return 0;
}
