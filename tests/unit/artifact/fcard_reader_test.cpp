// The reader's own pass over F card lines against a plain reading built from
// the token splitter and the value rules: over a table of tricky lines both
// must accept the same lines and give the same fields. And the hash token
// check against a byte-by-byte one for every byte value at every position.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "base/digest.hpp"

namespace yot::artifact {
namespace {

using namespace std::string_literals;

const std::string H40 = "0123456789abcdef0123456789ABCDEF01234567";
const std::string H64 = "0123456789abcdef0123456789abcdef0123456789ABCDEF0123456789abcdef";
// Every F line of the table follows this one, so that the name order is
// tested too.
const std::string kPrevName = "m/prev";

bool hexByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool plainHash(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s) {
    if (!hexByte(c)) return false;
  }
  return true;
}

// The F card as the plain reading sees it: split the arguments into tokens
// first, then judge each one; nothing when the card is malformed.
std::optional<FCard> plainF(std::string_view args, std::deque<std::string>& kept) {
  std::vector<std::string_view> tok;
  TokenIterator it(args);
  while (auto t = it.next()) tok.push_back(*t);
  auto dec = [&](std::string_view raw) -> std::string_view {
    if (raw.find('\\') == std::string_view::npos) return raw;
    kept.push_back(decodeEscapes(raw));
    return kept.back();
  };
  if (tok.empty() || tok.size() > 4) return std::nullopt;
  FCard f;
  f.filename = dec(tok[0]);
  if (!isSimplePathname(f.filename) || isReservedFilename(f.filename)) return std::nullopt;
  if (f.filename.compare(kPrevName) <= 0) return std::nullopt;
  if (tok.size() >= 2) {
    if (!plainHash(tok[1])) return std::nullopt;
    f.hash = tok[1];
  }
  if (tok.size() >= 3) {
    if (tok[2].empty()) return std::nullopt;
    f.perm = tok[2];
  }
  if (tok.size() >= 4) {
    std::string_view old = dec(tok[3]);
    if (!isSimplePathname(old)) return std::nullopt;
    f.old_name = old;
  }
  f.mode = fileModeOf(f.perm);
  return f;
}

TEST(FCardReader, AgreesWithPlainReading) {
  const std::string lines[] = {
      // Plain forms
      "z", "z " + H64, "z " + H40, "n/a/b.txt " + H64 + " x", "z " + H64 + " l", "z " + H64 + " w",
      "z " + H64 + " x old/name", "z " + H40 + " rw a",
      // Token counts and spacing
      "", " ", "z ", "z  " + H64, "z " + H64 + " ", "z " + H64 + "  ", "z " + H64 + " x ",
      "z " + H64 + " x old ", "z " + H64 + " x old extra", "z " + H64 + "  old",
      // Hash tokens
      "z " + H64 + "0", "z " + H40 + "0", "z " + H40.substr(0, 39), "z " + H64.substr(0, 63),
      "z " + H64.substr(0, 63) + "g", "z " + H40.substr(0, 39) + "G", "z " + H40 + " " + H40,
      "z " + H40 + H40.substr(0, 24), "z " + H64.substr(0, 40) + " " + H64.substr(40),
      "z " + H64 + "\r", "z\r", "z " + H64 + " x\r",
      // Path names
      "/z", "z/", "n//z", "n/./z", "n/../z", "./z", "../z", ".", "..", "n/.", "n/..", "n/.z", ".z",
      "n/..z", "n/z.", "zz/.../a", "z " + H64 + " x /old", "z " + H64 + " x old/../o",
      "z " + H64 + " x .", "z " + H64 + " x a\\s",
      // Escapes in the name and the old name
      "z\\sspace", "z\\nnl " + H64, "n\\/z", "n\\s/../z", "z\\", "z\\\\", "\\.", "n/\\.\\.",
      "n\\/\\.\\./z", "z " + H64 + " x o\\sld", "z\\0nul", "n/.\\s",
      // Reserved names
      "z/_FOSSIL_", "z/.fslckout", "z/_fossil_-journal", "z/x.fslckout", "zz.fslckout-wal",
      "z/.FSLCKOUT-SHM", "z/_Fossil_ " + H64,
      // Order against the name before
      "m/prev", "m/pre", "m/prev0", "m/prev/x", "a", "m\\/prev", "m/prev\\s",
      // Bytes above 0x7f
      "z/\xc3\xa9t\xc3\xa9 " + H64, "\xff", "z " + H64 + " \xff",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::string body = "D 2024-01-02T03:04:05\nF " + kPrevName + " " + H64 + "\nF " + line + "\n";
    body += "Z " + digest::hex(digest::Algo::md5, body) + "\n";
    std::deque<std::string> kept;
    auto want = plainF(line, kept);
    auto got = parse(body);
    EXPECT_EQ(got.has_value(), want.has_value()) << (got ? "" : errorName(got.error()));
    if (got.has_value() != want.has_value()) continue;
    if (!want) {
      EXPECT_EQ(got.error(), Error::SyntaxError);
      continue;
    }
    EXPECT_EQ(got->f.size(), 2u);
    if (got->f.size() != 2) continue;
    const FCard& f = got->f[1];
    EXPECT_EQ(f.filename, want->filename);
    EXPECT_EQ(f.hash, want->hash);
    EXPECT_EQ(f.perm, want->perm);
    EXPECT_EQ(f.old_name, want->old_name);
    EXPECT_EQ(f.mode, want->mode);
    EXPECT_EQ(got->kind, ArtifactType::manifest);
  }
}

TEST(FCardReader, LineForms) {
  const std::string D = "D 2024-01-02T03:04:05\n";
  // A bare F, an F without its space, and a last card without its newline.
  EXPECT_EQ(assemble(D + "F\nZ " + std::string(32, '0') + "\n").error(), Error::SyntaxError);
  EXPECT_EQ(assemble(D + "Fz\nZ " + std::string(32, '0') + "\n").error(), Error::SyntaxError);
  EXPECT_EQ(assemble(D + "F z " + H64).error(), Error::SyntaxError);
  EXPECT_TRUE(assemble(D + "F z " + H64 + "\nZ " + std::string(32, '0') + "\n").has_value());
  // A hashless F card makes a sub-manifest refuse it.
  EXPECT_EQ(assemble("F z\nZ " + std::string(32, '0') + "\n").error(), Error::SubmanifestFileWithoutHash);
  EXPECT_TRUE(assemble("F z " + H64 + "\nZ " + std::string(32, '0') + "\n").has_value());
}

TEST(FCardReader, HashTokenBytes) {
  struct Kind {
    HashTokenKind kind;
    size_t size;
    bool lower_only;
  } kinds[] = {
      {HashTokenKind::artifact_hash, 40, false},
      {HashTokenKind::artifact_hash, 64, false},
      {HashTokenKind::ticket_id, 40, true},
      {HashTokenKind::checksum, 32, false},
  };
  for (const Kind& k : kinds) {
    for (size_t at : {size_t{0}, k.size / 2, k.size - 1}) {
      for (int b = 0; b < 256; ++b) {
        std::string token(k.size, '7');
        token[at] = static_cast<char>(b);
        const char c = token[at];
        const bool want = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                          (!k.lower_only && c >= 'A' && c <= 'F');
        EXPECT_EQ(validateHashToken(k.kind, token), want) << int(k.kind) << " " << at << " " << b;
        if (k.lower_only || k.kind == HashTokenKind::artifact_hash) {
          EXPECT_EQ(validateName(token), (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << b;
        }
      }
    }
  }
}

TEST(FCardReader, ReservedNamesInAnyCase) {
  for (std::string name : {"_fossil_"s, ".fslckout"s}) {
    for (std::string suffix : {""s, "-journal"s, "-wal"s, "-shm"s}) {
      std::string path = "d/" + name + suffix;
      for (size_t flip = 0; flip <= path.size(); ++flip) {
        std::string p = path;
        if (flip < p.size() && p[flip] >= 'a' && p[flip] <= 'z') p[flip] = static_cast<char>(p[flip] - 32);
        EXPECT_TRUE(isReservedFilename(p)) << p;
        EXPECT_FALSE(isReservedFilename(p + "x")) << p;
      }
    }
  }
}

}  // namespace
}  // namespace yot::artifact
