// The purge planner: for check-ins a user wants removed from the local
// store, whether they may go and exactly which stored artifacts go with
// them (the blobs and sub-manifests no retained artifact references, the
// controls that name only what goes) and how many store bytes that frees.
// Pure computation over a store open read-only: writes, locks and prints
// nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/logstore.hpp"

namespace yot::purge {

enum class Blocker : uint8_t {
  not_found = 0,
  ambiguous = 1,
  not_a_checkin = 2,
  not_a_leaf = 3,
  current_checkout = 4,
  still_named = 5,
};
// The words the verb prints for a blocker.
std::string_view describe(Blocker b);

// One check-in named by the user; the planner writes its blocker.
struct Target {
  std::string name;  // as typed, for messages
  logstore::Rid rid = 0;
  std::optional<Blocker> blocker;
};

struct Plan {
  std::vector<logstore::Rid> drop;  // persisted order
  uint64_t checkins = 0;
  uint64_t controls = 0;
  uint64_t others = 0;
  uint64_t bytes = 0;  // the frame spans of `drop`
};

enum class Error : uint8_t { OutOfMemory, Corrupt, PlanIncomplete };

template <typename T>
using Result = std::expected<T, Error>;

// The plan, or none when a target is blocked (the blockers are written
// into `targets`; a retained artifact that names a doomed control refuses
// the plan with no target blocked). `checkouts` are the rids of the
// check-ins working trees are on that are in the store. Every stored artifact is
// read and parsed once; shunned ones are passed over.
Result<std::optional<Plan>> plan(const logstore::LogStore& log, std::span<Target> targets,
                                 std::span<const logstore::Rid> checkouts);

}  // namespace yot::purge
