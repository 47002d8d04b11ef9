#include "sync/view_persist.hpp"

#include "model/storelog.hpp"
#include "sync/sparse.hpp"

namespace yot::persist {

Result<void> ViewPersist::step(PersistFault* fault) {
  if (!due()) return {};
  return pass(fault);
}

Result<void> ViewPersist::pass(PersistFault* fault) {
  const uint64_t n = view_.logRids();
  const uint64_t count = view_.count();
  // Written are the held rids after the log's own that the cone keeps and
  // that no earlier pass wrote.
  std::optional<std::vector<bool>> keep;
  if (cone_) {
    keep.emplace(yot::sparse::classifyKeepRids(view_.store(), *cone_).keep);
    keep->resize(count + 1, false);
  }
  if (passes != 0) {
    if (!keep) keep.emplace(count + 1, true);
    for (uint64_t rid = n + 1; rid <= count; ++rid)
      if (view_.persisted(rid)) (*keep)[rid] = false;
  }
  auto sum = persistStoreWithConfig(dir_, view_.store(), keep ? &*keep : nullptr, n, nullptr, fault, view_.newestLog());
  if (!sum) return std::unexpected(sum.error());
  ++passes;
  total.written += sum->written;
  total.submanifest_gaps = sum->submanifest_gaps;
  total.elided = sum->elided;
  if (sum->written == 0) return {};

  // The grown file first: an entry is let go only once it can be read back.
  auto grown = storelog::openStoreRead(dir_, at_);
  if (!grown) {
    if (fault) fault->cause = grown.error().io;
    return std::unexpected(Error::Storage);
  }
  if (auto r = view_.adoptGrown(grown->fd.get(), grown->storage.end()); !r) {
    if (fault) fault->local_corrupt = r.error() == logindex::Error::Corrupt;
    return std::unexpected(r.error() == logindex::Error::Corrupt ? Error::Corrupt : Error::Storage);
  }
  grown_.reset();
  grown_.emplace(std::move(*grown));
  for (uint64_t rid = n + 1; rid <= count; ++rid)
    if (view_.held(rid) && (!keep || (*keep)[rid])) view_.releasePersisted(rid);
  return {};
}

}  // namespace yot::persist
