// Reading a full artifact name typed by a user into its raw digest.
#include "base/digest.hpp"
#include "sync/sets.hpp"

namespace yot::sync {

std::optional<std::string> shunHexToDigest(std::string_view text) {
  return digest::fromHex(text, {.letters = digest::HexCase::either, .lengths = digest::kNameLengths});
}

}  // namespace yot::sync
