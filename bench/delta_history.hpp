// The delta-stored history the sync benchmarks share: N check-ins over
// eight files of 60 lines, each check-in rewriting one line of one file,
// the file versions stored as deltas of their predecessors and the
// manifests as deltas of earlier ones, and a cluster of every 1,000
// check-ins' names; the same history as a bare git repository (through
// `git fast-import`, repacked into one pack with deltas). With the timing
// and peak-memory helpers the benchmarks print with.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "store/logstore.hpp"

#include "generated_history.hpp"

namespace yot::deltahistory {

using benchhistory::run;

inline double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best wall time of `reps` runs.
inline double best(int reps, const std::function<void()>& fn) {
  double b = 1e300;
  for (int i = 0; i < reps; ++i) {
    const double t = nowMs();
    fn();
    b = std::min(b, nowMs() - t);
  }
  return b;
}

// The process's peak resident set since the last reset, in MiB.
inline double peakMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

constexpr int kFiles = 8, kLines = 60;

inline std::string fileText(int k, const std::vector<int>& rev_of_line) {
  std::string s;
  for (int l = 0; l < kLines; ++l)
    s += "file " + std::to_string(k) + " line " + std::to_string(l) + " revision " +
         std::to_string(rev_of_line[l]) + " of the generated history, padded to a usual width\n";
  return s;
}

// Writes the history into the store of `dir` and the fast-import stream
// into `stream`.
inline void generate(int dir, int n, const std::string& stream) {
  auto f = logstore::openStoreFileAppend(dir, ".yot", true).value();
  logstore::LogStore s = logstore::LogStore::open(f.storage, 2).value();
  FILE* fi = std::fopen(stream.c_str(), "w");
  std::vector<std::vector<int>> revs(kFiles, std::vector<int>(kLines, 0));
  std::vector<std::string> hash(kFiles);
  std::vector<logstore::Rid> rid(kFiles);
  for (int k = 0; k < kFiles; ++k) {
    const std::string t = fileText(k, revs[k]);
    rid[k] = s.putArtifact(digest::raw(digest::Algo::sha3_256, t), t).value();
    hash[k] = digest::hex(digest::Algo::sha3_256, t);
  }
  std::string parent;
  std::optional<logstore::Rid> prev_manifest;
  std::vector<std::string> recent;
  for (int i = 0; i < n; ++i) {
    const int k = i % kFiles;
    revs[k][(i / kFiles) % kLines] = i + 1;
    const std::string t = fileText(k, revs[k]);
    rid[k] = s.putArtifact(digest::raw(digest::Algo::sha3_256, t), t, rid[k]).value();
    hash[k] = digest::hex(digest::Algo::sha3_256, t);
    const long stamp = 1780000000L + i * 60L;
    std::string m = "C check-in\\s" + std::to_string(i) + "\nD " + std::to_string(2026) + "-01-01T00:00:00\n";
    for (int j = 0; j < kFiles; ++j) m += "F src/file" + std::to_string(j) + ".c " + hash[j] + "\n";
    if (!parent.empty()) m += "P " + parent + "\n";
    if (i == 0) m += "T *branch * trunk\nT *sym-trunk *\n";
    m += "U dev\n";
    artifact::appendZCard(m);
    prev_manifest = s.putArtifact(digest::raw(digest::Algo::sha3_256, m), m, prev_manifest).value();
    parent = digest::hex(digest::Algo::sha3_256, m);
    recent.push_back(parent);
    if (recent.size() == 1000) {
      std::sort(recent.begin(), recent.end());
      std::string c;
      for (const auto& r : recent) c += "M " + r + "\n";
      artifact::appendZCard(c);
      (void)s.putArtifact(digest::raw(digest::Algo::sha3_256, c), c).value();
      recent.clear();
    }
    const std::string msg = "check-in " + std::to_string(i) + "\n";
    std::fprintf(fi, "commit refs/heads/trunk\nmark :%d\ncommitter dev <dev@example.org> %ld +0000\n", i + 1, stamp);
    std::fprintf(fi, "data %zu\n%s", msg.size(), msg.c_str());
    if (i > 0) std::fprintf(fi, "from :%d\n", i);
    if (i == 0)
      for (int j = 1; j < kFiles; ++j) {
        const std::string tj = fileText(j, revs[j]);
        std::fprintf(fi, "M 100644 inline src/file%d.c\ndata %zu\n%s\n", j, tj.size(), tj.c_str());
      }
    std::fprintf(fi, "M 100644 inline src/file%d.c\ndata %zu\n%s\n", k, t.size(), t.c_str());
  }
  std::fclose(fi);
  if (!s.commit()) std::abort();
}

// The fast-import stream `stream` into a bare repository at `git`,
// repacked into one pack; the pack's path, or nothing without git.
inline std::optional<std::string> gitRepo(const std::string& git, const std::string& stream) {
  if (run({"git", "init", "-q", "--bare", git}) != 0 || run({"git", "-C", git, "fast-import", "--quiet"}, stream) != 0 ||
      run({"git", "-C", git, "repack", "-adfq"}) != 0)
    return std::nullopt;
  auto dir = io::openAt(io::cwd, git + "/objects/pack", io::directory);
  if (!dir) return std::nullopt;
  auto names = io::listDir(dir->get());
  if (!names) return std::nullopt;
  for (const auto& nm : *names)
    if (nm.ends_with(".pack")) return git + "/objects/pack/" + nm;
  return std::nullopt;
}

}  // namespace yot::deltahistory
