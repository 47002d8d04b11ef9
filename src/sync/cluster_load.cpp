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

namespace {

// The cluster names of `log`: the member of `dir` where it still describes
// a prefix of the log, and those of the entries after it; the member is
// stored back when it learned something.
std::vector<std::string> loadNames(int dir, const logstore::LogStore& log) {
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
  return names;
}

// Resolves `names` against `store`; `unresolved`, when given, gets the
// names that do not resolve to a held cluster.
clusterindex::Resolved resolve(const std::vector<std::string>& names, repostate::ArtifactStore& store,
                               std::unordered_set<std::string>* unresolved) {
  clusterindex::Resolved out;
  const uint64_t count = store.count();
  out.clustered.assign(count + 1, false);
  std::unordered_set<std::string> missing;
  std::vector<std::string> members;
  for (const auto& name : names) {
    auto rid = store.lookup(name);
    std::optional<std::string_view> bytes;
    if (rid && store.held(*rid)) bytes = store.content(*rid);
    members.clear();
    if (!bytes || !clusterindex::isCluster(*bytes) || !clusterindex::collectClusterMembers(*bytes, members)) {
      if (unresolved) unresolved->insert(name);
      continue;
    }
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

}  // namespace

clusterindex::Resolved loadClusterIndex(int dir, const logstore::LogStore& log,
                                        repostate::ArtifactStore& store) {
  return resolve(loadNames(dir, log), store, nullptr);
}

Carried loadCarried(int dir, const logstore::LogStore& log, repostate::ArtifactStore& store) {
  Carried c;
  c.names = loadNames(dir, log);
  c.resolved = resolve(c.names, store, &c.unresolved);
  c.missing.insert(c.resolved.missing.begin(), c.resolved.missing.end());
  return c;
}

bool carryOver(Carried& c, int dir, const logstore::LogStore& log, repostate::ArtifactStore& store,
               repostate::Rid first_new) {
  if (loadNames(dir, log) != c.names) return false;
  const uint64_t count = store.count();
  if (first_new == 0 || first_new > count + 1 || c.resolved.clustered.size() != first_new) return false;
  for (repostate::Rid rid = first_new; rid <= count; ++rid)
    if (!c.unresolved.empty() && c.unresolved.contains(std::string(store.hashOf(rid)))) return false;
  // A name the clusters list that the store now holds is a member now, as
  // a new resolve would mark it; the rest of the new rids are members of
  // no cluster the load knew.
  c.resolved.clustered.resize(count + 1, false);
  if (c.missing.empty()) return true;
  bool arrived = false;
  for (repostate::Rid rid = first_new; rid <= count; ++rid) {
    if (!store.held(rid)) continue;
    auto it = c.missing.find(std::string(store.hashOf(rid)));
    if (it == c.missing.end()) continue;
    c.resolved.clustered[rid] = true;
    c.missing.erase(it);
    arrived = true;
  }
  if (arrived)
    std::erase_if(c.resolved.missing, [&](const std::string& m) { return !c.missing.contains(m); });
  return true;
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
