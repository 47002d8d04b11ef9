#include "sync/reposets.hpp"

#include <array>

#include "base/digest.hpp"

namespace yot::reposets {

bool RepoShunSet::containsWireName(std::string_view name) const {
  if (digests.empty()) return false;
  std::array<char, 32> raw;
  if (!digest::fromHexInto(name, {digest::HexCase::either, digest::kNameLengths}, std::span<char>(raw)))
    return false;
  return digests.contains(logstore::DigestKey(std::string_view(raw.data(), name.size() / 2)));
}

bool RepoElidedSet::contains(std::string_view name) const {
  auto rid = store_.lookup(name);
  return rid && classification_.elided(*rid);
}

}  // namespace yot::reposets
