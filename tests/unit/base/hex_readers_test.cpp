// The readers of hexadecimal built on the one decoder take and refuse what
// their earlier hand-written loops took and refused, and decode to the same
// bytes. Each loop is kept here as it was, as the reference.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "artifact/artifact.hpp"
#include "artifact/attachstub.hpp"
#include "base/digest.hpp"
#include "model/repository.hpp"
#include "testutil/hex_corpus.hpp"
#include "worktree/update.hpp"

namespace {

using namespace yot;

int eitherNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool lowerDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The general decoder: an even count of digits of either case.
std::optional<std::string> oldFromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = eitherNibble(hex[2 * i]), lo = eitherNibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// An artifact name of the repository facade: 2 to 64 digits, even, either
// case.
std::optional<std::string> oldDecodeName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.size() % 2 != 0) return std::nullopt;
  std::string raw;
  for (size_t i = 0; i < name.size(); i += 2) {
    const int hi = eitherNibble(name[i]), lo = eitherNibble(name[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    raw.push_back(static_cast<char>(hi << 4 | lo));
  }
  return raw;
}

// The check-in names of an update: 40 or 64 lower-case digits.
std::optional<std::string> oldDecodeValidatedName(std::string_view name) {
  if (name.size() != 40 && name.size() != 64) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < name.size(); i += 2) {
    if (!lowerDigit(name[i]) || !lowerDigit(name[i + 1])) return std::nullopt;
    out.push_back(static_cast<char>(eitherNibble(name[i]) << 4 | eitherNibble(name[i + 1])));
  }
  return out;
}

// The card tokens: all digits, lower case only where asked.
bool oldDigits(std::string_view s, bool lower_only) {
  for (char c : s) {
    const bool upper = c >= 'A' && c <= 'F';
    if (!lowerDigit(c) && (lower_only || !upper)) return false;
  }
  return true;
}
bool oldHashToken(artifact::HashTokenKind kind, std::string_view b) {
  switch (kind) {
    case artifact::HashTokenKind::artifact_hash: return (b.size() == 64 || b.size() == 40) && oldDigits(b, false);
    case artifact::HashTokenKind::ticket_id: return b.size() == 40 && oldDigits(b, true);
    case artifact::HashTokenKind::checksum: return b.size() == 32 && oldDigits(b, false);
  }
  return false;
}
bool oldValidateName(std::string_view b) { return (b.size() == 64 || b.size() == 40) && oldDigits(b, true); }

// An attachment stub's sha256: exactly 64 lower-case digits.
bool oldStubSha(std::string_view v) { return v.size() == 64 && oldDigits(v, true); }

TEST(HexReaders, EachTakesWhatItTookBefore) {
  using artifact::HashTokenKind;
  for (const std::string& text : testutil::hexCorpus()) {
    SCOPED_TRACE(testing::Message() << "'" << text << "' (" << text.size() << ")");
    EXPECT_EQ(digest::fromHex(text), oldFromHex(text));
    EXPECT_EQ(repository::decodeName(text), oldDecodeName(text));

    std::array<uint8_t, 32> raw{};
    auto got = update::decodeValidatedName(text, raw);
    const auto want = oldDecodeValidatedName(text);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (got) {
      EXPECT_EQ(*got, want->size());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.data()), *got), *want);
    } else {
      EXPECT_EQ(got.error(), update::Error::InvalidCheckinId);
    }

    for (const auto kind : {HashTokenKind::artifact_hash, HashTokenKind::ticket_id, HashTokenKind::checksum})
      EXPECT_EQ(artifact::validateHashToken(kind, text), oldHashToken(kind, text)) << int(kind);
    EXPECT_EQ(artifact::validateName(text), oldValidateName(text));

    if (text.empty() || text.find_first_of(std::string_view(" \0", 2)) != std::string::npos) continue;
    const std::string stub = "kestle-attachment 1\nsha256 " + text + "\nsize 1\nname x\n";
    const auto parsed = attachstub::parse(stub);
    EXPECT_EQ(parsed.has_value(), oldStubSha(text));
  }
}

}  // namespace
