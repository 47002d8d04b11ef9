// Pieces of a new check-in manifest composed against its parent: the base
// list with a pending merge's overlay applied, the delta list against a
// baseline and the choice between a full and a delta manifest, and the
// repository flag that allows delta manifests on top of full ones.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "artifact/artifact.hpp"
#include "store/logstore.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::checkout {

// The parent's effective cards with the overlay applied: an entry without a
// hash drops its path, one with a hash replaces the card's hash and
// permission, and a hashed entry for a path the list lacks adds a regular
// card. Sorted by file name in byte order. Views point into the inputs.
std::vector<artifact::FCard> applyOverlay(std::span<const artifact::FCard> effective,
                                          std::span<const update::OverlayEntry> overlay);

// The F cards of a delta manifest: every card of `next` that differs from
// `baseline` (or has an old name), and a name-only card for every baseline
// file that `next` lacks. Both inputs sorted by file name in byte order.
std::vector<artifact::FCard> deltaList(std::span<const artifact::FCard> next,
                                       std::span<const artifact::FCard> baseline);

// The sum of `fCardCost` over the cards.
uint64_t listCost(std::span<const artifact::FCard> cards);

// True when the delta list is strictly cheaper than the full list.
bool deltaIsCheaper(std::span<const artifact::FCard> full, std::span<const artifact::FCard> delta);

// The newest configuration record's `seen_delta_manifest`; false when there
// is no record or it cannot be read.
bool seenDeltaManifest(const logstore::LogStore& store);

// Appends a copy of the newest configuration record (an all-empty one when
// there is none) with `seen_delta_manifest` set, unless it is set already.
// Nothing is synced here: the commit's durability point covers it.
logstore::Result<void> setSeenDelta(logstore::LogStore& store);

}  // namespace yot::cmd::checkout
