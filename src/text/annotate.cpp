/*
 * Attributes lines in one forward walk over the nodes. Each line first belongs to its own node;
 * then the primary parent and after it the merge parents replace that owner on lines they share.
 * Parents' lists are already final when read, so a copied owner is the introducing node itself,
 * however far back.
 */
#include "text/annotate.hpp"

#include "text/merge3.hpp"

namespace yot::annotate {

namespace {

bool sameBuffer(std::string_view a, std::string_view b) {
  return a.data() == b.data() && a.size() == b.size();
}

}  // namespace

void inheritCarried(std::span<const Node> nodes, const OwnerLists& owners, std::string_view content,
                    std::optional<uint32_t> parent, uint32_t self, std::vector<uint32_t>& node_owners) {
  if (!parent || *parent >= nodes.size() || *parent >= owners.size()) return;
  const Node& p = nodes[*parent];
  const auto& p_owners = owners[*parent];
  if (!p.content || !p_owners || p_owners->empty()) return;

  const std::vector<std::optional<size_t>> match = merge3::matchLines(content, *p.content);
  for (size_t i = 0; i < match.size() && i < node_owners.size(); ++i) {
    // The first parent to match a line keeps it, since its owner is then no longer `self`. With
    // parent lines a, b owned by 0, 1, node 2 holding a, x, b gets 0, 2, 1.
    if (node_owners[i] != self || !match[i]) continue;
    if (*match[i] < p_owners->size()) node_owners[i] = (*p_owners)[*match[i]];
  }
}

std::vector<uint32_t> attribute(std::span<const Node> nodes, uint32_t target) {
  if (target >= nodes.size()) return {};
  OwnerLists owners(nodes.size());
  // Parents only ever lie at smaller indexes, so nodes past the target
  // cannot change its attribution.
  for (size_t idx = 0; idx <= target; ++idx) {
    const Node& node = nodes[idx];
    if (!node.content) continue;
    const auto self = static_cast<uint32_t>(idx);
    if (node.primary && *node.primary < idx) {
      const Node& p = nodes[*node.primary];
      const auto& p_owners = owners[*node.primary];
      if (p.content && sameBuffer(*p.content, *node.content) && p_owners && !p_owners->empty()) {
        // Only the pointer is copied, and merge parents are not consulted.
        owners[idx] = p_owners;
        continue;
      }
    }
    const size_t n_lines = merge3::splitLines(*node.content).size();
    auto mine = std::make_shared<std::vector<uint32_t>>(n_lines, self);
    if (n_lines > 0) {
      inheritCarried(nodes, owners, *node.content, node.primary, self, *mine);
      for (uint32_t m : node.merges) inheritCarried(nodes, owners, *node.content, m, self, *mine);
    }
    owners[idx] = std::move(mine);
  }
  if (!owners[target]) return {};
  return *owners[target];
}

}  // namespace yot::annotate
