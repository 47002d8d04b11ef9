// Writes the generated history of the history benchmarks (see
// generated_history.hpp) for bench/history_vs_git.sh: N check-ins into the
// store of the checkout STORE_ROOT (made with `yot init`), and the same DAG
// into a new git repository at GIT_DIR, its branch trunk checked out.
//   history_gen_bench STORE_ROOT GIT_DIR N
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "generated_history.hpp"

int main(int argc, char** argv) {
  using namespace yot;
  if (argc != 4) {
    std::fprintf(stderr, "usage: history_gen_bench STORE_ROOT GIT_DIR N\n");
    return 2;
  }
  const int n = std::atoi(argv[3]);
  auto dir = io::openAt(io::cwd, argv[1], io::read_only | io::directory);
  if (!dir || n < 1) return 2;
  std::vector<std::string> names;
  benchhistory::generate(dir->get(), 0, n, names);
  if (!benchhistory::gitRepo(argv[2], n, {})) return 1;
  return benchhistory::run({"git", "-C", argv[2], "symbolic-ref", "HEAD", "refs/heads/trunk"});
}
