// The warm-up of a store's sidecars by a command that appended to the
// store and knows what it appended.
#pragma once
#include "model/repoview.hpp"
#include "store/logstore.hpp"

namespace yot::repository {

// As `Repository::warmCacheFromLog`, told what the caller knows of the
// log's frames (by the rids of `log` itself): it changes what the
// derivation reads, never what it records. Silent.
void warmCacheFromLogKnowing(int checkout_root, const logstore::LogStore& log, repoview::Handover& handover);

}  // namespace yot::repository
