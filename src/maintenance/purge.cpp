#include "maintenance/purge.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"

namespace yot::purge {

using logstore::Rid;

std::string_view describe(Blocker b) {
  switch (b) {
    case Blocker::not_found: return "no such artifact";
    case Blocker::ambiguous: return "ambiguous prefix";
    case Blocker::not_a_checkin: return "not a check-in";
    case Blocker::not_a_leaf: return "not a leaf: a later check-in names it as a parent";
    case Blocker::current_checkout: return "the current checkout";
    case Blocker::still_named: return "a retained artifact still names it";
  }
  return "";
}

namespace {

constexpr uint8_t kSubmanifest = static_cast<uint8_t>(artifact::ArtifactType::submanifest);
constexpr uint8_t kManifest = static_cast<uint8_t>(artifact::ArtifactType::manifest);
constexpr uint8_t kControl = static_cast<uint8_t>(artifact::ArtifactType::control);

// What one stored artifact refers to.
struct Record {
  Rid rid = 0;
  std::vector<Rid> parents;  // P cards
  std::vector<Rid> content;  // B, F and S cards
  std::vector<Rid> names;    // T and M cards
  uint8_t kind = kSubmanifest;
  bool parsed = false;
};

using RidSet = std::unordered_set<Rid>;

// A name written in a card, as a stored artifact's rid; anything else is
// ignored. A card names an artifact in full, which the digest index finds
// at once; the prefix search (a walk over the entries) is left for any
// other length.
void resolve(const logstore::LogStore& log, std::string_view hex, std::vector<Rid>& out) {
  std::array<char, 32> raw;
  if ((hex.size() == 40 || hex.size() == 64) && digest::fromHexInto(hex, {}, raw)) {
    auto r = log.lookup(std::string_view(raw.data(), hex.size() / 2));
    if (r && !log.isPhantom(*r)) out.push_back(*r);
    return;
  }
  auto r = log.resolveHexPrefix(hex);
  if (r && *r && !log.isPhantom(**r)) out.push_back(**r);
}

void classify(const logstore::LogStore& log, const artifact::Manifest& m, Record& rec) {
  for (const auto& p : m.p) {
    if (!p.parents) continue;
    std::string_view rest = *p.parents;
    while (!rest.empty()) {
      const size_t sp = rest.find(' ');
      resolve(log, rest.substr(0, sp), rec.parents);
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
  }
  if (m.b) resolve(log, m.b->hash, rec.content);
  for (const auto& f : m.f)
    if (f.hash) resolve(log, *f.hash, rec.content);
  for (const auto& s : m.s) resolve(log, s.hash, rec.content);
  for (const auto& t : m.t)
    if (t.target) resolve(log, *t.target, rec.names);
  for (const auto& c : m.m) resolve(log, c.hash, rec.names);
  rec.kind = static_cast<uint8_t>(m.kind);
  rec.parsed = true;
}

// Rids as a bitmap over the store's entries.
using RidMarks = std::vector<bool>;

// Every rid reachable from `roots` through content references, depth
// first with an explicit stack, marked in `visited` (sized to the store).
void reach(const std::unordered_map<Rid, size_t>& index, const std::vector<Record>& records,
           const std::vector<Rid>& roots, RidMarks& visited) {
  std::vector<Rid> stack(roots.begin(), roots.end());
  while (!stack.empty()) {
    const Rid r = stack.back();
    stack.pop_back();
    if (visited[r]) continue;
    visited[r] = true;
    auto at = index.find(r);
    if (at == index.end()) continue;
    for (Rid c : records[at->second].content)
      if (!visited[c]) stack.push_back(c);
  }
}

}  // namespace

Result<std::optional<Plan>> plan(const logstore::LogStore& log, std::span<Target> targets,
                                 std::span<const Rid> checkouts) {
  try {
    // 1, 2. A check-in or other root that is not a target is retained
    // whatever the later steps find (only targets, and controls, which
    // reference no content, can be doomed), so what it references is
    // noted as a start of the retained walk at once rather than kept per
    // record: a history of full file lists would otherwise hold every F
    // card of every check-in.
    const std::vector<Rid> rids = log.ridsInPersistedOrder();
    std::vector<Record> records(rids.size());
    RidSet named;
    for (const Target& t : targets) named.insert(t.rid);
    const size_t marks = log.entryCount() + 1;
    RidMarks kept_seen(marks);
    std::vector<Rid> kept_seeds;
    logstore::PlaintextCache cache(uint64_t{64} << 20, 65536, false);
    for (size_t i = 0; i < rids.size(); ++i) {
      Record& rec = records[i];
      rec.rid = rids[i];
      const auto e = log.entry(rec.rid);
      if (e.phantom || log.shunned(e.hash())) continue;
      auto bytes = log.contentOfEntry(e, logstore::LogStore::ReadMask::maintenance, &cache);
      if (!bytes) return std::unexpected(Error::Corrupt);
      if (!*bytes) continue;
      auto m = artifact::parse(**bytes, artifact::ReadThreads{.spawn = false});
      if (!m) continue;
      classify(log, *m, rec);
      if (rec.kind == kSubmanifest || rec.kind == kControl || named.contains(rec.rid)) continue;
      for (Rid c : rec.content)
        if (!kept_seen[c]) {
          kept_seen[c] = true;
          kept_seeds.push_back(c);
        }
      rec.content = {};
    }
    // 3, 4.
    std::unordered_map<Rid, size_t> index;
    index.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) index.emplace(records[i].rid, i);
    std::unordered_map<Rid, std::vector<Rid>> children;
    for (const Record& r : records)
      if (r.parsed && r.kind == kManifest)
        for (Rid p : r.parents) children[p].push_back(r.rid);

    // 5.
    RidSet doomed;
    bool blocked = false;
    for (Target& t : targets) {
      if (t.blocker) {
        blocked = true;
        continue;
      }
      auto at = index.find(t.rid);
      if (at == index.end()) t.blocker = Blocker::not_found;
      else if (!records[at->second].parsed || records[at->second].kind != kManifest) t.blocker = Blocker::not_a_checkin;
      else if (std::find(checkouts.begin(), checkouts.end(), t.rid) != checkouts.end())
        t.blocker = Blocker::current_checkout;
      else doomed.insert(t.rid);
      blocked = blocked || t.blocker.has_value();
    }
    // 6.
    if (!blocked) {
      for (Target& t : targets) {
        auto c = children.find(t.rid);
        if (c == children.end()) continue;
        for (Rid child : c->second)
          if (!doomed.contains(child)) t.blocker = Blocker::not_a_leaf;
        blocked = blocked || t.blocker.has_value();
      }
    }
    if (blocked) return std::optional<Plan>();

    // 7.
    for (const Record& r : records) {
      if (!r.parsed || r.kind != kControl || r.names.empty()) continue;
      bool all = true;
      for (Rid n : r.names) all = all && doomed.contains(n);
      if (all) doomed.insert(r.rid);
    }
    // 8.
    std::vector<Rid> doomed_roots, kept_roots = std::move(kept_seeds);
    for (const Record& r : records) {
      if (doomed.contains(r.rid)) doomed_roots.push_back(r.rid);
      else if (r.parsed && r.kind != kSubmanifest) kept_roots.push_back(r.rid);
    }
    RidMarks doomed_reach(marks), kept_reach(marks);
    reach(index, records, doomed_roots, doomed_reach);
    reach(index, records, kept_roots, kept_reach);
    // 9.
    for (const Record& r : records) {
      if (doomed.contains(r.rid)) continue;
      for (Rid n : r.names) {
        if (!doomed.contains(n)) continue;
        blocked = true;
        for (Target& t : targets)
          if (t.rid == n) t.blocker = Blocker::still_named;
      }
    }
    if (blocked) return std::optional<Plan>();
    // 10.
    Plan p;
    for (const Record& r : records) {
      if (!doomed_reach[r.rid] || kept_reach[r.rid]) continue;
      p.drop.push_back(r.rid);
      p.bytes += log.frameSpanOf(r.rid);
      const uint8_t kind = r.parsed ? r.kind : kSubmanifest;
      if (kind == kManifest) ++p.checkins;
      else if (kind == kControl) ++p.controls;
      else ++p.others;
    }
    // 11.
    for (Target& t : targets) {
      if (!kept_reach[t.rid]) continue;
      t.blocker = Blocker::still_named;
      blocked = true;
    }
    if (blocked) return std::optional<Plan>();
    // 12, 13.
    if (p.checkins != targets.size()) return std::unexpected(Error::PlanIncomplete);
    return std::optional<Plan>(std::move(p));
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::OutOfMemory);
  }
}

}  // namespace yot::purge
