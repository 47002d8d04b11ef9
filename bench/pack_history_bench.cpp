// Writes the shared history of the maintenance and inspection benchmarks:
// N check-ins over a tree of 1,000 source-like files (40 directories of 25),
// each check-in changing 1 to 3 files by a few lines, with a branch merged
// back every 500 check-ins. It goes into the store of STORE_ROOT (made with
// `yot init`) through the store calls a commit makes (every new file
// version, sub-manifest and check-in put with the version before it as the
// hint, one commit per 1,000 check-ins), and as the same DAG and contents
// into a new git repository at GIT_DIR through `git fast-import`.
//   pack_history_bench STORE_ROOT GIT_DIR N flat|tree
// With "tree" every check-in names one sub-manifest per directory (S cards)
// instead of carrying its whole file list (F cards).
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "base/io.hpp"
#include "generated_history.hpp"
#include "store/logstore.hpp"

using namespace yot;

namespace {

constexpr int kDirs = 40, kPerDir = 25, kFiles = kDirs * kPerDir;

std::string pathOf(int f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "d%02d/f%04d.c", f / kPerDir, f);
  return buf;
}

std::vector<std::string> initialLines(int f) {
  std::vector<std::string> lines;
  const int n = 30 + f % 31;
  for (int l = 0; l < n; ++l)
    lines.push_back("static int f" + std::to_string(f) + "_" + std::to_string(l) + "(int x) { return x * " +
                    std::to_string(l + 1) + " + " + std::to_string(f) + "; }");
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

std::string hexOf(const std::string& b) { return digest::hex(digest::Algo::sha3_256, b); }
std::string rawOf(const std::string& b) { return digest::raw(digest::Algo::sha3_256, b); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: pack_history_bench STORE_ROOT GIT_DIR N flat|tree\n");
    return 2;
  }
  const int n = std::atoi(argv[3]);
  const bool tree = std::string(argv[4]) == "tree";
  auto dir = io::openAt(io::cwd, argv[1], io::read_only | io::directory);
  if (!dir || n < 1) return 2;
  auto file = logstore::openStoreFileAppend(dir->get(), ".yot", false).value();
  logstore::LogStore s = logstore::LogStore::open(file.storage, 2).value();

  if (benchhistory::run({"git", "init", "-q", argv[2]}) != 0) return 1;
  const std::string import = std::string("git -C ") + argv[2] + " fast-import --quiet";
  FILE* git = ::popen(import.c_str(), "w");
  if (!git) return 1;

  std::vector<std::vector<std::string>> lines(kFiles);
  std::vector<std::string> hexes(kFiles);
  std::vector<logstore::Rid> file_rid(kFiles, 0), sub_rid(kDirs, 0);
  std::vector<std::string> sub_hex(kDirs);
  std::vector<int> changed_at(kFiles, 0);
  std::vector<std::string> names;
  std::vector<logstore::Rid> checkin_rid;
  names.reserve(n);
  std::mt19937 rng(20240101);

  auto putFile = [&](int f) {
    const std::string bytes = join(lines[f]);
    hexes[f] = hexOf(bytes);
    std::optional<logstore::Rid> hint;
    if (file_rid[f] != 0) hint = file_rid[f];
    file_rid[f] = s.putArtifact(rawOf(bytes), bytes, hint).value();
    std::fprintf(git, "M 100644 inline %s\ndata %zu\n%s\n", pathOf(f).c_str(), bytes.size(), bytes.c_str());
  };
  auto putSub = [&](int d) {
    std::string t;
    for (int k = 0; k < kPerDir; ++k) {
      const int f = d * kPerDir + k;
      t += "F " + pathOf(f) + " " + hexes[f] + "\n";
    }
    artifact::appendZCard(t);
    sub_hex[d] = hexOf(t);
    std::optional<logstore::Rid> hint;
    if (sub_rid[d] != 0) hint = sub_rid[d];
    sub_rid[d] = s.putArtifact(rawOf(t), t, hint).value();
  };

  for (int i = 0; i < n; ++i) {
    const auto parents = benchhistory::parentsOf(i);
    std::fprintf(git, "commit refs/heads/trunk\nmark :%d\ncommitter dev <dev@example.org> %ld +0000\n", i + 1,
                 1780000000L + i * 60L);
    const std::string msg = "check-in " + std::to_string(i) + "\n";
    std::fprintf(git, "data %zu\n%s", msg.size(), msg.c_str());
    if (!parents.empty()) std::fprintf(git, "from :%d\n", parents[0] + 1);
    for (size_t k = 1; k < parents.size(); ++k) std::fprintf(git, "merge :%d\n", parents[k] + 1);
    // Every check-in carries the whole current tree; a merge's primary
    // parent is an older one, so git is given the files changed since.
    if (!parents.empty() && parents[0] != i - 1)
      for (int f = 0; f < kFiles; ++f)
        if (changed_at[f] > parents[0]) {
          const std::string bytes = join(lines[f]);
          std::fprintf(git, "M 100644 inline %s\ndata %zu\n%s\n", pathOf(f).c_str(), bytes.size(), bytes.c_str());
        }

    std::vector<bool> dirty_dir(kDirs, i == 0);
    if (i == 0) {
      for (int f = 0; f < kFiles; ++f) {
        lines[f] = initialLines(f);
        putFile(f);
      }
    } else {
      const int changes = 1 + static_cast<int>(rng() % 3);
      for (int c = 0; c < changes; ++c) {
        const int f = static_cast<int>(rng() % kFiles);
        for (int e = 0; e < 3; ++e) {
          auto& l = lines[f][rng() % lines[f].size()];
          l = "static int edited_" + std::to_string(i) + "_" + std::to_string(e) + "(int x) { return x - " +
              std::to_string(rng() % 1000) + "; }";
        }
        putFile(f);
        changed_at[f] = i;
        dirty_dir[f / kPerDir] = true;
      }
    }

    std::string t = "C check-in\\s" + std::to_string(i) + "\nD " + benchhistory::stampOf(i) + "\n";
    if (!tree)
      for (int f = 0; f < kFiles; ++f) t += "F " + pathOf(f) + " " + hexes[f] + "\n";
    if (!parents.empty()) {
      std::string p;
      for (int q : parents) p += (p.empty() ? "" : " ") + names[q];
      t += "P " + p + "\n";
    }
    if (tree) {
      for (int d = 0; d < kDirs; ++d)
        if (dirty_dir[d]) putSub(d);
      for (int d = 0; d < kDirs; ++d) t += "S " + pathOf(d * kPerDir) + " " + sub_hex[d] + "\n";
    }
    t += "U dev" + std::to_string(i % 7) + "\n";
    artifact::appendZCard(t);
    std::optional<logstore::Rid> hint;
    if (!parents.empty()) hint = checkin_rid[parents[0]];
    checkin_rid.push_back(s.putArtifact(rawOf(t), t, hint).value());
    names.push_back(hexOf(t));
    if (i % 1000 == 999 && !s.commit()) return 1;
  }
  if (!s.commit()) return 1;
  if (::pclose(git) != 0) return 1;
  return benchhistory::run({"git", "-C", argv[2], "symbolic-ref", "HEAD", "refs/heads/trunk"});
}
