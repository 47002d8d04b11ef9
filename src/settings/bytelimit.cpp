/*
 * Trims a byte-limit text before testing it for empty, so blanks alone give 1048576, then parses
 * the rest.
 */
#include "base/textutil.hpp"
#include "settings/settings.hpp"

namespace yot::settings {

std::expected<uint64_t, Error> parseByteLimit(std::string_view s) {
  s = textutil::trimBlanks(s);
  if (s.empty()) return 1048576;
  auto v = textutil::parseUnsigned(s, true);
  if (!v) return std::unexpected(Error::BadByteLimit);
  return *v;
}

}  // namespace yot::settings
