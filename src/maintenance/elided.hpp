// The drop predicate of `pack --drop-elided`: the blobs a sparse store's
// cone elides (named only from paths outside the cone), after whatever an
// inner filter (the shun table) drops.
#pragma once

#include <memory>
#include <optional>

#include "maintenance/pack.hpp"
#include "sync/logindex_store.hpp"
#include "sync/sparse.hpp"
#include "workspace/cone.hpp"

namespace yot::elided {

class ElidedDropper {
 public:
  // Indexes the store file (open as `fd`, `size` bytes) and classifies it
  // by the cone; none when either fails. `inner` starts as keeping all.
  static std::unique_ptr<ElidedDropper> build(int fd, uint64_t size, const cone::Cone& cone);

  // Consults `inner` first.
  void composed(const pack::Filter& inner_filter) { inner = inner_filter; }
  // True when `inner` drops the name or the classification elides it; a
  // name the index does not know is kept.
  bool drop(std::string_view name) const;
  // The filter over this dropper, which must outlive it.
  pack::Filter filter() const;

  std::unique_ptr<logindex::LogIndexStore> index;
  sparse::SparseClassification classification;
  pack::Filter inner = pack::keepAll();
};

}  // namespace yot::elided
