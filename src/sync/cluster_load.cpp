#include "sync/cluster_load.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/bytes.hpp"
#include "base/diagcounters.hpp"
#include "base/digest.hpp"
#include "base/sidecar.hpp"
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

// Resolves `c.names` from `from` on against `store` into `c`: a name that
// gives a held cluster joins `cluster_names` and marks its held members in
// `clustered`; its members the store does not hold join `missing` once,
// in the order first met; every other name joins `unresolved`.
void resolveFrom(Carried& c, size_t from, repostate::ArtifactStore& store) {
  std::vector<std::string> members;
  for (size_t i = from; i < c.names.size(); ++i) {
    const std::string& name = c.names[i];
    ++clusterindex::resolve_names;
    auto rid = store.lookup(name);
    std::optional<std::string_view> bytes;
    if (rid && store.held(*rid)) bytes = store.content(*rid);
    members.clear();
    if (!bytes || !clusterindex::isCluster(*bytes) || !clusterindex::collectClusterMembers(*bytes, members)) {
      c.unresolved.insert(name);
      continue;
    }
    c.resolved.cluster_names.push_back(name);
    for (auto& m : members) {
      auto mr = store.lookup(m);
      if (mr && store.held(*mr)) {
        if (*mr < c.resolved.clustered.size()) c.resolved.clustered[*mr] = true;
      } else if (c.missing.insert(m).second) {
        c.resolved.missing.push_back(std::move(m));
      }
    }
  }
}

Carried resolveAfresh(std::vector<std::string> names, repostate::ArtifactStore& store) {
  Carried c;
  c.names = std::move(names);
  c.resolved.clustered.assign(store.count() + 1, false);
  resolveFrom(c, 0, store);
  return c;
}

// Carries `c`, resolved over the rids below `first_new` and over a prefix
// of `names`, over to the store's rids now and to all of `names`, as a
// fresh resolution would give it. False when that cannot be done: the
// names do not extend the ones resolved, the rid count does not fit, or a
// new rid is a cluster name that did not resolve before (it may now).
bool extend(Carried& c, const std::vector<std::string>& names, repostate::ArtifactStore& store,
            repostate::Rid first_new) {
  if (names.size() < c.names.size() || !std::equal(c.names.begin(), c.names.end(), names.begin())) return false;
  const uint64_t count = store.count();
  if (first_new == 0 || first_new > count + 1 || c.resolved.clustered.size() != first_new) return false;
  if (!c.unresolved.empty())
    for (repostate::Rid rid = first_new; rid <= count; ++rid)
      if (c.unresolved.contains(std::string(store.hashOf(rid)))) return false;
  // A name the clusters list that the store now holds is a member now, as
  // a new resolve would mark it; the rest of the new rids are members of
  // no cluster resolved so far.
  c.resolved.clustered.resize(count + 1, false);
  if (!c.missing.empty()) {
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
  }
  const size_t from = c.names.size();
  c.names.insert(c.names.end(), names.begin() + static_cast<std::ptrdiff_t>(from), names.end());
  resolveFrom(c, from, store);
  return true;
}

// ---- the resolution member ".yot-cache/cluster-rids" ----
//
// What a resolution found, so that the next session over the same log (or
// the log grown by appended frames) carries it over instead of reading
// every cluster again. Layout (little-endian): "YOTCLRS\0", u16 version 1,
// the log key (28 bytes), u64 n: the view's rids resolved over (those of
// the keyed prefix), the SHA-256 of the view's shun names as hexadecimal
// text, u32 k: the cluster names resolved (a prefix of the names member's),
// the SHA-256 of those k names each followed by a line feed, k bytes (1:
// the name resolved to a held cluster), the membership bits of rids 0..n
// ((n + 8) / 8 bytes, rid r in bit r % 8 of byte r / 8), u32 m, m missing
// names {u8 length, name} in their order, and a CRC-32 of all before.

constexpr std::string_view kResolvedMember = "cluster-rids";
constexpr std::string_view kResolvedMagic{"YOTCLRS\0", 8};
constexpr size_t kDigestLen = 32;
constexpr size_t kResolvedFixed = 10 + 28 + 8 + kDigestLen + 4 + kDigestLen;

std::string shunDigest(const logindex::LogIndexStore& view) {
  return digest::raw(digest::Algo::sha256, view.shun_hex);
}

std::string namesDigest(std::span<const std::string> names) {
  digest::Hasher h(digest::Algo::sha256);
  for (const auto& n : names) {
    h.update(n);
    h.update("\n");
  }
  return h.finalRaw();
}

// The number of the view's log-backed rids whose frames lie before `end`.
uint64_t ridsBefore(const logindex::LogIndexStore& view, uint64_t end) {
  const auto at = std::partition_point(view.rids.begin(), view.rids.end(),
                                       [&](logstore::Rid r) { return view.log->offsetOf(r) < end; });
  return static_cast<uint64_t>(at - view.rids.begin());
}

std::optional<std::string> serializeResolved(const logindex::LogIndexStore& view, const Carried& c) {
  auto key = view.log->logKey();
  if (!key) return std::nullopt;
  const uint64_t n = c.resolved.clustered.size() - 1;
  std::string out;
  out.reserve(kResolvedFixed + c.names.size() + n / 8 + 16 + c.resolved.missing.size() * 66);
  sidecar::begin(out, kResolvedMagic, 1);
  logstore::putLogKey(out, *key);
  bytes::put64(out, n);
  out.append(shunDigest(view));
  if (c.names.size() > UINT32_MAX || c.resolved.missing.size() > UINT32_MAX) return std::nullopt;
  bytes::put32(out, static_cast<uint32_t>(c.names.size()));
  out.append(namesDigest(c.names));
  for (const auto& name : c.names) out.push_back(c.unresolved.contains(name) ? '\0' : '\1');
  const size_t bits = out.size();
  out.append((n + 8) / 8, '\0');
  for (uint64_t r = 0; r <= n; ++r)
    if (c.resolved.clustered[r]) out[bits + r / 8] = static_cast<char>(out[bits + r / 8] | (1u << (r % 8)));
  bytes::put32(out, static_cast<uint32_t>(c.resolved.missing.size()));
  for (const auto& m : c.resolved.missing) {
    if (m.size() > 255) return std::nullopt;
    out.push_back(static_cast<char>(m.size()));
    out.append(m);
  }
  sidecar::seal(out);
  return out;
}

// The resolution the member `bytes` holds, when it was made over a prefix
// of the view's log with the view's shun names and over a prefix of
// `names`; its `names` are that prefix. Nothing otherwise.
std::optional<Carried> parseResolved(std::string_view bytes, const logindex::LogIndexStore& view,
                                     const std::vector<std::string>& names) {
  auto framed = sidecar::open(bytes, kResolvedMagic, 1, kResolvedFixed + 4 + 4);
  if (!framed) return std::nullopt;
  const std::string_view body = *framed;
  const logstore::LogStore::LogKey key = logstore::getLogKey(body, 10);
  if (!view.log->file || !logstore::LogStore::validatePrefix(*view.log->file, key)) return std::nullopt;
  const uint64_t n = bytes::get64(body, 38);
  if (n > view.logRids() || ridsBefore(view, key.end) != n) return std::nullopt;
  if (body.substr(46, kDigestLen) != shunDigest(view)) return std::nullopt;
  const uint64_t k = bytes::get32(body, 46 + kDigestLen);
  if (k > names.size()) return std::nullopt;
  const std::span<const std::string> prefix(names.data(), k);
  if (body.substr(50 + kDigestLen, kDigestLen) != namesDigest(prefix)) return std::nullopt;
  size_t at = kResolvedFixed;
  const uint64_t bit_bytes = (n + 8) / 8;
  if (body.size() - at < k || body.size() - at - k < bit_bytes + 4) return std::nullopt;
  Carried c;
  c.names.assign(prefix.begin(), prefix.end());
  for (uint64_t i = 0; i < k; ++i) {
    const char flag = body[at + i];
    if (flag == '\1') {
      c.resolved.cluster_names.push_back(names[i]);
    } else if (flag == '\0') {
      c.unresolved.insert(names[i]);
    } else {
      return std::nullopt;
    }
  }
  at += k;
  c.resolved.clustered.assign(n + 1, false);
  for (uint64_t r = 0; r <= n; ++r) c.resolved.clustered[r] = (static_cast<uint8_t>(body[at + r / 8]) >> (r % 8)) & 1u;
  at += bit_bytes;
  const uint64_t m = bytes::get32(body, at);
  at += 4;
  if (m > body.size() - at) return std::nullopt;
  c.resolved.missing.reserve(m);
  for (uint64_t i = 0; i < m; ++i) {
    if (at >= body.size()) return std::nullopt;
    const size_t len = static_cast<uint8_t>(body[at++]);
    if (body.size() - at < len) return std::nullopt;
    std::string name(body.substr(at, len));
    at += len;
    if (!c.missing.insert(name).second) return std::nullopt;
    c.resolved.missing.push_back(std::move(name));
  }
  if (at != body.size()) return std::nullopt;
  return c;
}

}  // namespace

Carried loadCarried(int dir, logindex::LogIndexStore& view) {
  const std::vector<std::string> names = loadNames(dir, *view.log);
  repostate::ArtifactStore& store = view.store();
  // The member speaks of log-backed rids only: a view whose appendix
  // already holds entries resolves afresh and leaves the member alone.
  const bool own_rids = view.count() == view.logRids();
  if (own_rids) {
    if (auto member = repocache::tryLoadMember(dir, kResolvedMember)) {
      if (auto c = parseResolved(*member, view, names)) {
        const uint64_t first_new = c->resolved.clustered.size();
        const size_t known = c->names.size();
        if (extend(*c, names, store, first_new)) {
          const bool grew = first_new <= view.count() || known < c->names.size();
          if (grew && !view.read_fault)
            if (auto blob = serializeResolved(view, *c)) repocache::storeMember(dir, kResolvedMember, *blob);
          return std::move(*c);
        }
      }
    }
  }
  Carried c = resolveAfresh(names, store);
  // A read that failed may have left a cluster unresolved that a later
  // read resolves: such a resolution is not kept.
  if (own_rids && !view.read_fault)
    if (auto blob = serializeResolved(view, c)) repocache::storeMember(dir, kResolvedMember, *blob);
  return c;
}

clusterindex::Resolved loadClusterIndex(int dir, logindex::LogIndexStore& view) {
  return std::move(loadCarried(dir, view).resolved);
}

bool carryOver(Carried& c, int dir, const logstore::LogStore& log, repostate::ArtifactStore& store,
               repostate::Rid first_new) {
  return extend(c, loadNames(dir, log), store, first_new);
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
