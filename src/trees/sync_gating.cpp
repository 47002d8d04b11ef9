// The sub-manifest gate of the sync protocol and the collection of the
// nodes an artifact refers to.
#include "trees/sync_gating.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "artifact/artifact.hpp"

namespace yot::repostate {

namespace {

constexpr size_t kNameBuffer = 1024;

constexpr uint32_t bit(char c) { return uint32_t{1} << (c - 'A'); }
constexpr uint32_t mask(std::string_view letters) {
  uint32_t m = 0;
  for (char c : letters) m |= bit(c);
  return m;
}

// The letters that make an artifact something other than a bare control
// artifact, and those of the kinds that are never manifests.
constexpr uint32_t kContent = mask("ABEFGHIJKLMQR");
constexpr uint32_t kNotManifest = mask("GHIJKLM");

bool has(uint32_t census, char c) { return (census & bit(c)) != 0; }

// The kind rule of the artifact reader applied to the letters alone: true
// when the census is that of a sub-manifest.
bool censusIsSubmanifest(uint32_t census) {
  if (has(census, 'D')) return false;
  if (has(census, 'S')) return true;
  if (census & kContent) {
    if (has(census, 'Q') || has(census, 'R')) return true;
    if (census & kNotManifest) return false;
    return has(census, 'F') || (has(census, 'B') && !has(census, 'E'));
  }
  return has(census, 'C');
}

// Iterates over newline-ended card lines. `next` gives nothing at the end
// and sets `bad` when the text stops being a clean card sequence.
struct CardLines {
  std::string_view rest;
  bool bad = false;

  std::optional<artifact::CardLine> next(std::string_view* line_out) {
    if (rest.empty() || bad) return std::nullopt;
    const size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      bad = true;
      return std::nullopt;
    }
    const std::string_view line = rest.substr(0, nl + 1);
    rest.remove_prefix(nl + 1);
    auto card = artifact::tokenizeCardLine(line);
    if (!card) {
      bad = true;
      return std::nullopt;
    }
    if (line_out) *line_out = line;
    return card;
  }
};

// The S card's name part: its arguments up to the first space.
std::string_view namePart(std::string_view args) { return args.substr(0, args.find(' ')); }

}  // namespace

bool transferGatedArtifact(std::string_view bytes) {
  const std::string_view text = artifact::stripSignatureWrapper(bytes);
  if (text.size() < 2) return false;
  if (!artifact::isCardLetter(text[0]) || (text[1] != ' ' && text[1] != '\n')) return false;

  std::array<char, kNameBuffer> scratch;
  CardLines lines{text};
  uint32_t census = 0;
  bool parsing_s = false;
  while (auto card = lines.next(nullptr)) {
    census |= bit(card->letter);
    if (card->letter != 'S' || !card->args || parsing_s) continue;
    // An over-long name counts without the parse: it could not be decoded
    // into the fixed buffer, and an S card is what it claims to be.
    if (namePart(*card->args).size() > kNameBuffer || artifact::parseSCard(*card, scratch)) parsing_s = true;
  }
  if (lines.bad) return false;
  return parsing_s || censusIsSubmanifest(census);
}

bool collectSubManifestRefs(std::vector<std::string_view>& out, std::string_view bytes) {
  const std::string_view text = artifact::stripSignatureWrapper(bytes);
  if (!text.starts_with("S ") && text.find("\nS ") == std::string_view::npos) return true;

  // Every line a card line; note the longest S line.
  size_t longest = 0;
  size_t count = 0;
  bool any_s = false;
  {
    CardLines lines{text};
    std::string_view line;
    while (auto card = lines.next(&line)) {
      if (card->letter != 'S') continue;
      any_s = true;
      ++count;
      longest = std::max(longest, line.size());
    }
    if (lines.bad) return false;
  }
  if (!any_s) return true;

  std::string scratch(longest, '\0');
  {
    CardLines lines{text};
    while (auto card = lines.next(nullptr)) {
      if (card->letter == 'S' && !artifact::parseSCard(*card, scratch)) return false;
    }
  }
  // Growing first means the appends below cannot fail halfway; doubling
  // keeps repeated calls on one list linear.
  if (out.capacity() - out.size() < count) out.reserve(std::max(out.size() + count, 2 * out.capacity()));
  CardLines lines{text};
  while (auto card = lines.next(nullptr)) {
    if (card->letter == 'S') out.push_back(artifact::parseSCard(*card, scratch)->hash);
  }
  return true;
}

}  // namespace yot::repostate
