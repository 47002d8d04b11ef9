// The old-tree cursor of an edit and the merged stream of old entries and
// overlay.
#include <algorithm>

#include "trees/submanifest_editor.hpp"

namespace yot::submanifest_editor {

namespace {

// Strict byte-wise order. The card searches, the order checks on old names and the merge with the
// overlay rest on this one comparison, so changing it in one place would make them disagree about
// which name comes first.
bool before(std::string_view a, std::string_view b) { return artifact::compareBytes(a, b) < 0; }

// The first name of a node: its first F card's, else its first S card's.
std::string_view firstName(const artifact::Manifest& m) {
  // `s` must hold a card whenever `f` is empty. decodeNode() ensures that by refusing nodes with
  // neither kind or with both.
  return m.f.empty() ? m.s.front().filename : m.f.front().filename;
}

// The last card whose name is not greater than `path`; the first card when
// the path sorts before all of them. `cards` is not empty.
size_t childFor(std::span<const artifact::SCard> cards, std::string_view path) {
  // upper_bound() stops at the first card whose name is greater than `path`, and the card before
  // it covers the path. With cards b, f, k and path g it stops at k, so the result is 1 (f). With
  // path a it stops at the first card and the result is 0.
  auto it = std::upper_bound(cards.begin(), cards.end(), path, [](std::string_view p, const artifact::SCard& c) {
    return before(p, c.filename);
  });
  return it == cards.begin() ? 0 : size_t(it - cards.begin()) - 1;
}

}  // namespace

// Returns the view held in the index, copying the name into `arena` the first time it is seen.
// Callers may then drop the buffer `name` came from, but the arena has to outlive both the index
// and the returned views.
std::string_view KnownNodes::remember(std::string_view name, artifact::Arena& arena) {
  if (auto it = index.find(name); it != index.end()) return *it;
  const std::string_view copy = arena.keep(std::string(name));
  index.insert(copy);
  return copy;
}

// Needs `entries` sorted by path without duplicates. The result serves both as the place of an
// existing entry and as the insertion point for a new one, so callers must compare the path found
// there, after checking that it is not past the end.
size_t Overlay::lowerBound(std::string_view path) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const OverlayEntry& e, std::string_view p) { return before(e.path, p); });
  return size_t(it - entries.begin());
}

// ---- old-tree cursor -------------------------------------------------------

Result<OldTreeCursor> OldTreeCursor::init(TreeEditor& editor, const RootView& root, artifact::Arena& arena,
                                          KnownNodes& known_nodes, std::optional<std::string_view> seek_path) {
  OldTreeCursor c(editor, root, arena, known_nodes);
  // descend() refuses to go beyond heightMax() frames, so with the space reserved here a push does
  // not have to move the frames already open.
  c.frames.reserve(editor.heightMax());
  // Without a seek path, or with a flat root, no frame is opened and `prefix` stays empty, so
  // next() delivers the old entries from the first one on.
  if (seek_path && c.treeRoot()) {
    if (auto r = c.seek(*seek_path); !r) return std::unexpected(r.error());
  }
  return c;
}

// Opens node `name` below the current frame. `first` is the name on the parent's card and must
// equal the node's own first name, because childFor() picks subtrees by those card names alone. On
// failure no frame is pushed.
Result<void> OldTreeCursor::descend(std::string_view name, std::optional<std::string_view> first) {
  if (frames.size() >= editor_->heightMax()) return std::unexpected(Error::HeightExceeded);
  // Only the nodes on the open path are compared. A node that occurs twice side by side is
  // accepted, while one that contains itself is a cycle.
  for (const CursorFrame& f : frames) {
    if (f.name == name) return std::unexpected(Error::Cycle);
  }
  auto lease = editor_->loadNode(name);
  if (!lease) return std::unexpected(lease.error());
  if (first && firstName(lease->manifest()) != *first) return std::unexpected(Error::MalformedNode);
  // `name` may point into the parent's manifest. The frame keeps the arena copy, which next() also
  // hands out as the leaf name and which stays readable after the frame is popped.
  const std::string_view kept = remember(name);
  frames.push_back(CursorFrame{kept, std::move(*lease), 0});
  return {};
}

void OldTreeCursor::discardLastFrame() { frames.pop_back(); }

// Opens the path from the root to the leaf that covers `path`, steps back one leaf if there is
// one, and then records the subtrees left of the open path in `prefix` without loading them.
// next() continues from the leaf reached. Needs a tree root and no open frames.
Result<void> OldTreeCursor::seek(std::string_view path) {
  const std::span<const artifact::SCard> subs = root.asTree()->subs;
  if (subs.empty()) return std::unexpected(Error::MalformedNode);
  const size_t at = childFor(subs, path);
  // An index is one past the open child, at the root and in inner frames alike. With child 1 open
  // it is 2, so next() carries on with child 2 once the subtree is used up.
  root_index = at + 1;
  if (auto r = descend(subs[at].hash, subs[at].filename); !r) return r;
  while (!frames.back().leaf()) {
    CursorFrame& f = frames.back();
    const auto& cards = f.node.manifest().s;
    if (cards.empty()) return std::unexpected(Error::WrongNodeType);
    const size_t child = childFor(cards, path);
    f.index = child + 1;
    if (auto r = descend(cards[child].hash, cards[child].filename); !r) return r;
  }
  if (auto r = rewindToPredecessorLeaf(); !r) return r;
  // Read after the rewind, which may have lowered root_index. The next root card opened has to
  // sort after this name.
  previous_root = subs[root_index - 1].filename;

  // Everything left of the walk, highest subtrees first.
  const size_t levels = frames.size();
  // Leaves have height 1, so with three open frames the root's cards have height 3, the first
  // frame's children 2 and the second's 1. The bound leaves out the open child: with root_index 3,
  // cards 0 and 1 are recorded while card 2 is open.
  for (size_t i = 0; i + 1 < root_index; ++i) appendNativePrefix(subs[i], EditorHeight(levels));
  // The last frame is the leaf and has no children to record.
  for (size_t d = 0; d + 1 < levels; ++d) {
    const auto& cards = frames[d].node.manifest().s;
    for (size_t i = 0; i + 1 < frames[d].index; ++i) appendNativePrefix(cards[i], EditorHeight(levels - 1 - d));
  }
  return {};
}

// Moves from the open leaf to the one just left of it. It closes frames until one has an earlier
// child, opens that child and follows last children down. If the open leaf is the first of the
// tree, nothing changes.
Result<void> OldTreeCursor::rewindToPredecessorLeaf() {
  // An index of 2 or more means that the open child has a sibling on its left. The leaf frame is
  // left out of the test because its index counts F cards. Deciding this first matters, since the
  // frames are popped before the climb finds the sibling.
  bool left_sibling = root_index >= 2;
  for (size_t d = 0; d + 1 < frames.size() && !left_sibling; ++d) left_sibling = frames[d].index >= 2;
  if (!left_sibling) return {};  // the path lies in the first leaf
  discardLastFrame();
  while (!frames.empty()) {
    CursorFrame& f = frames.back();
    if (f.index >= 2) {
      // With index 3, child 2 was open. The index becomes 2 and child 1 is opened, which keeps the
      // index one past the open child.
      --f.index;
      const artifact::SCard& card = f.node.manifest().s[f.index - 1];
      if (auto r = descend(card.hash, card.filename); !r) return r;
      return descendRightmostLeaf();
    }
    discardLastFrame();
  }
  // Reached when no frame had a left sibling, so the test above succeeded on root_index >= 2 and
  // an earlier root card exists.
  --root_index;
  const artifact::SCard& card = root.asTree()->subs[root_index - 1];
  if (auto r = descend(card.hash, card.filename); !r) return r;
  return descendRightmostLeaf();
}

// Needs at least one open frame. Each inner frame passed gets its index set to the end, so next()
// closes it after the leaf instead of visiting its children again.
Result<void> OldTreeCursor::descendRightmostLeaf() {
  while (!frames.back().leaf()) {
    CursorFrame& f = frames.back();
    const auto& cards = f.node.manifest().s;
    if (cards.empty()) return std::unexpected(Error::WrongNodeType);
    f.index = cards.size();
    if (auto r = descend(cards.back().hash, cards.back().filename); !r) return r;
  }
  return {};
}

// decodeNode() checks the order inside one node. This check covers the whole stream, so a leaf
// that starts at or before the last name of the leaf before it is refused, as is a flat list with
// a repeated name.
Result<void> OldTreeCursor::returned(const artifact::FCard& card) {
  if (previous_card && !before(*previous_card, card.filename)) return std::unexpected(Error::MalformedNode);
  setPreviousCard(card.filename);
  return {};
}

// The name is copied into the cursor's own buffer because the node it came from can be released
// before the next card is compared with it.
void OldTreeCursor::setPreviousCard(std::string_view name) {
  previous_card_buf.assign(name);
  previous_card = previous_card_buf;
}

// Walks the tree depth first with `frames` as the stack. Each round opens the next child, closes a
// finished frame or returns one F card, and nullopt marks the end. Entries from a flat root carry
// no leaf name. An entry's card may refer to the open leaf, which stays leased until a later call
// closes it.
Result<std::optional<StreamEntry>> OldTreeCursor::next() {
  if (const RootView::Flat* flat = root.asFlat()) {
    if (flat_index >= flat->files.size()) return std::nullopt;
    const artifact::FCard& card = flat->files[flat_index++];
    if (auto r = returned(card); !r) return std::unexpected(r.error());
    return StreamEntry{card, std::nullopt};
  }
  const std::span<const artifact::SCard> subs = root.asTree()->subs;
  for (;;) {
    // No open frame means the previous root subtree is used up, or none was opened yet. The order
    // of the root's own cards is checked here as each is reached, since they do not come through
    // decodeNode().
    if (frames.empty()) {
      if (root_index >= subs.size()) return std::nullopt;
      const artifact::SCard& card = subs[root_index];
      if (previous_root && !before(*previous_root, card.filename)) return std::unexpected(Error::MalformedNode);
      previous_root = card.filename;
      ++root_index;
      if (auto r = descend(card.hash, card.filename); !r) return std::unexpected(r.error());
      continue;
    }
    // Opening or closing a frame makes this reference stale, so those branches start the loop
    // again and fetch it anew.
    CursorFrame& f = frames.back();
    const artifact::Manifest& m = f.node.manifest();
    if (f.leaf()) {
      if (f.index < m.f.size()) {
        const artifact::FCard& card = m.f[f.index++];
        if (auto r = returned(card); !r) return std::unexpected(r.error());
        return StreamEntry{card, f.name};
      }
      discardLastFrame();
      continue;
    }
    if (f.index < m.s.size()) {
      const artifact::SCard& child = m.s[f.index++];
      if (auto r = descend(child.hash, child.filename); !r) return std::unexpected(r.error());
      continue;
    }
    discardLastFrame();
  }
}

// Both strings are copied into the arena because the card belongs to a node whose lease may end
// before the descriptor is used.
void OldTreeCursor::appendDescriptor(const artifact::SCard& card, std::vector<Descriptor>& out) {
  const std::string_view hash = arena_->keep(std::string(card.hash));
  out.push_back(Descriptor{artifact::SCard{arena_->keep(std::string(card.filename)), hash}, hash});
}

NativePrefixDescriptor OldTreeCursor::nativeDescriptor(const artifact::SCard& card, EditorHeight height) {
  std::vector<Descriptor> one;
  appendDescriptor(card, one);
  return NativePrefixDescriptor{one.front(), height};
}

// Records a whole subtree to the left of the stream. Its name joins the known nodes although the
// node itself is not loaded here.
void OldTreeCursor::appendNativePrefix(const artifact::SCard& card, EditorHeight height) {
  prefix.push_back(nativeDescriptor(card, height));
  remember(prefix.back().descriptor.card.hash);
}

void OldTreeCursor::appendNativeSuffix(const artifact::SCard& card, EditorHeight height) {
  suffix.push_back(nativeDescriptor(card, height));
}

// Takes the next root card as an unopened subtree, unless one is already waiting in `suffix`.
// Advancing root_index keeps next() from opening the same subtree too. The caller supplies the
// height, which is not verified here. False means a flat root or no root cards left.
Result<bool> OldTreeCursor::fillSuffixFromRoot(EditorHeight root_height) {
  if (!suffix.empty()) return true;
  const RootView::Tree* tree = root.asTree();
  if (!tree || root_index >= tree->subs.size()) return false;
  const artifact::SCard& card = tree->subs[root_index];
  if (previous_root && !before(*previous_root, card.filename)) return std::unexpected(Error::MalformedNode);
  previous_root = card.filename;
  ++root_index;
  appendNativeSuffix(card, root_height);
  return true;
}

// Moves the descriptors of one height to the end of `out` in the order they were recorded, and
// returns how many there were.
size_t OldTreeCursor::appendPrefixAtHeight(EditorHeight height, std::vector<Descriptor>& out) {
  const size_t n = size_t(std::count_if(prefix.begin(), prefix.end(),
                                        [&](const NativePrefixDescriptor& p) { return p.height == height; }));
  if (n == 0) return 0;
  out.reserve(out.size() + n);
  for (const NativePrefixDescriptor& p : prefix) {
    if (p.height == height) out.push_back(p.descriptor);
  }
  std::erase_if(prefix, [&](const NativePrefixDescriptor& p) { return p.height == height; });
  return n;
}

bool OldTreeCursor::hasPrefixAtHeight(EditorHeight height) const {
  return std::any_of(prefix.begin(), prefix.end(), [&](const NativePrefixDescriptor& p) { return p.height == height; });
}

// Removes the last recorded descriptor of this height. One must exist, which hasPrefixAtHeight()
// tells, because the search result is dereferenced without a test.
NativePrefixDescriptor OldTreeCursor::takePrefixAtHeight(EditorHeight height) {
  auto it = std::find_if(prefix.rbegin(), prefix.rend(), [&](const NativePrefixDescriptor& p) { return p.height == height; });
  NativePrefixDescriptor out = *it;
  // A reverse iterator's base() points one element further on, so stepping once before converting
  // yields the element that was found. For the last element, base() is end() and the stepped one
  // is end() - 1.
  prefix.erase(std::next(it).base());
  return out;
}

// Picks the lowest height above the given one and, among equals, the last recorded. With heights
// 3, 3, 2 it takes the 2 for height 1 and the second 3 for height 2.
std::optional<NativePrefixDescriptor> OldTreeCursor::takePrefixAboveHeight(EditorHeight height) {
  auto best = prefix.end();
  for (auto it = prefix.begin(); it != prefix.end(); ++it) {
    if (it->height > height && (best == prefix.end() || it->height <= best->height)) best = it;
  }
  if (best == prefix.end()) return std::nullopt;
  NativePrefixDescriptor out = *best;
  prefix.erase(best);
  return out;
}

Result<NodeLease> OldTreeCursor::loadGroup(std::string_view name) {
  auto lease = editor_->loadNode(name);
  if (!lease) return std::unexpected(lease.error());
  const artifact::Manifest& m = lease->manifest();
  if (!m.f.empty() || m.s.empty()) return std::unexpected(Error::WrongNodeType);
  const TreeFormat::Tree* t = editor_->format().tree();
  // For k = 4 the limit is 64 cards, the same figure the merged cursor passes to its partitioner.
  if (t && m.s.size() > (size_t{4} << t->k)) return std::unexpected(Error::MalformedNode);
  return lease;
}

Result<void> OldTreeCursor::reopenPrefixGroup(const NativePrefixDescriptor& group, EditorHeight /*child_height*/,
                                              std::vector<Descriptor>& out) {
  auto lease = loadGroup(group.descriptor.card.hash);
  if (!lease) return std::unexpected(lease.error());
  for (const artifact::SCard& child : lease->manifest().s) {
    appendDescriptor(child, out);
    remember(child.hash);
  }
  return {};
}

// Opens `group` along its right edge until the children of height `child_height` can go to `out`.
// Siblings left of that edge return to `prefix` at their own heights. The group must be at least
// two levels above child_height; for one level, reopenPrefixGroup() is the direct way.
Result<void> OldTreeCursor::reopenRightmostPrefixAtHeight(const NativePrefixDescriptor& group,
                                                          EditorHeight child_height, std::vector<Descriptor>& out) {
  NativePrefixDescriptor at = group;
  for (;;) {
    auto lease = loadGroup(at.descriptor.card.hash);
    if (!lease) return std::unexpected(lease.error());
    const auto& cards = lease->manifest().s;
    const EditorHeight h(at.height.levels - 1);
    for (size_t i = 0; i + 1 < cards.size(); ++i) appendNativePrefix(cards[i], h);
    at = nativeDescriptor(cards.back(), h);
    remember(at.descriptor.card.hash);
    lease->release();
    // With a group of height 4 and child_height 1, the first round gives h = 3 and goes on. The
    // second gives h = 2, so that node is opened and its children of height 1 are appended.
    if (h.levels <= child_height.levels + 1) return reopenPrefixGroup(at, child_height, out);
  }
}

// Measures the height of the open root subtree by following first children down to a leaf: a leaf
// gives 1, a node directly above leaves gives 2. Exactly one frame must be open.
Result<void> OldTreeCursor::recordRootCheckpoint() {
  if (frames.size() != 1) return std::unexpected(Error::MalformedNode);
  size_t levels = 1;
  const artifact::Manifest* m = &frames.front().node.manifest();
  NodeLease below;
  while (m->f.empty()) {
    if (m->s.empty()) return std::unexpected(Error::WrongNodeType);
    // The walk goes through loadNode() and not descend(), so there is no cycle check on the way.
    // This limit is what ends it.
    if (levels >= editor_->heightMax()) return std::unexpected(Error::HeightExceeded);
    auto child = editor_->loadNode(m->s.front().hash);
    if (!child) return std::unexpected(child.error());
    below = std::move(*child);
    m = &below.manifest();
    ++levels;
  }
  checkpoint = CheckpointState{CheckpointState::Root{EditorHeight(levels)}};
  return {};
}

// Closes the current frame. When it is the last one open, the checkpoint is recorded first,
// because the measurement starts from that frame's node.
Result<void> OldTreeCursor::finishCheckpointFrame() {
  if (frames.empty()) return std::unexpected(Error::MalformedNode);
  if (frames.size() == 1) {
    if (auto r = recordRootCheckpoint(); !r) return r;
  }
  discardLastFrame();
  return {};
}

// ---- merged stream ---------------------------------------------------------

MergedCursor::MergedCursor(OldTreeCursor& old, const Overlay& overlay, artifact::Arena& arena)
    : old(&old), overlay(&overlay), arena_(&arena) {
  if (const TreeFormat::Tree* t = old.editor().format().tree()) {
    // For k = 4 the two sizes passed after k are 4 and 64.
    old_partitioner.emplace(t->k, (size_t{1} << t->k) >> 2, size_t{4} << t->k);
  }
}

StreamEntry MergedCursor::consumeOld() {
  StreamEntry o = *old_next;
  old_next.reset();
  old->setPreviousCard(o.card.filename);
  // Old names are fed in even when the overlay replaces or deletes them, so the partitioner
  // follows the old tree and not the merged result.
  if (old_partitioner) old_partitioner->push(artifact::zbits(o.card.filename));
  return o;
}

// Merges two sorted streams by path, with the overlay winning on equal paths. From old a, c, d and
// an overlay that sets b and deletes c, it returns a, b, d. last_was_old is true just when the
// returned entry came from the old tree untouched.
Result<std::optional<StreamEntry>> MergedCursor::next() {
  last_was_old = false;
  for (;;) {
    if (!old_next) {
      auto o = old->next();
      if (!o) return std::unexpected(o.error());
      old_next = *o;
    }
    const OverlayEntry* e = overlay_index < overlay->entries.size() ? &overlay->entries[overlay_index] : nullptr;
    if (old_next && (!e || before(old_next->card.filename, e->path))) {
      StreamEntry o = consumeOld();
      // After a clear the old cards are still read and counted by the partitioner, but none of
      // them is returned.
      if (overlay->clear) continue;
      last_was_old = true;
      return o;
    }
    // The old card is dropped whether the overlay replaces it or deletes it. A replacement carries
    // no leaf name, even if its card equals the old one.
    if (old_next && old_next->card.filename == e->path) {
      consumeOld();
      ++overlay_index;
      if (e->value) return StreamEntry{*e->value, std::nullopt};
      continue;
    }
    // The overlay path sorts before the next old card, or the old tree is finished. An entry
    // without a value here is a path the old tree does not hold, so it yields nothing.
    if (e) {
      ++overlay_index;
      if (e->value) return StreamEntry{*e->value, std::nullopt};
      continue;
    }
    return std::nullopt;
  }
}

}  // namespace yot::submanifest_editor
