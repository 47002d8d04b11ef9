/*
 * Feeds the parts to one hasher in order without separators, so "ab", "c" hashes like "a", "bc".
 */
#include "base/digest.hpp"
#include "sync/sync.hpp"

namespace yot::sync {

std::string sha1HexOf(std::initializer_list<std::string_view> parts) {
  digest::Hasher h(digest::Algo::sha1);
  for (auto p : parts) h.update(p);
  return h.finalHex();
}

std::string deriveProjectCode(std::initializer_list<std::string_view> parts) { return sha1HexOf(parts); }

}  // namespace yot::sync
