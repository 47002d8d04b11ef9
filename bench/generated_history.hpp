// The generated history the history benchmarks share: a trunk with a
// branch every 500 check-ins merged back 19 check-ins later, a tag every
// 1,000, eight files per check-in with one changed each time; written into a
// store directly, and as the same DAG into a git repository through
// `git fast-import` (with a commit-graph).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "store/logstore.hpp"

namespace yot::benchhistory {

inline std::string stampOf(int i) {
  const long s = 1780000000L + i * 60L;
  const long days = s / 86400, rem = s % 86400;
  long z = days + 719468, era = z / 146097, doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365, y = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ldT%02ld:%02ld:%02ld", y, m, d, rem / 3600, rem / 60 % 60,
                rem % 60);
  return buf;
}

// The DAG: parents of check-in i as indexes, primary first.
inline std::vector<int> parentsOf(int i) {
  if (i == 0) return {};
  if (i % 500 == 20 && i > 500) return {i - 20, i - 1};  // merge back
  return {i - 1};
}

// Appends check-ins `from` to `to` - 1 to the store in `dir`.
inline void generate(int dir, int from, int to, std::vector<std::string>& names) {
  auto f = logstore::openStoreFileAppend(dir, ".yot", true).value();
  logstore::LogStore s = logstore::LogStore::open(f.storage, 2).value();
  std::string files[8];
  for (int k = 0; k < 8; ++k) files[k] = digest::hex(digest::Algo::sha3_256, "file " + std::to_string(k));
  for (int i = std::max(0, from - 8); i < from; ++i)
    files[i % 8] = digest::hex(digest::Algo::sha3_256, "file " + std::to_string(i));
  for (int i = from; i < to; ++i) {
    files[i % 8] = digest::hex(digest::Algo::sha3_256, "file " + std::to_string(i));
    std::string t = "C check-in\\s" + std::to_string(i) + "\\sof\\sthe\\sgenerated\\shistory\n";
    t += "D " + stampOf(i) + "\n";
    for (int k = 0; k < 8; ++k) t += "F src/file" + std::to_string(k) + ".c " + files[k] + "\n";
    if (i > 0) {
      std::string p;
      for (int q : parentsOf(i)) p += (p.empty() ? "" : " ") + names[q];
      t += "P " + p + "\n";
    }
    if (i % 500 == 1 && i > 500)
      t += "T *branch * side" + std::to_string(i / 500) + "\nT *sym-side" + std::to_string(i / 500) +
           " *\nT -sym-trunk *\n";
    if (i == 0) t += "T *branch * trunk\nT *sym-trunk *\n";
    if (i % 500 == 20 && i > 500) t += "T *branch * trunk\nT *sym-trunk *\n";
    if (i % 1000 == 999) t += "T +sym-v" + std::to_string(i / 1000) + " *\n";
    t += "U dev" + std::to_string(i % 7) + "\n";
    artifact::appendZCard(t);
    if (!s.putArtifact(digest::raw(digest::Algo::sha3_256, t), t)) std::abort();
    names.push_back(digest::hex(digest::Algo::sha3_256, t));
  }
  if (!s.commit()) std::abort();
}

// Runs a command (argv) with stdout and stderr to /dev/null, returns its
// exit status. The command is spawned (posix_spawnp), not forked from the
// benchmark, whose large heap would otherwise slow the start of every
// timed command.
inline int run(const std::vector<std::string>& argv, const std::string& stdin_file = "") {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (!stdin_file.empty()) posix_spawn_file_actions_addopen(&fa, 0, stdin_file.c_str(), O_RDONLY, 0);
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return 127;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same DAG as a git repository: one commit per check-in, one file
// changed each time, the commit-graph written. The name of the git commit
// of check-in i is "refs/tags/c<i>" for the ones the merge base asks about.
inline bool gitRepo(const std::string& path, int n, const std::vector<int>& tagged) {
  if (run({"git", "init", "-q", path}) != 0) return false;
  const std::string stream = path + ".fi";
  FILE* f = std::fopen(stream.c_str(), "w");
  if (!f) return false;
  for (int i = 0; i < n; ++i) {
    const std::string content = "file " + std::to_string(i) + "\n";
    std::fprintf(f, "commit refs/heads/trunk\nmark :%d\ncommitter dev <dev@example.org> %ld +0000\n", i + 1,
                 1780000000L + i * 60L);
    const std::string msg = "check-in " + std::to_string(i) + " of the generated history\n";
    std::fprintf(f, "data %zu\n%s", msg.size(), msg.c_str());
    auto ps = parentsOf(i);
    if (!ps.empty()) std::fprintf(f, "from :%d\n", ps[0] + 1);
    for (size_t k = 1; k < ps.size(); ++k) std::fprintf(f, "merge :%d\n", ps[k] + 1);
    std::fprintf(f, "M 100644 inline src/file%d.c\ndata %zu\n%s\n", i % 8, content.size(), content.c_str());
  }
  for (int t : tagged) std::fprintf(f, "reset refs/tags/c%d\nfrom :%d\n\n", t, t + 1);
  std::fclose(f);
  const bool ok = run({"git", "-C", path, "fast-import", "--quiet"}, stream) == 0 &&
                  run({"git", "-C", path, "commit-graph", "write", "--reachable"}) == 0;
  (void)io::unlinkAt(io::cwd, stream);
  return ok;
}

}  // namespace yot::benchhistory
