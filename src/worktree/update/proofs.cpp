// Where the checkout keeps its remembered aggregate proofs, and the check
// that consults them.
#include "base/digest.hpp"
#include "model/repocache.hpp"
#include "worktree/update.hpp"

namespace yot::update {

// A missing, irregular, oversized or unreadable file all give nothing, so the caller treats each
// as having no remembered proofs.
std::optional<std::string> AggregateProofKind::loadBytes(int worktree, uint64_t limit) {
  const std::string rel = std::string(repocache::kCacheDir) + "/" + std::string(kFile);
  // Opening without blocking keeps a FIFO of this name from hanging the call before the
  // regular-file check below can turn it down.
  auto fd = io::openBeneath(worktree, rel, io::read_only | io::non_block);
  if (!fd) return std::nullopt;
  auto st = io::fstat(fd->get());
  if (!st || !st->isRegular() || st->size > limit) return std::nullopt;
  auto bytes = io::readToEnd(fd->get(), limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Storing is best effort: a failure is dropped, and the cost is that a later run repeats the
// check.
void AggregateProofKind::storeBytes(int worktree, std::string_view bytes) {
  if (!repocache::ensureCacheDir(worktree)) return;
  auto dir = io::openDirBeneath(worktree, repocache::kCacheDir);
  if (!dir) return;
  (void)io::atomicReplace(dir->get(), std::string(kFile), bytes, repocache::memberMode(worktree), false, true);
}

Result<void> verifyPlanAggregateOnce(int worktree, const logstore::LogStore& log, const Plan& plan,
                                     std::string_view checkin) {
  if (!plan.r_checksum) return {};
  std::array<uint8_t, 32> raw{};
  auto len = decodeValidatedName(checkin, raw);
  // A name that does not decode gives no digest to remember a proof under, so the aggregate is
  // checked directly.
  if (!len) return verifyPlanAggregate(log, plan);
  const std::string_view digest(reinterpret_cast<const char*>(raw.data()), *len);
  AggregateProofs proofs = AggregateProofs::load(worktree);
  if (proofs.holds(digest)) return {};
  auto v = checkPlanAggregate(log, plan);
  if (!v) return std::unexpected(v.error());
  // A verdict other than matched still passes here, but it is not remembered, so the next call
  // checks again.
  if (*v == AggregateVerdict::matched) {
    proofs.add(digest);
    proofs.store(worktree);
  }
  return {};
}

}  // namespace yot::update
