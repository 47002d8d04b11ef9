// The content-defined partition of a sorted file set and the full build of
// its sub-manifest tree.
//
// Cuts are chosen from the keys alone: whether a group starts before a key
// depends only on that key's score and the size of the open group, so the
// same file set always maps to the same nodes.
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "artifact/submanifest_partition.hpp"
#include "base/digest.hpp"

namespace yot::artifact {

namespace {

// A tree has at most this many levels of nodes below the root.
constexpr size_t kMaxLevels = 16;

// One planned node: its range of files and, for an interior node, its
// range of children in the level below (both 0 for a leaf). End exclusive.
struct TreeShapeNode {
  size_t first = 0;
  size_t end = 0;
  size_t members_start = 0;
  size_t members_end = 0;
};
using TreeShapeLevel = std::vector<TreeShapeNode>;

}  // namespace

uint16_t zbits(std::string_view key) {
  const std::string d = digest::raw(digest::Algo::sha3_256, key);
  uint16_t bits = 0;
  for (unsigned char b : d) {
    if (b == 0) {
      bits += 8;
      continue;
    }
    while ((b & 0x80u) == 0) {
      ++bits;
      b = static_cast<unsigned char>(b << 1);
    }
    break;
  }
  return bits;
}

std::vector<size_t> scanGroups(std::span<const std::string_view> keys, uint16_t threshold, size_t min,
                               size_t max) {
  return submanifest_partition::groups(keys, threshold, min, max);
}

TreeBuild buildTree(std::span<const FCard> files, uint8_t k, HashAlgo algo) {
  TreeBuild out;
  const size_t group_min = (size_t{1} << k) >> 2;
  const size_t group_max = size_t{4} << k;

  // Plan the leaf level.
  std::vector<std::string_view> keys;
  keys.reserve(files.size());
  for (const FCard& f : files) keys.push_back(f.filename);
  std::vector<size_t> groups = scanGroups(keys, k, group_min, group_max);
  if (groups.size() < 3) return out;  // fewer than two groups: flat

  std::vector<TreeShapeLevel> plan;
  plan.emplace_back();
  for (size_t g = 0; g + 1 < groups.size(); ++g) plan.back().push_back({groups[g], groups[g + 1], 0, 0});

  // Plan interior levels; the threshold of a level is k times the number of
  // levels including it.
  while (plan.size() < kMaxLevels) {
    const TreeShapeLevel& below = plan.back();
    keys.clear();
    for (const TreeShapeNode& n : below) keys.push_back(files[n.first].filename);
    const auto threshold = static_cast<uint16_t>((plan.size() + 1) * k);
    groups = scanGroups(keys, threshold, group_min, group_max);
    const size_t n_groups = groups.size() - 1;
    if (n_groups == 1 || n_groups == below.size()) break;
    TreeShapeLevel level;
    level.reserve(n_groups);
    for (size_t g = 0; g < n_groups; ++g)
      level.push_back({below[groups[g]].first, below[groups[g + 1] - 1].end, groups[g], groups[g + 1]});
    plan.push_back(std::move(level));
  }

  // Write the levels; each level's node names are read by the level above.
  Arena& arena = *out.arena_state;
  std::vector<std::string_view> names_below;
  std::vector<std::string_view> names;
  std::string text;
  for (size_t h = 0; h < plan.size(); ++h) {
    names.clear();
    for (const TreeShapeNode& n : plan[h]) {
      text.clear();
      if (h == 0) {
        for (size_t i = n.first; i < n.end; ++i) appendFCardTokens(text, files[i]);
      } else {
        for (size_t c = n.members_start; c < n.members_end; ++c)
          appendSCard(text, SCard{files[plan[h - 1][c].first].filename, names_below[c]});
      }
      appendZCard(text);
      const std::string_view name = arena.keep(artifactName(algo, text));
      const std::string_view bytes = arena.keep(text);
      out.subs.push_back({name, bytes, files[n.first].filename, static_cast<uint16_t>(h)});
      names.push_back(name);
    }
    names_below.swap(names);
  }

  const TreeShapeLevel& top = plan.back();
  out.s.reserve(top.size());
  for (size_t i = 0; i < top.size(); ++i) out.s.push_back(SCard{files[top[i].first].filename, names_below[i]});
  return out;
}

}  // namespace yot::artifact
