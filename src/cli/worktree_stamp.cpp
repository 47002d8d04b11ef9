// Registering a checkout in the worktree registry of its store.
#include "workspace/checkout.hpp"
#include "cli/openrepo.hpp"
#include "model/repocache.hpp"

namespace yot::cli {

void stampWorktreeRegistry(int root_dir, std::string_view checkout_abs) {
  auto loc = checkout::storeDirOf(root_dir);
  if (loc && *loc) {
    repocache::stampWorktree((*loc)->get(), checkout_abs);
    return;
  }
  repocache::stampWorktree(root_dir, checkout_abs);
}

}  // namespace yot::cli
