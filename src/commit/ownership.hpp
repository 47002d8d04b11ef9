// The rule for commands that a repository's configuration names (the
// editor, the signing command, the before-commit check): they run only when
// the store file belongs to the user running yot, since whoever owns the
// store wrote its configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/vocab.hpp"

namespace yot::commit {

// The owner of a store that is not the effective user's.
struct ForeignOwner {
  std::optional<uint32_t> uid;  // none when the store could not be examined
};

// None when the store of the checkout at `root_dir` belongs to the
// effective user; otherwise its owner. A store that cannot be opened or
// examined counts as foreign.
std::optional<ForeignOwner> foreignStoreOwner(int root_dir);

// "yot commit: not running the WHAT configured in a repository owned by
// another user (UID); set it in your global settings"
void reportForeignCommand(cli::Writer& err, std::string_view what, const ForeignOwner& owner);

}  // namespace yot::commit
