// The parts of the worktrees verb. The verb itself is `runWorktrees`
// (cmd/worktree/verbs.hpp).
#pragma once

#include <cstdint>
#include <string_view>

namespace yot::cmd::worktree {

// A store file by identity: inode numbers repeat across file systems.
struct StoreId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const StoreId&) const = default;
};

// Whether the tree at `path` is a checkout whose store is the file `store`.
bool worktreeServesStore(std::string_view path, const StoreId& store);

}  // namespace yot::cmd::worktree
