// Line attribution: for every line of one version of a file, the version in
// its history that introduced it.
//
// The engine knows nothing of check-ins or the store: it works on contents
// and node indexes. Lines are those of merge3::splitLines (each keeps its line
// feed, an unterminated tail is a line, empty content has no lines). The only
// failure is exhausted memory (std::bad_alloc, caught at the verb boundary).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace yot::annotate {

// One version of the file. Parents are indexes into the same node list and
// contribute only when smaller than the node's own index, so the caller
// lists ancestors before descendants. A node whose content is the very same
// buffer (same start and length) as its primary parent's takes over the
// parent's attribution without matching.
struct Node {
  std::optional<std::string_view> content;  // none: the file does not exist there
  std::vector<uint32_t> merges;             // merge parents, in the order consulted
  std::optional<uint32_t> primary;          // the primary parent
};

// The owner lists of the nodes attributed so far, one per node (null or
// empty while a node has none). A node unchanged from its primary parent
// shares the parent's list.
using OwnerLists = std::vector<std::shared_ptr<const std::vector<uint32_t>>>;

// For each line of the target's content, in line order, the index of the
// node that introduced it. Empty when the target has no content or no lines.
std::vector<uint32_t> attribute(std::span<const Node> nodes, uint32_t target);

// Lets `parent` hand its attribution to the lines of node `self` (content
// `content`, owners `node_owners`) that it shares: every line still owned by
// `self` and matched to a parent line by the longest common subsequence
// takes that parent line's owner. Nothing happens without a parent, when the
// parent has no content or when its owner list is empty.
void inheritCarried(std::span<const Node> nodes, const OwnerLists& owners, std::string_view content,
                    std::optional<uint32_t> parent, uint32_t self, std::vector<uint32_t>& node_owners);

}  // namespace yot::annotate
