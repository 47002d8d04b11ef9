// The codec of the proof members.
#include "base/bytes.hpp"
#include "base/sidecar.hpp"
#include "model/proofset.hpp"

namespace yot::repocache {

// Turns a list of digests into a sealed member and back: magic, version, a 32-bit count, then a
// length byte and the bytes of each digest. Parsing is all or nothing: a short entry, an
// unexpected length or bytes left over after the last digest refuse the whole list.
std::optional<std::vector<std::string>> parseProofs(std::string_view blob, std::string_view magic,
                                                    uint16_t version, size_t max) {
  auto body = sidecar::open(blob, magic, version, magic.size() + 2 + 4 + 4);
  if (!body) return std::nullopt;
  size_t pos = magic.size() + 2;
  const uint32_t count = bytes::get32(*body, pos);
  pos += 4;
  // Checked before the reserve, so that a damaged count cannot ask for a huge allocation.
  if (count > max) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (pos >= body->size()) return std::nullopt;
    const size_t len = uint8_t((*body)[pos++]);
    if ((len != 20 && len != 32) || body->size() - pos < len) return std::nullopt;
    out.emplace_back(body->substr(pos, len));
    pos += len;
  }
  if (pos != body->size()) return std::nullopt;
  return out;
}

std::string encodeProofs(const std::vector<std::string>& digests, std::string_view magic, uint16_t version) {
  std::string out;
  sidecar::begin(out, magic, version);
  bytes::put32(out, uint32_t(digests.size()));
  for (const std::string& d : digests) {
    // parseProofs takes back only lengths of 20 and 32.
    bytes::put8(out, uint8_t(d.size()));
    out += d;
  }
  sidecar::seal(out);
  return out;
}

}  // namespace yot::repocache
