/*
 * Answers branch questions from a repository opened on demand; both lookups pass through `ready`
 * before they touch it.
 */
#include "sync/round_branch.hpp"

namespace yot::serving {

bool RoundBranchResolver::ready() {
  // A failed open is remembered, so later questions do not try again.
  if (failed_) return false;
  if (opened_) return true;
  if (!repo_.open(root_dir_, false, repocache::LoadMode::fast_read, at_)) {
    failed_ = true;
    return false;
  }
  opened_ = true;
  return true;
}

std::expected<std::optional<std::string>, sync::Unavailable> RoundBranchResolver::branchOf(std::string_view name) {
  if (!ready()) return std::unexpected(sync::Unavailable{});
  const auto rid = repo_.lookup(name);
  // An unknown name or a rid without an event is a successful answer with no branch.
  if (!rid || !repo_.state().hasEvent(*rid)) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(repo_.branchOf(*rid)));
}

std::expected<std::string, sync::Unavailable> RoundBranchResolver::mainBranch() {
  if (!ready()) return std::unexpected(sync::Unavailable{});
  return repo_.mainBranch();
}

}  // namespace yot::serving
