// The tree cost planner and the emission rule.
#include "trees/submanifest.hpp"

#include <cmath>
#include <cstring>
#include <vector>
#include <string>

#include "base/bytes.hpp"
#include "base/textutil.hpp"
#include "artifact/submanifest_partition.hpp"

namespace yot::repository::submanifest {

namespace {

using artifact::FCard;
using artifact::SubArtifact;

// Nodes counted along the first-S-card path at most.
constexpr size_t kMaxDepth = 16;
constexpr uint8_t kMaxK = 12;

// Length of `s` written in the short escape set: newline, space and
// backslash take two bytes each.
size_t canonicalLen(std::string_view s) {
  size_t n = s.size();
  for (char c : s) n += (c == '\n' || c == ' ' || c == '\\') ? 1 : 0;
  return n;
}

// Length of one flat F-card line, newline included.
size_t flatFCardBytes(const FCard& f) {
  size_t n = 2 + canonicalLen(f.filename);
  if (f.hash) n += 1 + f.hash->size();
  if (f.perm) n += 1 + f.perm->size();
  if (f.old_name) n += 1 + canonicalLen(*f.old_name);
  return n + 1;
}

const SubArtifact* findSub(std::span<const SubArtifact> subs, std::string_view name) {
  for (const SubArtifact& s : subs) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// The child name of a node's first S line; nothing when the first line is
// not an S line with arguments.
std::optional<std::string_view> firstSCardHash(std::string_view text) {
  const size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(0, nl);
  if (line.size() < 2 || line[1] != ' ') return std::nullopt;
  return line.substr(line.rfind(' ') + 1);
}

// Nodes on the path from the root's first S card down to a leaf. The path
// is at most 16 nodes long, so the linear lookups stay cheap.
size_t treeDepth(const artifact::TreeBuild& build) {
  std::string_view next = build.s.front().hash;
  size_t depth = 0;
  while (depth < kMaxDepth) {
    const SubArtifact* node = findSub(build.subs, next);
    if (!node) break;
    ++depth;
    if (node->bytes.empty() || node->bytes[0] != 'S') break;
    auto child = firstSCardHash(node->bytes);
    if (!child) break;
    next = *child;
  }
  return depth;
}

}  // namespace

Settings Settings::of(const logstore::Config& config) {
  return Settings{config.enable_submanifests, config.submanifest_k};
}

std::optional<uint8_t> Emission::treeK(const Emission& emission) {
  if (emission.tag != Tag::tree) return std::nullopt;
  return emission.k;
}

bool inRange(uint8_t k) { return static_cast<uint8_t>(k - 1) < kMaxK; }

Emission emission(const Settings& settings) {
  if (!settings.enabled) return Emission::off();
  if (inRange(settings.k)) return Emission::tree(settings.k);
  return Emission::outOfRange(settings.k);
}

LeafNames leafNames(std::span<const SubArtifact> subs) {
  LeafNames leaves;
  leaves.reserve(subs.size());
  for (const SubArtifact& s : subs) {
    if (!s.bytes.empty() && s.bytes[0] == 'F') leaves.insert(s.name);
  }
  return leaves;
}

bool namesLeaf(const LeafNames& leaves, std::string_view name) { return leaves.contains(name); }

Cost cost(std::span<const FCard> files, uint8_t k, artifact::HashAlgo algo) {
  Cost c;
  c.k = k;
  for (const FCard& f : files) c.flat_bytes += flatFCardBytes(f);

  const artifact::TreeBuild build = artifact::buildTree(files, k, algo);
  if (build.s.empty()) {
    c.flat = true;
    return c;
  }

  double sum = 0;
  double sum_sq = 0;
  for (const SubArtifact& s : build.subs) {
    if (s.bytes.empty() || s.bytes[0] != 'F') continue;
    ++c.leaves;
    const auto size = static_cast<double>(s.bytes.size());
    sum += size;
    sum_sq += size * size;
  }
  const LeafNames leaves = leafNames(build.subs);

  // Only the lowest index level's S lines count: the root's when it names
  // leaves, else those inside the nodes just above the leaves.
  for (const artifact::SCard& s : build.s) {
    if (namesLeaf(leaves, s.hash)) c.s_bytes += canonicalLen(s.filename) + s.hash.size() + 4;
  }
  for (const SubArtifact& node : build.subs) {
    if (node.bytes.empty() || node.bytes[0] != 'S') continue;
    for (textutil::Lines lines(node.bytes); auto next = lines.next();) {
      const std::string_view line = *next;
      if (line.size() < 2 || line[0] != 'S' || line[1] != ' ') continue;
      if (namesLeaf(leaves, line.substr(line.rfind(' ') + 1))) c.s_bytes += line.size() + 1;
    }
  }

  c.weighted_mean_leaf_bytes = sum == 0 ? 0 : sum_sq / sum;
  c.heights = treeDepth(build);
  c.total = c.weighted_mean_leaf_bytes + static_cast<double>(c.s_bytes);
  return c;
}

std::array<Cost, 12> costsOfEveryK(std::span<const FCard> files, artifact::HashAlgo algo) {
  // The tree of a k is fixed by the partition alone: a leaf's text is its
  // F lines and the Z line, an S line names a node by a digest of fixed
  // length. So every measure follows from the name scores and the line
  // lengths, taken once for all k; sums run in the order of the build's
  // nodes, so the figures are the very ones `cost` gets.
  constexpr size_t kZLine = 35;  // "Z ", 32 digits, newline
  const size_t name_len = algo == artifact::HashAlgo::sha1 ? 40 : 64;
  std::vector<uint16_t> scores;
  std::vector<size_t> line;
  scores.reserve(files.size());
  line.reserve(files.size());
  size_t flat_bytes = 0;
  for (const FCard& f : files) {
    scores.push_back(artifact::zbits(f.filename));
    line.push_back(flatFCardBytes(f));
    flat_bytes += line.back();
  }
  const auto cut = [&](std::span<const size_t> members, uint16_t threshold, size_t min, size_t max) {
    submanifest_partition::CanonicalPartitioner p(threshold, min, max);
    for (size_t m : members) p.push(scores[m]);
    return p.finish();
  };

  std::array<Cost, kMaxK> out;
  std::vector<size_t> all(files.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  for (uint8_t k = 1; k <= kMaxK; ++k) {
    Cost& c = out[k - 1];
    c.k = k;
    c.flat_bytes = flat_bytes;
    const size_t group_min = (size_t{1} << k) >> 2;
    const size_t group_max = size_t{4} << k;
    const std::vector<size_t> leaves = cut(all, k, group_min, group_max);
    if (leaves.size() < 3) {
      c.flat = true;
      continue;
    }
    // Leaf sizes and the S lines that name the leaves.
    double sum = 0;
    double sum_sq = 0;
    std::vector<size_t> firsts;  // the first file of each node of the level
    firsts.reserve(leaves.size() - 1);
    for (size_t g = 0; g + 1 < leaves.size(); ++g) {
      size_t bytes = kZLine;
      for (size_t i = leaves[g]; i < leaves[g + 1]; ++i) bytes += line[i];
      const auto size = static_cast<double>(bytes);
      sum += size;
      sum_sq += size * size;
      c.s_bytes += canonicalLen(files[leaves[g]].filename) + name_len + 4;
      firsts.push_back(leaves[g]);
    }
    c.leaves = firsts.size();
    // The levels above, as the build plans them.
    size_t levels = 1;
    while (levels < kMaxDepth) {
      const auto threshold = static_cast<uint16_t>((levels + 1) * k);
      const std::vector<size_t> groups = cut(firsts, threshold, group_min, group_max);
      const size_t n_groups = groups.size() - 1;
      if (n_groups == 1 || n_groups == firsts.size()) break;
      std::vector<size_t> next;
      next.reserve(n_groups);
      for (size_t g = 0; g < n_groups; ++g) next.push_back(firsts[groups[g]]);
      firsts.swap(next);
      ++levels;
    }
    c.weighted_mean_leaf_bytes = sum == 0 ? 0 : sum_sq / sum;
    c.heights = levels;
    c.total = c.weighted_mean_leaf_bytes + static_cast<double>(c.s_bytes);
  }
  return out;
}

std::optional<Cost> best(std::span<const Cost> costs) {
  const Cost* kept = nullptr;
  for (const Cost& c : costs) {
    if (c.flat) continue;
    if (!kept || c.total < kept->total) kept = &c;
  }
  if (!kept) return std::nullopt;
  return *kept;
}

std::optional<double> marginGate(double pinned_total, double winner_total) {
  if (!(pinned_total > 0)) return std::nullopt;
  // Multiplying before dividing keeps round figures exact: 1000 against 850
  // is 15.0, not a hair above it.
  const double margin = (pinned_total - winner_total) * 100.0 / pinned_total;
  if (margin <= 15.0) return std::nullopt;
  return margin;
}

std::optional<DriftCheck> driftCheck(std::span<const FCard> files, uint8_t pinned_k, artifact::HashAlgo algo) {
  const std::array<Cost, kMaxK> costs = costsOfEveryK(files, algo);
  std::optional<Cost> pinned;
  if (inRange(pinned_k)) pinned = costs[pinned_k - 1];
  const std::optional<Cost> winner = best(costs);
  if (!winner || !pinned || pinned->flat || winner->k == pinned_k) return std::nullopt;
  const std::optional<double> margin = marginGate(pinned->total, winner->total);
  if (!margin) return std::nullopt;
  return DriftCheck{*winner, *margin};
}

void hashShapeLength(digest::Hasher& hasher, uint64_t length) {
  std::string le;
  bytes::put64(le, length);
  hasher.update(le);
}

void hashShapeBytes(digest::Hasher& hasher, std::string_view bytes) {
  hashShapeLength(hasher, bytes.size());
  hasher.update(bytes);
}

void hashShapeOptionalBytes(digest::Hasher& hasher, std::optional<std::string_view> value, bool canonical) {
  const char present = value ? 1 : 0;
  hasher.update(std::string_view(&present, 1));
  if (!value) return;
  hashShapeLength(hasher, canonical ? canonicalLen(*value) : value->size());
  hasher.update(*value);
}

void hashShapeEntry(digest::Hasher& hasher, const FCard& file) {
  hashShapeBytes(hasher, file.filename);
  hashShapeOptionalBytes(hasher, file.perm, false);
  hashShapeOptionalBytes(hasher, file.old_name, true);
  hashShapeLength(hasher, file.hash ? file.hash->size() : 0);
}

std::array<uint8_t, 32> costShapeDigest(std::span<const FCard> files) {
  digest::Hasher hasher(digest::Algo::sha256);
  hashShapeLength(hasher, files.size());
  for (const FCard& f : files) hashShapeEntry(hasher, f);
  const std::string raw = hasher.finalRaw();
  std::array<uint8_t, 32> out{};
  std::memcpy(out.data(), raw.data(), out.size());
  return out;
}

double predictedK(size_t file_count) {
  if (file_count <= 1) return 0.0;
  return std::log2(static_cast<double>(file_count)) / 2.0;
}

}  // namespace yot::repository::submanifest
