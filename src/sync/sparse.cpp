/*
 * Marks rids in one pass over the held artifacts, then settles the unmarked ones in a second. A
 * blob named from both sides of the cone gets both bits, and elided() lets keep win.
 */
#include "sync/sparse.hpp"

#include "artifact/artifact.hpp"

namespace yot::sparse {

SparseClassification classifyKeepRids(repostate::ArtifactStore& store, const cone::Cone& cone) {
  const uint64_t n = store.count();
  SparseClassification c;
  c.keep.assign(n + 1, false);
  c.out_only.assign(n + 1, false);
  for (repostate::Rid rid = 1; rid <= n; ++rid) {
    if (!store.held(rid)) continue;
    auto bytes = store.content(rid);
    if (!bytes) continue;
    auto im = artifact::parseForImport(*bytes);
    if (!im) continue;  // a file's content, not an artifact
    c.keep[rid] = true;
    const artifact::Manifest& m = im->manifest;
    for (const auto& f : m.f) {
      if (!f.hash) continue;
      auto r = store.lookup(*f.hash);
      // Skips names the store does not know and rids past the bit sets.
      if (!r || *r > n) continue;
      if (cone.covers(f.filename))
        c.keep[*r] = true;
      else
        c.out_only[*r] = true;
    }
    if (m.a && m.a->source) {
      auto r = store.lookup(*m.a->source);
      if (r && *r <= n) c.keep[*r] = true;
    }
  }
  // Needs the finished marks, or blobs named only from outside would be kept.
  for (repostate::Rid rid = 1; rid <= n; ++rid)
    if (!c.keep[rid] && !c.out_only[rid] && store.held(rid)) c.keep[rid] = true;
  return c;
}

}  // namespace yot::sparse
