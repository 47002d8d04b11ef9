/*
 * Tells whether a name is refused, either by decoding it into a shun-table key or by resolving it
 * to a rid for the classification to judge.
 */
#include "sync/reposets.hpp"

#include <array>

#include "base/digest.hpp"

namespace yot::reposets {

std::optional<std::string_view> shunHexToDigest(std::string_view name, std::span<char, 32> buffer) {
  if (!digest::fromHexInto(name, {digest::HexCase::either, digest::kNameLengths}, std::span<char>(buffer)))
    return std::nullopt;
  // Two digits make one byte: 40 digits give 20 bytes, 64 give 32.
  return std::string_view(buffer.data(), name.size() / 2);
}

bool RepoShunSet::containsWireName(std::string_view name) const {
  if (digests.empty()) return false;
  std::array<char, 32> raw;
  const auto d = shunHexToDigest(name, raw);
  return d && digests.contains(logstore::DigestKey(*d));
}

bool RepoElidedSet::contains(std::string_view name) const {
  auto rid = store_.lookup(name);
  return rid && classification_.elided(*rid);
}

}  // namespace yot::reposets
