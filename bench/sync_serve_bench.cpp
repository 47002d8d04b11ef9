// The served repository of bench/serve_vs_git.sh: the delta-stored history
// of N check-ins (see delta_history.hpp) appended to the store of the
// checkout DIR/yot (made by `yot init` beforehand), and the same history as
// the bare git repository DIR/git/repo.git. Run by the script, not alone:
//   sync_serve_bench DIR N
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/io.hpp"
#include "delta_history.hpp"

using namespace yot;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sync_serve_bench DIR N\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int n = std::atoi(argv[2]);
  auto yot_dir = io::openAt(io::cwd, dir + "/yot", io::directory);
  if (!yot_dir) {
    std::fprintf(stderr, "sync_serve_bench: no checkout at %s/yot\n", dir.c_str());
    return 1;
  }
  const double t = deltahistory::nowMs();
  deltahistory::generate(yot_dir->get(), n, dir + "/history.fi");
  (void)io::mkdirAt(io::cwd, dir + "/git", 0700);
  if (!deltahistory::gitRepo(dir + "/git/repo.git", dir + "/history.fi")) {
    std::fprintf(stderr, "sync_serve_bench: git could not import the history\n");
    return 1;
  }
  std::printf("history: %d check-ins, yot and git, generated in %.0f ms\n", n, deltahistory::nowMs() - t);
  return 0;
}
