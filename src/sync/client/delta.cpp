// Deltas received by a client session: applied (or, in a clone, kept in
// their wire form) when the base is at hand, otherwise queued until it
// arrives, with the base asked for in the next request.
#include "artifact/artifact.hpp"
#include "store/container.hpp"
#include "store/delta.hpp"
#include "sync/client.hpp"

namespace yot::sync {

// ---- the queue -------------------------------------------------------------------

bool PendingDeltaQueue::retain(std::string_view hash, std::string_view deltasrc, std::string_view bytes,
                               bool container) {
  // The limit counts waiting deltas, not slots: items keeps freed slots for reuse and may be
  // longer than live.
  if (live >= cap) return false;
  PendingDelta entry;
  entry.hash.assign(hash);
  entry.deltasrc.assign(deltasrc);
  if (container)
    entry.payload = PendingDelta::Container{std::string(bytes)};
  else
    entry.payload = PendingDelta::Raw{std::string(bytes)};

  // Every step that can fail comes before the first change that would have
  // to be taken back, except the two map insertions, undone on failure.
  uint32_t slot;
  // A free slot is only read here and taken off the list at the end, so a throw in between leaves
  // it free.
  const bool reused = !free_slots.empty();
  if (reused) {
    slot = free_slots.back();
  } else {
    items.emplace_back();
    slot = static_cast<uint32_t>(items.size() - 1);
  }
  auto target_it = by_target.find(hash);
  bool new_target = false;
  try {
    // by_target counts the waiting deltas per target, since one target may wait over several
    // bases. A new name enters with 0 and is taken out again on a throw, or hasTarget would report
    // a delta that was not kept.
    if (target_it == by_target.end()) {
      target_it = by_target.emplace(std::string(hash), 0).first;
      new_target = true;
    }
    auto src_it = by_src.find(deltasrc);
    if (src_it == by_src.end()) src_it = by_src.emplace(std::string(deltasrc), std::vector<uint32_t>{}).first;
    try {
      src_it->second.push_back(slot);
    } catch (...) {
      if (src_it->second.empty()) by_src.erase(src_it);
      throw;
    }
  } catch (...) {
    if (new_target) by_target.erase(target_it);
    if (!reused) items.pop_back();
    throw;
  }
  ++target_it->second;
  if (reused) free_slots.pop_back();
  items[slot] = std::move(entry);
  ++live;
  return true;
}

void PendingDeltaQueue::releaseTarget(std::string_view name) {
  auto it = by_target.find(name);
  if (it == by_target.end()) return;
  if (--it->second == 0) by_target.erase(it);
}

void PendingDeltaQueue::freeEntry(uint32_t slot) {
  // The entry is moved out because its hash is still needed after the slot is cleared. by_src is
  // not touched, so the caller must already have taken the slot out of its base's list.
  PendingDelta e = std::move(*items[slot]);
  items[slot].reset();
  free_slots.push_back(slot);
  --live;
  releaseTarget(e.hash);
}

void PendingDeltaQueue::rehomeTail(const std::vector<uint32_t>& list, size_t j) {
  // The slots of one list share a base, so the first one's deltasrc serves for the whole tail;
  // that slot must still be filled for it to be read.
  if (j >= list.size() || !items[list[j]]) return;
  auto& into = by_src[items[list[j]]->deltasrc];
  into.insert(into.end(), list.begin() + static_cast<std::ptrdiff_t>(j), list.end());
}

std::expected<void, DeltaError> PendingDeltaQueue::completeFor(repostate::ArtifactStore& store,
                                                               std::string_view name,
                                                               const TargetAdmission& admission,
                                                               std::vector<Rid>* completed) {
  // A work list instead of recursion, so a long chain does not deepen the stack: with B waiting
  // over A and C over B, the arrival of A makes work grow to A, B, C.
  std::vector<std::string> work{std::string(name)};
  for (size_t w = 0; w < work.size(); ++w) {
    auto node = by_src.find(work[w]);
    if (node == by_src.end()) continue;
    // The list leaves the map before it is walked, so freed slots are not found under this base
    // again, and a name that comes up twice in work finds nothing the second time.
    const std::vector<uint32_t> list = std::move(node->second);
    by_src.erase(node);
    for (size_t j = 0; j < list.size(); ++j) {
      const PendingDelta& e = *items[list[j]];
      const bool is_container = std::holds_alternative<PendingDelta::Container>(e.payload);
      // A refused target is dropped without an error and does not join work, so deltas waiting
      // over it stay queued.
      if (!admission.admits(e.hash, is_container)) {
        freeEntry(list[j]);
        continue;
      }
      const auto fail = [&](DeltaError err) -> std::expected<void, DeltaError> {
        // Slots before j are already freed; slot j itself goes back with the rest.
        rehomeTail(list, j);
        return std::unexpected(err);
      };
      Rid rid = 0;
      if (const auto* raw = std::get_if<PendingDelta::Raw>(&e.payload)) {
        const auto base_rid = store.lookup(e.deltasrc);
        const auto base = base_rid ? store.content(*base_rid) : std::nullopt;
        if (!base) return fail(DeltaError::MalformedDelta);
        auto out = delta::apply(*base, raw->bytes);
        if (!out)
          return fail(out.error() == delta::Error::ChecksumMismatch ? DeltaError::ChecksumMismatch
                                                                    : DeltaError::MalformedDelta);
        rid = store.put(e.hash, *out);
      } else {
        const auto& c = std::get<PendingDelta::Container>(e.payload);
        auto prefix = container::decodePrefix(c.bytes, 16);
        if (!prefix) return fail(DeltaError::MalformedDelta);
        auto size = delta::targetSize(*prefix);
        if (!size) return fail(DeltaError::MalformedDelta);
        rid = store.intern(e.hash);
        store.retain(rid, {repostate::WireIngest::Delta{e.deltasrc, c.bytes, *size}});
      }
      if (completed) completed->push_back(rid);
      work.emplace_back(store.hashOf(rid));
      // e refers into the slot, so it must not be used after this call.
      freeEntry(list[j]);
    }
  }
  return {};
}

// ---- reception -------------------------------------------------------------------

ClientResult<void> Client::receiveDelta(repostate::ArtifactStore& store, RoundObservation& obs, bool was_private,
                                        std::string_view hash, std::string_view deltasrc, std::string_view delta,
                                        std::optional<std::string_view> container) {
  if (deltasrc.size() != 40 && deltasrc.size() != 64) return abort();
  const TargetAdmission admission = targetAdmission();
  // A refused target, or one already held, is skipped and the session goes on.
  if (!admission.admits(hash, container.has_value())) return {};
  if (auto t = store.lookup(hash); t && store.held(*t)) return {};

  const auto delivered = [&] {
    obs.versioned_content_delivered = obs.artifact_received_this_round = true;
    if (was_private) obs.private_content_delivered = true;
  };
  const auto base_rid = store.lookup(deltasrc);
  if (base_rid) {
    // Without a container, or with the base known but not held, a clone goes on to the paths
    // below.
    if (operation == Operation::clone && container && store.held(*base_rid)) {
      // A clone keeps the delta as it came; the persist pass stores it so.
      auto size = delta::targetSize(delta);
      if (!size) return abort();
      const Rid rid = store.intern(hash);
      store.retain(rid, {repostate::WireIngest::Delta{deltasrc, *container, *size}});
      phantoms.erase(rid);
      delivered();
      noteSubManifestArrival(store, obs, hash);
      return afterStored(store, obs, hash);
    }
    if (auto base = store.content(*base_rid)) {
      auto out = delta::apply(*base, delta);
      if (!out) return abort();
      // A clone does not compare the result with its name here; the other operations abort on a
      // mismatch before anything is stored.
      if (operation != Operation::clone && !artifact::verify(hash, *out)) return abort();
      const Rid rid = store.put(hash, *out);
      phantoms.erase(rid);
      absorbCluster(store, obs, *out);
      absorbSubManifestRefs(store, &obs, hash, *out, was_private);
      noteSubManifestArrival(store, obs, hash);
      delivered();
      if (container) {
        auto size = delta::targetSize(delta);
        if (!size) return abort();
        store.retain(rid, {repostate::WireIngest::Delta{deltasrc, *container, *size}});
      }
      return afterStored(store, obs, hash);
    }
  }

  // Wait for the base, and ask for it.
  if (!pending.retain(hash, deltasrc, container ? *container : delta, container.has_value())) return abort();
  // The base may be unknown to the store, or known without content; either way it is recorded as a
  // phantom.
  const Rid src = store.intern(deltasrc);
  // The base takes over the private mark of the delta that needs it, replacing an earlier mark for
  // that rid.
  phantoms[src] = PhantomState{was_private};
  obs.phantom_created = true;
  return {};
}

}  // namespace yot::sync
