// The repository facade's check-in name resolution: the names relative to the
// working tree's check-in, then every other form through the history model.
#pragma once

#include <optional>
#include <string_view>

#include "repostate.hpp"

namespace yot::repository {

// The check-in rid a name denotes. With `current_hint` (the working tree's
// check-in) "current" and "ckout" give it, "prev" and "previous" its first
// parent that is a check-in, "next" its newest check-in child (on equal
// times the first child folded); these are returned whatever `type` says.
// Every other name (or any name without a hint) goes to
// `RepoState::resolve`, and with `type` branch the answer is walked back to
// the first check-in of its branch. An empty name is NotFound.
repostate::Result<repostate::Rid> resolveCheckin(const repostate::RepoState& state,
                                                 std::optional<repostate::Rid> current_hint,
                                                 std::string_view name,
                                                 repostate::RepoState::NameType type);

}  // namespace yot::repository
