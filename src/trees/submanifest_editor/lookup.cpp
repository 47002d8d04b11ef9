// Single-path lookup in a root and the validation of the tree on the way.
#include <algorithm>

#include "trees/submanifest_editor.hpp"

namespace yot::submanifest_editor {

namespace {

using artifact::compareBytes;
using artifact::FCard;
using artifact::SCard;

bool less(std::string_view a, std::string_view b) { return compareBytes(a, b) < 0; }

// The first name of a loaded node: its first F card's or first S card's.
std::string_view firstName(const artifact::Manifest& m) {
  return m.f.empty() ? m.s.front().filename : m.f.front().filename;
}

bool isLeaf(const artifact::Manifest& m) { return !m.f.empty(); }

}  // namespace

// Binary search, so `cards` must be sorted by filename in `compareBytes` order. It stops at the
// first name not less than `path`, which may be a later name, hence the equality test. The pointer
// refers into `cards` and lives no longer than they do.
const FCard* lookupFlat(std::span<const FCard> cards, std::string_view path) {
  auto it = std::lower_bound(cards.begin(), cards.end(), path,
                             [](const FCard& c, std::string_view p) { return less(c.filename, p); });
  if (it == cards.end() || it->filename != path) return nullptr;
  return &*it;
}

// The card's text fields are views of memory owned elsewhere. Each one present is copied into
// `arena` and repointed, so the result lives as long as the arena; absent optionals stay absent.
FCard cloneFCard(artifact::Arena& arena, const FCard& card) {
  FCard c = card;
  c.filename = arena.keep(std::string(card.filename));
  if (card.hash) c.hash = arena.keep(std::string(*card.hash));
  if (card.perm) c.perm = arena.keep(std::string(*card.perm));
  if (card.old_name) c.old_name = arena.keep(std::string(*card.old_name));
  return c;
}

std::vector<SCard> cloneSCards(artifact::Arena& arena, std::span<const SCard> cards) {
  std::vector<SCard> out;
  out.reserve(cards.size());
  for (const SCard& s : cards) out.push_back(SCard{arena.keep(std::string(s.filename)), arena.keep(std::string(s.hash))});
  return out;
}

bool sameOptionalBytes(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

bool sameFCard(const FCard& a, const FCard& b) {
  return a.mode == b.mode && a.filename == b.filename && sameOptionalBytes(a.hash, b.hash) &&
         sameOptionalBytes(a.perm, b.perm) && sameOptionalBytes(a.old_name, b.old_name);
}

// Destroys the previous arena, and with it the text that cards returned by an earlier `lookup`
// point to.
void TreeEditor::resetLookupArena() { lookup_arena = std::make_unique<artifact::Arena>(); }

// Both name and hash must match at each position: the names serve as range bounds during
// validation, so the same hashes under other names would need checking again.
bool TreeEditor::rootAlreadyValidated(std::span<const SCard> cards) const {
  if (!validated_root || validated_root->size() != cards.size()) return false;
  for (size_t i = 0; i < cards.size(); ++i) {
    if ((*validated_root)[i].filename != cards[i].filename || (*validated_root)[i].hash != cards[i].hash)
      return false;
  }
  return true;
}

// Each top card's subtree must start exactly at the card's name and end before the next card's.
// With cards `a` and `m`, the subtree of `a` may hold names from `a` up to but not including `m`,
// while that of `m` has no upper bound.
Result<void> TreeEditor::validateTreeCards(std::span<const SCard> cards) {
  const TreeFormat::Tree* t = format_.tree();
  if (!t || t->height_max == 0 || cards.empty()) return std::unexpected(Error::MalformedNode);
  for (size_t i = 0; i < cards.size(); ++i) {
    if (i && !less(cards[i - 1].filename, cards[i].filename)) return std::unexpected(Error::MalformedNode);
    std::optional<std::string_view> upper;
    if (i + 1 < cards.size()) upper = cards[i + 1].filename;
    if (auto r = validateTreeNode(cards[i].hash, cards[i].filename, upper, 0, Ancestors{}); !r) return r;
  }
  return {};
}

void TreeEditor::rememberValidatedRoot(std::span<const SCard> cards) {
  invalidateValidatedRoot();
  try {
    validated_root = cloneSCards(*validated_root_arena, cards);
  } catch (const std::bad_alloc&) {
    // Only a memo: without it the next lookup validates again.
    invalidateValidatedRoot();
  }
}

// The returned card's text lies in `lookup_arena`, so it is good until the next call that gets
// past the format check. A tree root is validated in full at first, which loads every node;
// repeated lookups in the same root then load one node per level.
Result<std::optional<FCard>> TreeEditor::lookup(const RootView& root, std::string_view path) {
  const RootView::Tree* tree = root.asTree();
  if (tree && !format_.tree()) return std::unexpected(Error::InvalidFormat);
  resetLookupArena();
  if (!tree) {
    const FCard* hit = lookupFlat(root.asFlat()->files, path);
    if (!hit) return std::optional<FCard>();
    return std::optional<FCard>(cloneFCard(*lookup_arena, *hit));
  }
  if (!rootAlreadyValidated(tree->subs)) {
    if (auto r = validateTreeCards(tree->subs); !r) return std::unexpected(r.error());
    rememberValidatedRoot(tree->subs);
  }
  return lookupValidatedTree(tree->subs, path, 0, *lookup_arena);
}

// Relies on the cards being in order, which the validation has established, and scans for the last
// name not greater than `path`. With cards `a`, `m`, `t` and the path `p`, the scan stops at `t`
// and descends into `m`.
Result<std::optional<FCard>> TreeEditor::lookupValidatedTree(std::span<const SCard> cards, std::string_view path,
                                                             size_t depth, artifact::Arena& arena) {
  const SCard* chosen = nullptr;
  for (const SCard& s : cards) {
    if (less(path, s.filename)) break;
    chosen = &s;
  }
  if (!chosen) return std::optional<FCard>();
  auto lease = loadNode(chosen->hash);
  if (!lease) return std::unexpected(lease.error());
  const artifact::Manifest& m = lease->manifest();
  if (isLeaf(m)) {
    const FCard* hit = lookupFlat(m.f, path);
    if (!hit) return std::optional<FCard>();
    // `hit` points into the leased node, so it is copied before the lease ends on return.
    return std::optional<FCard>(cloneFCard(arena, *hit));
  }
  // The child would sit at `depth + 1`. With a maximum height of 2, nodes at depths 0 and 1 are
  // allowed and a third level is refused, as in `validateTreeNode`.
  if (heightMax() <= depth + 1) return std::unexpected(Error::HeightExceeded);
  return lookupValidatedTree(m.s, path, depth + 1, arena);
}

// Checks one subtree recursively: its first name must equal `first`, and its names must stay below
// `upper` when there is one. Height and cycle are tested before the load, so the recursion ends
// even if a node names one of its ancestors.
Result<void> TreeEditor::validateTreeNode(std::string_view name, std::string_view first,
                                          std::optional<std::string_view> upper, size_t depth,
                                          const Ancestors& ancestors) {
  if (heightMax() <= depth) return std::unexpected(Error::HeightExceeded);
  if (ancestors.contains(name)) return std::unexpected(Error::Cycle);
  auto lease = loadNode(name);
  if (!lease) return std::unexpected(lease.error());
  const artifact::Manifest& m = lease->manifest();
  if (m.f.empty() && m.s.empty()) return std::unexpected(Error::WrongNodeType);
  if (firstName(m) != first) return std::unexpected(Error::MalformedNode);
  if (isLeaf(m)) {
    if (upper && !less(m.f.back().filename, *upper)) return std::unexpected(Error::MalformedNode);
    return {};
  }
  if (ancestors.full()) return std::unexpected(Error::HeightExceeded);
  const Ancestors below = ancestors.with(name);
  // The last child inherits this node's own bound; the others stop at their right sibling's name.
  for (size_t i = 0; i < m.s.size(); ++i) {
    // The node's own load checked that its S names increase strictly.
    const std::optional<std::string_view> child_upper = i + 1 < m.s.size() ? m.s[i + 1].filename : upper;
    if (auto r = validateTreeNode(m.s[i].hash, m.s[i].filename, child_upper, depth + 1, below); !r) return r;
  }
  return {};
}

// Checks only the right edge of a subtree, one node per level: in ordered nodes that is where the
// greatest names sit, so it shows whether anything reaches `upper` without loading the other
// children.
Result<void> TreeEditor::validateRightmostRange(std::string_view name, std::string_view first,
                                                std::string_view upper, size_t depth, const Ancestors& ancestors) {
  if (heightMax() <= depth) return std::unexpected(Error::HeightExceeded);
  if (ancestors.contains(name)) return std::unexpected(Error::Cycle);
  auto lease = loadNode(name);
  if (!lease) return std::unexpected(lease.error());
  const artifact::Manifest& m = lease->manifest();
  if (m.f.empty() && m.s.empty()) return std::unexpected(Error::WrongNodeType);
  if (firstName(m) != first) return std::unexpected(Error::MalformedNode);
  if (isLeaf(m)) {
    if (!less(m.f.back().filename, upper)) return std::unexpected(Error::MalformedNode);
    return {};
  }
  if (ancestors.full()) return std::unexpected(Error::HeightExceeded);
  const SCard& last = m.s.back();
  return validateRightmostRange(last.hash, last.filename, upper, depth + 1, ancestors.with(name));
}

Result<std::optional<FCard>> TreeEditor::lookupTouchedTree(std::span<const SCard> cards, std::string_view path,
                                                           size_t depth, const Ancestors& ancestors,
                                                           artifact::Arena& arena) {
  if (cards.empty() || less(path, cards.front().filename)) return std::optional<FCard>();
  // The last card whose name is not greater than the path.
  size_t lo = 0, hi = cards.size();
  // `cards[lo]` stays not greater than the path, and `hi` marks the first position known to be too
  // great, or the end. For names `a c e g i` and the path `f`, `mid` is 2 and then 3, leaving `lo`
  // at 2, the card `e`.
  while (hi - lo > 1) {
    ++touched_search_steps;
    const size_t mid = lo + (hi - lo) / 2;
    if (less(path, cards[mid].filename)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  const SCard& chosen = cards[lo];
  // The tree has not been validated as a whole here. If the left subtree ran on past
  // `chosen.filename`, the path could be stored there and a miss on the right would be wrong;
  // checking the left edge rules that out.
  if (lo > 0) {
    const SCard& left = cards[lo - 1];
    if (!less(left.filename, chosen.filename)) return std::unexpected(Error::MalformedNode);
    if (auto r = validateRightmostRange(left.hash, left.filename, chosen.filename, depth, ancestors); !r)
      return std::unexpected(r.error());
  }
  if (ancestors.contains(chosen.hash)) return std::unexpected(Error::Cycle);
  auto lease = loadNode(chosen.hash);
  if (!lease) return std::unexpected(lease.error());
  const artifact::Manifest& m = lease->manifest();
  if (firstName(m) != chosen.filename) return std::unexpected(Error::MalformedNode);
  if (isLeaf(m)) {
    const FCard* hit = lookupFlat(m.f, path);
    if (!hit) return std::optional<FCard>();
    return std::optional<FCard>(cloneFCard(arena, *hit));
  }
  if (ancestors.full()) return std::unexpected(Error::HeightExceeded);
  return lookupTouchedTree(m.s, path, depth + 1, ancestors.with(chosen.hash), arena);
}

}  // namespace yot::submanifest_editor
