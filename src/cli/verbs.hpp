// Verb names, aliases and the resolution of a verb word.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "cli/vocab.hpp"

namespace yot::cli {

// ---- verbs -------------------------------------------------------------------

enum class Verb : uint8_t {
  // Values start at 0 and index kVerbNames, so a new verb must go at the same position in both
  // lists.
  ui, init, add, rm, mv, status, stat, diff, extras, clean, addremove, commit, log, open,
  update, merge, revert, undo, redo, leaves, timeline, branch, tag, amend, info, ls, cat,
  artifact, annotate, grep, frames, bisect, serve, clone, pull, push, sync, remote, settings,
  pack, submanifest, checkpoint, cone, worktrees, import_git, import_fossil, export_git, shun,
  purge, stash, precedent, verify, crosslink, wiki, ticket, forum, technote, attach, trust,
  config, users, tarball, zip, landing,
  version,  // 64
  help,     // 65
  // Has to stay directly after the last named verb, so that its value equals kVerbNameCount.
  unknown,  // 66
};

// Must grow with the enum. A name list that is too short still compiles and leaves empty names at
// its end.
inline constexpr size_t kVerbNameCount = 66;
// The verb names in `Verb` order ("import-git" for import_git and so on).
extern const std::array<std::string_view, kVerbNameCount> kVerbNames;

struct Alias {
  std::string_view alias;
  Verb verb;
};
extern const std::array<Alias, 13> kAliases;

std::string_view verbName(Verb v);  // "" for unknown

// Only the first n names are filled; more is set when further candidates did not fit.
struct Ambiguity {
  std::array<std::string_view, 8> names{};
  unsigned n = 0;
  bool more = false;
};

using VerbMatch = std::variant<Verb, Ambiguity, std::monostate /* unknown */>;

Verb verbOf(std::string_view word);
// Never holds Verb::unknown; a word without a match comes back as monostate.
VerbMatch resolveVerb(std::string_view word);
std::optional<std::string_view> reflexLesson(std::string_view word);
// The view points into kVerbNames, not into the given word.
std::optional<std::string_view> didYouMean(std::string_view word);



}  // namespace yot::cli
