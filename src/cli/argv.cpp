// The program's own argument vector and the overwriting of a secret in it.
#include "cli/argv.hpp"

#include <cstring>

namespace yot::cli {

namespace {
int g_argc = 0;
char** g_argv = nullptr;
}  // namespace

void registerArgv(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}

void scrubArgument(std::string_view word) {
  if (word.empty()) return;
  for (int i = 0; i < g_argc; ++i) {
    char* a = g_argv[i];
    if (a == nullptr) continue;
    const size_t len = std::strlen(a);
    if (word.data() >= a && word.data() + word.size() <= a + len) {
      std::memset(a + (word.data() - a), ' ', word.size());
      return;
    }
  }
}

}  // namespace yot::cli
