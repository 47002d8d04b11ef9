// The update verb's carry policy: what becomes of every locally diverged
// path when the working tree moves to another check-in. Each one is three-way
// merged (the current check-in's version as base, the working file as
// current, the target's version as other); conflict markers are written
// where the merge cannot decide, and the whole update is refused when a
// locally changed path cannot be merged at all (the target removed it, or
// the working file is no regular file).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/artifact.hpp"
#include "cli/cli.hpp"
#include "model/repository.hpp"
#include "workspace/cone.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::worktree {

// One side of a path for the decision: its bytes and the mode it has (the
// working file's) or would have (a check-in's card's).
struct CarrySide {
  std::string_view bytes;
  artifact::FileMode mode = artifact::FileMode::regular;
};

// The verdict on one diverged path.
struct CarryDecision {
  enum class Kind : uint8_t {
    carry,     // `after` is what the path holds after the update (none: removed)
    conflict,  // the same, and `after` carries conflict markers
    refuse,    // changed here, and removed or of another kind there
  };
  Kind kind = Kind::carry;
  std::optional<update::Carry::Content> after;
  bool operator==(const CarryDecision&) const = default;
};

// The decision for one path from its three sides, each possibly absent.
// `unsupported` marks a working entry that is no regular file (a link, a
// directory, a file over 1 GiB), which is refused whatever the sides hold.
// `outside_cone` marks a path the cone of the update's result leaves out:
// the tree will hold nothing there, so the target's side counts as absent,
// and a path that would still need content written there is refused rather
// than written outside the cone or dropped with its local change.
// Exhausted memory throws std::bad_alloc.
CarryDecision decideCarry(std::optional<CarrySide> base, std::optional<CarrySide> current,
                          std::optional<CarrySide> other, bool unsupported = false, bool outside_cone = false);

// The resolver the update verb hands the transaction; one per transaction.
// Diagnostics of a refusal go to `err` of the streams given; the closing
// report goes to the writers `report` is given. `cone` is the cone of the
// update's result (none: the result is dense); it must outlive the policy.
class CarryPolicy final : public update::CarryResolver {
 public:
  CarryPolicy(repository::Repository& repo, std::string_view target_id, cli::Streams& streams, int root_dir,
              const cone::Cone* cone = nullptr)
      : repo_(repo), target_id_(target_id), streams_(streams), root_dir_(root_dir), cone_(cone) {}

  std::expected<std::vector<update::Carry>, Refusal> resolve(
      std::span<const update::Divergence> divergences) override {
    return build(divergences);
  }
  std::expected<std::vector<update::Carry>, Refusal> build(std::span<const update::Divergence> divergences);

  // After a successful move: nothing when nothing was carried; the conflicts
  // on `err` (status failure); else the count of carried changes on `out`.
  cli::Exit report(cli::Writer& out, cli::Writer& err) const;

  // "yot update: cannot merge local changes: " + reason; sets `refused`.
  std::unexpected<Refusal> fault(std::string_view reason);

  std::vector<std::string> conflicts;  // paths given conflict markers, in the order met
  std::vector<std::string> merged;     // every path carried, conflicts included, in the order met
  uint64_t carried = 0;                // carries of the last successful resolution
  bool refused = false;                // the diagnostics of a refusal are written

 private:
  repository::Repository& repo_;
  std::string target_id_;
  cli::Streams& streams_;
  int root_dir_;
  const cone::Cone* cone_;
};

}  // namespace yot::cmd::worktree
