// The tolerant reader of stored artifacts: a strict parse, and on failure one
// repair of a blemish of older writers, F card lines ending in a space.
#include "artifact/artifact.hpp"
#include "artifact/internal.hpp"
#include "base/digest.hpp"

namespace yot::artifact {

namespace {

// True when the text ends in "Z", a space, 32 hexadecimal digits, a newline.
bool hasHexZTail(std::string_view t) {
  return hasZTail(t) && digest::isHex(t.substr(t.size() - 33, 32), {digest::HexCase::either, digest::HexLengths::exactly(32)});
}

// The repair of text the strict reader refused with `first`.
std::expected<ImportedManifest, Error> repaired(std::string_view bytes, Error first, const ReadThreads& threads);

}  // namespace

std::expected<ImportedManifest, Error> parseForImport(std::string_view bytes, const ReadThreads& threads) {
  auto strict = parse(bytes, threads);
  if (strict) return ImportedManifest{std::move(*strict), std::nullopt};
  return repaired(bytes, strict.error(), threads);
}

std::expected<ImportedManifest, Error> parseForImportOwned(std::string& bytes, const ReadThreads& threads) {
  auto strict = parseOwned(bytes, threads);
  if (strict) return ImportedManifest{std::move(*strict), std::nullopt};
  return repaired(bytes, strict.error(), threads);
}

namespace {

std::expected<ImportedManifest, Error> repaired(std::string_view bytes, Error first, const ReadThreads& threads) {
  auto card = frameNoZ(bytes);
  if (!card || verifyZCard(*card) == ZVerdict::mismatch) return std::unexpected(first);

  // Line by line, blind to card boundaries: lines inside a W body count too.
  std::string fixed;
  fixed.reserve(card->size());
  bool changed = false;
  std::string_view rest = *card;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.size() > 1 && line[0] == 'F' && line[1] == ' ' && line.back() == ' ') {
      line.remove_suffix(1);
      changed = true;
    }
    fixed += line;
    if (nl == std::string_view::npos) break;
    fixed += '\n';
    rest.remove_prefix(nl + 1);
  }
  if (!changed) return std::unexpected(first);

  if (hasHexZTail(fixed)) {
    std::string sum = selfChecksum(std::string_view(fixed).substr(0, fixed.size() - 35));
    fixed.replace(fixed.size() - 33, 32, sum);
  }
  auto second = parse(fixed, threads);
  if (!second) return std::unexpected(second.error());
  return ImportedManifest{std::move(*second), std::move(fixed)};
}

}  // namespace

}  // namespace yot::artifact
