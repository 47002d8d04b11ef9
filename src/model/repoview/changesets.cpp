// Change sets: the files a check-in changed against its primary parent, by
// the cheapest exact method for the two manifests' shapes, and the memo of
// parsed manifests the change sets of one pass share.
#include <algorithm>

#include "base/diagcounters.hpp"
#include "base/digest.hpp"
#include "model/repoview.hpp"

namespace yot::repoview {

namespace {

using artifact::FCard;
using artifact::Manifest;

// A flattened tree stands in for its own F cards. For a check-in with a baseline and no flattened
// list, the result is only its own cards, not its whole file list.
std::span<const FCard> filesOf(const Manifest& m) {
  if (m.flattened) return *m.flattened;
  return m.f;
}

bool treeShaped(const Manifest& m) { return !m.s.empty(); }
// Such a manifest's F cards do not give its files, so the flat comparisons refuse it and report
// the change set as unknown.
bool unflattenedTree(const Manifest& m) { return treeShaped(m) && !m.flattened; }

// Estimates what the flattened list adds to the memo's byte count: a card with a 10-byte filename
// and no old name counts 146.
uint64_t flattenCharge(const Manifest& m) {
  uint64_t c = 0;
  if (!m.flattened) return 0;
  for (const FCard& f : *m.flattened) {
    c += 136 + f.filename.size();
    if (f.old_name) c += f.old_name->size();
  }
  return c;
}

// Applies the comparison rule to the effective cards of one path.
void compareCards(std::vector<ChangedFile>& out, std::string_view path, const FCard* parent,
                  const FCard* child) {
  // With neither card present nothing is appended. That happens in `deltaDiff` when a path is
  // absent from both sides once its hashless cards are discounted.
  if (child && !parent) {
    appendChange(out, FileDisp::added, path, child->hash);
  } else if (parent && !child) {
    appendChange(out, FileDisp::deleted, path, std::nullopt);
  } else if (parent && child) {
    // Both hashes are dereferenced, so callers must pass null for a card without one. A changed
    // mode alone makes the file modified.
    if (*parent->hash != *child->hash || parent->mode != child->mode)
      appendChange(out, FileDisp::modified, path, child->hash);
  }
}

std::optional<FCard> nextHashed(artifact::MergeWalk* w) {
  // A null walk acts as an empty side, which is how `diffWalks` compares a check-in that has no
  // parent.
  if (!w) return std::nullopt;
  while (auto c = w->next()) {
    if (c->hash) return c;
  }
  return std::nullopt;
}

// Returns false when the change set cannot be worked out, and each such return comes before
// anything is appended to `out`. Trees must have been flattened beforehand, as `captureChangeSet`
// tries to do; one still unflattened here gives false.
bool captureFileFactsInStep(const logstore::LogStore& log, logstore::PlaintextCache* cache,
                            ListMemo& memo, const Manifest& m, std::span<const std::string_view> parents,
                            std::vector<ChangedFile>& out) {
  if (unflattenedTree(m)) return false;
  // Without a parent, every file with a hash comes out as added.
  if (parents.empty()) {
    EagerView ev;
    auto walk = beginWalk(log, cache, memo, m, ev);
    if (!walk) return false;
    diffWalks(nullptr, *walk, out);
    return true;
  }
  const Manifest* parent = memo.manifest(log, cache, parents[0]);
  if (!parent || unflattenedTree(*parent)) return false;
  // On a shared baseline, a path that neither delta names resolves to the same baseline card on
  // both sides, so only the paths in the two deltas need comparing. This holds only for a flat
  // baseline without one of its own; otherwise the general walk below decides.
  if (m.b && parent->b && m.b->hash == parent->b->hash) {
    const Manifest* base = memo.manifest(log, cache, m.b->hash);
    if (base && !treeShaped(*base) && !base->b) {
      deltaDiff(m.f, parent->f, base->f, out);
      return true;
    }
  }
  // Two whole file lists: their effective cards are their own, and one
  // merge of the two compares them (a card without a hash counts as none,
  // as the walks pass it over).
  if (!m.b && !parent->b) {
    deltaDiff(filesOf(m), filesOf(*parent), {}, out);
    return true;
  }
  // Each side gets its own view, because the two manifests may rest on different baselines.
  EagerView pev, cev;
  auto pw = beginWalk(log, cache, memo, *parent, pev);
  if (!pw) return false;
  auto cw = beginWalk(log, cache, memo, m, cev);
  if (!cw) return false;
  diffWalks(&*pw, *cw, out);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The memo

ParsedEntry* ListMemo::find(std::string_view name) {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return nullptr;
  return &it->second->entry;
}

// Makes room for one more entry by dropping the one with the lowest tick, found by a scan of the
// whole list. Entries at or above `floor` are passed over, and when only those are left the
// function gives up, so the memo can exceed both limits.
void ListMemo::evictFor(uint64_t incoming) {
  while (!order_.empty() && (order_.size() >= kMaxEntries || bytes + incoming > kMaxBytes)) {
    auto victim = order_.end();
    for (auto it = order_.begin(); it != order_.end(); ++it) {
      if (it->entry.tick >= floor) continue;
      if (victim == order_.end() || it->entry.tick < victim->entry.tick) victim = it;
    }
    if (victim == order_.end()) return;
    bytes -= victim->entry.charge;
    // The name is read from the slot itself, so the index entry has to go before the slot does.
    by_name_.erase(victim->name);
    order_.erase(victim);
  }
}

// Gives null for a name that is not a valid hash, is missing from the log or a phantom, cannot be
// read or parsed, or is not a check-in. Failures are not remembered, so asking again repeats the
// work. Callers keep the returned pointer while loading further manifests, which relies on the
// entry not being evicted meanwhile.
Manifest* ListMemo::manifest(const logstore::LogStore& log, logstore::PlaintextCache* cache,
                             std::string_view name) {
  if (ParsedEntry* e = find(name)) {
    touch(*e);
    return &e->im.manifest;
  }
  auto digest = decodeHexName(name);
  if (!digest) return nullptr;
  auto rid = log.lookup(*digest);
  if (!rid || log.isPhantom(*rid)) return nullptr;
  auto bytes_read = log.contentOfEntry(log.entry(*rid), logstore::LogStore::ReadMask::masked, cache);
  if (!bytes_read || !*bytes_read) return nullptr;
  auto parsed = artifact::parseForImport(**bytes_read);
  if (!parsed || parsed->manifest.kind != artifact::ArtifactType::manifest) return nullptr;
  return adopt(name, std::move(*parsed), (*bytes_read)->size());
}

// Expects a name not yet held; `manifest` calls it only after `find` has missed. Room is made
// before the insertion, so the new entry cannot be its own victim.
Manifest* ListMemo::adopt(std::string_view name, artifact::ImportedManifest im, uint64_t len) {
  evictFor(len);
  order_.push_back(Slot{std::string(name), ParsedEntry{std::move(im), ++tick, len}});
  auto it = std::prev(order_.end());
  // The index is built from the name stored in the slot, not from the caller's view, which may not
  // live as long.
  by_name_.emplace(it->name, it);
  bytes += len;
  return &it->entry.im.manifest;
}

// Flattens a tree held in the memo, loading it first if needed. Failure is not reported here: the
// manifest stays unflattened, and the later comparison turns that into an unknown change set.
void ListMemo::flattenCached(const logstore::LogStore& log, logstore::PlaintextCache* cache,
                             std::string_view name) {
  Manifest* m = manifest(log, cache, name);
  if (!m || !unflattenedTree(*m)) return;
  if (!flattenHeld(log, cache, *m)) return;
  const uint64_t c = flattenCharge(*m);
  // The entry's charge and the total must grow by the same amount, since eviction subtracts the
  // charge. Nothing is evicted here, so the total may pass its limit until the next `adopt`.
  find(name)->charge += c;
  bytes += c;
}

// Works on a manifest whether or not the memo holds it, and adds nothing to the memo's byte count.
// One that is no tree, or is already flattened, succeeds at once.
bool ListMemo::flattenHeld(const logstore::LogStore& log, logstore::PlaintextCache* cache, artifact::Manifest& m) {
  if (!treeShaped(m) || m.flattened) return true;
  return repository::flattenTreeFromLogMemo(log, m, tree_memo, cache).has_value();
}

// ---------------------------------------------------------------------------
// Comparisons

std::optional<artifact::ManifestFiles> EagerView::resolveFn(std::string_view baseline_hash) {
  // Answers only for the single baseline that `beginWalk` loaded; any other name counts as
  // unresolved.
  if (hash && view && *hash == baseline_hash) return view;
  return std::nullopt;
}

// Loads the baseline before the walk starts, so that `eager` can answer for it. Gives none when
// the baseline is missing or is a tree not yet flattened.
std::optional<artifact::MergeWalk> beginWalk(const logstore::LogStore& log, logstore::PlaintextCache* cache,
                                             ListMemo& memo, const Manifest& m, EagerView& eager) {
  artifact::ManifestFiles files{std::nullopt, filesOf(m)};
  if (m.b) {
    const Manifest* base = memo.manifest(log, cache, m.b->hash);
    if (!base || unflattenedTree(*base)) return std::nullopt;
    files.baseline_hash = m.b->hash;
    eager.hash = m.b->hash;
    // The base's own baseline, if it has one, is passed on, so `enumerate` sees that the base is
    // itself a delta.
    eager.view = artifact::ManifestFiles{base->b ? std::optional(base->b->hash) : std::nullopt,
                                         filesOf(*base)};
  }
  auto walk = artifact::enumerate(files, eager);
  if (!walk) return std::nullopt;
  return std::move(*walk);
}

void appendChange(std::vector<ChangedFile>& out, FileDisp disp, std::string_view path,
                  std::optional<std::string_view> hash) {
  ChangedFile f;
  // Path and hash are copied, so the change does not depend on the manifest staying in the memo.
  f.path = std::string(path);
  if (hash) f.hash = std::string(*hash);
  f.disp = disp;
  out.push_back(std::move(f));
}

// Merges two walks that must both rise in `compareBytes` order. With a and c in the parent and b
// and c in the child, a is deleted, b is added and c is compared.
void diffWalks(artifact::MergeWalk* parent, artifact::MergeWalk& child, std::vector<ChangedFile>& out) {
  auto p = nextHashed(parent);
  auto c = nextHashed(&child);
  while (p || c) {
    if (c && (!p || artifact::compareBytes(c->filename, p->filename) < 0)) {
      compareCards(out, c->filename, nullptr, &*c);
      c = nextHashed(&child);
    } else if (p && (!c || artifact::compareBytes(p->filename, c->filename) < 0)) {
      compareCards(out, p->filename, &*p, nullptr);
      p = nextHashed(parent);
    } else {
      compareCards(out, c->filename, &*p, &*c);
      p = nextHashed(parent);
      c = nextHashed(&child);
    }
  }
}

// Compares two deltas on one baseline, or two whole lists when `baseline` is empty. Say the
// baseline has x and y, the child's delta changes x, and the parent's delta has y without a hash.
// Then x is modified, while y is added, because the child still takes it from the baseline. All
// three lists must be sorted by `compareBytes`.
void deltaDiff(std::span<const FCard> child, std::span<const FCard> parent,
               std::span<const FCard> baseline, std::vector<ChangedFile>& out) {
  auto inBase = [&](std::string_view path) -> const FCard* {
    auto it = std::lower_bound(baseline.begin(), baseline.end(), path, [](const FCard& f, std::string_view p) {
      return artifact::compareBytes(f.filename, p) < 0;
    });
    if (it == baseline.end() || it->filename != path || !it->hash) return nullptr;
    return &*it;
  };
  auto effective = [&](const FCard* own, std::string_view path) -> const FCard* {
    // A card of its own without a hash marks the path as removed, so it must not fall back to the
    // baseline.
    if (own) return own->hash ? own : nullptr;
    return inBase(path);
  };
  size_t ci = 0, pi = 0;
  while (ci < child.size() || pi < parent.size()) {
    const FCard* c = nullptr;
    const FCard* p = nullptr;
    if (pi >= parent.size() ||
        (ci < child.size() && artifact::compareBytes(child[ci].filename, parent[pi].filename) < 0)) {
      c = &child[ci++];
    } else if (ci >= child.size() ||
               artifact::compareBytes(parent[pi].filename, child[ci].filename) < 0) {
      p = &parent[pi++];
    } else {
      c = &child[ci++];
      p = &parent[pi++];
    }
    const std::string_view path = c ? c->filename : p->filename;
    compareCards(out, path, effective(p, path), effective(c, path));
  }
}

// ---------------------------------------------------------------------------
// Trees

void TreeDiff::emit(FileDisp disp, const FCard& card) {
  // Deletions wait until the whole tree has been compared, because the same path may still turn up
  // in another node. `compareTrees` then drops those whose path was already emitted.
  if (disp == FileDisp::deleted) {
    pending_deletes.push_back(card);
    return;
  }
  // The first change emitted for a path wins; repeats are dropped.
  if (!seen.insert(std::string(card.filename)).second) return;
  appendChange(*out, disp, card.filename, card.hash);
}

namespace {

// Bounds the recursion: depth 64 is the last one accepted, and a deeper tree makes the comparison
// fail.
constexpr unsigned kMaxTreeDepth = 65;

std::optional<artifact::SubManifestView> readSub(TreeDiff& td, std::string_view hash) {
  // Counts attempts, including those that resolve nothing.
  repoview::tree_subs_resolved += 1;
  return td.resolver->resolveFn(hash);
}

// The F cards of a view; an interior node's are not read.
std::span<const FCard> leafFiles(const artifact::SubManifestView& v) {
  if (!v.subs.empty()) return {};
  return v.files;
}

}  // namespace

// Reports all files below a node that only one side has. On false, part of the subtree may already
// be in `td`, so its results must be discarded.
bool emitSubtree(TreeDiff& td, const artifact::SubManifestView& view, FileDisp disp, unsigned depth) {
  if (depth >= kMaxTreeDepth) return false;
  for (const FCard& f : leafFiles(view))
    if (f.hash) td.emit(disp, f);
  for (const artifact::SCard& s : view.subs) {
    auto sub = readSub(td, s.hash);
    if (!sub || !emitSubtree(td, *sub, disp, depth + 1)) return false;
  }
  return true;
}

// Merges the two S card lists by name. The depth is tested before the lists, so a call at the
// limit fails even when both are empty.
bool diffSubs(TreeDiff& td, std::span<const artifact::SCard> parent, std::span<const artifact::SCard> child,
              unsigned depth) {
  if (depth >= kMaxTreeDepth) return false;
  size_t pi = 0, ci = 0;
  while (pi < parent.size() || ci < child.size()) {
    const bool take_child =
        pi >= parent.size() ||
        (ci < child.size() && artifact::compareBytes(child[ci].filename, parent[pi].filename) < 0);
    const bool take_parent =
        !take_child && (ci >= child.size() ||
                        artifact::compareBytes(parent[pi].filename, child[ci].filename) < 0);
    if (take_child || take_parent) {
      const artifact::SCard& s = take_child ? child[ci++] : parent[pi++];
      auto sub = readSub(td, s.hash);
      if (!sub) return false;
      if (!emitSubtree(td, *sub, take_child ? FileDisp::added : FileDisp::deleted, depth + 1)) return false;
      continue;
    }
    const artifact::SCard& ps = parent[pi++];
    const artifact::SCard& cs = child[ci++];
    // Equal hashes mean equal content, so the subtree is skipped unread and the cost follows the
    // changed nodes, not the size of the tree.
    if (ps.hash == cs.hash) continue;
    auto pv = readSub(td, ps.hash);
    if (!pv) return false;
    auto cv = readSub(td, cs.hash);
    if (!cv) return false;
    auto pf = leafFiles(*pv), cf = leafFiles(*cv);
    size_t a = 0, b = 0;
    while (a < pf.size() || b < cf.size()) {
      // Cards without a hash are stepped over before any comparison, so both hashes can be
      // dereferenced below. The `continue` retests the bounds, as the skipped card may have been
      // the last.
      if (a < pf.size() && !pf[a].hash) {
        ++a;
        continue;
      }
      if (b < cf.size() && !cf[b].hash) {
        ++b;
        continue;
      }
      if (a >= pf.size() || (b < cf.size() && artifact::compareBytes(cf[b].filename, pf[a].filename) < 0)) {
        td.emit(FileDisp::added, cf[b++]);
      } else if (b >= cf.size() || artifact::compareBytes(pf[a].filename, cf[b].filename) < 0) {
        td.emit(FileDisp::deleted, pf[a++]);
      } else {
        if (*pf[a].hash != *cf[b].hash || pf[a].mode != cf[b].mode) td.emit(FileDisp::modified, cf[b]);
        ++a;
        ++b;
      }
    }
    // A leaf has no S cards, so when one side is a leaf and the other an interior node, this call
    // reports the interior side's subtrees as wholly added or deleted.
    if (!diffSubs(td, pv->subs, cv->subs, depth + 1)) return false;
  }
  return true;
}

namespace {

bool compareTrees(const logstore::LogStore& log, logstore::PlaintextCache* cache, ListMemo& memo,
                  const Manifest& parent, const Manifest& m, std::vector<ChangedFile>& out) {
  repository::TreeDiffSeam seam(log, memo.tree_memo, cache);
  TreeDiff td;
  td.resolver = &seam.resolver();
  // Changes gather here and reach `out` only once the comparison has succeeded, so a failure
  // leaves `out` untouched.
  std::vector<ChangedFile> found;
  td.out = &found;
  const bool completed = diffSubs(td, parent.s, m.s, 0);
  if (seam.owner.fault || !completed) return false;
  for (const FCard& d : td.pending_deletes) {
    // Inserting into `seen` also reduces repeated deletions of a path to one. Deletions follow the
    // other changes, so the result is not in path order.
    if (!td.seen.insert(std::string(d.filename)).second) continue;
    appendChange(found, FileDisp::deleted, d.filename, std::nullopt);
  }
  for (auto& f : found) out.push_back(std::move(f));
  return true;
}

}  // namespace

// False means the change set is unknown, which differs from true with nothing appended: no file
// changed.
bool captureChangeSet(const logstore::LogStore& log, logstore::PlaintextCache* cache, ListMemo& memo,
                      Manifest& m, std::span<const std::string_view> parents,
                      std::vector<ChangedFile>& out) {
  memo.beginStep();
  if (treeShaped(m)) {
    if (!parents.empty()) {
      const Manifest* parent = memo.manifest(log, cache, parents[0]);
      if (!parent) return false;
      // Two trees are compared node by node without flattening either. Any other pairing needs
      // flat lists on both sides.
      if (treeShaped(*parent)) return compareTrees(log, cache, memo, *parent, m, out);
      if (!memo.flattenHeld(log, cache, m)) return false;
      // The parent is no tree here, but its baseline may be one, and `beginWalk` refuses a
      // baseline that is not flattened.
      if (parent->b) memo.flattenCached(log, cache, parent->b->hash);
      return captureFileFactsInStep(log, cache, memo, m, parents, out);
    }
    if (!memo.flattenHeld(log, cache, m)) return false;
    return captureFileFactsInStep(log, cache, memo, m, parents, out);
  }
  // A flat check-in can still rest on a tree, as its baseline, its parent or its parent's
  // baseline, so each of these is flattened first where needed.
  if (m.b) memo.flattenCached(log, cache, m.b->hash);
  if (!parents.empty()) {
    memo.flattenCached(log, cache, parents[0]);
    const Manifest* parent = memo.manifest(log, cache, parents[0]);
    if (parent && parent->b) memo.flattenCached(log, cache, parent->b->hash);
  }
  return captureFileFactsInStep(log, cache, memo, m, parents, out);
}

// ---------------------------------------------------------------------------
// A pass over a range of log rids

void eachChangeSet(const logstore::LogStore& log, uint64_t covered, uint64_t upto, ChangeSetSink& sink) {
  logstore::PlaintextCache cache(64ull << 20, 65536, false);
  ListMemo memo;
  upto = std::min<uint64_t>(upto, log.entryCount());
  for (uint64_t r = covered + 1; r <= upto; ++r) {
    const auto rid = static_cast<logstore::Rid>(r);
    if (log.isPhantom(rid)) continue;
    const std::string name = yot::digest::toHex(log.hashOf(rid));
    std::optional<artifact::ImportedManifest> local;
    Manifest* m = nullptr;
    // An entry already loaded as a parent or baseline of an earlier check-in is reused with any
    // flattened list it has gained. One parsed below stays in `local` and does not enter the memo.
    if (ParsedEntry* e = memo.find(name)) {
      memo.touch(*e);
      m = &e->im.manifest;
    } else {
      auto bytes = log.contentOfEntry(log.entry(rid), logstore::LogStore::ReadMask::masked, &cache);
      if (!bytes || !*bytes) continue;
      auto parsed = artifact::parseForImport(**bytes);
      if (!parsed) continue;
      local = std::move(*parsed);
      m = &local->manifest;
    }
    if (m->kind != artifact::ArtifactType::manifest) continue;
    repoview::change_set_visits += 1;
    const auto parents = parentNames(*m);
    std::vector<ChangedFile> files;
    const bool known = captureChangeSet(log, &cache, memo, *m, parents, files);
    // Null tells the sink that the change set is unknown, while an empty list says nothing
    // changed. The list is local to this iteration, so the pointer is good only during the call.
    sink.emit(rid, known ? &files : nullptr);
  }
}

}  // namespace yot::repoview
