// A pull or sync that persists while it runs, so that what it holds stays
// bounded by a budget rather than by what the peer has. Between rounds,
// once the session's view holds `budget` bytes of received artifacts, one
// persist pass writes every received artifact not yet written (those a
// sparse cone keeps) and commits; the view then lets their bytes go and
// reads them back from the grown store file when a later delta needs its
// base. At the end of the session `finish` writes the rest the same way.
//
// Every pass is all or nothing: a session that fails later keeps only the
// whole rounds already committed, and its next run goes on from there.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "store/logstore.hpp"
#include "sync/logindex_store.hpp"
#include "sync/persist.hpp"
#include "workspace/checkout.hpp"
#include "workspace/cone.hpp"

namespace yot::persist {

// What a session may hold before it persists.
inline constexpr uint64_t kSessionBudgetBytes = uint64_t{64} << 20;

class ViewPersist {
 public:
  // Over the store of the checkout or repository root `dir` (its store
  // found as `at` says), whose view is `view`; `cone`, when given, is the
  // store's sparse cone (both the caller's, outliving this).
  ViewPersist(int dir, checkout::StoreAt at, logindex::LogIndexStore& view, const cone::Cone* cone)
      : dir_(dir), at_(at), view_(view), cone_(cone) {}

  // Whether the view holds at least `budget` bytes.
  bool due() const { return view_.appendixBytes() >= budget; }
  // Persists when it is due; nothing otherwise.
  Result<void> step(PersistFault* fault);
  // Persists whatever has not been written yet.
  Result<void> finish(PersistFault* fault) { return pass(fault); }

  // Summed over every pass; the gaps are those of the last pass.
  PersistSummary total;
  uint64_t passes = 0;
  uint64_t budget = kSessionBudgetBytes;

 private:
  Result<void> pass(PersistFault* fault);

  int dir_;
  checkout::StoreAt at_;
  logindex::LogIndexStore& view_;
  const cone::Cone* cone_;
  // The store file as the last pass left it, read back through the view.
  std::optional<logstore::StoreFile> grown_;
};

}  // namespace yot::persist
