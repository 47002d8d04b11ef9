// What received artifacts tell a client session about further artifacts to
// fetch: the members a cluster lists and the sub-manifests a tree names.
// Each one the store lacks becomes a phantom, asked for in the next request;
// a tree waiting for sub-manifests is recorded until the last one arrives.
#include <algorithm>

#include "model/clusterindex.hpp"
#include "sync/client.hpp"
#include "trees/sync_gating.hpp"

namespace yot::sync {

bool Client::makePhantom(repostate::ArtifactStore& store, RoundObservation* obs, Rid rid) {
  if (operation == Operation::push || store.held(rid)) return false;
  if (phantoms.try_emplace(rid).second && obs) obs->phantom_created = true;
  return true;
}

void Client::absorbCluster(repostate::ArtifactStore& store, RoundObservation& obs, std::string_view bytes) {
  if (operation == Operation::push || operation == Operation::clone) return;
  if (!clusterindex::isCluster(bytes)) return;
  // The whole text is checked before any name is interned.
  std::vector<std::string> members;
  if (!clusterindex::collectClusterMembers(bytes, members)) return;
  for (auto& m : members) {
    std::transform(m.begin(), m.end(), m.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c; });
    const Rid rid = store.intern(m);
    makePhantom(store, &obs, rid);
    seeded.erase(rid);
  }
}

void Client::absorbSubManifestRefs(repostate::ArtifactStore& store, RoundObservation* obs,
                                   std::optional<std::string_view> name, std::string_view bytes, bool was_private) {
  std::vector<std::string_view> refs;
  if (!repostate::collectSubManifestRefs(refs, bytes) || refs.empty()) return;
  for (std::string_view ref : refs) {
    const Rid rid = store.intern(ref);
    if (store.held(rid)) continue;
    if (name) {
      if (!tree_deferrals) tree_deferrals.emplace(store);
      tree_deferrals->deferProcessing(*name, ref);
    }
    if (operation == Operation::push) continue;
    makePhantom(store, obs, rid);
    seeded.erase(rid);
    if (was_private) phantoms[rid].private_ = true;
  }
}

void Client::noteSubManifestArrival(repostate::ArtifactStore& store, RoundObservation& obs, std::string_view name) {
  if (!tree_deferrals) return;
  for (Rid tree : tree_deferrals->onArrival(name)) {
    auto bytes = store.content(tree);
    if (!bytes) continue;
    // The tree's text and name are copied: the store may move them while
    // the references are interned.
    const std::string text(*bytes);
    const std::string tree_name(store.hashOf(tree));
    absorbSubManifestRefs(store, &obs, tree_name, text, false);
  }
}

void Client::seedClusterPhantoms(repostate::ArtifactStore& store, std::span<const std::string> names) {
  if (operation == Operation::push || operation == Operation::clone) return;
  for (const auto& n : names) {
    const Rid rid = store.intern(n);
    if (store.held(rid)) continue;
    makePhantom(store, nullptr, rid);
    seeded.insert(rid);
  }
}

uint64_t Client::unresolvedPhantoms(repostate::ArtifactStore& store) const {
  uint64_t n = 0;
  for (const auto& [rid, st] : phantoms) {
    if (store.held(rid) || seeded.contains(rid)) continue;
    const std::string_view name = store.hashOf(rid);
    if (shun->contains(name)) continue;
    ++n;
  }
  return n;
}

uint64_t Client::clusterGaps(repostate::ArtifactStore& store) const {
  uint64_t n = 0;
  for (Rid rid : seeded) {
    if (store.held(rid)) continue;
    if (shun->contains(store.hashOf(rid))) continue;
    ++n;
  }
  return n;
}

}  // namespace yot::sync
