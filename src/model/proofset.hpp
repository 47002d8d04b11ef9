// A remembered set of proven names: the digests of check-ins for which one
// checked read confirmed something that then holds for good, so the check is
// paid once per check-in. Disposable: a member that does not read as below
// counts as empty, and one that cannot be written is only a cost.
//
// MAGIC | u16 version | u32 count | names {u8 length (20 or 32), digest}
// oldest first | u32 CRC-32 of all before it.
//
// At most `Kind::kMax` names are kept, the most recently proven. `Kind`
// names the member (`kFile`, `kMagic`, `kVersion`, `kMax`) and where it lives
// (`loadBytes(dir, limit)`, `storeBytes(dir, bytes)`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace yot::repocache {

// The names of a proof member, oldest first, or nothing when its framing,
// magic, version, CRC, count (at most `max`) or a name's length is wrong.
std::optional<std::vector<std::string>> parseProofs(std::string_view bytes, std::string_view magic,
                                                    uint16_t version, size_t max);
std::string encodeProofs(const std::vector<std::string>& digests, std::string_view magic, uint16_t version);
// The largest member that can hold `max` names.
constexpr uint64_t proofFileLimit(std::string_view magic, size_t max) {
  return magic.size() + 2 + 4 + 4 + uint64_t(max) * 33;
}

template <class Kind>
struct ProofSet {
  static constexpr std::string_view kFile = Kind::kFile;
  static constexpr std::string_view kMagic = Kind::kMagic;
  static constexpr uint16_t kVersion = Kind::kVersion;
  static constexpr size_t kMax = Kind::kMax;

  std::vector<std::string> digests;  // raw digests, oldest first

  // The proofs kept in `dir`; empty when absent or damaged.
  static ProofSet load(int dir) {
    auto bytes = Kind::loadBytes(dir, proofFileLimit(kMagic, kMax));
    if (!bytes) return {};
    auto p = parse(*bytes);
    return p ? std::move(*p) : ProofSet{};
  }
  static std::optional<ProofSet> parse(std::string_view bytes) {
    auto names = parseProofs(bytes, kMagic, kVersion, kMax);
    if (!names) return std::nullopt;
    ProofSet p;
    for (const std::string& d : *names) p.add(d);
    return p;
  }
  std::string encode() const { return encodeProofs(digests, kMagic, kVersion); }
  bool holds(std::string_view digest) const { return set_.contains(std::string(digest)); }
  // Adds the digest as the newest, dropping the oldest past `kMax`.
  void add(std::string_view digest) {
    if (!set_.emplace(digest).second) return;
    digests.emplace_back(digest);
    if (digests.size() <= kMax) return;
    const auto drop = static_cast<std::ptrdiff_t>(digests.size() - kMax);
    for (auto it = digests.begin(); it != digests.begin() + drop; ++it) set_.erase(*it);
    digests.erase(digests.begin(), digests.begin() + drop);
  }
  // Replaces the member; silent.
  void store(int dir) const {
    try {
      Kind::storeBytes(dir, encode());
    } catch (const std::bad_alloc&) {
      // Without the proofs the next read only checks again.
    }
  }

 private:
  std::unordered_set<std::string> set_;
};

}  // namespace yot::repocache
