// The streaming rebuild of an edit: the leaf level cut from the merged
// stream, then each interior level up to the root.
//
// Every level is cut with the partition rules over an explicit run of
// descriptors. What lies left of the run is the old tree's prefix, whose
// groups are the new ones because the run always starts where an old group
// starts and nothing left of it changed; what lies right of it is either
// nothing (the run reaches the end of the level) or the old tree from a
// splice point, where the new and the old partition state agree so that the
// old groups from there on are the new ones. A level is only left to the old
// structure when the run alone proves what the whole level would do: a group
// that could fold into the prefix, or a run that merges nothing, widens the
// run into the prefix first.
#include <algorithm>

#include "trees/submanifest_editor.hpp"

namespace yot::submanifest_editor {

namespace {

using artifact::FCard;
using artifact::SCard;
using submanifest_partition::CanonicalPartitioner;

bool before(std::string_view a, std::string_view b) { return artifact::compareBytes(a, b) < 0; }

size_t groupMin(uint8_t k) { return (size_t{1} << k) >> 2; }
size_t groupMax(uint8_t k) { return size_t{4} << k; }
// The threshold that groups a level of editor height `h` into the next.
uint16_t levelThreshold(size_t h, uint8_t k) { return static_cast<uint16_t>((h + 1) * k); }

// The old cursor has returned every F card of the leaf it stands in.
bool atLeafEnd(const OldTreeCursor& old) {
  if (old.frames.empty() || !old.frames.back().leaf()) return false;
  return old.frames.back().index == old.frames.back().node.manifest().f.size();
}

// The first file name of the next sibling of the current leaf, in its parent
// or, for a child of the root, in the root.
std::optional<std::string_view> peekNextSiblingFirst(const OldTreeCursor& old) {
  if (old.frames.size() >= 2) {
    const CursorFrame& parent = old.frames[old.frames.size() - 2];
    const auto& cards = parent.node.manifest().s;
    if (parent.index < cards.size()) return cards[parent.index].filename;
    return std::nullopt;
  }
  if (old.frames.size() == 1) {
    const auto subs = old.root.asTree()->subs;
    if (old.root_index < subs.size()) return subs[old.root_index].filename;
  }
  return std::nullopt;
}

// The next old entry's name, read into the merged cursor's look-ahead
// without changing the cursor's record of the last card returned.
Result<std::optional<std::string_view>> peekOld(MergedCursor& merged) {
  OldTreeCursor& old = *merged.old;
  if (!merged.old_next) {
    const bool had = old.previous_card.has_value();
    old.saved_previous_card_buf = old.previous_card_buf;
    auto o = old.next();
    if (!o) return std::unexpected(o.error());
    if (had) {
      old.setPreviousCard(old.saved_previous_card_buf);
    } else {
      old.previous_card.reset();
    }
    merged.old_next = *o;
  }
  if (!merged.old_next) return std::nullopt;
  return std::optional<std::string_view>(merged.old_next->card.filename);
}

// Takes over the next siblings of the current leaf that lie wholly below
// `edit_key`: each taken sibling is followed by one whose first name is still
// below the key, so the last sibling of a parent is never taken. Their
// descriptors go to `taken`; `last_count` is the F-card count of the last.
Result<void> adoptLeavesBelow(OldTreeCursor& old, std::string_view edit_key, std::vector<Descriptor>& taken,
                              size_t& last_count) {
  const bool in_root = old.frames.size() == 1;
  const std::span<const SCard> siblings =
      in_root ? old.root.asTree()->subs : std::span<const SCard>(old.frames[old.frames.size() - 2].node.manifest().s);
  size_t& index = in_root ? old.root_index : old.frames[old.frames.size() - 2].index;
  while (index + 1 < siblings.size() && before(siblings[index + 1].filename, edit_key)) {
    const SCard& card = siblings[index];
    if (old.previous_card && !before(*old.previous_card, card.filename)) return std::unexpected(Error::MalformedNode);
    if (in_root && old.previous_root && !before(*old.previous_root, card.filename))
      return std::unexpected(Error::MalformedNode);
    old.appendDescriptor(card, taken);
    old.remember(card.hash);
    old.setPreviousCard(card.filename);
    if (in_root) old.previous_root = card.filename;
    ++index;
  }
  if (taken.empty()) return {};
  auto lease = old.editor().loadNode(taken.back().card.hash);
  if (!lease) return std::unexpected(lease.error());
  if (lease->manifest().f.empty()) return std::unexpected(Error::WrongNodeType);
  last_count = lease->manifest().f.size();
  return {};
}

// ---- the old tree right of the re-cut run ----------------------------------
//
// While level h is cut, the old tree right of the run is walked one old
// parent (a node of height h + 1) at a time. Between steps the deepest frame
// is such a parent and its index names its first child not yet in the run;
// for the level the old root lists, the root itself plays the parent, with
// `root_index`. Frame d has height R - d, R being the height of the root's
// children.

struct RightWalk {
  OldTreeCursor& old;
  size_t R;      // height of the old root's children
  size_t h;      // height of the level being cut
  size_t max;    // children a group may hold

  Result<void> descendInterior(const SCard& card) {
    if (auto r = old.descend(card.hash, card.filename); !r) return r;
    const artifact::Manifest& m = old.frames.back().node.manifest();
    if (!m.f.empty() || m.s.empty()) return std::unexpected(Error::WrongNodeType);
    if (m.s.size() > max) return std::unexpected(Error::MalformedNode);
    return {};
  }

  // Appends the rest of the current parent's children to `level`; returns
  // the parent's whole child count (the old group's size).
  Result<size_t> takeGroup(std::vector<Descriptor>& level) {
    if (old.frames.size() + h != R) return std::unexpected(Error::MalformedNode);
    CursorFrame& parent = old.frames.back();
    const auto& cards = parent.node.manifest().s;
    if (!parent.node.manifest().f.empty() || cards.empty()) return std::unexpected(Error::WrongNodeType);
    if (cards.size() > max) return std::unexpected(Error::MalformedNode);
    for (; parent.index < cards.size(); ++parent.index) old.appendDescriptor(cards[parent.index], level);
    return cards.size();
  }

  // Leaves the current parent and finds the next old node of height h + 1:
  // its card, with the deepest frame (or the root) pointing at it; nothing
  // at the end of the old tree.
  Result<std::optional<SCard>> peekNext() {
    old.discardLastFrame();
    const std::span<const SCard> subs = old.root.asTree()->subs;
    for (;;) {
      if (old.frames.empty()) {
        if (old.root_index >= subs.size()) return std::nullopt;
        if (R == h + 1) return std::optional<SCard>(subs[old.root_index]);
        const SCard& card = subs[old.root_index++];
        if (auto r = descendInterior(card); !r) return std::unexpected(r.error());
        continue;
      }
      CursorFrame& f = old.frames.back();
      const auto& cards = f.node.manifest().s;
      if (f.index >= cards.size()) {
        old.discardLastFrame();
        continue;
      }
      if (R - (old.frames.size() - 1) == h + 2) return std::optional<SCard>(cards[f.index]);
      const SCard& card = cards[f.index++];
      if (auto r = descendInterior(card); !r) return std::unexpected(r.error());
    }
  }

  // Opens the node `peekNext` found.
  Result<void> enter() {
    if (old.frames.empty()) return descendInterior(old.root.asTree()->subs[old.root_index++]);
    CursorFrame& f = old.frames.back();
    return descendInterior(f.node.manifest().s[f.index++]);
  }
};

bool mergesSomething(const CanonicalPartitioner& p) {
  for (size_t i = 0; i < p.bounds.size(); ++i) {
    const size_t end = i + 1 < p.bounds.size() ? p.bounds[i + 1] : p.count;
    if (end - p.bounds[i] >= 2) return true;
  }
  return false;
}

bool mergesSomething(std::span<const size_t> groups) {
  for (size_t i = 0; i + 1 < groups.size(); ++i) {
    if (groups[i + 1] - groups[i] >= 2) return true;
  }
  return false;
}

}  // namespace

std::vector<SCard> StreamBuilder::descriptorCards(std::span<const Descriptor> level) {
  std::vector<SCard> out;
  out.reserve(level.size());
  for (const Descriptor& d : level) out.push_back(d.card);
  return out;
}

Result<bool> StreamBuilder::known(std::string_view name, std::string_view bytes) {
  if (known_nodes->contains(name)) return true;
  auto loaded = editor_->store().load_fn(name);
  if (!loaded) {
    if (loaded.error() == Error::MissingNode) return false;
    return std::unexpected(loaded.error());
  }
  if (loaded->bytes != bytes) return std::unexpected(Error::MalformedNode);
  return true;
}

Result<void> StreamBuilder::emitNode(std::string text, std::string_view first, std::vector<Descriptor>& out) {
  artifact::appendZCard(text);
  const std::string name = artifact::artifactName(editor_->format().hash_algo, text);
  auto available = known(name, text);
  if (!available) return std::unexpected(available.error());
  const std::string_view kept = arena->keep(name);
  if (*available) {
    ++reused_nodes;
    out.push_back(Descriptor{SCard{first, kept}, kept});
  } else {
    staged.push_back(StoreBatchNode{kept, arena->keep(std::move(text))});
    out.push_back(Descriptor{SCard{first, kept}, std::nullopt});
  }
  return {};
}

Result<void> StreamBuilder::emitLeaf(std::span<const StreamEntry> entries, std::vector<Descriptor>& out) {
  if (entries.empty()) return std::unexpected(Error::MalformedNode);
  std::string text;
  for (const StreamEntry& e : entries) artifact::appendFCardTokens(text, e.card);
  return emitNode(std::move(text), entries.front().card.filename, out);
}

Result<void> StreamBuilder::emitInterior(std::span<const Descriptor> children, std::vector<Descriptor>& out) {
  if (children.empty()) return std::unexpected(Error::MalformedNode);
  std::string text;
  for (size_t i = 0; i < children.size(); ++i) {
    // An old tree whose names overlap would otherwise yield an unsorted node.
    if (i && !before(children[i - 1].card.filename, children[i].card.filename))
      return std::unexpected(Error::MalformedNode);
    artifact::appendSCard(text, children[i].card);
  }
  return emitNode(std::move(text), children.front().card.filename, out);
}

Result<bool> StreamBuilder::buildInteriorLevel(std::span<const Descriptor> level, EditorHeight height,
                                               std::vector<Descriptor>& out) {
  const uint8_t k = editor_->format().tree()->k;
  std::vector<std::string_view> keys;
  keys.reserve(level.size());
  for (const Descriptor& d : level) keys.push_back(d.card.filename);
  const std::vector<size_t> groups =
      submanifest_partition::groups(keys, levelThreshold(height.levels, k), groupMin(k), groupMax(k));
  const size_t n = submanifest_partition::groupCount(groups);
  if (n < 2 || n == level.size()) return false;
  for (size_t g = 0; g < n; ++g) {
    if (auto r = emitInterior(level.subspan(groups[g], groups[g + 1] - groups[g]), out); !r)
      return std::unexpected(r.error());
  }
  return true;
}

Result<void> StreamBuilder::publishStaged() {
  if (staged.empty()) return {};
  if (auto r = editor_->store().put_batch_fn(staged); !r) return r;
  emitted_nodes += staged.size();
  return {};
}

Result<StreamBuild> StreamBuilder::build(MergedCursor& merged) {
  auto built = buildUnpublished(merged);
  if (!built) return built;
  if (auto r = publishStaged(); !r) return std::unexpected(r.error());
  built->reused_nodes = reused_nodes;
  built->emitted_nodes = emitted_nodes;
  return built;
}

Result<StreamBuild> StreamBuilder::buildFlat(MergedCursor& merged) {
  std::vector<FCard> files;
  for (;;) {
    auto e = merged.next();
    if (!e) return std::unexpected(e.error());
    if (!*e) break;
    files.push_back(cloneFCard(*arena, (*e)->card));
  }
  return StreamBuild{RootRun{RootRun::Flat{std::move(files)}}, 0, 0, 0};
}

Result<StreamBuild> StreamBuilder::buildUnpublished(MergedCursor& merged) {
  const TreeFormat::Tree* format = editor_->format().tree();
  if (!format) return buildFlat(merged);
  OldTreeCursor& old = *merged.old;
  const Overlay& overlay = *merged.overlay;
  const size_t old_root_height = old.treeRoot() ? old.frames.size() : 0;
  const size_t min = groupMin(format->k);
  const size_t max = groupMax(format->k);

  CanonicalPartitioner leaf_cut(format->k, min, max);
  std::vector<StreamEntry> open;
  std::vector<StreamEntry> pending;
  std::vector<Descriptor> leaves;
  const size_t prefix_leaves = old.appendPrefixAtHeight(EditorHeight(1), leaves);
  reused_nodes += prefix_leaves;
  bool adopted = false;

  auto emitClosed = [&]() -> Result<void> {
    if (!pending.empty()) {
      if (auto r = emitLeaf(pending, leaves); !r) return r;
    }
    if (!open.empty()) {
      if (auto r = emitLeaf(open, leaves); !r) return r;
    }
    pending.clear();
    open.clear();
    return {};
  };

  for (;;) {
    auto next = merged.next();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    const StreamEntry& entry = **next;
    if (leaf_cut.push(artifact::zbits(entry.card.filename))) {
      if (!pending.empty()) {
        if (auto r = emitLeaf(pending, leaves); !r) return std::unexpected(r.error());
      }
      pending = std::move(open);
      open.clear();
    }
    open.push_back(StreamEntry{cloneFCard(*arena, entry.card), entry.origin});

    // The old structure can only be taken over where an unchanged old leaf
    // has just ended.
    if (!merged.last_was_old || !atLeafEnd(old) || overlay.clear || !merged.old_partitioner) continue;
    CanonicalPartitioner& old_cut = *merged.old_partitioner;

    if (merged.overlay_index >= overlay.entries.size()) {
      // The edits are used up: when the cut agrees with the old one at the
      // next old leaf, the rest of the old tree is the new one.
      auto key = peekOld(merged);
      if (!key) return std::unexpected(key.error());
      if (!*key) continue;
      if (!CanonicalPartitioner::Checkpoint::equivalent(leaf_cut.checkpoint(**key), old_cut.checkpoint(**key)))
        continue;
      if (auto r = emitClosed(); !r) return std::unexpected(r.error());
      return finishTree(std::move(leaves), old, old_root_height, true);
    }

    // Edits remain: old siblings wholly below the next edit are taken over
    // whole when the cut agrees with the old one at the first of them.
    if (merged.old_next) continue;
    const std::string_view edit_key = overlay.entries[merged.overlay_index].path;
    const auto sibling = peekNextSiblingFirst(old);
    if (!sibling || before(edit_key, *sibling)) continue;
    if (!CanonicalPartitioner::Checkpoint::equivalent(leaf_cut.checkpoint(*sibling), old_cut.checkpoint(*sibling)))
      continue;
    std::vector<Descriptor> taken;
    size_t last_count = 0;
    if (auto r = adoptLeavesBelow(old, edit_key, taken, last_count); !r) return std::unexpected(r.error());
    if (taken.empty()) continue;
    if (auto r = emitClosed(); !r) return std::unexpected(r.error());
    reused_nodes += taken.size();
    for (size_t i = 0; i < taken.size(); ++i) {
      // A closed old group that is not the last holds at least `min`
      // members; only the last one's true size can matter to later cuts.
      const size_t members = i + 1 < taken.size() ? std::max<size_t>(min, 1) : last_count;
      leaf_cut.adoptGroup(members);
      old_cut.adoptGroup(members);
    }
    leaves.insert(leaves.end(), taken.begin(), taken.end());
    adopted = true;
  }

  // The end of the stream: settle the last two groups with the final fold.
  const size_t open_start = leaf_cut.count - open.size();
  const std::vector<size_t> groups = leaf_cut.finish();
  const size_t n = submanifest_partition::groupCount(groups);
  auto emitJoined = [&](std::vector<StreamEntry> run) -> Result<void> {
    run.insert(run.end(), open.begin(), open.end());
    if (run.empty()) return {};
    return emitLeaf(run, leaves);
  };
  if (n <= 1) {
    if (prefix_leaves == 0 && old.prefix.empty() && !adopted) {
      std::vector<FCard> files;
      for (const StreamEntry& e : pending) files.push_back(e.card);
      for (const StreamEntry& e : open) files.push_back(e.card);
      return StreamBuild{RootRun{RootRun::Flat{std::move(files)}}, reused_nodes, 0, 0};
    }
    if (auto r = emitJoined(std::move(pending)); !r) return std::unexpected(r.error());
  } else if (!open.empty() && std::find(groups.begin(), groups.end() - 1, open_start) != groups.end() - 1) {
    if (auto r = emitClosed(); !r) return std::unexpected(r.error());
  } else if (pending.empty() && adopted) {
    // The open group folds into the last leaf taken over.
    if (!open.empty()) {
      const Descriptor last = leaves.back();
      leaves.pop_back();
      --reused_nodes;
      auto lease = editor_->loadNode(last.card.hash);
      if (!lease) return std::unexpected(lease.error());
      if (lease->manifest().f.empty()) return std::unexpected(Error::WrongNodeType);
      std::vector<StreamEntry> run;
      for (const FCard& f : lease->manifest().f) run.push_back(StreamEntry{cloneFCard(*arena, f), last.origin});
      if (auto r = emitJoined(std::move(run)); !r) return std::unexpected(r.error());
    }
  } else {
    if (auto r = emitJoined(std::move(pending)); !r) return std::unexpected(r.error());
  }
  return finishTree(std::move(leaves), old, old_root_height, false);
}

Result<StreamBuild> StreamBuilder::finishTree(std::vector<Descriptor> level, OldTreeCursor& old, size_t R,
                                              bool suffix) {
  const uint8_t k = editor_->format().tree()->k;
  const size_t min = groupMin(k);
  const size_t max = groupMax(k);
  const size_t height_max = editor_->heightMax();

  // The suffix starts at the old leaf the look-ahead entered: point its
  // parent (or the root) back at it.
  bool right = suffix;
  if (right) {
    if (old.frames.size() != R || !old.frames.back().leaf()) return std::unexpected(Error::MalformedNode);
    old.discardLastFrame();
    if (old.frames.empty()) {
      --old.root_index;
    } else {
      --old.frames.back().index;
    }
  }

  auto moveToFront = [](std::vector<Descriptor>& front, std::vector<Descriptor>& level) {
    front.insert(front.end(), level.begin(), level.end());
    level = std::move(front);
  };

  size_t h = 1;
  for (;;) {
    if (h == R) {
      // The level the old root lists: no old grouping exists above it, so
      // the whole level is cut.
      std::vector<Descriptor> front;
      reused_nodes += old.appendPrefixAtHeight(EditorHeight(h), front);
      if (!old.prefix.empty()) return std::unexpected(Error::MalformedNode);
      moveToFront(front, level);
      if (right) {
        const std::span<const SCard> subs = old.root.asTree()->subs;
        reused_nodes += subs.size() - old.root_index;
        for (; old.root_index < subs.size(); ++old.root_index) old.appendDescriptor(subs[old.root_index], level);
        right = false;
      }
    }
    if (h >= height_max) break;
    std::vector<Descriptor> next;
    if (h >= R) {
      auto made = buildInteriorLevel(level, EditorHeight(h), next);
      if (!made) return std::unexpected(made.error());
      if (!*made) break;
      level = std::move(next);
      ++h;
      continue;
    }

    // Below the old root's level: cut the run, extended over the old tree
    // on the right until the cut agrees with the old one.
    const uint16_t threshold = levelThreshold(h, k);
    std::vector<uint16_t> scores;
    scores.reserve(level.size());
    for (const Descriptor& d : level) scores.push_back(artifact::zbits(d.card.filename));
    CanonicalPartitioner cut(threshold, min, max);
    for (uint16_t s : scores) cut.push(s);
    auto pushFrom = [&](size_t from) {
      for (size_t i = from; i < level.size(); ++i) {
        scores.push_back(artifact::zbits(level[i].card.filename));
        cut.push(scores.back());
      }
    };

    bool spliced = false;
    if (right) {
      RightWalk walk{old, R, h, max};
      std::vector<size_t> old_groups;
      for (;;) {
        const size_t from = level.size();
        auto size = walk.takeGroup(level);
        if (!size) return std::unexpected(size.error());
        reused_nodes += level.size() - from;
        old_groups.push_back(*size);
        pushFrom(from);
        auto q = walk.peekNext();
        if (!q) return std::unexpected(q.error());
        if (!*q) break;
        if (old_groups.size() >= 2 && mergesSomething(cut)) {
          CanonicalPartitioner::Checkpoint was;
          was.next_key = (*q)->filename;
          was.open_members = old_groups.back();
          was.predecessor_members = old_groups[old_groups.size() - 2];
          was.final_merge_pending = was.open_members < min;
          if (CanonicalPartitioner::Checkpoint::equivalent(cut.checkpoint((*q)->filename), was)) {
            spliced = true;
            break;
          }
        }
        if (auto r = walk.enter(); !r) return std::unexpected(r.error());
      }
      if (!spliced) right = false;
    }

    std::vector<size_t> groups;
    if (spliced) {
      // The group before the splice point is closed by it: no fold.
      groups = cut.bounds;
      groups.push_back(cut.count);
    } else {
      // The run reaches the end of the level. The prefix's groups stand,
      // but a run that merges nothing, or is one group that could fold into
      // the prefix, does not show what the whole level does: widen it.
      bool made = false;
      for (;;) {
        CanonicalPartitioner ending = cut;
        groups = ending.finish();
        const size_t n = submanifest_partition::groupCount(groups);
        const bool merges = mergesSomething(groups);
        if (old.prefix.empty()) {
          made = n >= 2 && merges;
          break;
        }
        if (merges && !(n == 1 && groups[1] - groups[0] < min)) {
          made = true;
          break;
        }
        std::vector<Descriptor> front;
        if (old.hasPrefixAtHeight(EditorHeight(h + 1))) {
          if (auto r = old.reopenPrefixGroup(old.takePrefixAtHeight(EditorHeight(h + 1)), EditorHeight(h), front); !r)
            return std::unexpected(r.error());
        } else if (auto above = old.takePrefixAboveHeight(EditorHeight(h + 1))) {
          if (auto r = old.reopenRightmostPrefixAtHeight(*above, EditorHeight(h), front); !r)
            return std::unexpected(r.error());
        } else {
          return std::unexpected(Error::MalformedNode);
        }
        moveToFront(front, level);
        scores.clear();
        cut = CanonicalPartitioner(threshold, min, max);
        pushFrom(0);
      }
      if (!made) break;
    }
    for (size_t g = 0; g + 1 < groups.size(); ++g) {
      if (auto r = emitInterior(std::span<const Descriptor>(level).subspan(groups[g], groups[g + 1] - groups[g]), next);
          !r)
        return std::unexpected(r.error());
    }
    std::vector<Descriptor> front;
    reused_nodes += old.appendPrefixAtHeight(EditorHeight(h + 1), front);
    moveToFront(front, next);
    level = std::move(next);
    ++h;
  }
  for (size_t i = 1; i < level.size(); ++i) {
    if (!before(level[i - 1].card.filename, level[i].card.filename)) return std::unexpected(Error::MalformedNode);
  }
  return StreamBuild{RootRun{RootRun::Tree{descriptorCards(level)}}, reused_nodes, 0, static_cast<uint8_t>(h)};
}

}  // namespace yot::submanifest_editor
