// The kept whole plans of recently visited check-ins.
#include "worktree/plan_cache.hpp"

#include <new>

#include "base/bytes.hpp"
#include "base/digest.hpp"
#include "base/sidecar.hpp"
#include "model/repocache.hpp"
#include "workspace/control_paths.hpp"

namespace yot::update {

namespace {

constexpr std::string_view kMagic = "yotplans";
constexpr uint16_t kVersion = 1;
constexpr std::string_view kSlotNames[KeptPlans::kSlots] = {"plan0", "plan1", "plan2", "plan3"};
// Magic, version, log key, shun fingerprint, write sequence, digest length.
constexpr size_t kKeyAt = 10;
constexpr size_t kShunAt = kKeyAt + 28;
constexpr size_t kSeqAt = kShunAt + 4;
constexpr size_t kHead = kSeqAt + 8 + 1;
constexpr size_t kEntryHead = 1 + 1 + 4;
// A slot past this is not read: no plan of a working size comes near.
constexpr uint64_t kMaxSlot = uint64_t{1} << 30;

// What the front of a slot says before its CRC is checked: enough to pick
// the slot of a check-in, or the one to replace.
struct SlotHead {
  uint64_t seq = 0;
  std::string_view digest;
};

std::optional<SlotHead> headOf(std::string_view b) {
  if (b.size() < kHead + 4 || b.substr(0, kMagic.size()) != kMagic || bytes::get16(b, kMagic.size()) != kVersion)
    return std::nullopt;
  const size_t d = static_cast<uint8_t>(b[kHead - 1]);
  if ((d != 20 && d != 32) || b.size() < kHead + d + 4) return std::nullopt;
  return SlotHead{bytes::get64(b, kSeqAt), b.substr(kHead, d)};
}

// The plan a slot's checked body holds after its digest; nothing when a
// record is cut, out of range, or the plan is not one a checked build gives.
std::optional<Plan> planOf(std::string_view b, size_t at) {
  if (b.size() - at < 1) return std::nullopt;
  const size_t r = static_cast<uint8_t>(b[at++]);
  if (b.size() - at < r + 8) return std::nullopt;
  Plan plan;
  if (r > 0) plan.r_checksum = std::string(b.substr(at, r));
  at += r;
  const uint64_t count = bytes::get64(b, at);
  at += 8;
  // Each entry holds at least a 20-byte digest and a one-byte path.
  if (count > (b.size() - at) / (kEntryHead + 20 + 1)) return std::nullopt;
  plan.entries.reserve(size_t(count));
  for (uint64_t i = 0; i < count; ++i) {
    if (b.size() - at < kEntryHead) return std::nullopt;
    const uint8_t mode = static_cast<uint8_t>(b[at]);
    const size_t d = static_cast<uint8_t>(b[at + 1]);
    const uint64_t n = bytes::get32(b, at + 2);
    at += kEntryHead;
    if (mode > uint8_t(artifact::FileMode::symlink) || (d != 20 && d != 32) || n == 0 || b.size() - at < d + n)
      return std::nullopt;
    PlanEntry& e = plan.entries.emplace_back();
    e.mode = artifact::FileMode(mode);
    e.digest_len = uint8_t(d);
    std::copy_n(b.data() + at, d, e.digest.begin());
    e.name = digest::toHex(b.substr(at, d));
    e.path = std::string(b.substr(at + d, size_t(n)));
    at += d + size_t(n);
    // A path that could leave the working tree is never served.
    if (!control_paths::validateWorktreePath(e.path)) return std::nullopt;
  }
  if (at != b.size() || !Plan::validateTopology(plan.entries)) return std::nullopt;
  return plan;
}

std::optional<std::string> rawName(std::string_view checkin) {
  std::array<uint8_t, 32> raw{};
  auto len = decodeValidatedName(checkin, raw);
  if (!len) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(raw.data()), *len);
}

}  // namespace

std::optional<Plan> KeptPlans::load(int store_dir, const logstore::LogStore& log, std::string_view checkin) {
  if (!log.file) return std::nullopt;
  const auto digest = rawName(checkin);
  if (!digest) return std::nullopt;
  try {
    for (std::string_view slot : kSlotNames) {
      auto mapped = repocache::tryMapMember(store_dir, slot, kMaxSlot);
      if (!mapped) continue;
      const std::string_view whole = mapped->bytes();
      const auto head = headOf(whole);
      if (!head || head->digest != *digest) continue;
      const auto body = sidecar::open(whole, kMagic, kVersion, kHead + 4);
      if (!body) continue;
      if (bytes::get32(*body, kShunAt) != logstore::shunFingerprint(log.shun_entries)) continue;
      if (!logstore::LogStore::validatePrefix(*log.file, logstore::getLogKey(*body, kKeyAt))) continue;
      if (auto plan = planOf(*body, kHead + digest->size())) return plan;
    }
  } catch (const std::bad_alloc&) {
    // Without a kept plan the manifest is read again.
  }
  return std::nullopt;
}

void KeptPlans::store(int store_dir, const logstore::LogStore& log, std::string_view checkin, const Plan& plan) {
  try {
    const auto digest = rawName(checkin);
    auto key = log.logKey();
    if (!digest || !key) return;
    if (plan.r_checksum && (plan.r_checksum->empty() || plan.r_checksum->size() > 255)) return;
    // The slot that held this check-in, else an empty one, else the one
    // written longest ago.
    uint64_t newest = 0;
    std::optional<size_t> same, empty, oldest;
    uint64_t oldest_seq = UINT64_MAX;
    for (size_t i = 0; i < kSlots; ++i) {
      auto mapped = repocache::tryMapMember(store_dir, kSlotNames[i], kMaxSlot);
      const auto head = mapped ? headOf(mapped->bytes()) : std::nullopt;
      if (!head) {
        if (!empty) empty = i;
        continue;
      }
      newest = std::max(newest, head->seq);
      if (head->digest == *digest) same = i;
      if (head->seq < oldest_seq) oldest_seq = head->seq, oldest = i;
    }
    const size_t slot = same ? *same : empty ? *empty : *oldest;

    size_t total = kHead + digest->size() + 1 + 255 + 8 + 4;
    for (const PlanEntry& e : plan.entries) total += kEntryHead + e.digest_len + e.path.size();
    if (total > kMaxSlot) return;
    std::string out;
    out.reserve(total);
    sidecar::begin(out, kMagic, kVersion);
    logstore::putLogKey(out, *key);
    bytes::put32(out, logstore::shunFingerprint(log.shun_entries));
    bytes::put64(out, newest + 1);
    bytes::put8(out, static_cast<uint8_t>(digest->size()));
    out += *digest;
    const std::string_view r = plan.r_checksum ? std::string_view(*plan.r_checksum) : std::string_view();
    bytes::put8(out, static_cast<uint8_t>(r.size()));
    out += r;
    bytes::put64(out, plan.entries.size());
    for (const PlanEntry& e : plan.entries) {
      // An entry the load would refuse is not written; nor is the plan.
      if (e.carry || (e.digest_len != 20 && e.digest_len != 32) || e.path.empty() || e.path.size() > UINT32_MAX)
        return;
      bytes::put8(out, static_cast<uint8_t>(e.mode));
      bytes::put8(out, e.digest_len);
      bytes::put32(out, static_cast<uint32_t>(e.path.size()));
      out += e.digestBytes();
      out += e.path;
    }
    sidecar::seal(out);
    repocache::storeMember(store_dir, kSlotNames[slot], out);
  } catch (const std::bad_alloc&) {
    // Without the slot the next move reads the manifest again.
  }
}

Result<Plan> keptOrBuiltPlan(int store_dir, const logstore::LogStore& log, std::string_view checkin,
                             PlanBaselineMemo* memo) {
  if (auto kept = KeptPlans::load(store_dir, log, checkin)) return std::move(*kept);
  auto built = buildPlan(log, checkin, nullptr, memo);
  if (built) KeptPlans::store(store_dir, log, checkin, *built);
  return built;
}

}  // namespace yot::update
