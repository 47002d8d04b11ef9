// What the tracking verbs load once per run to sweep for untracked files:
// the repository configuration, the ignore, keep and clean rules, and the
// sweep filter; and the diagnostics of a failed sweep. The loaders never
// fail: what cannot be read counts as empty.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "cli/vocab.hpp"
#include "store/logstore.hpp"
#include "tracking/extras.hpp"
#include "text/ignore.hpp"

namespace yot::tracking {

// The repository tier of the settings, when the store could be read.
struct RepoConfig {
  std::optional<logstore::OwnedConfig> owned;
  // Never fails: an unreadable store gives a configuration without a record.
  static RepoConfig load(int root);
  const logstore::Config* ptr() const { return owned ? &owned->config : nullptr; }
};

inline constexpr uint64_t kYotignoreLimit = 65536;

// The ignore rules: ignore-glob (with `with_clean`, also clean-glob) and
// ".yotignore" at the root; none when both are empty.
std::optional<ignore::Set> loadIgnores(int root, const cli::Ambient& ambient,
                                       const logstore::Config* config, bool with_clean);
std::optional<ignore::Set> loadKeeps(int root, const cli::Ambient& ambient, const logstore::Config* config);
std::optional<ignore::Set> loadCleans(int root, const cli::Ambient& ambient, const logstore::Config* config);

// What a verb's sweep filters by: the ignore rules, the build-stamp files
// the checkout record names (hidden at the root) and whether dot names show.
struct SweepFilter {
  std::optional<ignore::Set> ignored;
  std::array<std::string_view, 3> roots{};
  unsigned roots_len = 0;
  bool show_dotfiles = false;
  // A view of this filter; valid while it lives.
  extras::Filter filter() const;
};

// `dotfiles_flag`: the verb's --dotfiles; when false the dotfiles setting
// decides.
SweepFilter loadFilter(int root, const cli::Ambient& ambient, const logstore::Config* config,
                       bool dotfiles_flag, bool with_clean);

// "yot VERB: ..." for a failed sweep (or a root that cannot be listed,
// which is Storage); returns failure.
cli::Exit sweepFail(cli::Writer& err, std::string_view verb, extras::Error e);

}  // namespace yot::tracking
