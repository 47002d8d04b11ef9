// Tree edits: the overlay of touched paths, the changed-path count, and
// `apply`, which streams the old tree merged with the overlay through the
// builder and publishes the new nodes in one batch.
#include <algorithm>

#include "trees/submanifest_editor.hpp"

namespace yot::submanifest_editor {

namespace {

using artifact::FCard;
using artifact::SCard;

// Has to agree with the order Overlay::lowerBound() keeps, because netChangedPaths() walks the
// entries and the old tree side by side.
bool before(std::string_view a, std::string_view b) { return artifact::compareBytes(a, b) < 0; }

bool sameOptionalFCard(const std::optional<FCard>& a, const std::optional<FCard>& b) {
  // Two absent cards count as equal. The first test settles the case where just one is present, so
  // both are set by the time they are dereferenced.
  return a.has_value() == b.has_value() && (!a || sameFCard(*a, *b));
}

// The card the old root holds at `path`, copied into `arena`.
Result<std::optional<FCard>> oldCard(TreeEditor& editor, const RootView& root, artifact::Arena& arena,
                                     std::string_view path) {
  if (const RootView::Flat* flat = root.asFlat()) {
    const FCard* hit = lookupFlat(flat->files, path);
    if (!hit) return std::nullopt;
    return std::optional<FCard>(cloneFCard(arena, *hit));
  }
  return editor.lookupTouchedTree(root.asTree()->subs, path, 0, Ancestors{}, arena);
}

// The new name is not copied here. put() clones the card into the arena before it is kept.
FCard renamed(const FCard& card, std::string_view name) {
  FCard c = card;
  c.filename = name;
  return c;
}

}  // namespace

// The view borrows the run's cards, so the run has to stay alive and unchanged while the view is
// in use.
RootView RootRun::view() const {
  if (const Tree* t = asTree()) return RootView::tree(t->subs);
  return RootView::flat(asFlat()->files);
}

// Looks at the path as the commands so far have left it. An overlay entry decides first, and its
// empty value means deleted. Next, a clear hides the old root, and only then is the old root
// searched.
Result<std::optional<FCard>> Overlay::get(TreeEditor& editor, const RootView& root, artifact::Arena& arena,
                                          std::string_view path) {
  const size_t at = lowerBound(path);
  if (at < entries.size() && entries[at].path == path) return entries[at].value;
  if (clear) return std::nullopt;
  return oldCard(editor, root, arena, path);
}

// Keeps the old root's card in `original` the first time a path is touched. Later changes replace
// just `value`, so a path that ends up as it began counts as unchanged. A failed lookup leaves the
// overlay as it was.
Result<void> Overlay::put(TreeEditor& editor, const RootView& root, artifact::Arena& arena, std::string_view path,
                          const std::optional<FCard>& value) {
  std::optional<FCard> kept;
  if (value) kept = cloneFCard(arena, *value);
  size_t at = lowerBound(path);
  if (at < entries.size() && entries[at].path == path) {
    entries[at].value = kept;
    return {};
  }
  std::optional<FCard> original;
  if (!clear) {
    auto o = oldCard(editor, root, arena, path);
    if (!o) return std::unexpected(o.error());
    original = *o;
  }
  // The entry's path shares the cloned card's name, so a value passed in must carry `path` as its
  // filename.
  const std::string_view copy = kept ? kept->filename : arena.keep(std::string(path));
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), OverlayEntry{copy, original, kept});
  return {};
}

// Applies the commands in order, each seeing the effect of those before it. An error stops the run
// with the earlier commands still in the overlay, which TreeEditor::apply() then discards.
Result<void> Overlay::apply(TreeEditor& editor, const RootView& root, artifact::Arena& arena,
                            std::span<const TreeCommand> commands) {
  for (const TreeCommand& command : commands) {
    Result<void> r;
    if (const auto* up = std::get_if<TreeCommand::Upsert>(&command.value)) {
      if (!up->card.hash) return std::unexpected(Error::InvalidCommand);
      r = put(editor, root, arena, up->card.filename, up->card);
    } else if (const auto* del = std::get_if<TreeCommand::Delete>(&command.value)) {
      auto held = get(editor, root, arena, del->path);
      if (!held) return std::unexpected(held.error());
      // A path deleted earlier in the same edit also counts as missing.
      if (!*held) return std::unexpected(Error::MissingPath);
      r = put(editor, root, arena, del->path, std::nullopt);
    } else if (std::holds_alternative<TreeCommand::DeleteAll>(command.value)) {
      // Changes made earlier in this edit go as well. From here on get() and put() no longer
      // consult the old root, and later commands build on an empty tree.
      clear = true;
      entries.clear();
    } else {
      const bool is_rename = std::holds_alternative<TreeCommand::Rename>(command.value);
      // What remains is a rename or a copy. A new kind of command needs its own branch above, or
      // std::get throws here.
      const auto [from, to] = is_rename ? std::pair{std::get<TreeCommand::Rename>(command.value).old_path,
                                                    std::get<TreeCommand::Rename>(command.value).new_path}
                                        : std::pair{std::get<TreeCommand::Copy>(command.value).old_path,
                                                    std::get<TreeCommand::Copy>(command.value).new_path};
      auto held = get(editor, root, arena, from);
      if (!held) return std::unexpected(held.error());
      if (!*held) return std::unexpected(Error::MissingPath);
      auto target = get(editor, root, arena, to);
      if (!target) return std::unexpected(target.error());
      // The target has to be free at this point of the edit. Renaming or copying a path to itself
      // is therefore refused too.
      if (*target) return std::unexpected(Error::DuplicatePath);
      const FCard card = **held;
      r = put(editor, root, arena, to, renamed(card, to));
      if (r && is_rename) r = put(editor, root, arena, from, std::nullopt);
    }
    if (!r) return r;
  }
  return {};
}

// Meant for edits without a clear, where untouched paths are unchanged. A rename counts as two,
// one path gone and one added, and an upsert of the card already held counts as none.
size_t Overlay::touchedChangedPaths() const {
  return size_t(std::count_if(entries.begin(), entries.end(),
                              [](const OverlayEntry& e) { return !sameOptionalFCard(e.original, e.value); }));
}

// For edits with a clear: reads the whole old tree, and an old path without an entry counts as
// removed. With old a, b, c and entries for an unchanged b and a new d, the result is 3, for a, c
// and d.
Result<size_t> Overlay::netChangedPaths(TreeEditor& editor, const RootView& root, artifact::Arena& arena) const {
  KnownNodes known;
  auto cursor = OldTreeCursor::init(editor, root, arena, known, std::nullopt);
  if (!cursor) return std::unexpected(cursor.error());
  size_t changed = 0;
  size_t at = 0;
  for (;;) {
    auto o = cursor->next();
    if (!o) return std::unexpected(o.error());
    if (!*o) break;
    const FCard& old = (*o)->card;
    for (; at < entries.size() && before(entries[at].path, old.filename); ++at) {
      // An entry without a value was added and deleted again after the clear, so it changes
      // nothing.
      if (entries[at].value) ++changed;  // added
    }
    if (at < entries.size() && entries[at].path == old.filename) {
      if (!entries[at].value || !sameFCard(*entries[at].value, old)) ++changed;
      ++at;
    } else {
      ++changed;  // cleared
    }
  }
  for (; at < entries.size(); ++at) {
    if (entries[at].value) ++changed;
  }
  return changed;
}

Result<BuildResult> TreeEditor::apply(const RootView& root, std::span<const TreeCommand> commands) {
  touched_search_steps = 0;
  // A flat format cannot take a tree root, while a flat root under a tree format passes.
  if (!format_.tree() && root.asTree()) return std::unexpected(Error::InvalidFormat);
  resetLookupArena();
  BuildResult result;
  // The result owns the arena its cards are copied into, so they stay readable for as long as the
  // result lives.
  result.arena_state = std::make_unique<artifact::Arena>();
  artifact::Arena& arena = *result.arena_state;

  // No commands means a copy of the root without loading a node. reused_nodes then counts just the
  // root's own S cards, not the nodes below them.
  if (commands.empty()) {
    if (const RootView::Tree* t = root.asTree()) {
      result.root.value = RootRun::Tree{cloneSCards(arena, t->subs)};
      result.reused_nodes = t->subs.size();
    } else {
      std::vector<FCard> files;
      files.reserve(root.asFlat()->files.size());
      for (const FCard& f : root.asFlat()->files) files.push_back(cloneFCard(arena, f));
      result.root.value = RootRun::Flat{std::move(files)};
      result.tree_height = 0;
    }
    return result;
  }

  Overlay overlay;
  if (auto r = overlay.apply(*this, root, arena, commands); !r) return std::unexpected(r.error());
  if (overlay.clear) {
    auto n = overlay.netChangedPaths(*this, root, arena);
    if (!n) return std::unexpected(n.error());
    result.changed_paths = *n;
  } else {
    result.changed_paths = overlay.touchedChangedPaths();
  }

  KnownNodes known;
  std::optional<std::string_view> seek;
  // Entries are sorted, so the front one is the leftmost change, and subtrees left of it need not
  // be read. After a clear there must be no seek, because it would record old subtrees in the
  // prefix as if they were to be kept.
  if (!overlay.clear && !overlay.entries.empty()) seek = overlay.entries.front().path;
  auto cursor = OldTreeCursor::init(*this, root, arena, known, seek);
  if (!cursor) return std::unexpected(cursor.error());
  MergedCursor merged(*cursor, overlay, arena);
  StreamBuilder builder(*this, arena, known);
  auto built = builder.build(merged);
  if (!built) return std::unexpected(built.error());

  result.root = std::move(built->root);
  result.reused_nodes = built->reused_nodes;
  result.emitted_nodes = built->emitted_nodes;
  result.tree_height = built->tree_height;
  return result;
}

}  // namespace yot::submanifest_editor
