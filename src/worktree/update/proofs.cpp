// The checkout's remembered aggregate proofs: their codec, loading and
// writing, and the check that consults them.
#include "base/bytes.hpp"
#include "base/digest.hpp"
#include "base/sidecar.hpp"
#include "model/repocache.hpp"
#include "worktree/update.hpp"

namespace yot::update {

namespace {

constexpr size_t kMinSize = 9 + 2 + 4 + 4;  // magic, version, count, CRC
constexpr uint64_t kMaxFile = 64 * 1024;

}  // namespace

std::optional<AggregateProofs> AggregateProofs::parse(std::string_view blob) {
  auto body = sidecar::open(blob, kMagic, kVersion, kMinSize);
  if (!body) return std::nullopt;
  size_t pos = kMagic.size() + 2;
  const uint32_t count = bytes::get32(*body, pos);
  pos += 4;
  if (count > kMax) return std::nullopt;
  AggregateProofs p;
  for (uint32_t i = 0; i < count; ++i) {
    if (pos >= body->size()) return std::nullopt;
    const size_t len = uint8_t((*body)[pos++]);
    if ((len != 20 && len != 32) || body->size() - pos < len) return std::nullopt;
    p.digests.emplace_back(body->substr(pos, len));
    pos += len;
  }
  if (pos != body->size()) return std::nullopt;
  return p;
}

std::string AggregateProofs::encode() const {
  std::string out;
  sidecar::begin(out, kMagic, kVersion);
  bytes::put32(out, uint32_t(digests.size()));
  for (const std::string& d : digests) {
    bytes::put8(out, uint8_t(d.size()));
    out += d;
  }
  sidecar::seal(out);
  return out;
}

AggregateProofs AggregateProofs::load(int worktree) {
  const std::string rel = std::string(repocache::kCacheDir) + "/" + std::string(kFile);
  auto fd = io::openBeneath(worktree, rel, io::read_only | io::non_block);
  if (!fd) return {};
  auto st = io::fstat(fd->get());
  if (!st || !st->isRegular() || st->size > kMaxFile) return {};
  auto bytes = io::readToEnd(fd->get(), kMaxFile);
  if (!bytes) return {};
  auto p = parse(*bytes);
  return p ? std::move(*p) : AggregateProofs{};
}

bool AggregateProofs::holds(std::string_view digest) const {
  for (const std::string& d : digests)
    if (d == digest) return true;
  return false;
}

void AggregateProofs::add(std::string_view digest) {
  if (holds(digest)) return;
  digests.emplace_back(digest);
  if (digests.size() > kMax) digests.erase(digests.begin(), digests.end() - ptrdiff_t(kMax));
}

void AggregateProofs::store(int worktree) const {
  try {
    const std::string bytes = encode();
    if (!repocache::ensureCacheDir(worktree)) return;
    auto dir = io::openDirBeneath(worktree, repocache::kCacheDir);
    if (!dir) return;
    (void)io::atomicReplace(dir->get(), std::string(kFile), bytes, repocache::memberMode(worktree), false, true);
  } catch (const std::bad_alloc&) {
    // The proofs are disposable: without them the next move checks again.
  }
}

Result<void> verifyPlanAggregateOnce(int worktree, const logstore::LogStore& log, const Plan& plan,
                                     std::string_view checkin) {
  if (!plan.r_checksum) return {};
  std::array<uint8_t, 32> raw{};
  auto len = decodeValidatedName(checkin, raw);
  if (!len) return verifyPlanAggregate(log, plan);
  const std::string_view digest(reinterpret_cast<const char*>(raw.data()), *len);
  AggregateProofs proofs = AggregateProofs::load(worktree);
  if (proofs.holds(digest)) return {};
  auto v = checkPlanAggregate(log, plan);
  if (!v) return std::unexpected(v.error());
  if (*v == AggregateVerdict::matched) {
    proofs.add(digest);
    proofs.store(worktree);
  }
  return {};
}

}  // namespace yot::update
