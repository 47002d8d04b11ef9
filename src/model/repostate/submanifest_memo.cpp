// The adaptive memo of sub-manifest views.
#include "model/repostate/submanifest_memo.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace yot::repostate {

using artifact::FCard;
using artifact::SCard;
using artifact::SubManifestView;

SubManifestMemo::~SubManifestMemo() = default;

// The members take their default initialisers first, so the assignment below starts from an empty,
// fully initialised memo.
SubManifestMemo::SubManifestMemo(SubManifestMemo&& o) noexcept { *this = std::move(o); }

// The raw list pointers and the map's string_view keys survive the move because each Entry stays
// at its heap address; only ownership changes hands. `walk_gen` travels along because the entries'
// `touched_gen` values are compared with it.
SubManifestMemo& SubManifestMemo::operator=(SubManifestMemo&& o) noexcept {
  if (this == &o) return *this;
  inner = std::exchange(o.inner, nullptr);
  hits = std::exchange(o.hits, 0);
  misses = std::exchange(o.misses, 0);
  evicted = std::exchange(o.evicted, 0);
  retained = std::exchange(o.retained, 0);
  budget = o.budget;
  floor = o.floor;
  walk_touched = std::exchange(o.walk_touched, 0);
  walk_gen = o.walk_gen;
  degraded = o.degraded;
  adaptive = o.adaptive;
  entries_ = std::move(o.entries_);
  // The standard leaves a moved-from map in an unspecified state, so it is cleared to agree with
  // the zeroed `retained` and the null list ends.
  o.entries_.clear();
  mru_ = std::exchange(o.mru_, nullptr);
  lru_ = std::exchange(o.lru_, nullptr);
  return *this;
}

std::unique_ptr<SubManifestMemo::Entry> SubManifestMemo::copyOf(std::string_view hash,
                                                                const SubManifestView& view) const {
  // One buffer holds every copied string; its size is the entry's charge.
  uint64_t total = 0;
  for (const FCard& f : view.files) {
    total += f.filename.size();
    if (f.hash) total += f.hash->size();
    if (f.perm) total += f.perm->size();
    if (f.old_name) total += f.old_name->size();
  }
  for (const SCard& s : view.subs) total += s.filename.size() + s.hash.size();

  auto e = std::make_unique<Entry>();
  e->key.assign(hash);
  e->bytes = total;
  // The lambda below checks no bounds, so the second pass must copy exactly the strings counted
  // above.
  e->strings = std::make_unique<char[]>(total == 0 ? 1 : total);
  char* at = e->strings.get();
  auto copy = [&at](std::string_view s) {
    std::memcpy(at, s.data(), s.size());
    std::string_view v(at, s.size());
    at += s.size();
    return v;
  };
  e->files.reserve(view.files.size());
  for (const FCard& f : view.files) {
    FCard c = f;
    c.filename = copy(f.filename);
    if (f.hash) c.hash = copy(*f.hash);
    if (f.perm) c.perm = copy(*f.perm);
    if (f.old_name) c.old_name = copy(*f.old_name);
    e->files.push_back(c);
  }
  e->subs.reserve(view.subs.size());
  for (const SCard& s : view.subs) {
    SCard c;
    c.filename = copy(s.filename);
    c.hash = copy(s.hash);
    e->subs.push_back(c);
  }
  e->view = SubManifestView{e->files, e->subs};
  return e;
}

// A null neighbour means `e` stands at that end of the list, so `mru_` or `lru_` moves instead.
// `e` must be linked: for an unlinked entry both ends would become null.
void SubManifestMemo::unlink(Entry* e) {
  (e->newer ? e->newer->older : mru_) = e->older;
  (e->older ? e->older->newer : lru_) = e->newer;
  e->newer = e->older = nullptr;
}

void SubManifestMemo::pushMru(Entry* e) {
  e->newer = nullptr;
  e->older = mru_;
  if (mru_) mru_->newer = e;
  mru_ = e;
  if (!lru_) lru_ = e;
}

// New entries have generation 0 and walks count from 1, so an entry is charged on its first use in
// a walk and not again in that walk.
void SubManifestMemo::touch(Entry* e) {
  if (e->touched_gen != walk_gen) {
    e->touched_gen = walk_gen;
    walk_touched += e->bytes;
  }
}

// The unlinking and the subtraction read `e`, so they come before the erase.
void SubManifestMemo::destroy(Entry* e) {
  unlink(e);
  retained -= e->bytes;
  entries_.erase(std::string_view(e->key));  // frees the entry
}

std::optional<SubManifestView> SubManifestMemo::resolveFn(std::string_view hash) {
  if (auto it = entries_.find(hash); it != entries_.end()) {
    Entry* e = it->second.get();
    ++hits;
    if (e != mru_) {
      unlink(e);
      pushMru(e);
    }
    touch(e);
    return e->view;
  }
  if (!inner) return std::nullopt;
  auto view = inner->resolveFn(hash);
  if (!view) return std::nullopt;
  // Names the resolver cannot answer are neither counted nor remembered, so each later lookup asks
  // again.
  ++misses;
  Entry* e = nullptr;
  try {
    auto owned = copyOf(hash, *view);
    e = owned.get();
    // The key views the string inside the heap entry, which stays put when the unique_ptr moves.
    // The list and `retained` change only after this succeeds, so running out of memory leaves
    // them consistent.
    entries_.emplace(std::string_view(e->key), std::move(owned));
  } catch (const std::bad_alloc&) {
    // The walk goes on with the inner resolver's view, valid while it lives.
    degraded = true;
    return view;
  }
  pushMru(e);
  retained += e->bytes;
  touch(e);
  return e->view;
}

void SubManifestMemo::beginWalk(artifact::SubResolver& seam) {
  inner = &seam;
  // Must run before the reset below. With a 64 MiB floor, 80 MiB touched gives 100 MiB, while 40
  // MiB gives 50 and so stays at 64.
  if (adaptive) budget = std::max(floor, walk_touched + walk_touched / 4);
  walk_touched = 0;
  ++walk_gen;
  // Views handed out by earlier walks may dangle after this loop.
  while (retained > budget && lru_) {
    destroy(lru_);
    ++evicted;
  }
}

}  // namespace yot::repostate
