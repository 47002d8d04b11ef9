// Lineage hints for the generation writer: which earlier artifacts are
// worth trying first as each artifact's delta base. A check-in's primary
// parent, the sub-manifest that held the same part of the parent's tree,
// and the earlier contents of the same path.
//
// The pass reads card artifacts only (a two-byte sniff rejects file
// contents stored whole without rebuilding them) and pairs each check-in
// with its primary parent, descending only into subtrees whose
// sub-manifest changed, so that its work follows the size of each change.
// Hints only make the new generation smaller: a tree that cannot be walked
// (a reference that does not decode, is absent, a phantom, not a
// sub-manifest, or nested too deep) ends the hints of its check-in and
// nothing else, since the copy and read-back passes check every artifact.
#include <algorithm>
#include <array>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"
#include "maintenance/pack.hpp"

namespace yot::pack {

using logstore::LogStore;
using logstore::Rid;

namespace {

// Sub-manifests are followed this many levels below a check-in.
constexpr unsigned kMaxNesting = 16;

// Looked up by the card's view of a name; a key is copied only when a path
// is first met.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using PathMap = std::unordered_map<std::string, std::vector<Rid>, NameHash, std::equal_to<>>;
using KeyMap = std::unordered_map<std::string, Rid>;
using SeenSet = std::unordered_set<Rid>;

// How a walk of a tree ended: whole, or at a reference it cannot follow
// (the check-in's hints stop there).
enum class Walk : uint8_t { whole, stopped };

std::optional<std::string> hexToDigest(std::string_view name) {
  return digest::fromHex(name, {digest::HexCase::either, digest::kNameLengths});
}

// Sub-manifests parsed lately, by rid. The walk in file order parses each
// as it meets it (to learn that it is no check-in); its check-in then loads
// it as a changed subtree, and the next change there loads it again as the
// parent's side. Kept here, each is read and parsed once. Only what parsed
// as a sub-manifest is kept, so a load answers as a fresh read would.
class ParsedSubs {
 public:
  using Ptr = std::shared_ptr<const artifact::Manifest>;
  Ptr get(Rid rid) {
    const auto it = at_.find(rid);
    if (it == at_.end()) return nullptr;
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->manifest;
  }
  void put(Rid rid, Ptr manifest, size_t bytes) {
    if (bytes > kBytes || at_.contains(rid)) return;
    lru_.push_front({rid, std::move(manifest), bytes});
    at_.emplace(rid, lru_.begin());
    bytes_ += bytes;
    while (at_.size() > kEntries || bytes_ > kBytes) {
      bytes_ -= lru_.back().bytes;
      at_.erase(lru_.back().rid);
      lru_.pop_back();
    }
  }

 private:
  static constexpr size_t kEntries = 4096;
  static constexpr size_t kBytes = size_t{16} << 20;
  struct Node {
    Rid rid;
    Ptr manifest;
    size_t bytes;
  };
  std::list<Node> lru_;  // front: most recent
  std::unordered_map<Rid, std::list<Node>::iterator> at_;
  size_t bytes_ = 0;
};

struct Pass {
  Pass(const LogStore& src, const Filter& filter, HintMap& hints) : src(src), filter(filter), hints(hints) {}
  const LogStore& src;
  const Filter& filter;
  HintMap& hints;
  logstore::PlaintextCache cache{kCacheBytes, kCacheEntries, true};
  ParsedSubs subs;
  PathMap paths;
  // The check-in visited last, whose F cards are all recorded in `paths`.
  std::optional<artifact::Manifest> last_checkin;
  Rid last_rid = 0;

  // The stored, non-phantom rid a name in a card refers to.
  std::optional<Rid> storedRid(std::string_view hex) const {
    std::array<char, logstore::kMaxDigestLen> d;
    if (!digest::fromHexInto(hex, {digest::HexCase::either, digest::kNameLengths}, d)) return std::nullopt;
    const auto rid = src.lookup(std::string_view(d.data(), hex.size() / 2));
    if (!rid || src.isPhantom(*rid)) return std::nullopt;
    return rid;
  }

  // The parsed artifact `rid` when it is a check-in; a sub-manifest is
  // kept in `subs` instead. None for a phantom or anything else.
  Result<std::optional<artifact::Manifest>> parsedCheckin(Rid rid) {
    auto c = srcContent(src, rid, cache);
    if (!c) return std::unexpected(c.error());
    if (!*c) return std::optional<artifact::Manifest>{};
    const size_t size = (*c)->size();
    auto parsed = artifact::parseForImportOwned(**c);
    if (!parsed) return std::optional<artifact::Manifest>{};
    if (parsed->manifest.kind == artifact::ArtifactType::submanifest) {
      subs.put(rid, std::make_shared<const artifact::Manifest>(std::move(parsed->manifest)), size);
      return std::optional<artifact::Manifest>{};
    }
    if (parsed->manifest.kind != artifact::ArtifactType::manifest) return std::optional<artifact::Manifest>{};
    return std::optional<artifact::Manifest>(std::move(parsed->manifest));
  }

  // The sub-manifest `rid`, or null when it is no readable sub-manifest.
  Result<ParsedSubs::Ptr> loadSubManifest(Rid rid) {
    if (auto hit = subs.get(rid)) return hit;
    if (auto read = parsedCheckin(rid); !read) return std::unexpected(read.error());
    return subs.get(rid);
  }

  void recordFileBlobs(PathMap* map, std::span<const artifact::FCard> files) {
    if (map == nullptr) return;
    for (const auto& f : files) recordFileBlob(*map, f);
  }

  void recordFileBlob(PathMap& map, const artifact::FCard& f) {
    if (!f.hash) return;
    const auto rid = storedRid(*f.hash);
    if (!rid || filter.drops(src.hashOf(*rid))) return;
    auto it = map.find(f.filename);
    if (it == map.end()) it = map.emplace(std::string(f.filename), std::vector<Rid>{}).first;
    auto& list = it->second;
    if (list.empty() || list.back() != *rid) list.push_back(*rid);
  }

  // A check-in's own F cards. What a path's versions become depends only on
  // which (name, content) pairs were recorded, not on how often or in what
  // order (`pathHints` sorts and dedupes each list), so a card the check-in
  // visited before carries as well (its whole F list is recorded) is passed
  // over: successive check-ins of a flat tree share all but a few.
  void recordCheckinFiles(std::span<const artifact::FCard> files) {
    std::span<const artifact::FCard> before;
    if (last_checkin) before = last_checkin->f;
    size_t j = 0;
    for (const auto& f : files) {
      while (j < before.size() && before[j].filename < f.filename) ++j;
      if (j < before.size() && before[j].filename == f.filename && before[j].hash == f.hash) continue;
      recordFileBlob(paths, f);
    }
  }

  Result<Walk> recordTreeVersions(PathMap* map, KeyMap& keys, SeenSet& seen,
                                  std::span<const artifact::FCard> files,
                                  std::span<const artifact::SCard> subs, unsigned depth) {
    recordFileBlobs(map, files);
    for (const auto& s : subs) {
      const auto rid = storedRid(s.hash);
      if (!rid) return Walk::stopped;
      if (filter.drops(src.hashOf(*rid))) continue;
      if (!seen.insert(*rid).second) continue;
      keys.try_emplace(std::string(s.filename), *rid);
      if (depth == kMaxNesting) return Walk::stopped;
      auto sub = loadSubManifest(*rid);
      if (!sub) return std::unexpected(sub.error());
      if (!*sub) return Walk::stopped;
      auto w = recordTreeVersions(map, keys, seen, (*sub)->f, (*sub)->s, depth + 1);
      if (!w || *w == Walk::stopped) return w;
    }
    return Walk::whole;
  }

  struct Side {
    KeyMap keys;
    SeenSet seen;
  };

  Result<Walk> diffTreeVersions(Side& child, Side& parent, std::span<const artifact::FCard> child_files,
                                std::span<const artifact::SCard> child_subs,
                                std::span<const artifact::SCard> parent_subs, unsigned depth) {
    recordFileBlobs(&paths, child_files);
    std::unordered_map<std::string_view, size_t> by_name;
    for (size_t i = 0; i < parent_subs.size(); ++i) by_name.try_emplace(parent_subs[i].filename, i);
    std::vector<bool> used(parent_subs.size(), false);

    for (const auto& s : child_subs) {
      const auto rid = storedRid(s.hash);
      if (!rid) return Walk::stopped;
      if (filter.drops(src.hashOf(*rid))) continue;
      if (!child.seen.insert(*rid).second) continue;
      const bool inserted = child.keys.try_emplace(std::string(s.filename), *rid).second;
      std::optional<Rid> counterpart;
      if (inserted) {
        if (auto it = by_name.find(s.filename); it != by_name.end() && !used[it->second]) {
          const auto prid = storedRid(parent_subs[it->second].hash);
          if (!prid) return Walk::stopped;
          if (!filter.drops(src.hashOf(*prid)) && !parent.seen.contains(*prid)) {
            used[it->second] = true;
            parent.seen.insert(*prid);
            parent.keys.try_emplace(std::string(s.filename), *prid);
            counterpart = prid;
          }
        }
      }
      if (counterpart && *counterpart == *rid) continue;  // the subtree did not change
      if (depth == kMaxNesting) return Walk::stopped;
      auto sub = loadSubManifest(*rid);
      if (!sub) return std::unexpected(sub.error());
      if (!*sub) return Walk::stopped;
      Result<Walk> w = Walk::whole;
      if (counterpart) {
        auto psub = loadSubManifest(*counterpart);
        if (!psub) return std::unexpected(psub.error());
        if (!*psub) return Walk::stopped;
        w = diffTreeVersions(child, parent, (*sub)->f, (*sub)->s, (*psub)->s,
                             depth + 1);
      } else {
        w = recordTreeVersions(&paths, child.keys, child.seen, (*sub)->f, (*sub)->s,
                               depth + 1);
      }
      if (!w || *w == Walk::stopped) return w;
    }

    for (size_t i = 0; i < parent_subs.size(); ++i) {
      if (used[i]) continue;
      const auto prid = storedRid(parent_subs[i].hash);
      if (!prid) return Walk::stopped;
      if (filter.drops(src.hashOf(*prid))) continue;
      if (!parent.seen.insert(*prid).second) continue;
      parent.keys.try_emplace(std::string(parent_subs[i].filename), *prid);
      if (depth == kMaxNesting) return Walk::stopped;
      auto psub = loadSubManifest(*prid);
      if (!psub) return std::unexpected(psub.error());
      if (!*psub) return Walk::stopped;
      auto w = recordTreeVersions(nullptr, parent.keys, parent.seen, (*psub)->f,
                                  (*psub)->s, depth + 1);
      if (!w || *w == Walk::stopped) return w;
    }
    return Walk::whole;
  }

  Result<void> visit(Rid rid) {
    if (filter.drops(src.hashOf(rid))) return {};
    if (src.kindOf(rid) != logstore::FrameKind::delta) {
      const auto prefix = src.contentPrefixUnmasked(rid, 2);
      if (prefix && prefix->size() == 2 && !couldStartStructural(*prefix)) return {};
    }
    auto checkin = parsedCheckin(rid);
    if (!checkin) return std::unexpected(checkin.error());
    if (!*checkin) return {};
    const artifact::Manifest& m = **checkin;

    std::optional<Rid> parent;
    if (!m.p.empty() && m.p.front().parents) {
      const std::string_view text = *m.p.front().parents;
      const auto d = hexToDigest(text.substr(0, text.find(' ')));
      if (d) {
        const auto p = src.lookup(*d);
        if (p && !filter.drops(src.hashOf(*p))) {
          pushHint(hints, rid, *p);
          parent = p;
        }
      }
    }

    recordCheckinFiles(m.f);
    if (parent && !m.s.empty()) {
      // The parent is most often the check-in visited just before.
      const artifact::Manifest* pm = nullptr;
      std::optional<artifact::Manifest> loaded;
      if (last_checkin && last_rid == *parent) {
        pm = &*last_checkin;
      } else {
        auto read = parsedCheckin(*parent);
        if (!read) return std::unexpected(read.error());
        if (*read) {
          loaded = std::move(*read);
          pm = &*loaded;
        }
      }
      if (pm) {
        Side child, par;
        auto w = diffTreeVersions(child, par, {}, m.s, pm->s, 0);
        if (!w) return std::unexpected(w.error());
        for (const auto& [name, child_rid] : child.keys) {
          const auto it = par.keys.find(name);
          if (it == par.keys.end()) continue;
          const Rid p = it->second;
          if (p != child_rid && src.offsetOf(p) < src.offsetOf(child_rid)) pushHint(hints, child_rid, p);
        }
        remember(rid, std::move(**checkin));
        return {};
      }
    }
    KeyMap keys;
    SeenSet seen;
    auto w = recordTreeVersions(&paths, keys, seen, {}, m.s, 0);
    if (!w) return std::unexpected(w.error());
    remember(rid, std::move(**checkin));
    return {};
  }

  void remember(Rid rid, artifact::Manifest&& checkin) {
    last_rid = rid;
    last_checkin = std::move(checkin);
  }

  void pathHints() {
    for (auto& [path, list] : paths) {
      std::stable_sort(list.begin(), list.end(),
                       [&](Rid a, Rid b) { return src.offsetOf(a) < src.offsetOf(b); });
      list.erase(std::unique(list.begin(), list.end()), list.end());
      for (size_t k = 1; k < list.size(); ++k)
        for (size_t back = 1; back <= 5 && back <= k; ++back) pushHint(hints, list[k], list[k - back]);
    }
    paths.clear();
  }
};

}  // namespace

bool couldStartStructural(std::string_view prefix) {
  if (prefix.size() < 2) return false;
  return prefix[0] >= 'A' && prefix[0] <= 'Z' && (prefix[1] == ' ' || prefix[1] == '\n');
}

void pushHint(HintMap& hints, uint64_t rid, uint64_t base) {
  auto [it, fresh] = hints.try_emplace(rid);
  PriorityHints& h = it->second;
  if (h.len == h.buf.size()) return;
  for (uint8_t k = 0; k < h.len; ++k)
    if (h.buf[k] == base) return;
  h.buf[h.len++] = base;
  (void)fresh;
}

Result<void> deriveCandidateHints(const LogStore& src, std::span<const Rid> rids, const Filter& filter,
                                  HintMap& hints) {
  Pass pass{src, filter, hints};
  for (const Rid rid : rids)
    if (auto v = pass.visit(rid); !v) return v;
  pass.pathHints();
  return {};
}

}  // namespace yot::pack
