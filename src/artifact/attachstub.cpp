/*
 * Reads a stub in one pass over its lines, splitting each at its first blank and filling a Stub
 * with views into the caller's text. A malformed line or a missing sha256, size or name refuses
 * the whole text; unknown keys are skipped, and a repeated key keeps its last value.
 */
#include "artifact/attachstub.hpp"

#include "base/digest.hpp"
#include "base/textutil.hpp"

namespace yot::attachstub {

std::optional<Stub> parse(std::string_view bytes) {
  static constexpr std::string_view kHeader = "kestle-attachment 1\n";
  if (bytes.size() < 20 || bytes.size() > 4096 || !bytes.starts_with(kHeader))
    return std::nullopt;
  Stub stub;
  bool have_sha = false, have_size = false, have_name = false;
  for (textutil::Lines lines(bytes.substr(kHeader.size())); auto next = lines.next();) {
    const std::string_view line = *next;
    if (line.empty()) continue;
    // Later blanks belong to the value: "name a b.txt" gives the name "a b.txt".
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank + 1 >= line.size()) return std::nullopt;
    std::string_view key = line.substr(0, blank), value = line.substr(blank + 1);
    if (key == "sha256") {
      if (!digest::isHex(value, {digest::HexCase::lower, digest::HexLengths::exactly(64)})) return std::nullopt;
      stub.sha256 = value;
      have_sha = true;
    } else if (key == "size") {
      auto n = textutil::parseUnsigned(value, true);
      if (!n) return std::nullopt;
      stub.size = *n;
      have_size = true;
    } else if (key == "type") {
      stub.mimetype = value;
    } else if (key == "name") {
      stub.name = value;
      have_name = true;
    }
  }
  if (!have_sha || !have_size || !have_name) return std::nullopt;
  return stub;
}

}  // namespace yot::attachstub
