// The in-memory artifact stores: MemStore, OverlayStore, TrapStore, and the
// sync client's tree deferrals.
#include <cstdio>
#include <cstdlib>

#include "store/container.hpp"
#include "store/delta.hpp"
#include "model/repostate.hpp"

namespace yot::repostate {

// Rids run from 1 to count(), without gaps. Those known only by hash are part of count() but are
// not counted here.
uint64_t ArtifactStore::heldCount() {
  uint64_t n = 0;
  const uint64_t total = count();
  for (Rid rid = 1; rid <= total; ++rid) {
    if (held(rid)) ++n;
  }
  return n;
}

// ---- MemStore ----------------------------------------------------------------

Rid MemStore::intern(std::string_view hash) {
  // A rid is the entry's index plus one, so 0 is never given out. The map's key is a view of the
  // entry's own hash text, which must therefore not change or move while the entry exists.
  if (auto it = by_hash_.find(hash); it != by_hash_.end()) return it->second;
  Entry& e = entries_.emplace_back();
  e.hash.assign(hash);
  const Rid rid = entries_.size();
  try {
    by_hash_.emplace(std::string_view(e.hash), rid);
  } catch (...) {
    entries_.pop_back();  // leave the store as it was
    throw;
  }
  return rid;
}

// The first bytes stay: a second put for the same hash returns the rid and ignores what it was
// given. An entry that has only a wire form gets its plain bytes here.
Rid MemStore::put(std::string_view hash, std::string_view bytes) {
  const Rid rid = intern(hash);
  Entry& e = entries_[rid - 1];
  if (!e.bytes) e.bytes.emplace(bytes);
  return rid;
}

std::optional<std::string_view> MemStore::content(Rid rid) { return materializeDepth(rid, kMaxDepth); }

// Returns the plain bytes, decoding the wire form on first use and keeping the result, so
// inflated_bytes grows once for that decoding. Failures are not remembered: a delta whose source
// is missing gives nothing now and can succeed once the source has arrived.
std::optional<std::string_view> MemStore::materializeDepth(Rid rid, unsigned depth) {
  Entry& e = entries_[rid - 1];
  if (e.bytes) return std::string_view(*e.bytes);
  if (!e.wire) return std::nullopt;
  if (!e.wire_delta) {
    auto decoded = container::decode(*e.wire, kMaxContent);
    if (!decoded) return std::nullopt;
    inflated_bytes += decoded->size();
    e.bytes.emplace(std::move(*decoded));
    return std::string_view(*e.bytes);
  }
  // Each delta step uses up one level, which also ends a chain of deltas that leads back to
  // itself. With depth 2, two deltas over a full text work, because the full text needs no level;
  // a third delta would arrive here with 0.
  if (depth == 0) return std::nullopt;
  auto delta_bytes = container::decode(*e.wire, kMaxContent);
  if (!delta_bytes) return std::nullopt;
  auto src = by_hash_.find(std::string_view(e.wire_delta->src_hash));
  if (src == by_hash_.end()) return std::nullopt;
  auto base = materializeDepth(src->second, depth - 1);
  if (!base) return std::nullopt;
  auto target = delta::apply(*base, *delta_bytes);
  if (!target) return std::nullopt;
  inflated_bytes += target->size();
  // `e` is still valid: deque elements never move.
  e.bytes.emplace(std::move(*target));
  return std::string_view(*e.bytes);
}

std::string_view MemStore::hashOf(Rid rid) { return entries_[rid - 1].hash; }

std::optional<Rid> MemStore::lookup(std::string_view hash) {
  if (auto it = by_hash_.find(hash); it != by_hash_.end()) return it->second;
  return std::nullopt;
}

uint64_t MemStore::count() { return entries_.size(); }

std::optional<WireFrame> MemStore::wire(Rid rid) {
  const Entry& e = entries_[rid - 1];
  if (!e.wire) return std::nullopt;
  WireFrame f;
  f.container = *e.wire;
  if (e.wire_delta) f.delta = WireFrame::Delta{e.wire_delta->src_hash, e.wire_delta->target_size};
  return f;
}

void MemStore::retain(Rid rid, const WireIngest& ingest) {
  Entry& e = entries_[rid - 1];
  // The first wire form is kept. An entry that already has plain bytes still accepts one, but a
  // persisted entry does not.
  if (e.wire || e.persisted) return;
  if (const auto* full = std::get_if<WireIngest::Full>(&ingest.form)) {
    e.wire.emplace(full->container);
    return;
  }
  const auto& d = std::get<WireIngest::Delta>(ingest.form);
  // Both copies are made before the entry changes, so a failed allocation
  // leaves it without a wire form.
  std::string container(d.container);
  std::string src(d.src);
  e.wire.emplace(std::move(container));
  e.wire_delta.emplace(WireDelta{std::move(src), d.target_size});
}

// An entry made by intern alone is not held. A persisted one is, although its content can no
// longer be read from here.
bool MemStore::held(Rid rid) {
  const Entry& e = entries_[rid - 1];
  return e.bytes || e.wire || e.persisted;
}

// Drops the copies in memory but keeps rid and hash, so numbering and lookups do not change. Views
// returned earlier by content() are dead after this. A later retain is ignored, while a put would
// store bytes again.
void MemStore::releasePersisted(Rid rid) {
  Entry& e = entries_[rid - 1];
  e.bytes.reset();
  e.wire.reset();
  e.wire_delta.reset();
  e.persisted = true;
}

// ---- OverlayStore --------------------------------------------------------------

OverlayStore::OverlayStore(ArtifactStore& base) : base_(base), base_count_(base.count()) {}

// Gives a base rid its counterpart in upgraded_, which holds what the overlay learns about hashes
// the base already knows. The base is not written to.
Rid OverlayStore::shadowFor(Rid b) {
  if (auto it = shadow_of_.find(b); it != shadow_of_.end()) return it->second;
  const Rid s = upgraded_.intern(base_.hashOf(b));
  shadow_of_.emplace(b, s);
  return s;
}

Rid OverlayStore::intern(std::string_view hash) {
  if (auto b = base_.lookup(hash)) return *b;
  // New hashes are numbered after the base: with 100 base entries the first added one is rid 101.
  // base_count_ is fixed at construction, so the base must not gain entries while the overlay is
  // in use, or the two ranges would collide.
  return base_count_ + added_.intern(hash);
}

Rid OverlayStore::put(std::string_view hash, std::string_view bytes) {
  if (auto b = base_.lookup(hash)) {
    // The bytes are kept in the overlay only when the base cannot produce them. Either way the
    // base rid is returned, so a hash has one rid whatever has been learned about it.
    if (base_.content(*b)) return *b;
    const Rid s = shadowFor(*b);
    upgraded_.put(upgraded_.hashOf(s), bytes);
    return *b;
  }
  return base_count_ + added_.put(hash, bytes);
}

std::optional<std::string_view> OverlayStore::content(Rid rid) {
  if (rid > base_count_) return added_.materializeDepth(rid - base_count_, MemStore::kMaxDepth);
  if (auto it = shadow_of_.find(rid); it != shadow_of_.end()) {
    // A shadow may hold a delta that cannot be rebuilt yet; the base is then asked.
    if (auto bytes = upgraded_.content(it->second)) return bytes;
  }
  return base_.content(rid);
}

std::string_view OverlayStore::hashOf(Rid rid) {
  if (rid > base_count_) return added_.hashOf(rid - base_count_);
  return base_.hashOf(rid);
}

std::optional<Rid> OverlayStore::lookup(std::string_view hash) {
  if (auto b = base_.lookup(hash)) return b;
  if (auto a = added_.lookup(hash)) return base_count_ + *a;
  return std::nullopt;
}

uint64_t OverlayStore::count() { return base_count_ + added_.count(); }

std::optional<WireFrame> OverlayStore::wire(Rid rid) {
  if (rid > base_count_) return added_.wire(rid - base_count_);
  if (auto it = shadow_of_.find(rid); it != shadow_of_.end()) {
    if (auto w = upgraded_.wire(it->second)) return w;
  }
  return base_.wire(rid);
}

void OverlayStore::retain(Rid rid, const WireIngest& ingest) {
  if (rid > base_count_) {
    added_.retain(rid - base_count_, ingest);
    return;
  }
  // Anything the base holds is enough, so a second form is not kept. Testing before shadowFor also
  // avoids making a shadow that stays empty.
  if (base_.held(rid)) return;
  upgraded_.retain(shadowFor(rid), ingest);
}

bool OverlayStore::held(Rid rid) {
  if (rid > base_count_) return added_.held(rid - base_count_);
  if (auto it = shadow_of_.find(rid); it != shadow_of_.end()) {
    if (upgraded_.held(it->second)) return true;
  }
  return base_.held(rid);
}

// Counts what the overlay holds beyond its base: new artifacts and base entries that gained a
// form. Hashes that were merely interned do not count.
uint64_t OverlayStore::writtenCount() { return added_.heldCount() + upgraded_.heldCount(); }

// ---- TrapStore -------------------------------------------------------------------

namespace {
// Being noreturn is what lets the methods below have result types without a return statement.
[[noreturn]] void trap() {
  std::fputs("image-backed RepoState: raw store read; use the hashOf/ridCount/lookup doors\n",
             stderr);
  std::fflush(stderr);
  std::abort();
}
}  // namespace

// Each method ends the process, so a raw store read on an image-backed state shows up at once and
// does not yield a wrong answer.
Rid TrapStore::intern(std::string_view) { trap(); }
Rid TrapStore::put(std::string_view, std::string_view) { trap(); }
std::optional<std::string_view> TrapStore::content(Rid) { trap(); }
std::string_view TrapStore::hashOf(Rid) { trap(); }
std::optional<Rid> TrapStore::lookup(std::string_view) { trap(); }
uint64_t TrapStore::count() { trap(); }
std::optional<WireFrame> TrapStore::wire(Rid) { trap(); }
void TrapStore::retain(Rid, const WireIngest&) { trap(); }
bool TrapStore::held(Rid) { trap(); }

// ---- TreeDeferrals -----------------------------------------------------------------

void TreeDeferrals::deferProcessing(std::string_view tree, std::string_view sub) {
  // Two maps work together: gaps_ lists the trees that wait for a missing artifact, and waiting_
  // counts the missing artifacts per tree.
  const Rid t = store_.intern(tree);
  const Rid s = store_.intern(sub);
  auto& trees = gaps_[s];
  for (Rid r : trees) {
    // Without this test a repeated pair would raise the count twice, while one arrival lowers it
    // once, and the tree would never become ready.
    if (r == t) return;
  }
  trees.push_back(t);
  ++waiting_[t];
}

std::vector<Rid> TreeDeferrals::onArrival(std::string_view name) {
  // Returns the trees whose last missing artifact has just arrived. If a tree waits for two, the
  // first arrival lowers its count to 1 and the second to 0, which releases it.
  std::vector<Rid> ready;
  // Looks the name up and does not intern it, so an artifact that nothing refers to gets no rid
  // here.
  auto rid = store_.lookup(name);
  if (!rid) return ready;
  auto it = gaps_.find(*rid);
  if (it == gaps_.end()) return ready;
  std::vector<Rid> trees = std::move(it->second);
  // The gap is closed for good, so a repeated arrival of the same name returns nothing and lowers
  // no count.
  gaps_.erase(it);
  for (Rid t : trees) {
    auto w = waiting_.find(t);
    if (w == waiting_.end()) continue;
    if (--w->second == 0) {
      ready.push_back(t);
      waiting_.erase(w);
    }
  }
  return ready;
}

// ---- delta manifests ---------------------------------------------------------------

bool deltaManifestArtifact(std::string_view bytes) {
  // Looks for a B card and relies on cards being in letter order: the first card with a later
  // letter settles the answer as no. "B x" before "D y" gives true, "D y" before "B x" gives
  // false. Lines that are not cards are skipped.
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t eol = bytes.find('\n', pos);
    if (eol == std::string_view::npos) eol = bytes.size();
    if (eol - pos >= 1) {
      const char letter = bytes[pos];
      // A card is a known letter followed by a blank or a line end. A lone letter as the very last
      // byte is not one.
      const bool card = artifact::isCardLetter(letter) && pos + 1 < bytes.size() &&
                        (bytes[pos + 1] == ' ' || bytes[pos + 1] == '\n');
      if (card) {
        if (letter == 'B') return true;
        if (letter > 'B') return false;
      }
    }
    pos = eol + 1;
  }
  return false;
}

}  // namespace yot::repostate
