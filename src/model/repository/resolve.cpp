// Check-in names relative to the working tree.
#include "model/repository.hpp"

namespace yot::repository {

using repostate::RepoState;
using repostate::Rid;

// The relative words match exactly and only when a hint is given; without one they go on to
// `state.resolve` like ordinary names.
repostate::Result<Rid> resolveCheckin(const RepoState& state, std::optional<Rid> current_hint, std::string_view name,
                           RepoState::NameType type) {
  if (name.empty()) return std::unexpected(repostate::Error::NotFound);
  if (current_hint) {
    const Rid cur = *current_hint;
    if (name == "current" || name == "ckout") return cur;
    if (name == "prev" || name == "previous") {
      auto it = state.parentsOf(cur);
      while (auto e = it.next()) {
        // Parents known only by name, with no check-in folded for them, are skipped, so this can
        // be a merge parent.
        if (state.hasEvent(e->rid)) return e->rid;
      }
      return std::unexpected(repostate::Error::NotFound);
    }
    if (name == "next") {
      std::optional<Rid> best;
      uint64_t best_mtime = 0;
      auto it = state.edgesOf(RepoState::EdgeDir::children, cur);
      while (auto e = it.next()) {
        auto m = state.mtimeOf(e->rid);
        if (!m) continue;
        // The strict comparison keeps the first of equally new children: times 5, 9, 9 pick the
        // second. `!best` admits a child whose time is 0.
        if (!best || *m > best_mtime) {
          best = e->rid;
          best_mtime = *m;
        }
      }
      if (best) return *best;
      return std::unexpected(repostate::Error::NotFound);
    }
  }
  auto rid = state.resolve(name);
  if (!rid) return rid;
  // Relative words returned earlier, so they never take this walk.
  if (type == RepoState::NameType::branch) return state.branchWalk(*rid, RepoState::WalkVariant::earliest_on_branch);
  return rid;
}

}  // namespace yot::repository
