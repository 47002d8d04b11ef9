/*
 * Checks the artifact text format from single card values up to whole manifests. Most tests write
 * a card body by hand, let withZ append the matching checksum line, and pass the text to the
 * strict reader parse or the tolerant reader parseForImport; what comes back is inspected or
 * written again with create and compared byte for byte. Cards must stand in letter order, and
 * repeated cards in sorted order, so the order of lines in a test body matters as much as their
 * content. The last tests build cards in memory and exercise the baseline merge, the file digests
 * and the commit tags.
 */
#include "artifact/artifact.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/digest.hpp"

namespace yot::artifact {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// H1 has 40 digits and H64 has 64, and H1 is a prefix of H64, so in byte order H1 comes before H64
// and H64 before H2. Tests that need sorted cards, such as the cluster with M lines H1, H64, H2,
// rely on this order; changing a constant can turn valid texts into rejected ones.
const std::string H1 = "0123456789abcdef0123456789abcdef01234567";
const std::string H2 = "1123456789abcdef0123456789abcdef01234567";
const std::string H64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string TS = "2024-01-02T03:04:05";

// Card text followed by its correct Z card.
std::string withZ(std::string body) {
  // The digest on the right is computed before anything is appended, so it covers exactly the text
  // ahead of the Z line. The line has a fixed length of 35 bytes: the letter, a space, 32 hex
  // digits and a newline. Other tests count back from the end of a text by that number.
  body += "Z " + digest::hex(digest::Algo::md5, body) + "\n";
  return body;
}

// ---------------------------------------------------------------------------
// Card values

TEST(ArtifactValues, DecodeEscapes) {
  // Input and expected output sit side by side. In the fifth case the bytes are backslash,
  // backslash, s: the first two become one backslash, and the s then stays an s, because a decoded
  // backslash does not start a new escape.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\\0\\t\\n\\v\\f\\r\\s\\\\", "\0\t\n\v\f\r \\"s},
      {"a\\qb", "aqb"},      // unknown escape: the byte itself
      {"end\\", "end\\"},    // a lone final backslash stays
      {"\\\\s", "\\s"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeEscapes(c.in), c.out) << c.in;
    // The second overload decodes into a buffer from the caller. One of the input's own length is
    // enough, since an escape turns two bytes into one and nothing makes the text longer.
    std::string buf(c.in.size(), 'x');
    EXPECT_EQ(decodeEscapes(c.in, buf), c.out) << c.in;
  }
}

TEST(ArtifactValues, EncodeFullAndShortSets) {
  // The suffix s is needed because the text holds a NUL, at which a plain literal would end. The
  // string has one of each of the eight escaped bytes, so its 17 bytes become 25 in the full set.
  const std::string all = "a\0b\tc\nd\ve\ff\rg h\\i"s;
  EXPECT_EQ(encodeEscapes(all), "a\\0b\\tc\\nd\\ve\\ff\\rg\\sh\\\\i");
  EXPECT_EQ(decodeEscapes(encodeEscapes(all)), all);
  // Short set: only newline, space and backslash.
  std::string line;
  appendSCard(line, SCard{all, H1});
  EXPECT_EQ(line, "S a\0b\tc\\nd\ve\ff\rg\\sh\\\\i "s + H1 + "\n");
}

// Each kind of token has its own length and case rule. Artifact hashes inside cards may be upper
// case, ticket ids must be 40 lower-case digits, artifact names 40 or 64 lower-case digits, and
// checksums 32 digits of either case. The algorithm of a name follows from its length alone, so 41
// digits give none.
TEST(ArtifactValues, HashTokens) {
  std::string upper = "0123456789ABCDEF0123456789ABCDEF01234567";
  EXPECT_TRUE(validateHashToken(HashTokenKind::artifact_hash, upper));
  EXPECT_FALSE(validateHashToken(HashTokenKind::ticket_id, upper));
  EXPECT_FALSE(validateName(upper));
  EXPECT_TRUE(validateName(H1));
  EXPECT_TRUE(validateName(H64));
  EXPECT_TRUE(validateHashToken(HashTokenKind::ticket_id, H1));
  EXPECT_FALSE(validateHashToken(HashTokenKind::ticket_id, H64));
  EXPECT_FALSE(validateHashToken(HashTokenKind::artifact_hash, H1 + "0"));
  EXPECT_FALSE(validateHashToken(HashTokenKind::artifact_hash, H1.substr(0, 39) + "g"));
  EXPECT_TRUE(validateHashToken(HashTokenKind::checksum, "0123456789abcdefABCDEF0123456789"));
  EXPECT_FALSE(validateHashToken(HashTokenKind::checksum, H1));
  EXPECT_EQ(nameAlgo(H1), HashAlgo::sha1);
  EXPECT_EQ(nameAlgo(H64), HashAlgo::sha3_256);
  EXPECT_EQ(nameAlgo(H1 + "0"), std::nullopt);
}

// Expected values computed once with Python's hashlib.
TEST(ArtifactValues, NamesAgreeWithHashlib) {
  const std::string text =
      "D 2024-01-02T03:04:05\nT +closed 0123456789abcdef0123456789abcdef01234567\nU alice\n"
      "Z a6812b00432f5b544514af1158806d61\n";
  const std::string sha1 = "b2beb986ce0bbc2226fecf629d595a75774b9a39";
  const std::string sha3 = "26aa5422e455a6a26b651aaf1d7b75f0c965270fbe5dc057f76811fe56742ea8";
  EXPECT_EQ(artifactName(HashAlgo::sha1, text), sha1);
  EXPECT_EQ(artifactName(HashAlgo::sha3_256, text), sha3);
  EXPECT_EQ(artifactName(HashAlgo::sha1, ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(artifactName(HashAlgo::sha3_256, ""),
            "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  EXPECT_TRUE(verify(sha1, text));
  EXPECT_TRUE(verify(sha3, text));
  std::string up = sha1;
  // Only the letters change, so the name still spells the same digest. It is refused all the same,
  // because artifact names are lower case.
  for (auto& c : up) c = static_cast<char>(toupper(c));
  EXPECT_FALSE(verify(up, text));
  EXPECT_FALSE(verify(sha1 + "0", text));
  EXPECT_FALSE(verify(sha1, text + " "));
  // The Z card the writer computes is the one Python computed.
  EXPECT_TRUE(parse(text).has_value());
  // Cutting 35 bytes removes the whole Z line, and withZ has to rebuild it exactly. This ties the
  // helper used by the other tests to a digest computed elsewhere.
  EXPECT_EQ(withZ(text.substr(0, text.size() - 35)), text);
}

// The plain names count only as a whole last path component and in either case, so x_FOSSIL_ is
// allowed. With -journal, -wal or -shm behind it, text in front no longer helps: x_FOSSIL_-wal is
// reserved. The suffix alone is an ordinary name.
TEST(ArtifactValues, ReservedFilenames) {
  std::pair<const char*, bool> cases[] = {
      {"_FOSSIL_", true},         {"_fossil_", true},        {"dir/.fslckout", true},
      {".fslckout-journal", true}, {"x_FOSSIL_-wal", true},   {"a/_FOSSIL_-shm", true},
      {"x_FOSSIL_", false},        {"a.fslckoutx", false},    {"abc", false},
      {".FSLCKOUT", true},         {"dir/x.fslckout", false}, {"-wal", false},
  };
  for (auto [path, want] : cases) EXPECT_EQ(isReservedFilename(path), want) << path;
}

// An x anywhere wins over an l, so "lx" is executable and not a symlink. Letters without a meaning
// here, such as w, fall back to a regular file instead of failing.
TEST(ArtifactValues, FileModes) {
  EXPECT_EQ(fileModeOf(std::nullopt), FileMode::regular);
  EXPECT_EQ(fileModeOf("x"sv), FileMode::executable);
  EXPECT_EQ(fileModeOf("l"sv), FileMode::symlink);
  EXPECT_EQ(fileModeOf("lx"sv), FileMode::executable);
  EXPECT_EQ(fileModeOf("w"sv), FileMode::regular);
}

TEST(ArtifactValues, Timestamps) {
  using F = TimestampForm;
  // The day is not checked against its month, so 2024-02-31 passes, while month 13 and hour 25 do
  // not. The outer limits come from Julian day numbers, which start at noon of -4713-11-24:
  // midnight of that day lies below zero and is refused, the next day is accepted. At the other
  // end, 5373484.5 is the first moment of year 10000, so 5373484.4999 is still in range. A time
  // without a date takes no zone, and the relative words ignore case.
  std::pair<std::string, std::optional<F>> cases[] = {
      {"2024-02-31", F::date},
      {"2024-13-01", std::nullopt},
      {"2024-01-01 T 12:00", F::date_time},
      {"2024-01-01T24:00:00.5Z", F::date_time},
      {"2024-01-01T12:00 ", std::nullopt},
      {"2024-01-01T12:00 +01:30", F::date_time},
      {"2024-01-01\t12:00:00z", F::date_time},
      {"2024-01-01T12:00 T Z", std::nullopt},
      {"2024-01-01T12:00:00.", std::nullopt},
      {"2024-01-01T12:00+1:30", std::nullopt},
      {"12:00:00", F::time},
      {"12:00:", std::nullopt},
      {"12:00Z", std::nullopt},
      {"25:00", std::nullopt},
      {"-4713-11-25", F::date},
      {"-4713-11-24", std::nullopt},
      {"-4713-10-30", std::nullopt},
      {"-4714-12-31", std::nullopt},
      {"-4712-01-01T00:00", F::date_time},
      {"2460000.25", F::julian},
      {"5373484.4999", F::julian},
      {"5373484.5", std::nullopt},
      {"0", std::nullopt},
      {"0.0", std::nullopt},
      {"0.1", F::julian},
      {"12.", std::nullopt},
      {"NOW", F::relative},
      {"SubSecond", F::relative},
      {"subsec", F::relative},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(classifyTimestamp(text), want) << text;

  // The writer's form is much narrower than what the reader takes: exactly 19 bytes with a T in
  // the middle, no fraction and no zone. The last case below also has 19 bytes, so the length
  // alone is not enough; the year must consist of four digits.
  EXPECT_TRUE(isWriterTimestamp("2024-01-02T03:04:05"));
  EXPECT_FALSE(isWriterTimestamp("2024-01-02T03:04"));
  EXPECT_FALSE(isWriterTimestamp("2024-01-02 03:04:05"));
  EXPECT_FALSE(isWriterTimestamp("2024-01-02T03:04:05.123"));
  EXPECT_FALSE(isWriterTimestamp("-024-01-02T03:04:05"));
}

TEST(ArtifactValues, PathAndWikiNames) {
  EXPECT_TRUE(isSimplePathname("a/b/.hidden"));
  EXPECT_TRUE(isSimplePathname("a b\tc"));
  EXPECT_TRUE(isSimplePathname("a\0b/\0"s));
  // The last entry puts a NUL in front of its ".." component. A check that treated the path as a C
  // string would stop at the NUL and let it through, so the path has to be examined over its full
  // length.
  for (const std::string& bad : std::vector<std::string>{"", "/a", "a/", "a//b", "./a", "a/../b", "..", "a/.", "\0/../x"s}) {
    EXPECT_FALSE(isSimplePathname(bad)) << bad;
  }
  // Wiki names run from 1 to 100 bytes. DEL and bytes above 0x7f are accepted, while control
  // characters such as tab are not, nor are spaces at either end or two in a row.
  EXPECT_TRUE(isWikiName("Home Page"));
  EXPECT_TRUE(isWikiName("\x7f\xc3\xa9"));
  EXPECT_TRUE(isWikiName(std::string(100, 'a')));
  for (const std::string& bad : std::vector<std::string>{"", " lead", "trail ", "two  spaces", "tab\there", std::string(101, 'a')}) {
    EXPECT_FALSE(isWikiName(bad)) << bad;
  }
}

TEST(ArtifactValues, SCardSyntax) {
  char buf[128];
  std::string args1 = "dir/.hidden " + H1;
  // The caller lends the buffer that the escaped file name is decoded into. The leading dot in
  // ".hidden" is fine, since only components that are exactly "." or ".." are refused.
  auto ok = parseSCard(CardLine{args1, 'S'}, buf);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->filename, "dir/.hidden");
  EXPECT_EQ(ok->hash, H1);
  std::string args2 = "a\\sb " + H64;
  ok = parseSCard(CardLine{args2, 'S'}, buf);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->filename, "a b");
  // In order, the faults are a ".." component, a third token, an empty token between two spaces,
  // an empty name, no hash at all, and a hash of 41 digits.
  for (const std::string& bad : std::vector<std::string>{"a/../b " + H1, "a " + H1 + " x", "a  " + H1, " " + H1, "a", "a " + H1 + "0"}) {
    EXPECT_FALSE(parseSCard(CardLine{bad, 'S'}, buf)) << bad;
  }
  EXPECT_FALSE(parseSCard(CardLine{std::nullopt, 'S'}, buf));
  // Two bytes cannot hold the eleven of "dir/.hidden". The card is refused rather than cut short,
  // even though this name has no escape to decode.
  char tiny[2];
  EXPECT_FALSE(parseSCard(CardLine{args1, 'S'}, tiny));
}

TEST(ArtifactValues, TokensAndCardLines) {
  // Each single space separates, so two in a row yield an empty token and a trailing one yields an
  // empty last token. The card parsers depend on this to notice doubled and trailing spaces. An
  // empty string still gives one empty token before the end is reported.
  TokenIterator it("a  b ");
  std::vector<std::string_view> got;
  while (auto t = it.next()) got.push_back(*t);
  EXPECT_EQ(got, (std::vector<std::string_view>{"a", "", "b", ""}));
  TokenIterator empty("");
  EXPECT_EQ(empty.next(), ""sv);
  EXPECT_EQ(empty.next(), std::nullopt);

  // A letter followed directly by the newline has no arguments at all, which differs from a letter
  // and a space, whose argument text is empty. That difference decides whether a C card is refused
  // ("C") or holds an empty comment ("C ").
  auto cl = tokenizeCardLine("P\n");
  ASSERT_TRUE(cl);
  EXPECT_EQ(cl->letter, 'P');
  EXPECT_FALSE(cl->args);
  cl = tokenizeCardLine("C hi there\n");
  ASSERT_TRUE(cl);
  EXPECT_EQ(cl->args, "hi there"sv);
  EXPECT_FALSE(tokenizeCardLine("O x\n"));
  EXPECT_FALSE(tokenizeCardLine("Cx\n"));
  EXPECT_FALSE(tokenizeCardLine("C x"));
  EXPECT_FALSE(tokenizeCardLine("\n"));
  EXPECT_EQ(compareBytes("a", "ab"), std::strong_ordering::less);
  // Bytes compare as unsigned values, so 0xff sorts after "a". Where char is signed, a plain char
  // comparison would put it first and turn the required card order around.
  EXPECT_EQ(compareBytes("\xff", "a"), std::strong_ordering::greater);
}

// ---------------------------------------------------------------------------
// Round trips: every text here is in the writer's own form, so parsing and
// writing it again must reproduce it byte for byte.

struct RoundTrip {
  const char* label;
  std::string body;  // card text before the Z card
  // The kind the reader must derive from the set of cards present; no card states it.
  ArtifactType kind;
};

// Cases must obey the reader's order. T cards sort by sign in byte order ("*", "+", "-"), then by
// name, then by target, as the control case shows. There, "T -sym-y" ends in a space, which means
// an empty value and must not be lost as if there were none. In the wiki case with card-like
// lines, W 11 counts 4 bytes for "Z x" and its newline, 4 for "F y" and its newline, then NUL, CR
// and LF; the newline after these ends the card and is not counted.
std::vector<RoundTrip> roundTrips() {
  const std::string D = "D " + TS + "\n";
  return {
      {"manifest", "C initial\\scheck-in\n" + D + "F a.txt " + H1 + "\nF b/c.txt " + H2 + " x\nF d\\te " + H1 +
                       " l old\\sname\nP " + H2 + "\nR 0123456789abcdef0123456789abcdef\nT *branch * trunk\n"
                       "T *sym-trunk *\nU alice\n",
       ArtifactType::manifest},
      {"all eight escapes", "C a\\0b\\tc\\nd\\ve\\ff\\rg\\sh\\\\i\n" + D + "P " + H1 + "\nU u\\sv\n",
       ArtifactType::manifest},
      {"delta manifest", "B " + H1 + "\nC x\n" + D + "F a " + H2 + "\nF gone\nP " + H1 + "\nU bob\n",
       ArtifactType::manifest},
      {"manifest without files", D + "P " + H1 + "\nU u\n", ArtifactType::manifest},
      {"empty comment, two parents, picks", "C \n" + D + "F a " + H1 + "\nP " + H1 + " " + H2 + "\nQ +" + H2 +
                                                "\nQ -" + H1 + " " + H2 + "\nU u\n",
       ArtifactType::manifest},
      {"tree manifest", "C x\n" + D + "P " + H1 + "\nS a\\sb " + H64 + "\nS z " + H2 + "\nU u\n",
       ArtifactType::manifest},
      {"leaf submanifest", "F a " + H1 + "\nF b " + H2 + " x\n", ArtifactType::submanifest},
      {"interior submanifest", "S a " + H1 + "\nS m " + H2 + "\n", ArtifactType::submanifest},
      {"cluster", "M " + H1 + "\nM " + H64 + "\nM " + H2 + "\n", ArtifactType::cluster},
      {"control", D + "T *x " + H1 + "\nT +closed " + H1 + "\nT +closed " + H2 + "\nT -sym-x " + H2 +
                      " value\\swith\\sspace\nT -sym-y " + H2 + " \nU admin\n",
       ArtifactType::control},
      {"wiki", D + "L Home\\sPage\nN text/x-markdown\nP " + H1 + "\nU alice\nW 5\nhello\n", ArtifactType::wiki},
      {"wiki body with card-like lines", D + "L p\nU u\nW 11\nZ x\nF y\n\0\r\n\n"s, ArtifactType::wiki},
      {"ticket", D + "J comment hi\\sthere\nJ status\nJ title x\nK " + H1 + "\nU u\n", ArtifactType::ticket},
      {"attachment", "A file.txt Home\\sPage " + H1 + "\nC note\n" + D + "N text/plain\nU u\n",
       ArtifactType::attachment},
      {"attachment to hash", "A f " + H2 + "\n" + D, ArtifactType::attachment},
      {"event", "C ev\n" + D + "E " + TS + " " + H1 + "\nN text/plain\nP " + H2 + "\nT +sym-x *\nU u\nW 0\n\n",
       ArtifactType::event},
      {"forum root", D + "G " + H1 + "\nH A\\stitle\nN text/x-markdown\nU u\nW 3\nabc\n", ArtifactType::forum},
      {"forum reply", D + "G " + H1 + "\nI " + H2 + "\nP " + H2 + "\nU u\nW 2\nok\n", ArtifactType::forum},
      {"bare P card", "C x\n" + D + "P\nU u\n", ArtifactType::manifest},
  };
}

TEST(ArtifactRoundTrip, ParseWriteParseIsByteIdentical) {
  for (const auto& rt : roundTrips()) {
    const std::string text = withZ(rt.body);
    auto m = parse(text);
    ASSERT_TRUE(m.has_value()) << rt.label << " error " << static_cast<int>(m.error());
    EXPECT_EQ(m->kind, rt.kind) << rt.label;
    std::string written = create(*m);
    EXPECT_EQ(written, text) << rt.label;
    // Copies keep their views valid after the original is gone.
    Manifest copy = *m;
    // Assigning an error destroys the first manifest. If the copy's string views still pointed
    // into the original's text, the next line would read freed memory.
    m = std::unexpected(Error::SyntaxError);
    EXPECT_EQ(create(copy), text) << rt.label;
    auto again = parse(written);
    ASSERT_TRUE(again.has_value()) << rt.label;
    EXPECT_EQ(create(*again), text) << rt.label;
    // F cards handed over apart from the manifest write the same text.
    Manifest bare = *again;
    // A moved-from vector is valid but its content is unspecified, so the clear on the next line
    // is what guarantees that no F card remains in the manifest. Otherwise the cards could be
    // written twice, once from the manifest and once from the separate list.
    const std::vector<FCard> files = std::move(bare.f);
    bare.f.clear();
    EXPECT_EQ(create(bare, files), text) << rt.label;
    // The tolerant reader takes the strict path and copies nothing.
    auto im = parseForImport(text);
    ASSERT_TRUE(im.has_value()) << rt.label;
    // The field normalized holds a rewritten text only when a repair took place. An empty one
    // tells the caller that the stored bytes are already in their final form.
    EXPECT_FALSE(im->normalized) << rt.label;
  }
}

TEST(ArtifactRoundTrip, DecodedFields) {
  // One text with the less obvious decodings: escapes in four cards, permission letters "lx" that
  // resolve to executable, a sign that is split off the tag name, and a bare U that stands for the
  // anonymous user.
  auto m = parse(withZ("C a\\0b\\tc\\nd\\ve\\ff\\rg\\sh\\\\i\nD " + TS + "\nF d\\te " + H1 + " lx old\\sname\nP " +
                       H1 + " " + H2 + "\nT -sym-x " + H2 + " v\\sw\nU\n"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->c->comment, "a\0b\tc\nd\ve\ff\rg h\\i"s);
  ASSERT_EQ(m->f.size(), 1u);
  EXPECT_EQ(m->f[0].filename, "d\te");
  EXPECT_EQ(m->f[0].old_name, "old name"sv);
  EXPECT_EQ(m->f[0].mode, FileMode::executable);
  ASSERT_EQ(m->p.size(), 1u);
  // A single P line with two parents stays one card. The count is kept beside the undivided text,
  // so a consumer must split the parents at the space itself.
  EXPECT_EQ(m->p[0].count, 2u);
  EXPECT_EQ(m->p[0].parents, H1 + " " + H2);
  EXPECT_EQ(m->t[0].name, "sym-x");
  EXPECT_EQ(m->t[0].target, H2);
  EXPECT_EQ(m->t[0].value, "v w"sv);
  EXPECT_EQ(m->t[0].sign, TSign::cancel);
  EXPECT_EQ(m->u->login, "anonymous");
  EXPECT_FALSE(m->z->checksum.empty());
  EXPECT_FALSE(m->flattened);
}

// Where the reader normalizes, a second write differs from the input and is
// then stable.
TEST(ArtifactRoundTrip, ReaderNormalizations) {
  // In these cases the reader drops the directory of an attachment name, fills in a login that was
  // left empty, or resolves an escape the writer would not produce. The Z line changes with the
  // text, which is why the expected results go through withZ again.
  std::string D = "D " + TS + "\n";
  struct Case {
    std::string body, rewritten;
  } cases[] = {
      {"A dir/file.txt Page\n" + D, "A file.txt Page\n" + D},
      {D + "P " + H1 + "\nU \n", D + "P " + H1 + "\nU anonymous\n"},
      {D + "P " + H1 + "\nU a\\qb\n", D + "P " + H1 + "\nU aqb\n"},
      // Short-set leaf F cards come back in the full set.
      {"F a\tb " + H1 + "\n", "F a\\tb " + H1 + "\n"},
  };
  for (const auto& c : cases) {
    auto m = parse(withZ(c.body));
    ASSERT_TRUE(m.has_value()) << c.body;
    EXPECT_EQ(create(*m), withZ(c.rewritten));
    auto again = parse(create(*m));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(create(*again), withZ(c.rewritten));
  }
}

TEST(ArtifactRoundTrip, ClearSignWrapper) {
  // The Z digest covers only this inner text and not the signature lines around it, so a reader
  // has to unwrap first and check the sum afterwards.
  const std::string card = withZ("D " + TS + "\nT +closed " + H1 + "\nU alice\n");
  const std::string sig = "-----BEGIN PGP SIGNATURE-----\n\nabc\n-----END PGP SIGNATURE-----\n";
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"pgp", "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + card + sig},
      {"ssh", "-----BEGIN SSH SIGNED MESSAGE-----\n\n" + card + "-----BEGIN SSH SIGNATURE-----\nx\n"},
      {"crlf blank line", "-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA1\r\n\r\n" + card + sig},
  };
  for (const auto& c : cases) {
    // Both functions cut out the text between the first blank line and the signature marker, and
    // here they agree. They differ when the blank line is missing: frameNoZ reports that there is
    // no artifact, while stripSignatureWrapper returns its input unchanged. The wrapper is not
    // kept in the manifest, so create gives the bare card text.
    EXPECT_EQ(frameNoZ(c.bytes), std::optional<std::string_view>(card)) << c.label;
    EXPECT_EQ(stripSignatureWrapper(c.bytes), card) << c.label;
    auto m = parse(c.bytes);
    ASSERT_TRUE(m.has_value()) << c.label;
    EXPECT_EQ(create(*m), card) << c.label;
  }
  // Without a signature marker the whole rest is the card text.
  std::string nosig = "-----BEGIN PGP SIGNED MESSAGE-----\n\n" + card;
  EXPECT_EQ(frameNoZ(nosig), std::optional<std::string_view>(card));
  // With two markers the last one ends the body.
  std::string two = "-----BEGIN PGP SIGNED MESSAGE-----\n\nC x\n" + sig + "D y\n" + sig;
  EXPECT_EQ(stripSignatureWrapper(two), "C x\n" + sig + "D y\n");
  // No blank line: no artifact; the unwrapper then leaves the text alone.
  std::string noblank = "-----BEGIN PGP SIGNED MESSAGE-----\n" + card;
  EXPECT_FALSE(frameNoZ(noblank));
  EXPECT_EQ(stripSignatureWrapper(noblank), noblank);
  EXPECT_EQ(stripSignatureWrapper(card), card);
  // Empty body after the blank line.
  EXPECT_FALSE(frameNoZ("-----BEGIN PGP SIGNED MESSAGE-----\n\n"));
}

TEST(ArtifactReader, ZCardChecks) {
  const std::string body = "D " + TS + "\nT +closed " + H1 + "\nU alice\n";
  const std::string good = withZ(body);
  EXPECT_EQ(verifyZCard(good), ZVerdict::match);
  EXPECT_EQ(verifyZCard(body), ZVerdict::absent);
  std::string bad = good;
  // The index points at the last hex digit, just before the final newline. Replacing it with
  // another valid digit keeps the line well formed, so the digest comparison is what has to catch
  // the change.
  bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
  EXPECT_EQ(verifyZCard(bad), ZVerdict::mismatch);
  EXPECT_EQ(parse(bad).error(), Error::SyntaxError);
  // Upper-case digits do not match: the comparison is exact.
  std::string upper = good;
  // The loop covers the 32 digits and stops before the newline. If the digest happened to contain
  // no letters, the text would stay the same and still parse, hence the condition that follows.
  for (size_t i = upper.size() - 33; i < upper.size() - 1; ++i) upper[i] = static_cast<char>(toupper(upper[i]));
  if (upper != good) {
    EXPECT_EQ(parse(upper).error(), Error::SyntaxError);
  }
  // Missing Z: the kind tables refuse it.
  EXPECT_EQ(parse(body).error(), Error::MissingRequiredCard);
  // Two Z cards: only the last 35 bytes are checked.
  std::string twice = withZ(body + "Z 00000000000000000000000000000000\n");
  auto m = parse(twice);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->z->checksum, twice.substr(twice.size() - 33, 32));
  EXPECT_EQ(selfChecksum(""), "d41d8cd98f00b204e9800998ecf8427e");
}

// ---------------------------------------------------------------------------
// Rejections

TEST(ArtifactReader, Rejections) {
  const std::string D = "D " + TS + "\n";
  const std::string U = "U u\n";
  // Most cases are a small change to a valid body like this one, so that the named fault is the
  // only reason for the refusal. When adding a case, check that no other rule is broken on the
  // way, or the expected error may come from the wrong place.
  const std::string ctl = D + "T +x " + H1 + "\n" + U;  // a valid control body
  struct Case {
    const char* label;
    std::string bytes;
    Error want;
    // By default the text gets a correct Z line, so that a rejection cannot come from the
    // checksum. It is switched off where the end of the text or the Z line itself is the subject,
    // since an appended line would repair or hide that fault.
    bool add_z = true;
  } cases[] = {
      // Framing
      {"empty", "", Error::SyntaxError, false},
      {"no final newline", withZ(ctl).substr(0, withZ(ctl).size() - 1), Error::SyntaxError, false},
      {"short", "D 1\nU u\n", Error::SyntaxError, false},
      {"bare first line", "D\n" + ctl.substr(ctl.find('\n') + 1), Error::SyntaxError},
      {"lower-case first", "d x\n" + ctl, Error::SyntaxError},
      {"first letter at or above N", "P\n" + D + U, Error::SyntaxError},
      // Line forms
      {"no space after letter", D + "Tx\n" + U, Error::SyntaxError},
      {"letter O", D + "O x\n" + U, Error::SyntaxError},
      {"letter V", D + "T +x " + H1 + "\nV x\n", Error::SyntaxError},
      {"letter X", D + "T +x " + H1 + "\nU u\nX x\n", Error::SyntaxError},
      {"empty line", D + "\n" + U, Error::SyntaxError},
      {"last line without newline", ctl + "Z", Error::SyntaxError, false},
      // Order and repetition
      {"cards out of order", "T +x " + H1 + "\n" + D + U, Error::SyntaxError},
      {"C after D", D + "C x\n" + U, Error::SyntaxError},
      {"two D cards", D + D + "T +x " + H1 + "\n" + U, Error::SyntaxError},
      {"two U cards", ctl + U, Error::SyntaxError},
      {"N after P without E", "C x\n" + D + "P " + H1 + "\nN text\n" + U, Error::SyntaxError},
      // Arguments
      {"bare C", "C\n" + D + "P " + H1 + "\n" + U, Error::SyntaxError},
      {"C with space", "C a b\n" + D + "P " + H1 + "\n" + U, Error::SyntaxError},
      {"bare D", "D\nT +x " + H1 + "\n" + U, Error::SyntaxError},
      {"bad date", "D 2024-13-01\nT +x " + H1 + "\n" + U, Error::SyntaxError},
      {"B not a hash", "B xyz\n" + D, Error::SyntaxError},
      {"B two tokens", "B " + H1 + " " + H1 + "\n" + D, Error::SyntaxError},
      {"F bare", D + "F\n" + U, Error::SyntaxError},
      {"F descending", D + "F b " + H1 + "\nF a " + H1 + "\n", Error::SyntaxError},
      {"F duplicate", D + "F a " + H1 + "\nF a " + H2 + "\n", Error::SyntaxError},
      {"F decoded order", D + "F a\\sb " + H1 + "\nF a\\s " + H1 + "\n", Error::SyntaxError},
      {"F reserved", D + "F _FOSSIL_ " + H1 + "\n", Error::SyntaxError},
      {"F reserved in dir", D + "F d/.fslckout " + H1 + "\n", Error::SyntaxError},
      {"F reserved wal", D + "F x_FOSSIL_-wal " + H1 + "\n", Error::SyntaxError},
      {"F dotdot", D + "F a/../b " + H1 + "\n", Error::SyntaxError},
      {"F empty component", D + "F a//b " + H1 + "\n", Error::SyntaxError},
      {"F dot component", D + "F ./a " + H1 + "\n", Error::SyntaxError},
      {"F leading slash", D + "F /a " + H1 + "\n", Error::SyntaxError},
      {"F bad hash", D + "F a 123\n", Error::SyntaxError},
      {"F empty perm", D + "F a " + H1 + "  old\n", Error::SyntaxError},
      {"F five tokens", D + "F a " + H1 + " x b c\n", Error::SyntaxError},
      {"H empty", D + "G " + H1 + "\nH \n" + U + "W 0\n\n", Error::SyntaxError},
      {"J descending", D + "J b\nJ a\nK " + H1 + "\n" + U, Error::SyntaxError},
      {"J empty field", D + "J \nK " + H1 + "\n" + U, Error::SyntaxError},
      {"K upper case", D + "J a\nK " + std::string(40, 'A') + "\n" + U, Error::SyntaxError},
      {"K sha3 length", D + "J a\nK " + H64 + "\n" + U, Error::SyntaxError},
      {"L not a wiki name", D + "L a\\s\\sb\n" + U + "W 0\n\n", Error::SyntaxError},
      {"M descending", "M " + H2 + "\nM " + H1 + "\n", Error::SyntaxError},
      {"P empty args", "C x\n" + D + "P \n" + U, Error::SyntaxError},
      {"P double space", "C x\n" + D + "P " + H1 + "  " + H2 + "\n" + U, Error::SyntaxError},
      {"P trailing space", "C x\n" + D + "P " + H1 + " \n" + U, Error::SyntaxError},
      {"Q bad sign", D + "F a " + H1 + "\nQ *" + H1 + "\n", Error::SyntaxError},
      {"R short", D + "F a " + H1 + "\nR abc\n", Error::SyntaxError},
      {"S bad", "S a\n", Error::SyntaxError},
      {"S descending", "S b " + H1 + "\nS a " + H1 + "\n", Error::SyntaxError},
      {"T bad sign", D + "T x " + H1 + "\n" + U, Error::SyntaxError},
      {"T hex name", D + "T +abc123 " + H1 + "\n" + U, Error::SyntaxError},
      {"T empty name", D + "T + " + H1 + "\n" + U, Error::SyntaxError},
      {"T bad target", D + "T +x abc\n" + U, Error::SyntaxError},
      {"T equal but value", D + "T +x " + H1 + " 1\nT +x " + H1 + " 2\n" + U, Error::SyntaxError},
      {"T sign order", D + "T +x " + H1 + "\nT *x " + H1 + "\n" + U, Error::SyntaxError},
      {"T name order", D + "T +y " + H1 + "\nT +x " + H1 + "\n" + U, Error::SyntaxError},
      {"T target order", D + "T +x " + H2 + "\nT +x " + H1 + "\n" + U, Error::SyntaxError},
      {"U two tokens", D + "T +x " + H1 + "\nU a b\n", Error::SyntaxError},
      {"Z bad", ctl + "Z xyz\n", Error::SyntaxError, false},
      {"Z mismatch", ctl + "Z 0123456789abcdef0123456789abcdef\n", Error::SyntaxError, false},
      // W card
      {"W without space", D + "L p\n" + U + "W\n", Error::SyntaxError},
      {"W size too large", D + "L p\n" + U + "W 99\nab\n", Error::SyntaxError},
      {"W size overflow", D + "L p\n" + U + "W 99999999999999999999999\nab\n", Error::SyntaxError},
      {"W body not followed by newline", D + "L p\n" + U + "W 1\nab\n", Error::SyntaxError},
      {"W last", D + "L p\n" + U + "W 1\na\n", Error::SyntaxError, false},
      {"two W", D + "L p\n" + U + "W 1\na\nW 1\nb\n", Error::SyntaxError},
      {"W no newline after size", D + "L p\n" + U + "W 5", Error::SyntaxError, false},
      // Kind tables
      {"cluster with D", D + "M " + H1 + "\n", Error::DisallowedCard},
      {"control without T", D + U, Error::MissingRequiredCard},
      {"only Z", "", Error::SyntaxError},  // first letter Z
      {"wiki without W", D + "L p\n" + U, Error::MissingRequiredCard},
      {"ticket without K", D + "J a\n" + U, Error::MissingRequiredCard},
      {"attachment without D", "A f " + H1 + "\n", Error::MissingRequiredCard},
      {"forum with T", D + "G " + H1 + "\nT +x *\n" + U + "W 0\n\n", Error::DisallowedCard},
      {"submanifest with P", "F a " + H1 + "\nP " + H1 + "\n", Error::DisallowedCard},
      {"manifest with M", D + "F a " + H1 + "\nM " + H1 + "\n", Error::DisallowedCard},
      // Semantic rules
      {"control self tag", D + "T +x *\n" + U, Error::ControlSelfTag},
      {"event tag not self", D + "E " + TS + " " + H1 + "\nT +x " + H1 + "\nW 0\n\n", Error::EventTagNotSelfRef},
      {"event tag minus", D + "E " + TS + " " + H1 + "\nT -x *\nW 0\n\n", Error::EventTagNotPlus},
      {"event tag star", D + "E " + TS + " " + H1 + "\nT *x *\nW 0\n\n", Error::EventTagNotPlus},
      {"forum head and reply", D + "H t\nI " + H1 + "\n" + U + "W 0\n\n", Error::ForumHeadAndReply},
      {"forum two parents", D + "G " + H1 + "\nP " + H1 + " " + H2 + "\n" + U + "W 0\n\n",
       Error::ForumMultiParent},
      {"forum two P cards", D + "G " + H1 + "\nP " + H1 + "\nP " + H2 + "\n" + U + "W 0\n\n",
       Error::ForumMultiParent},
      {"baseline and S", "B " + H1 + "\n" + D + "S a " + H1 + "\n", Error::ManifestBaselineAndSCard},
      {"F and S in manifest", D + "F a " + H1 + "\nS b " + H1 + "\n", Error::ManifestFileAndSCard},
      {"F and S in submanifest", "F a " + H1 + "\nS b " + H1 + "\n", Error::SubmanifestFileAndSCard},
      {"submanifest hashless F", "F a\nF b " + H1 + "\n", Error::SubmanifestFileWithoutHash},
  };
  for (const auto& c : cases) {
    // For the case "only Z" the body is empty, so the text is a lone Z line. It fails as a syntax
    // error on its first letter, before any rule about required cards is reached.
    std::string bytes = c.add_z ? withZ(c.bytes) : c.bytes;
    auto m = parse(bytes);
    ASSERT_FALSE(m.has_value()) << c.label;
    EXPECT_EQ(m.error(), c.want) << c.label;
    // The tolerant reader gives the same error: none of these is repaired.
    auto im = parseForImport(bytes);
    ASSERT_FALSE(im.has_value()) << c.label;
    EXPECT_EQ(im.error(), c.want) << c.label;
  }
}

TEST(ArtifactReader, StrictRefusesLegacyTrailingSpace) {
  // The space after the hash opens a permission token that is empty, which the strict reader does
  // not allow. The tolerant reader repairs this same form, as the import tests below show.
  EXPECT_EQ(parse(withZ("D " + TS + "\nF a " + H1 + " \n")).error(), Error::SyntaxError);
}

TEST(ArtifactReader, AcceptedOddities) {
  const std::string D = "D " + TS + "\n";
  std::string cases[] = {
      // N directly after P once an E card came; a further P may follow.
      "C x\n" + D + "E " + TS + " " + H1 + "\nP " + H1 + "\nN text\nP " + H2 + "\nW 0\n\n",
      // W size digits followed by other bytes; an empty size field.
      D + "L p\nU u\nW 5x junk\nhello\n",
      D + "L p\nU u\nW \n\n",
      // A bare U and the other time stamp forms.
      D + "P " + H1 + "\nU\n",
      "D now\nT +x " + H1 + "\nU u\n",
      "D 2460000.5\nT +x " + H1 + "\nU u\n",
      // Tag order: "*" before "+", self target sorts as "*".
      D + "T *x " + H1 + "\nT +x " + H1 + "\nU u\n",
      "C x\n" + D + "P " + H1 + "\nT +g *\nT +g " + H1 + "\nU u\n",
      // Upper-case hash tokens inside cards.
      D + "T +x 0123456789ABCDEF0123456789ABCDEF01234567\nU u\n",
  };
  // Each body gets a correct Z line. These texts are odd but valid, and they mark where the strict
  // reader must not become stricter.
  for (const auto& c : cases) {
    auto m = parse(withZ(c));
    EXPECT_TRUE(m.has_value()) << c << (m ? 0 : static_cast<int>(m.error()));
  }
  // The size is read up to the first byte that is not a digit, so "5x junk" means five bytes, and
  // these are taken from the line below.
  auto w = parse(withZ(D + "L p\nU u\nW 5x junk\nhello\n"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->w, "hello"sv);
  EXPECT_EQ(w->kind, ArtifactType::wiki);
}

TEST(ArtifactReader, KindCensus) {
  // Builds the set of card letters directly, without any text. That allows combinations which the
  // line parser would refuse, and tests the choice of kind apart from everything else. The number
  // of parents is set separately, because the letter P alone does not carry it.
  auto census = [](std::string_view letters, uint8_t parents = 0) {
    Census c;
    for (char l : letters) c.set(l);
    c.p_parents = parents;
    return c;
  };
  EXPECT_EQ(determineType(census("DPUZ", 1)), ArtifactType::manifest);
  EXPECT_EQ(determineType(census("DTUZ")), ArtifactType::control);
  EXPECT_EQ(determineType(census("CDTUZ")), ArtifactType::manifest);
  EXPECT_EQ(determineType(census("FZ")), ArtifactType::submanifest);
  EXPECT_EQ(determineType(census("SZ")), ArtifactType::submanifest);
  EXPECT_EQ(determineType(census("DSZ")), ArtifactType::manifest);
  // Choosing a kind does not mean the cards are legal for it. D with M is classed as a cluster,
  // and parse then refuses such a text with DisallowedCard.
  EXPECT_EQ(determineType(census("DMZ")), ArtifactType::cluster);
  // D decides between the two fallbacks: with the same E and Q cards, the text is a manifest when
  // D is present and a submanifest when it is not.
  EXPECT_EQ(determineType(census("DEQZ")), ArtifactType::manifest);
  EXPECT_EQ(determineType(census("EQZ")), ArtifactType::submanifest);
  EXPECT_EQ(determineType(census("ADZ")), ArtifactType::attachment);
  EXPECT_EQ(determineType(census("DGHUWZ")), ArtifactType::forum);
  EXPECT_EQ(determineType(census("DJKUZ")), ArtifactType::ticket);
  // L outranks E, so these cards make a wiki page; without L, the E card on the next line makes an
  // event.
  EXPECT_EQ(determineType(census("DELZ")), ArtifactType::wiki);
  EXPECT_EQ(determineType(census("DEWZ")), ArtifactType::event);
}

// ---------------------------------------------------------------------------
// Tolerant reader

std::string legacy(std::string body) { return withZ(body); }

TEST(ArtifactImport, RepairsTrailingSpaceOfFLines) {
  const std::string D = "D " + TS + "\n";
  // Both places where the extra space can stand are covered: after the hash and after a permission
  // letter.
  std::string stored = legacy("C x\n" + D + "F a " + H1 + " \nF b " + H2 + " x \nP " + H1 + "\nU u\n");
  ASSERT_FALSE(parse(stored));
  auto im = parseForImport(stored);
  ASSERT_TRUE(im.has_value()) << static_cast<int>(im.error());
  // Removing the spaces changes the bytes the digest covers, so the repaired text needs a new Z
  // line. The normalized text, and not the stored one, is what create reproduces.
  std::string want = withZ("C x\n" + D + "F a " + H1 + "\nF b " + H2 + " x\nP " + H1 + "\nU u\n");
  ASSERT_TRUE(im->normalized);
  EXPECT_EQ(*im->normalized, want);
  EXPECT_EQ(create(im->manifest), want);
  EXPECT_EQ(im->manifest.f[1].perm, "x"sv);
  // Moved out of the result, the manifest still owns what it points into.
  Manifest m = std::move(im->manifest);
  // Destroys the remains of the result after the move. The file name read next is a view, so it
  // stays valid only if the moved manifest took the repaired text along with it.
  im = std::unexpected(Error::SyntaxError);
  EXPECT_EQ(m.f[0].filename, "a");

  // Clear-signed: the normalized text drops the wrapper.
  std::string signed_text = "-----BEGIN PGP SIGNED MESSAGE-----\n\n" + stored + "-----BEGIN PGP SIGNATURE-----\n";
  auto sim = parseForImport(signed_text);
  ASSERT_TRUE(sim.has_value());
  EXPECT_EQ(sim->normalized, want);
}

// The repair removes one space, so a line with two still has an empty token left. The old sum is
// checked against the stored bytes, so a wrong Z is not replaced by a fresh one. Without a Z card
// the strict reader would stop at the F line with a syntax error; the error expected here is the
// missing card, which shows that the repaired text was read again and its own error returned.
TEST(ArtifactImport, UnrepairableTexts) {
  const std::string D = "D " + TS + "\n";
  struct Case {
    const char* label;
    std::string bytes;
    Error want;
  } cases[] = {
      {"two trailing spaces", legacy(D + "F a " + H1 + "  \n"), Error::SyntaxError},
      {"unrelated fault", legacy(D + "F a " + H1 + "\nT +y *\nT +x *\n"), Error::SyntaxError},
      {"Z does not match", D + "F a " + H1 + " \nZ 0123456789abcdef0123456789abcdef\n", Error::SyntaxError},
      {"no Z card", D + "F a " + H1 + " \nP " + H1 + "\nU u\n", Error::MissingRequiredCard},
      {"F and one space", legacy(D + "F \nF a " + H1 + "\n"), Error::SyntaxError},
      {"not an artifact", "hello", Error::SyntaxError},
  };
  for (const auto& c : cases) {
    auto im = parseForImport(c.bytes);
    ASSERT_FALSE(im.has_value()) << c.label;
    EXPECT_EQ(im.error(), c.want) << c.label;
  }
}

// The reader that takes the bytes over agrees with the one that copies them:
// the same manifest or the same error, the bytes taken only from a plain text
// that parsed strictly, and left whole otherwise.
TEST(ArtifactImport, OwnedParseAgreesWithCopyingParse) {
  const std::string D = "D " + TS + "\n";
  const std::string plain = withZ("C x\n" + D + "F a " + H1 + "\nF b " + H2 + " x\nP " + H1 + "\nU u\n");
  const std::string stored = legacy("C x\n" + D + "F a " + H1 + " \nF b " + H2 + " x \nP " + H1 + "\nU u\n");
  const std::string wrapped = "-----BEGIN PGP SIGNED MESSAGE-----\n\n" + plain + "-----BEGIN PGP SIGNATURE-----\n";
  const std::string texts[] = {plain, stored, wrapped, legacy(D + "F a " + H1 + "  \n"),
                               D + "F a " + H1 + " \nP " + H1 + "\nU u\n", "hello", ""};
  // The loop variable has to be a reference: the comparison of addresses further down recognises
  // the first text by its place in the array, which a copy would not have.
  for (const std::string& text : texts) {
    auto copied = parseForImport(text);
    std::string bytes = text;
    auto owned = parseForImportOwned(bytes);
    ASSERT_EQ(owned.has_value(), copied.has_value()) << text;
    if (!owned) {
      EXPECT_EQ(owned.error(), copied.error()) << text;
      EXPECT_EQ(bytes, text) << "a failed parse gives the bytes back";
      continue;
    }
    EXPECT_EQ(create(owned->manifest), create(copied->manifest)) << text;
    EXPECT_EQ(owned->normalized, copied->normalized) << text;
    // Only the plain text is taken over. The repaired and the wrapped one parse as well, but their
    // manifests rest on a different text, so the caller's bytes stay. The empty text cannot be
    // mistaken for a taken one, since it fails to parse and leaves the loop earlier.
    const bool taken = &text == &texts[0];
    EXPECT_EQ(bytes.empty(), taken) << text;
    if (!taken) {
      EXPECT_EQ(bytes, text);
    }
  }
  // The manifest owns the text it took: it outlives the caller's string.
  auto m = [&] {
    // This string is destroyed when the lambda returns. The checks after it therefore read names
    // from the text that moved into the manifest.
    std::string bytes = plain;
    return parseOwned(bytes).value();
  }();
  EXPECT_EQ(m.f[1].filename, "b");
  EXPECT_EQ(create(m), plain);
}

// A NUL byte is an ordinary byte of a card's file name: a peer's artifact
// that names such a file reads back whole through both readers, escaped and
// raw (the short escape set of sub-manifest nodes writes it unescaped).
TEST(ArtifactImport, NamesWithNulReadBackThroughBothReaders) {
  // Raw NUL bytes in the cases need literals with the s suffix, or the text would end at the NUL.
  // The escaped ones are written as a backslash and a zero and need no suffix.
  const std::string D = "D " + TS + "\n";
  struct Case {
    const char* label;
    std::string bytes;
    ArtifactType kind;
    std::string name;  // the decoded F, S or A name
    bool repaired;
  } cases[] = {
      {"F name and old name", withZ(D + "F a\\0b " + H1 + " x old\\0\nP " + H1 + "\nU u\n"),
       ArtifactType::manifest, "a\0b"s, false},
      {"legacy F line", legacy(D + "F \\0 " + H1 + " \nU u\n"), ArtifactType::manifest, "\0"s, true},
      {"raw NUL in a leaf", withZ("F dir/\0x "s + H1 + "\n"), ArtifactType::submanifest, "dir/\0x"s, false},
      {"raw NUL in an S card", withZ(D + "S \0 "s + H64 + "\nU u\n"), ArtifactType::manifest, "\0"s, false},
      {"A card", withZ("A d/x\\0y " + H1 + "\n" + D + "U u\n"), ArtifactType::attachment, "x\0y"s, false},
  };
  for (const auto& c : cases) {
    auto im = parseForImport(c.bytes);
    ASSERT_TRUE(im.has_value()) << c.label;
    EXPECT_EQ(im->normalized.has_value(), c.repaired) << c.label;
    EXPECT_EQ(im->manifest.kind, c.kind) << c.label;
    const Manifest& m = im->manifest;
    // Takes the name from the first F card, or else the first S card, or else the A card, so one
    // expected name serves all three forms. The attachment "d/x" plus NUL plus "y" is expected
    // without its directory.
    const std::string_view got = !m.f.empty() ? m.f[0].filename : !m.s.empty() ? m.s[0].filename : m.a->name;
    EXPECT_EQ(got, c.name) << c.label;
    auto strict = parse(c.bytes);
    // The strict reader must accept exactly those texts that needed no repair, so the flag serves
    // for both readers.
    EXPECT_EQ(strict.has_value(), !c.repaired) << c.label;
    if (strict) {
      EXPECT_EQ(strict->kind, c.kind) << c.label;
    }
  }
  auto m = parse(cases[0].bytes);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->f[0].old_name, "old\0"sv);
  EXPECT_EQ(create(*m), cases[0].bytes);  // the full escape set writes "\0"
}

// ---------------------------------------------------------------------------
// Writer

TEST(ArtifactWriter, CardForms) {
  Manifest m;
  m.d = DCard{TS};
  // An empty J value is dropped together with its space, giving "J status".
  m.j.push_back(JCard{"status", ""});
  m.p.push_back(PCard{H1, 0});  // count 0: a bare P whatever the text
  // For a T card, an empty value and no value are different things. The empty one leaves a
  // trailing space, as in "T +x * ", while the y card below ends right after its target. A missing
  // target is written as "*".
  m.t.push_back(TCard{"x", std::nullopt, ""sv, TSign::add});
  m.t.push_back(TCard{"y", H1, std::nullopt, TSign::cancel});
  m.u = UCard{"a b"};
  m.w = ""sv;
  EXPECT_EQ(create(m), withZ("D " + TS + "\nJ status\nP\nT +x * \nT -y " + H1 + "\nU a\\sb\nW 0\n\n"));

  // With no cards at all, the writer still emits the Z line, here the MD5 of the empty string. The
  // reader refuses the result, so a successful create does not mean that the text is an artifact.
  Manifest empty;
  std::string only_z = create(empty);
  EXPECT_EQ(only_z, "Z d41d8cd98f00b204e9800998ecf8427e\n");
  EXPECT_FALSE(parse(only_z));

  std::string line;
  // The same card is written through both escape sets. The full set turns the tab and the carriage
  // return into escapes, while the short set leaves them raw. The space is escaped in both,
  // because a raw one would split the token.
  FCard f{"a b\tc", H1, "x", "o\rd", FileMode::executable};
  appendFCard(line, f);
  EXPECT_EQ(line, "F a\\sb\\tc " + H1 + " x o\\rd\n");
  line.clear();
  appendFCardTokens(line, f);
  EXPECT_EQ(line, "F a\\sb\tc " + H1 + " x o\rd\n");
  line.clear();
  // The space after the letter stays even when the value is empty. A bare "C" would be refused on
  // reading.
  appendEscapedCard(line, 'C', "");
  EXPECT_EQ(line, "C \n");

  // A leaf built with the short set parses back to the same names.
  std::string leaf;
  appendFCardTokens(leaf, FCard{"a\tb", H1, std::nullopt, std::nullopt, FileMode::regular});
  appendFCardTokens(leaf, FCard{"c d", H2, "x", std::nullopt, FileMode::executable});
  // Has to come last: the digest covers what the string holds at this moment, and a card added
  // later would make it wrong.
  appendZCard(leaf);
  auto parsed = parse(leaf);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->kind, ArtifactType::submanifest);
  EXPECT_EQ(parsed->f[0].filename, "a\tb");
  EXPECT_EQ(parsed->f[1].filename, "c d");
}

TEST(ArtifactWriter, ComposedManifestKeepsItsStrings) {
  Manifest m;
  {
    std::string comment = "temporary comment";
    // The local string dies at the end of the block. keep gives the card a copy owned by the
    // manifest; without it, the comment would be a dangling view by the time create runs. The
    // login further down is a literal, which lives as long as the program and needs no copy.
    m.c = CCard{m.keep(comment)};
  }
  m.d = DCard{m.keep(TS)};
  m.p.push_back(PCard{m.keep(H1), 1});
  m.u = UCard{"u"};
  auto back = parse(create(m));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->c->comment, "temporary comment");
}

// ---------------------------------------------------------------------------
// Manifest operations

class MapResolver : public BaselineResolver {
 public:
  // The transparent comparison lets find take a string_view directly, without building a string
  // for each lookup.
  std::map<std::string, ManifestFiles, std::less<>> known;
  std::optional<ManifestFiles> resolveFn(std::string_view h) override {
    auto it = known.find(h);
    if (it == known.end()) return std::nullopt;
    return it->second;
  }
};

// Runs the walk to its end, so a walk can be listed once. A card without a hash, which marks a
// removed file, gets a "-" behind its name to show in the expected lists.
std::vector<std::string> names(MergeWalk& w) {
  std::vector<std::string> out;
  while (auto f = w.next()) out.push_back(std::string(f->filename) + (f->hash ? "" : "-"));
  return out;
}

TEST(ArtifactOps, MergeWalk) {
  auto fc = [](std::string_view n, std::optional<std::string_view> h) {
    return FCard{n, h, std::nullopt, std::nullopt, FileMode::regular};
  };
  std::vector<FCard> base = {fc("a", H1), fc("a/b", H1), fc("c", H1), fc("d", H1)};
  // Each delta card covers one outcome: "a" replaces the baseline's card, "b" is new, "c" removes
  // a baseline file and so disappears from the walk, and "e" removes something the baseline never
  // had, which leaves its card without a hash in the result as "e-". Both lists must be sorted by
  // name, since the walk merges them in step.
  std::vector<FCard> delta = {fc("a", H2), fc("b", H2), fc("c", std::nullopt), fc("e", std::nullopt)};
  MapResolver r;
  r.known["base"] = ManifestFiles{std::nullopt, base};
  // This entry has a baseline of its own. Baselines go one level deep, so using it as one gives
  // BaselineIsDelta instead of following the chain.
  r.known["delta-base"] = ManifestFiles{"base"sv, delta};

  auto own = enumerate(ManifestFiles{std::nullopt, base}, r);
  ASSERT_TRUE(own);
  EXPECT_EQ(names(*own), (std::vector<std::string>{"a", "a/b", "c", "d"}));

  auto w = enumerate(ManifestFiles{"base"sv, delta}, r);
  ASSERT_TRUE(w);
  EXPECT_EQ(names(*w), (std::vector<std::string>{"a", "a/b", "b", "d", "e-"}));

  auto sparse = enumerate(ManifestFiles{"base"sv, delta}, r);
  ASSERT_TRUE(sparse);
  // The filter is set before the first step and applies to cards from either list. It tests the
  // full path, so "a" is left out although "a/b" is kept.
  sparse->sparse = [](std::string_view p) { return p.starts_with("a/") || p == "d"; };
  EXPECT_EQ(names(*sparse), (std::vector<std::string>{"a/b", "d"}));

  EXPECT_EQ(enumerate(ManifestFiles{"missing"sv, delta}, r).error(), Error::BaselineUnresolvable);
  EXPECT_EQ(enumerate(ManifestFiles{"delta-base"sv, delta}, r).error(), Error::BaselineIsDelta);

  // A delta file that is a prefix of a baseline path comes first.
  std::vector<FCard> base2 = {fc("a/b", H1)};
  std::vector<FCard> delta2 = {fc("a", H2)};
  r.known["base2"] = ManifestFiles{std::nullopt, base2};
  auto prefix = enumerate(ManifestFiles{"base2"sv, delta2}, r);
  ASSERT_TRUE(prefix);
  EXPECT_EQ(names(*prefix), (std::vector<std::string>{"a", "a/b"}));

  // A lookup has three outcomes: an error if the baseline cannot be had, an empty optional if the
  // file is not there, or the card. They match the walk above: "c" is gone, while "e" is found as
  // a card without a hash. A caller has to test the hash before taking a hit for an existing file.
  auto hit = lookup(ManifestFiles{"base"sv, delta}, r, "a");
  ASSERT_TRUE(hit && *hit);
  EXPECT_EQ((*hit)->hash, H2);
  EXPECT_EQ(lookup(ManifestFiles{"base"sv, delta}, r, "c").value(), std::nullopt);
  EXPECT_EQ(lookup(ManifestFiles{"base"sv, delta}, r, "d").value()->hash, H1);
  EXPECT_FALSE(lookup(ManifestFiles{"base"sv, delta}, r, "e").value()->hash);
  EXPECT_EQ(lookup(ManifestFiles{"base"sv, delta}, r, "zz").value(), std::nullopt);
  EXPECT_EQ(lookup(ManifestFiles{"missing"sv, delta}, r, "a").error(), Error::BaselineUnresolvable);
}

TEST(ArtifactOps, ChecksumAndFingerprint) {
  // Python: md5(b"a.txt 5\nhellob 0\n").
  ChecksumAggregator agg;
  // Each file adds its name, a space, its size in decimal, a newline and then its bytes, with no
  // separator after them. So "a.txt 5" and its newline are followed by "hello", and "b 0" comes
  // straight after that.
  agg.update("a.txt", "hello");
  agg.update("b", "");
  EXPECT_EQ(agg.final(), "2ae4f126132755154abb915400ca68cb");
  // Files gathered and fed at once give what feeding them one by one gives
  // (sizes of one to many digits, an empty file).
  ChecksumAggregator gathered;
  std::string framed;
  ChecksumAggregator::appendFramed(framed, "a.txt", "hello");
  ChecksumAggregator::appendFramed(framed, "b", "");
  // The gathered text may hold several files; the name passed along is that of the last one, here
  // and in the call further down.
  gathered.updateFramed(framed, "b");
  EXPECT_EQ(gathered.final(), "2ae4f126132755154abb915400ca68cb");
  ChecksumAggregator one, many;
  framed.clear();
  for (size_t n : {size_t{0}, size_t{9}, size_t{10}, size_t{12345}}) {
    const std::string name = "f" + std::to_string(n), bytes(n, 'x');
    one.update(name, bytes);
    ChecksumAggregator::appendFramed(framed, name, bytes);
  }
  many.updateFramed(framed, "f12345");
  EXPECT_EQ(many.final(), one.final());

  // Python: sha3_256 of the two short-set lines.
  std::vector<FCard> files = {
      FCard{"a b", H1, std::nullopt, std::nullopt, FileMode::regular},
      FCard{"c\td", H2, "x", std::nullopt, FileMode::executable},
  };
  // The digest is taken over the F lines in the short escape set, so the tab in the second name
  // goes in raw while the space in the first is escaped. Using the full set would change the
  // fingerprint.
  auto fp = fileSetFingerprint(files);
  EXPECT_EQ(digest::toHex(std::string_view(reinterpret_cast<const char*>(fp.data()), fp.size())),
            "e83b0e37ed77bf3ef4469b96177f17371ce47cc2c0d3f1758946db2cb346259e");
}

TEST(ArtifactOps, CommitTags) {
  Arena arena;
  EXPECT_TRUE(composeCommitTags(arena, {}).empty());
  std::vector<TCard> tags;
  {
    // Both strings are gone before the tags are read. The cards must therefore point to copies in
    // the arena, which in turn has to outlive the tags and the manifest that takes them over
    // below.
    std::string branch = "feature", parent = "sym-trunk";
    tags = composeCommitTags(arena, ComposeCommitTagsInput{branch, {parent}, true});
  }
  // One card names the branch, one is its sym- tag, one closes the branch because of the final
  // true, and one cancels the tag passed in. They come out ordered by sign, then by name.
  ASSERT_EQ(tags.size(), 4u);
  EXPECT_EQ(tags[0].name, "branch");
  EXPECT_EQ(tags[0].value, "feature"sv);
  EXPECT_EQ(tags[0].sign, TSign::propagate);
  EXPECT_EQ(tags[1].name, "sym-feature");
  EXPECT_FALSE(tags[1].value);
  EXPECT_EQ(tags[2].name, "closed");
  EXPECT_EQ(tags[2].sign, TSign::add);
  EXPECT_EQ(tags[3].name, "sym-trunk");
  EXPECT_EQ(tags[3].sign, TSign::cancel);
  for (const auto& t : tags) EXPECT_FALSE(t.target);

  // The composed cards are in reader order: a manifest carrying them parses.
  Manifest m;
  m.c = CCard{"x"};
  m.d = DCard{TS};
  m.p.push_back(PCard{H1, 1});
  m.t = tags;
  m.u = UCard{"u"};
  EXPECT_TRUE(parse(create(m)).has_value());

  // Until here the tags had no target and were written with "*", meaning the artifact that carries
  // them. Pointing them at a hash is what a control artifact needs, since the reader refuses a
  // self target there.
  retargetTCards(tags, H2);
  for (const auto& t : tags) EXPECT_EQ(t.target, H2);
  std::vector<TCard> sorted = {TCard{"b", {}, {}, TSign::add}, TCard{"a", {}, {}, TSign::cancel},
                               TCard{"z", {}, {}, TSign::propagate}};
  // The sign decides before the name. The cards sort as *z, +b, -a, although by name alone the
  // order would be the reverse.
  std::sort(sorted.begin(), sorted.end(), tagTokenLess);
  EXPECT_EQ(sorted[0].name, "z");
  EXPECT_EQ(sorted[1].name, "b");
  EXPECT_EQ(sorted[2].name, "a");
}

}  // namespace
}  // namespace yot::artifact
