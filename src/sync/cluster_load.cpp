#include "sync/cluster_load.hpp"

#include <unordered_set>

#include "base/diagcounters.hpp"
#include "base/digest.hpp"
#include "model/repocache.hpp"

namespace yot::clusterload {

namespace {

constexpr std::string_view kMember = "clusters";
constexpr uint64_t kWalkCacheBytes = uint64_t{64} << 20;
constexpr size_t kWalkCacheEntries = 65536;

// The entries a read of the file numbers: an appender's log may also hold
// phantoms it interned (names it knows without bytes), which take entry
// numbers there but not in the file, so the member counts stored entries.
uint64_t storedEntries(const logstore::LogStore& log) {
  uint64_t n = 0;
  for (size_t r = 1; r <= log.entryCount(); ++r) n += !log.isPhantom(static_cast<logstore::Rid>(r));
  return n;
}

void storeNames(int dir, const logstore::LogStore& log, const std::vector<std::string>& names) {
  auto blob = clusterindex::serialize(log, storedEntries(log), names);
  if (blob) repocache::storeClusterIndex(dir, *blob);
}

}  // namespace

clusterindex::Resolved loadClusterIndex(int dir, const logstore::LogStore& log,
                                        repostate::ArtifactStore& store) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  uint64_t covered = 0;
  bool adopted = false;
  if (auto member = repocache::tryLoadMember(dir, kMember)) {
    if (auto parsed = clusterindex::parse(*member, log)) {
      adopted = true;
      covered = parsed->n_rids;
      for (auto n : parsed->names)
        if (seen.emplace(n).second) names.emplace_back(n);
    }
  }

  const uint64_t total = log.entryCount();
  if (covered < total) {
    logstore::PlaintextCache cache(kWalkCacheBytes, kWalkCacheEntries);
    for (uint64_t r = covered + 1; r <= total; ++r) {
      const auto rid = static_cast<logstore::Rid>(r);
      const logstore::LogStore::Entry e = log.entry(rid);
      if (e.phantom) continue;
      ++clusterindex::walk_rids;
      auto bytes = log.contentOfEntry(e, logstore::LogStore::ReadMask::masked, &cache);
      if (!bytes || !*bytes) continue;
      if (!clusterindex::isCluster(**bytes)) continue;
      std::string name = digest::toHex(e.hash());
      if (seen.insert(name).second) names.push_back(std::move(name));
    }
  }
  if (!adopted || covered < total) storeNames(dir, log, names);
  sync::cluster_index_names = names.size();

  clusterindex::Resolved out;
  const uint64_t count = store.count();
  out.clustered.assign(count + 1, false);
  std::unordered_set<std::string> missing;
  std::vector<std::string> members;
  for (const auto& name : names) {
    auto rid = store.lookup(name);
    if (!rid || !store.held(*rid)) continue;
    auto bytes = store.content(*rid);
    if (!bytes || !clusterindex::isCluster(*bytes)) continue;
    members.clear();
    if (!clusterindex::collectClusterMembers(*bytes, members)) continue;
    out.cluster_names.push_back(name);
    for (auto& m : members) {
      auto mr = store.lookup(m);
      if (mr && store.held(*mr)) {
        if (*mr < out.clustered.size()) out.clustered[*mr] = true;
      } else if (missing.insert(m).second) {
        out.missing.push_back(std::move(m));
      }
    }
  }
  return out;
}

void refreshClusterSidecar(int dir, const logstore::LogStore& log, std::span<const std::string> names,
                           bool fresh) {
  std::vector<std::string> all;
  std::optional<clusterindex::Parsed> parsed;
  auto member = repocache::tryLoadMember(dir, kMember);
  if (member) parsed = clusterindex::parse(*member, log);
  if (parsed) {
    all.reserve(parsed->names.size() + names.size());
    for (auto n : parsed->names) all.emplace_back(n);
  } else if (!fresh) {
    return;
  }
  all.insert(all.end(), names.begin(), names.end());
  storeNames(dir, log, all);
}

}  // namespace yot::clusterload
