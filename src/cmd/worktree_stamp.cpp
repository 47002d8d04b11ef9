// Registering a checkout in the worktree registry of its store.
#include "model/storelog.hpp"
#include "workspace/checkout.hpp"
#include "cmd/openrepo.hpp"
#include "model/repocache.hpp"

namespace yot::cmd {

void stampWorktreeRegistry(int root_dir, std::string_view checkout_abs) {
  io::Fd held;
  repocache::stampWorktree(storelog::storeDirOfRoot(root_dir, held).value_or(root_dir), checkout_abs);
}

}  // namespace yot::cmd
