// Flattening tree-shaped manifests: the depth-first walk over sub-manifests
// and the copy of the leaves' files into the manifest's own arena.
#include "artifact/artifact.hpp"

#include <algorithm>
#include <cstdint>

namespace yot::artifact {

namespace {

bool after(std::string_view name, const std::optional<std::string_view>& last) {
  return !last || compareBytes(name, *last) > 0;
}

}  // namespace

TreeWalk::TreeWalk(SubResolver& r, std::span<const SCard> root) : resolver(&r) {
  frames[0] = TreeFrame{root, 0, std::nullopt};
  n_frames = 1;
}

std::expected<std::optional<FCard>, Error> TreeWalk::next() {
  for (;;) {
    if (leaf_i < leaf.size()) {
      const FCard& card = leaf[leaf_i];
      if (leaf_i == 0 && card.filename != leaf_key) return std::unexpected(Error::FirstFilenameMismatch);
      if (!after(card.filename, last)) return std::unexpected(Error::OrderViolation);
      ++leaf_i;
      last = card.filename;
      return card;
    }
    while (n_frames > 0 && frames[n_frames - 1].cursor >= frames[n_frames - 1].subs.size()) --n_frames;
    if (n_frames == 0) return std::optional<FCard>();

    TreeFrame& top = frames[n_frames - 1];
    const SCard& s = top.subs[top.cursor++];
    if (!after(s.filename, last)) return std::unexpected(Error::OrderViolation);
    if (n_frames > kMaxOpenFrames) return std::unexpected(Error::DepthExceeded);
    for (size_t i = 0; i < n_frames; ++i) {
      if (frames[i].hash && *frames[i].hash == s.hash) return std::unexpected(Error::ReferenceCycle);
    }
    auto view = resolver->resolveFn(s.hash);
    if (!view) return std::unexpected(Error::SubUnresolvable);
    if (!view->subs.empty()) {
      if (view->subs.front().filename != s.filename) return std::unexpected(Error::FirstFilenameMismatch);
      // At most kMaxOpenFrames are open here, so the slot exists.
      frames[n_frames++] = TreeFrame{view->subs, 0, s.hash};
      leaf = {};
      leaf_i = 0;
    } else {
      leaf = view->files;
      leaf_i = 0;
      leaf_key = s.filename;
    }
  }
}

std::expected<void, Error> Manifest::flattenTree(SubResolver& resolver) {
  // The cards' bytes are copied, as the walk gives them, into a few large
  // blocks (a leaf's text may be let go once the walk has moved on), each
  // card remembered by its block and offset: one allocation a block, not
  // one a card.
  constexpr size_t kBlock = size_t{1} << 20;
  struct Where {
    uint32_t block;
    uint32_t at;
  };
  TreeWalk walk(resolver, s);
  std::vector<FCard> out;
  std::vector<Where> where;
  std::vector<std::string> blocks;  // kept in the arena at the end
  for (;;) {
    auto card = walk.next();
    if (!card) return std::unexpected(card.error());
    if (!*card) break;
    const FCard& f = **card;
    const size_t size = f.filename.size() + (f.hash ? f.hash->size() : 0) + (f.perm ? f.perm->size() : 0) +
                        (f.old_name ? f.old_name->size() : 0);
    if (blocks.empty() || blocks.back().size() + size > blocks.back().capacity()) {
      blocks.emplace_back().reserve(std::max(kBlock, size));
    }
    std::string& t = blocks.back();
    where.push_back(Where{static_cast<uint32_t>(blocks.size() - 1), static_cast<uint32_t>(t.size())});
    t += f.filename;
    if (f.hash) t += *f.hash;
    if (f.perm) t += *f.perm;
    if (f.old_name) t += *f.old_name;
    out.push_back(f);
  }
  // Only a complete walk touches the arena; the copies' views are cut out
  // of the kept blocks in the order they were concatenated.
  std::vector<std::string_view> kept;
  kept.reserve(blocks.size());
  for (std::string& b : blocks) kept.push_back(keep(std::move(b)));
  for (size_t i = 0; i < out.size(); ++i) {
    FCard& f = out[i];
    const std::string_view block = kept[where[i].block];
    size_t at = where[i].at;
    auto take = [&](std::string_view part) {
      std::string_view v = block.substr(at, part.size());
      at += part.size();
      return v;
    };
    f.filename = take(f.filename);
    if (f.hash) f.hash = take(*f.hash);
    if (f.perm) f.perm = take(*f.perm);
    if (f.old_name) f.old_name = take(*f.old_name);
  }
  flattened = std::move(out);
  return {};
}

}  // namespace yot::artifact
