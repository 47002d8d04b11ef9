// The tree a commit emits: edited from the parent's tree when that one is
// known to be canonical at the same k, built whole otherwise.
#include <algorithm>
#include <compare>
#include <unordered_map>
#include <vector>
#include <new>

#include "base/digest.hpp"
#include "commit/submanifest.hpp"
#include "model/repocache.hpp"

namespace yot::commit {

namespace sme = submanifest_editor;

namespace {

// A tree has at most this many node levels below its root.
constexpr uint8_t kHeightMax = 16;
// The node cache of one commit's edit: the few nodes on the edited paths.
constexpr size_t kEditCacheBytes = size_t{16} << 20;
constexpr uint64_t kNodeCacheBytes = uint64_t{16} << 20;
constexpr size_t kNodeCacheEntries = 4096;

// The editor's node store over the commit's open log. Nodes are appended one
// by one in the order given (the editor's order, children first); the first
// failure of the log is kept for the commit's report. A new node is stored
// against the node of the parent's tree it takes the place of: the one at
// its height on the way down to its first name.
class CommitTreeStore final : public sme::TreeStore {
 public:
  CommitTreeStore(logstore::LogStore& log, std::span<const artifact::SCard> old_root)
      : log_(log), nodes_(log, kNodeCacheBytes, kNodeCacheEntries), old_root_(old_root) {}

  sme::Result<sme::LoadedBytes> load_fn(std::string_view name) override {
    auto bytes = nodes_.load(name);
    if (!bytes)
      return std::unexpected(bytes.error() == log_tree_store::Error::MissingNode ? sme::Error::MissingNode
                                                                                 : sme::Error::StorageFailure);
    return sme::LoadedBytes{std::move(*bytes)};
  }
  sme::Result<void> put_fn(std::string_view name, std::string_view bytes) override {
    const sme::StoreBatchNode one{name, bytes};
    return put_batch_fn(std::span(&one, 1));
  }
  sme::Result<void> put_batch_fn(std::span<const sme::StoreBatchNode> nodes) override {
    for (const sme::StoreBatchNode& n : nodes) {
      auto raw = digest::fromHex(n.name);
      if (!raw) return std::unexpected(sme::Error::StorageFailure);
      if (auto put = log_.putArtifact(*raw, n.bytes, replacedNode(n.name, n.bytes)); !put) {
        failure = put.error();
        return std::unexpected(sme::Error::StorageFailure);
      }
    }
    return {};
  }

  std::optional<logstore::Error> failure;

 private:
  // The parsed old node `name`; none when it does not read (the hint is
  // only a delta base: a node that does not read gives none).
  const artifact::Manifest* oldNode(std::string_view name) {
    auto hit = old_nodes_.find(std::string(name));
    if (hit != old_nodes_.end()) return hit->second ? &*hit->second : nullptr;
    std::optional<artifact::Manifest> parsed;
    if (auto bytes = nodes_.load(name)) {
      if (auto m = artifact::parse(*bytes)) parsed = std::move(*m);
    }
    auto& slot = old_nodes_[std::string(name)] = std::move(parsed);
    return slot ? &*slot : nullptr;
  }
  // The old tree's nodes on the way down to `key`, the root's child first:
  // at each level the last child whose first name is not above the key
  // (the first child for a key before them all). Empty when a node on the
  // way does not read.
  std::vector<std::string_view> oldPath(std::string_view key) {
    std::vector<std::string_view> path;
    std::span<const artifact::SCard> cards = old_root_;
    while (!cards.empty() && path.size() < kHeightMax) {
      const auto after = std::upper_bound(cards.begin(), cards.end(), key, [](std::string_view k, const artifact::SCard& c) {
        return artifact::compareBytes(k, c.filename) < 0;
      });
      const artifact::SCard& card = after == cards.begin() ? *after : *(after - 1);
      path.push_back(card.hash);
      const artifact::Manifest* node = oldNode(card.hash);
      if (!node) return {};
      cards = node->s;
    }
    return path;
  }
  // The rid of the old node the new node `name` replaces; none when there
  // is no such node or it is not stored.
  std::optional<logstore::Rid> replacedNode(std::string_view name, std::string_view bytes) {
    auto node = artifact::parse(bytes);
    if (!node) return std::nullopt;
    const bool leaf = !node->f.empty();
    const std::string_view key = leaf ? node->f.front().filename : node->s.empty() ? "" : node->s.front().filename;
    if (!leaf && node->s.empty()) return std::nullopt;
    const std::vector<std::string_view> path = oldPath(key);
    // Heights count a leaf as 1; the old path's last node is a leaf.
    size_t height = 1;
    if (!leaf) {
      const std::string child(node->s.front().hash);
      if (auto h = new_heights_.find(child); h != new_heights_.end()) {
        height = h->second + 1;
      } else {
        const auto at = std::find(path.begin(), path.end(), child);
        if (at == path.end()) return std::nullopt;
        height = size_t(path.end() - at) + 1;
      }
    }
    new_heights_[std::string(name)] = height;
    if (path.size() < height) return std::nullopt;
    auto raw = digest::fromHex(path[path.size() - height]);
    if (!raw) return std::nullopt;
    return log_.lookup(*raw);
  }

  logstore::LogStore& log_;
  log_tree_store::LogTreeStore nodes_;
  std::span<const artifact::SCard> old_root_;
  std::unordered_map<std::string, std::optional<artifact::Manifest>> old_nodes_;
  std::unordered_map<std::string, size_t> new_heights_;
};

// The edits that turn the sorted list `from` into the sorted list `to`.
std::vector<sme::TreeCommand> differenceOf(std::span<const artifact::FCard> from,
                                           std::span<const artifact::FCard> to) {
  std::vector<sme::TreeCommand> out;
  size_t i = 0, j = 0;
  while (i < from.size() || j < to.size()) {
    const std::strong_ordering c = i == from.size() ? std::strong_ordering::greater
                                   : j == to.size() ? std::strong_ordering::less
                                                    : artifact::compareBytes(from[i].filename, to[j].filename);
    if (c < 0) {
      out.push_back(sme::TreeCommand::remove(from[i++].filename));
    } else if (c > 0) {
      out.push_back(sme::TreeCommand::upsert(to[j++]));
    } else {
      if (!sme::sameFCard(from[i], to[j])) out.push_back(sme::TreeCommand::upsert(to[j]));
      ++i;
      ++j;
    }
  }
  return out;
}

logstore::Result<EmittedTree> buildWhole(logstore::LogStore& log, std::span<const artifact::FCard> files, uint8_t k) {
  EmittedTree out;
  out.build = buildFullTree(files, k);
  if (!out.build) return out;
  for (const artifact::SubArtifact& sub : out.build->subs) {
    const std::string raw = digest::raw(digest::Algo::sha3_256, sub.bytes);
    if (auto put = log.putArtifact(raw, sub.bytes); !put) return std::unexpected(put.error());
  }
  out.s = out.build->s;
  return out;
}

}  // namespace

std::optional<std::string> CanonicalTreeKind::loadBytes(int dir, uint64_t limit) {
  return repocache::tryLoadMember(dir, kFile, limit);
}

void CanonicalTreeKind::storeBytes(int dir, std::string_view bytes) { repocache::storeMember(dir, kFile, bytes); }

std::string canonicalTreeKey(std::string_view raw, uint8_t k) {
  std::string in(raw);
  in.push_back(static_cast<char>(k));
  return digest::raw(digest::Algo::sha3_256, in);
}

logstore::Result<EmittedTree> emitTree(logstore::LogStore& log, std::span<const artifact::FCard> files, uint8_t k,
                                       const ParentTree* parent, const CanonicalTrees& canon) {
  if (!parent || parent->s.empty() || !canon.holds(canonicalTreeKey(parent->raw, k))) return buildWhole(log, files, k);
  CommitTreeStore store(log, parent->s);
  sme::TreeFormat format;
  format.shape = sme::TreeFormat::Tree{k, kHeightMax};
  auto editor = sme::TreeEditor::init(store, format, kEditCacheBytes);
  if (!editor) return buildWhole(log, files, k);
  const std::vector<sme::TreeCommand> commands = differenceOf(parent->files, files);
  auto edited = (*editor)->apply(sme::RootView::tree(parent->s), commands);
  if (store.failure) return std::unexpected(*store.failure);
  // A parent tree that does not read as one is left to the whole build,
  // which does not read it.
  if (!edited) return buildWhole(log, files, k);
  EmittedTree out;
  out.edit = std::move(*edited);
  if (const sme::RootRun::Tree* t = out.edit->root.asTree()) out.s = t->subs;
  return out;
}

}  // namespace yot::commit
