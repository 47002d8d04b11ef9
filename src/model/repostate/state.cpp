// Folding check-ins and control artifacts into the history model: edges,
// the tag cross-reference with propagation, and the leaf table.
#include <algorithm>
#include <new>

#include "model/repostate.hpp"

namespace yot::repostate {

// The store is kept by pointer and not owned, so it has to outlive this object.
RepoState::RepoState(ArtifactStore& store, std::string main_branch)
    : store_(&store), main_branch_(std::move(main_branch)) {}

void RepoState::SlotTable::reserve(size_t n) {
  if (n <= cap_) return;
  // The division guards the multiplication against overflow. Both failures surface as bad_alloc,
  // as with a standard container.
  if (n > SIZE_MAX / sizeof(uint32_t) || !pages_.grow(n * sizeof(uint32_t))) throw std::bad_alloc();
  data_ = static_cast<uint32_t*>(pages_.data());
  cap_ = pages_.size() / sizeof(uint32_t);
}

// Finds the row of a rid or makes it. A slot holds the row's index plus one, so 0 means "no row
// yet". For an image rid a new row is filled from the image before it is returned. Do not hold the
// reference across a call that may make another row; look it up again.
RepoState::RidInfo& RepoState::info(Rid rid) {
  if (rid < slot_.size() && slot_[rid] != 0) return rows_[slot_[rid] - 1];
  if (rid >= slot_.size()) slot_.grow(rid + 1);
  RidInfo& ri = rows_.emplace_back();
  slot_[rid] = static_cast<uint32_t>(rows_.size());
  if (isImageRid(rid)) thaw(rid, ri);
  return ri;
}

// Never makes a row. For an image rid without one, null does not mean that the image has no such
// entry, so code about to edit calls info() first. The pointer is good only until the rid's tag
// list changes.
RepoState::TagSlot* RepoState::slotOf(Rid rid, TagId tag) {
  if (rid >= slot_.size() || slot_[rid] == 0) return nullptr;
  for (TagSlot& s : rows_[slot_[rid] - 1].tags) {
    if (s.tag == tag) return &s;
  }
  return nullptr;
}

const RepoState::TagSlot* RepoState::slotOf(Rid rid, TagId tag) const {
  return const_cast<RepoState*>(this)->slotOf(rid, tag);
}

TagId RepoState::internTag(std::string_view name) {
  beginFolding();
  // The two built-in tags have fixed ids and return before the map is consulted, so they never
  // take a number from next_tag_.
  if (name == "branch") return kBranchTag;
  if (name == "closed") return kClosedTag;
  if (auto it = tag_names_.find(name); it != tag_names_.end()) return it->second;
  const TagId id = next_tag_;
  auto [it, _] = tag_names_.emplace(std::string(name), id);
  tag_name_of_.push_back(it->first);  // unordered_map nodes never move
  ++next_tag_;
  return id;
}

// Links rid and tag in both directions: the row's slot notes its position in the tag's rid list.
// Duplicates are not checked, so the caller first makes sure that slotOf finds nothing. The new
// entry's xref is left for the caller to fill.
void RepoState::addRidTag(Rid rid, TagId tag) {
  if (tag >= tag_rids_.size()) tag_rids_.resize(size_t(tag) + 1);
  auto& rids = tag_rids_[tag];
  TagSlot slot;
  slot.tag = tag;
  slot.pos = uint32_t(rids.size());
  RidInfo& ri = info(rid);
  ri.tags.push_back(std::move(slot));
  try {
    rids.push_back(rid);
  } catch (...) {
    // Takes the slot back, so that a failed allocation does not leave it pointing at a place that
    // was never filled.
    ri.tags.pop_back();
    throw;
  }
}

// Removes the entry of (rid, tag) from both reverse lists, each by moving its
// last element into the freed place.
void RepoState::removeRidTag(Rid rid, TagId tag) {
  auto& tags = info(rid).tags;
  size_t i = 0;
  while (i < tags.size() && tags[i].tag != tag) ++i;
  if (i == tags.size()) return;
  // Read before the slot is overwritten or dropped, as the second half needs it.
  const uint32_t pos = tags[i].pos;
  if (i + 1 != tags.size()) tags[i] = std::move(tags.back());
  tags.pop_back();

  auto& rids = tag_rids_[tag];
  const Rid moved = rids.back();
  rids[pos] = moved;
  rids.pop_back();
  // Removing rid 7 from the list 7, 9, 4 leaves 4, 9, and the slot of 4 must now say position 0.
  // If the removed rid was itself the last, there is nothing to correct.
  if (moved != rid) {
    if (TagSlot* s = slotOf(moved, tag)) s->pos = pos;
  }
}

// Stores each distinct value once and returns a view of the pooled text, which entries keep in
// place of a copy. Pool elements must therefore neither move nor be dropped while entries or the
// index refer to them.
std::string_view RepoState::keepValue(std::string_view v) {
  if (auto it = value_index_.find(v); it != value_index_.end()) return *it;
  const std::string_view kept = value_pool_.emplace_back(v);
  try {
    value_index_.insert(kept);
  } catch (...) {
    value_pool_.pop_back();
    throw;
  }
  return kept;
}

// The position in leaf_table_ plus one, or 0 when the rid is not a leaf.
uint32_t RepoState::leafSlot(Rid rid) const {
  if (isImageRid(rid)) {
    auto it = image_leaf_slot_.find(rid);
    return it == image_leaf_slot_.end() ? 0 : it->second;
  }
  return rid < leaf_slot_.size() ? leaf_slot_[rid] : 0;
}

void RepoState::setLeafSlot(Rid rid, uint32_t slot) {
  if (isImageRid(rid)) {
    if (slot == 0) image_leaf_slot_.erase(rid);
    else image_leaf_slot_[rid] = slot;
    return;
  }
  // Clearing a slot beyond the end would only make the array grow.
  if (slot == 0 && rid >= leaf_slot_.size()) return;
  leaf_slot_.grow(rid + 1);
  leaf_slot_[rid] = slot;
}

void RepoState::leafAdd(Rid rid) {
  if (leafSlot(rid) != 0) return;
  leaf_table_.push_back(rid);
  try {
    setLeafSlot(rid, static_cast<uint32_t>(leaf_table_.size()));
  } catch (...) {
    leaf_table_.pop_back();
    throw;
  }
}

// Fills the gap with the last leaf, so the table's order is not kept. Removing 5 from 5, 8, 3
// gives 3 the slot 1 and leaves 3, 8.
void RepoState::leafRemove(Rid rid) {
  const uint32_t slot = leafSlot(rid);
  if (slot == 0) return;
  const uint32_t pos = slot - 1;
  const Rid moved = leaf_table_.back();
  // The moved leaf's slot first: for the last leaf (moved == rid) the
  // clearing below wins.
  setLeafSlot(moved, pos + 1);
  setLeafSlot(rid, 0);
  leaf_table_[pos] = moved;
  leaf_table_.pop_back();
}

// Queues the rid and its parents, merge parents included, because a check-in's branch also decides
// whether its parents are continued. The pending flag keeps a rid from being queued twice. The
// check waits until applyPendingLeafChecks, when the tag edits are done.
void RepoState::scheduleLeafRecheck(Rid rid) {
  auto mark = [this](Rid r) {
    RidInfo& ri = info(r);
    if (ri.pending) return;
    ri.pending = true;
    pending_leaf_.push_back(r);
  };
  mark(rid);
  // Indexed, and the row looked up again: marking may make rows.
  for (size_t i = 0; i < info(rid).parents.size(); ++i) mark(info(rid).parents[i].rid);
}

void RepoState::applyPendingLeafChecks() {
  for (Rid rid : pending_leaf_) {
    RidInfo& ri = info(rid);
    ri.pending = false;
    if (!ri.is_event) {
      leafRemove(rid);
      continue;
    }
    const std::string_view mine = branchValueOf(rid);
    bool continued = false;
    // Any child on the same branch continues a check-in, whether the edge is primary or a merge. A
    // check-in whose children are all on other branches stays a leaf.
    for (const EdgeRef& c : ri.children) {
      if (branchValueOf(c.rid) == mine) {
        continued = true;
        break;
      }
    }
    if (continued) {
      leafRemove(rid);
    } else {
      leafAdd(rid);
    }
  }
  pending_leaf_.clear();
}

// Folds one check-in: its row and edges, its own tags, what it inherits, then the leaf checks. For
// a rid that is already an event the row and edges are left alone, while tags and inheritance run
// again and are decided by the entries' times.
void RepoState::crosslink(const Record& record) {
  beginFolding();
  walk_keys_valid_ = false;
  const Rid rid = store_->intern(record.hash);
  RidInfo* ri = &info(rid);
  if (!ri->is_event) {
    if (isImageRid(rid)) old_event_added_ = true;
    state_records += 1;
    state_comment_bytes += record.comment.size();
    state_user_bytes += record.user.size();
    ri->is_event = true;
    ri->mtime = record.mtime;
    ri->comment.assign(record.comment);
    ri->user.assign(record.user);
    events_.push_back(EventRef{rid, record.mtime});
    image_events_valid_ = false;
    if (!record.picks.empty()) {
      ri->picks.reserve(record.picks.size());
      for (const Pick& p : record.picks) ri->picks.emplace_back(std::string(p.target), p.sign);
    }
    for (size_t i = 0; i < record.parents.size(); ++i) {
      const Rid prid = store_->intern(record.parents[i]);
      const bool primary = i == 0;
      // A parent listed twice gives one edge. The first mention wins, so a repeat cannot turn the
      // primary edge into a secondary one.
      if (!plinks_.emplace(std::pair{prid, rid}, PlinkRow{record.mtime, 0, primary}).second) continue;
      // A parent not yet folded gets a row without an event. The edge is then in place when its
      // own record arrives, and its tags can flow down to this child.
      info(prid).children.push_back(EdgeRef{rid, primary});
      info(rid).parents.push_back(EdgeRef{prid, primary});
    }
    scheduleLeafRecheck(rid);
  }

  // Own tags go in before inheritance. With an own entry of time 100 and a parent's entry of 200,
  // the own one is stored first and stops the inherited one; in the other order the 200 would keep
  // it out.
  applyTagOps(rid, record.mtime, record.tags);

  // Inheritance: the parent's entries flow down its primary edges, which now
  // include this check-in. A singleton or cancelled entry on the parent
  // removes older propagated copies below it. The snapshot comes first
  // because propagation edits the lists.
  if (auto p = primaryParentOf(rid)) {
    std::vector<Inherit>& snapshot = inherit_scratch_;
    snapshot.clear();
    {
      for (const TagSlot& s : info(*p).tags) {
        snapshot.push_back(Inherit{s.tag,
                                   s.xref.tagtype == TagType::propagate ? TagType::propagate : TagType::cancel,
                                   s.xref.value, s.xref.origid, s.xref.mtime});
      }
    }
    for (const Inherit& s : snapshot) propagate(*p, s.tag, s.type, s.value, s.origid, s.mtime);
  }

  applyPendingLeafChecks();
}

// The carrier gets a row but no event, so it does not become a leaf. Operations without a target
// apply to the carrier itself.
void RepoState::ingestControlTags(std::string_view hash, uint64_t mtime, std::span<const TagOp> tags) {
  beginFolding();
  const Rid carrier = store_->intern(hash);
  info(carrier);
  applyTagOps(carrier, mtime, tags);
  applyPendingLeafChecks();
}

void RepoState::applyTagOps(Rid carrier, uint64_t mtime, std::span<const TagOp> tags) {
  beginFolding();
  for (const TagOp& op : tags) {
    const Rid target = op.target ? store_->intern(*op.target) : carrier;
    // Makes sure the row exists and holds the image's entries; otherwise slotOf could miss an
    // entry that is there.
    info(target);
    const TagId tag = internTag(op.name);
    TagSlot* slot = slotOf(target, tag);
    // Only a strictly later time replaces an entry, so at equal times the one stored first stays.
    if (!slot || slot->xref.mtime < mtime) {
      Xref x;
      x.srcid = carrier;
      x.origid = target;
      if (op.type != TagType::cancel && op.value) x.value = keepValue(*op.value);
      x.mtime = mtime;
      x.tagtype = op.type;
      if (!slot) {
        addRidTag(target, tag);
        slot = slotOf(target, tag);
      }
      slot->xref = std::move(x);
      if (tag == kBranchTag) scheduleLeafRecheck(target);
    }
    if (op.type != TagType::singleton) {
      // Propagate what is now stored: the new entry, or the newer one that
      // kept this op from writing. Copied, since propagation edits entries.
      const Xref now = slotOf(target, tag)->xref;
      // If a propagating op of time 50 meets a stored cancel of time 80, it is the cancel with
      // time 80 that flows down.
      const TagType type = now.tagtype == TagType::propagate ? TagType::propagate : TagType::cancel;
      propagate(target, tag, type, now.value, now.origid, now.mtime);
    }
  }
}

// Spreads an entry, or its removal, breadth first along primary edges; the start's own entry is
// not touched. A child is queued only if its entry changed, which also ends the walk on a cyclic
// history. An srcid of 0 marks a propagated copy, and only such copies are overwritten or removed.
void RepoState::propagate(Rid start, TagId tag, TagType type, std::optional<std::string_view> value,
                          Rid origid, uint64_t mtime) {
  beginFolding();
  if (value) value = keepValue(*value);
  // The list is a shared member, so propagate must not be entered again while it runs. crosslink
  // keeps its snapshot in a different one for that reason.
  std::vector<Rid>& work = work_scratch_;
  work.assign(1, start);
  for (size_t i = 0; i < work.size(); ++i) {
    const Rid cur = work[i];
    if (!find(cur) && !isImageRid(cur)) continue;
    // Index loop, the row looked up again: the children list does not
    // change here, but rows may be made.
    for (size_t k = 0; k < info(cur).children.size(); ++k) {
      const EdgeRef c = info(cur).children[k];
      if (!c.is_primary) continue;
      propagate_visits += 1;
      info(c.rid);  // an image row is copied before its entries are read
      TagSlot* slot = slotOf(c.rid, tag);
      if (!slot) {
        // A removal has nothing to do where the tag is absent and does not look further below that
        // child.
        if (type != TagType::propagate) continue;
        addRidTag(c.rid, tag);
        slot = slotOf(c.rid, tag);
        slot->xref = Xref{0, origid, value, mtime, TagType::propagate};
      } else if (slot->xref.srcid != 0 || slot->xref.mtime >= mtime) {
        continue;
      } else if (type == TagType::propagate) {
        slot->xref = Xref{0, origid, value, mtime, TagType::propagate};
      } else {
        removeRidTag(c.rid, tag);
      }
      work.push_back(c.rid);
      if (tag == kBranchTag) scheduleLeafRecheck(c.rid);
    }
  }
}

}  // namespace yot::repostate
