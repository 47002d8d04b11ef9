// The whole plans of the check-ins the checkouts of a store moved between
// last, kept beside the store so that moving back and forth does not read
// and check the same manifests again.
//
// A plan is kept only as a checked build made it (`buildPlan` without a
// cone: the manifest, its baseline and tree nodes read and name-checked,
// every path validated, the topology checked). A check-in's name fixes its
// plan, so a kept one stays true while the log still holds what it held
// when the plan was written: each slot records the log's state then and
// the shun fingerprint, and serves only while that state is a prefix of the
// log and the shun table is the same.
//
// ".yot-cache/plan0" to "plan3" each hold one plan. Layout, integers
// little-endian:
//
//   "yotplans" | u16 version 1 | log key (28 bytes) | u32 shun fingerprint |
//   u64 write sequence | u8 digest length (20 or 32) | check-in digest |
//   u8 checksum length (0: no R card) | checksum | u64 entry count |
//   entries {u8 mode (0 regular, 1 executable, 2 symbolic link) |
//            u8 digest length (20 or 32) | u32 path length | digest | path}
//   in plan order | u32 CRC-32 of all before it.
//
// A new plan replaces the slot written longest ago. A slot that is missing,
// damaged, stale or of another check-in holds no plan.
#pragma once

#include <optional>
#include <string_view>

#include "worktree/update.hpp"

namespace yot::update {

class KeptPlans {
 public:
  static constexpr unsigned kSlots = 4;

  // The plan kept for `checkin` in the cache of the store directory
  // `store_dir`, when a slot holds it for `log` as it stands; nothing
  // otherwise.
  static std::optional<Plan> load(int store_dir, const logstore::LogStore& log, std::string_view checkin);
  // Keeps `plan`, just made by a checked build of the whole of `checkin`;
  // silent.
  static void store(int store_dir, const logstore::LogStore& log, std::string_view checkin, const Plan& plan);
};

// The whole plan of `checkin`: the kept one, or a checked build that is then
// kept.
Result<Plan> keptOrBuiltPlan(int store_dir, const logstore::LogStore& log, std::string_view checkin,
                             PlanBaselineMemo* memo);

}  // namespace yot::update
