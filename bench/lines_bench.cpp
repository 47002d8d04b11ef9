// Throughput of the line engines on 10,000- and 100,000-line files with few
// and many differences, beside `diff -u` and `git diff --no-index` on the
// same files, run as child processes in the same run for comparison.
//
// Every benchmark reports wall-clock time and "lines/s": lines of the old
// text processed per second. The external tools' times include starting the
// process, reading both files and writing the patch to a pipe; the spawn
// baseline (`true`) shows what starting a process alone costs.
//
// The hard cases come after: three-way merges of a side rewritten, a side
// permuted and many scattered edits, beside `git merge-file` on the same
// files; attribution of three versions of a file with one rewrite, beside
// `git blame` on a repository holding the same three versions. Before the
// benchmarks run, a table compares the unified diffs of two repetitive files
// with `git diff` (hunks and changed lines) and checks with `patch` that
// each diff turns the old file into the new one.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "base/io.hpp"
#include "text/annotate.hpp"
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

// Runs a command with its output drained from a pipe and waits for it; the
// output, or nothing when it could not run or exited above `max_status`.
std::optional<std::string> runCommand(std::vector<std::string> argv, int max_status = 1,
                                      std::optional<std::string> cwd = std::nullopt) {
  io::SpawnOptions opts;
  opts.argv = std::move(argv);
  opts.cwd = std::move(cwd);
  opts.pipe_stdout = true;
  auto child = io::spawn(opts);
  if (!child) return std::nullopt;
  auto out = io::readToEnd(child->stdoutPipe().get());
  auto status = child->wait();
  if (!out || !status || *status < 0 || *status > max_status) return std::nullopt;
  return std::move(*out);
}

// CPU seconds (user and system) of the waited-for children so far.
double childCpuSeconds() {
  struct rusage ru {};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

// Runs the tool once per call and adds its CPU time to the "child_cpu_ms"
// counter (averaged over the iterations), which, unlike wall-clock time,
// does not grow with the load of a shared machine.
void runTool(benchmark::State& state, std::vector<std::string> argv, int max_status = 1,
             std::optional<std::string> cwd = std::nullopt) {
  const double before = childCpuSeconds();
  auto out = runCommand(std::move(argv), max_status, std::move(cwd));
  if (!out) state.SkipWithError("the tool failed");
  benchmark::DoNotOptimize(out);
  benchmark::Counter& cpu = state.counters["child_cpu_ms"];
  cpu.value += (childCpuSeconds() - before) * 1000.0;
  cpu.flags = benchmark::Counter::kAvgIterations;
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


// ---- hard cases -------------------------------------------------------------

std::vector<std::string> sourceLines(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> lines;
  lines.reserve(n);
  for (size_t i = 0; i < n; ++i) lines.push_back(makeLine(rng, i));
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

// The same shape of text with every line drawn anew.
std::string rewrite(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    std::string l = makeLine(rng, i);
    if (l.starts_with("    value_")) l = "    other_" + l.substr(10);
    out += l;
  }
  return out;
}

struct MergeCase {
  std::string base, current, other;
  std::string base_path, current_path, other_path;
};

enum class Shape : int { rewritten = 0, permuted = 1, scattered = 2 };

// The base, a current side of the given shape, and an other side with one
// edit in a thousand lines (one in twenty for `scattered`, at other lines).
const MergeCase& mergeCase(size_t lines, Shape shape) {
  static std::map<std::pair<size_t, int>, MergeCase> cache;
  const auto key = std::make_pair(lines, static_cast<int>(shape));
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::mt19937 rng(static_cast<unsigned>(lines * 3 + static_cast<size_t>(shape)));
  const auto base_lines = sourceLines(lines, static_cast<unsigned>(lines));
  MergeCase c;
  c.base = joined(base_lines);
  switch (shape) {
    case Shape::rewritten: c.current = rewrite(lines, 99); break;
    case Shape::permuted: {
      auto p = base_lines;
      std::shuffle(p.begin(), p.end(), rng);
      c.current = joined(p);
      break;
    }
    case Shape::scattered: c.current = edit(base_lines, 20, 0, rng); break;
  }
  c.other = shape == Shape::scattered ? edit(base_lines, 20, 10, rng) : edit(base_lines, 1000, 500, rng);
  const std::string tag = std::to_string(lines) + "-" + std::to_string(static_cast<int>(shape));
  c.base_path = g_dir + "/merge-base-" + tag;
  c.current_path = g_dir + "/merge-current-" + tag;
  c.other_path = g_dir + "/merge-other-" + tag;
  writeFile(c.base_path, c.base);
  writeFile(c.current_path, c.current);
  writeFile(c.other_path, c.other);
  return cache.emplace(key, std::move(c)).first->second;
}

void BM_Merge3Hard(benchmark::State& state) {
  const MergeCase& c = mergeCase(static_cast<size_t>(state.range(0)), static_cast<Shape>(state.range(1)));
  size_t conflicts = 0;
  for (auto _ : state) {
    auto r = yot::merge3::merge3(c.base, c.current, c.other, yot::merge3::Strategy::conflict);
    conflicts = r.conflicts.size();
    benchmark::DoNotOptimize(r.bytes.data());
  }
  state.counters["conflicts"] = static_cast<double>(conflicts);
}

void BM_GitMergeFile(benchmark::State& state) {
  const MergeCase& c = mergeCase(static_cast<size_t>(state.range(0)), static_cast<Shape>(state.range(1)));
  // The exit status is the number of conflicts (capped at 127).
  for (auto _ : state) runTool(state, {"git", "merge-file", "-p", c.current_path, c.base_path, c.other_path}, 127);
}

void mergeShapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"lines", "shape"});
  b->Args({100000, static_cast<int>(Shape::rewritten)});
  b->Args({100000, static_cast<int>(Shape::permuted)});
  b->Args({300000, static_cast<int>(Shape::rewritten)});
  b->Args({300000, static_cast<int>(Shape::permuted)});
  b->Args({1000000, static_cast<int>(Shape::scattered)});
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Three versions of a 30,000-line file: the second rewrites it, the third
// edits one line in twenty; in a git repository as three commits as well.
struct BlameCase {
  std::string v1, v2, v3;
  std::string repo;
};

const BlameCase& blameCase() {
  static std::optional<BlameCase> c;
  if (c) return *c;
  const size_t n = 30000;
  std::mt19937 rng(30000);
  BlameCase b;
  b.v1 = joined(sourceLines(n, 1));
  b.v2 = rewrite(n, 2);
  std::vector<std::string> v2_lines;
  for (size_t at = 0; at < b.v2.size();) {
    const size_t nl = b.v2.find('\n', at);
    v2_lines.push_back(b.v2.substr(at, nl + 1 - at));
    at = nl + 1;
  }
  b.v3 = edit(v2_lines, 20, 0, rng);
  b.repo = g_dir + "/blame-repo";
  if (!io::mkdirAt(io::cwd, b.repo, 0700)) std::abort();
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-c", "user.name=bench", "-c", "user.email=bench@example.org"});
    if (!runCommand(args, 0, b.repo)) std::abort();
  };
  git({"init", "-q"});
  for (const std::string* v : {&b.v1, &b.v2, &b.v3}) {
    writeFile(b.repo + "/file.txt", *v);
    git({"add", "file.txt"});
    git({"commit", "-q", "-m", "version"});
  }
  c = std::move(b);
  return *c;
}

void BM_AnnotateThreeVersions(benchmark::State& state) {
  const BlameCase& c = blameCase();
  std::vector<yot::annotate::Node> nodes(3);
  nodes[0].content = c.v1;
  nodes[1].content = c.v2;
  nodes[1].primary = 0;
  nodes[2].content = c.v3;
  nodes[2].primary = 1;
  for (auto _ : state) {
    auto owners = yot::annotate::attribute(nodes, 2);
    benchmark::DoNotOptimize(owners.data());
  }
}

void BM_GitBlame(benchmark::State& state) {
  const BlameCase& c = blameCase();
  for (auto _ : state) runTool(state, {"git", "blame", "-s", "file.txt"}, 0, c.repo);
}

BENCHMARK(BM_Merge3Hard)->Apply(mergeShapes);
BENCHMARK(BM_GitMergeFile)->Apply(mergeShapes);
BENCHMARK(BM_AnnotateThreeVersions)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitBlame)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- repetitive files: diff output beside git's -------------------------------

struct DiffCounts {
  size_t hunks = 0;
  size_t changed = 0;
};

// Hunks and changed lines of a unified diff (file header lines skipped).
DiffCounts countDiff(std::string_view diff) {
  DiffCounts c;
  bool in_hunk = false;
  for (size_t at = 0; at < diff.size();) {
    size_t nl = diff.find('\n', at);
    if (nl == std::string_view::npos) nl = diff.size();
    const std::string_view line = diff.substr(at, nl - at);
    if (line.starts_with("@@ ")) {
      ++c.hunks;
      in_hunk = true;
    } else if (in_hunk && (line.starts_with("+") || line.starts_with("-"))) {
      ++c.changed;
    }
    at = nl + 1;
  }
  return c;
}

void repetitiveDiffReport() {
  struct Case {
    const char* label;
    std::string old_text, new_text;
  };
  std::vector<Case> cases;
  {
    // 20,000 lines of one 25-line block repeated, two lines changed.
    std::string a, b;
    for (size_t i = 0; i < 20000; ++i) {
      const std::string line = "    step(" + std::to_string(i % 25) + ");\n";
      a += line;
      b += i == 6000 || i == 14000 ? "    step(99);\n" : line;
    }
    cases.push_back({"repeated blocks, 20,000 lines, 2 changed", a, b});
  }
  {
    // 100,000 alternating lines, one in 97 deleted.
    std::string a, b;
    for (size_t i = 0; i < 100000; ++i) {
      const std::string line = i % 2 ? "}\n" : "\n";
      a += line;
      if (i % 97 != 50) b += line;
    }
    cases.push_back({"alternating lines, 100,000, sparse deletions", a, b});
  }
  std::printf("%-46s %10s %10s %10s %10s %8s\n", "repetitive diff", "yot hunks", "git hunks", "yot lines",
              "git lines", "patch");
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const std::string old_path = g_dir + "/rep-old-" + std::to_string(k);
    const std::string new_path = g_dir + "/rep-new-" + std::to_string(k);
    const std::string patch_path = g_dir + "/rep-" + std::to_string(k) + ".patch";
    const std::string out_path = g_dir + "/rep-out-" + std::to_string(k);
    writeFile(old_path, c.old_text);
    writeFile(new_path, c.new_text);
    std::string diff = "--- old\n+++ new\n";
    yot::textdiff::unified(c.old_text, c.new_text, yot::textdiff::Options{}, diff);
    writeFile(patch_path, diff);
    const auto git = runCommand({"git", "diff", "--no-index", "--no-color", "--no-ext-diff", old_path, new_path});
    const bool applied = runCommand({"patch", "-s", "-o", out_path, old_path, patch_path}, 0).has_value() &&
                         io::readFileAt(io::cwd, out_path, 1u << 30, false).value_or("") == c.new_text;
    const DiffCounts y = countDiff(diff), g = git ? countDiff(*git) : DiffCounts{};
    std::printf("%-46s %10zu %10zu %10zu %10zu %8s\n", c.label, y.hunks, g.hunks, y.changed, g.changed,
                applied ? "applies" : "FAILS");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  std::string parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  g_dir = parent + "/yot-lines-bench-" + io::randomHex(12);
  if (!io::mkdirAt(io::cwd, g_dir, 0700)) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  repetitiveDiffReport();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  (void)io::removeTreeAt(io::cwd, g_dir);
  return 0;
}
