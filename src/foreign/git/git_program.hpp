// Finding and starting git for import and export: the program of PATH,
// and an environment that cannot point it at another repository.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yot::git {

// The git program of the PATH in `env`, searched only in absolute
// directories: an empty or relative entry would run a `git` of the current
// directory. Without PATH, the system's default path.
std::optional<std::string> findGit(const std::vector<std::string>& env);

// `env` without the variables that choose a repository, work tree, index
// or object store other than the one a command names, and without
// `also_dropped`; then GIT_TERMINAL_PROMPT=0.
std::vector<std::string> gitChildEnvironment(const std::vector<std::string>& env,
                                             std::initializer_list<std::string_view> also_dropped = {});

}  // namespace yot::git
