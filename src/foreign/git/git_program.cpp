/*
 * Prepares a git launch from a list of NAME=value strings: one function picks the program, the
 * other builds the child's environment. They do not call each other and share only the split of an
 * entry at its first '='.
 */
#include "foreign/git/git_program.hpp"

#include <algorithm>

#include "base/io.hpp"

namespace yot::git {

namespace {

std::string_view envName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// GIT_TERMINAL_PROMPT is here so that an inherited value is dropped and the one appended at the
// end stands alone.
constexpr std::string_view kRepositoryChoosers[] = {
    "GIT_DIR",        "GIT_WORK_TREE",  "GIT_INDEX_FILE",      "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR", "GIT_NAMESPACE", "GIT_TERMINAL_PROMPT",
};

}  // namespace

std::optional<std::string> findGit(const std::vector<std::string>& env) {
  std::optional<std::string_view> path;
  // There is no early exit, so the last of several PATH entries wins.
  for (const auto& e : env)
    if (envName(e) == "PATH") path = std::string_view(e).substr(5);
  if (!path) return io::findOnPath("git", std::nullopt);
  std::string absolute;
  // Keeps absolute directories in their order: "/usr/bin::bin:/opt" becomes "/usr/bin:/opt".
  for (std::string_view rest = *path;;) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      if (!absolute.empty()) absolute += ':';
      absolute += dir;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // A PATH that is set but has no absolute directory finds nothing; it does not fall back to the
  // default path.
  if (absolute.empty()) return std::nullopt;
  return io::findOnPath("git", absolute);
}

std::vector<std::string> gitChildEnvironment(const std::vector<std::string>& env,
                                             std::initializer_list<std::string_view> also_dropped) {
  std::vector<std::string> out;
  out.reserve(env.size() + 2);
  for (const auto& e : env) {
    const std::string_view name = envName(e);
    if (std::find(std::begin(kRepositoryChoosers), std::end(kRepositoryChoosers), name) !=
            std::end(kRepositoryChoosers) ||
        std::find(also_dropped.begin(), also_dropped.end(), name) != also_dropped.end())
      continue;
    out.push_back(e);
  }
  out.emplace_back("GIT_TERMINAL_PROMPT=0");
  return out;
}

}  // namespace yot::git
