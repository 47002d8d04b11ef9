/*
 * Decodes a hexadecimal name into the caller's 32-byte buffer, which 64 digits exactly fill; the
 * returned view holds only while that buffer does.
 */
#include "artifact/wirename.hpp"

#include "base/digest.hpp"

namespace yot::artifact {

std::optional<std::string_view> decodeWireName(std::string_view name, std::span<char, 32> buffer) {
  if (!digest::fromHexInto(name, {digest::HexCase::either, digest::HexLengths::evenBetween(2, 64)},
                           std::span<char>(buffer)))
    return std::nullopt;
  return std::string_view(buffer.data(), name.size() / 2);
}

}  // namespace yot::artifact
