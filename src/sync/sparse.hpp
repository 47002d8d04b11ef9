// The sparse classification of a store by a cone: which artifacts a store
// of that cone keeps, and which only paths outside the cone name.
#pragma once

#include <cstdint>
#include <vector>

#include "model/repostate.hpp"
#include "workspace/cone.hpp"

namespace yot::sparse {

// Two bit sets over the store's rids as it stood when classified, count + 1
// bits each (index = rid; bit 0 is never set). Rids added to the store later
// lie past both and are neither kept nor elided.
struct SparseClassification {
  std::vector<bool> keep;
  std::vector<bool> out_only;

  // In `out_only` and not in `keep`: only paths outside the cone name it.
  bool elided(repostate::Rid rid) const {
    return rid < out_only.size() && out_only[rid] && !(rid < keep.size() && keep[rid]);
  }
};

// Reads every held artifact of the store once. Whatever parses as an
// artifact is kept, and so are the blobs its F cards name inside the cone
// and an attachment's source; blobs named only from outside the cone are
// `out_only`; held bytes nothing names are kept. Unreadable or unparsable
// content never fails it.
SparseClassification classifyKeepRids(repostate::ArtifactStore& store, const cone::Cone& cone);

}  // namespace yot::sparse
