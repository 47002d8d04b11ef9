#include "base/bytes.hpp"
#include "store/container.hpp"
#include "store/container_chunks.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

namespace container = yot::container;
using container::Error;

std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string withDeclared(std::string c, uint32_t n) {
  yot::bytes::storeBE32(c.data(), n);
  return c;
}

TEST(ContainerTest, RoundTripsAndLayout) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 17) + "\n";
  const std::string inputs[] = {"", "a", text, randomBytes(200000, 7)};
  for (const auto& in : inputs) {
    auto c = container::encode(in);
    ASSERT_TRUE(c);
    ASSERT_GE(c->size(), 6u);
    EXPECT_EQ(*container::declaredLength(*c), in.size());
    // Default level: the zlib header is 0x78 0x9C.
    EXPECT_EQ(static_cast<unsigned char>((*c)[4]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>((*c)[5]), 0x9C);
    auto d = container::decode(*c, 1u << 30);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, in);
  }
}

TEST(ContainerTest, EqualsZlibCompressOfThePlaintext) {
  const std::string in = "the same bytes as zlib's own compress2 at level 6";
  std::string z(compressBound(in.size()), '\0');
  uLongf zlen = z.size();
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(z.data()), &zlen,
                      reinterpret_cast<const Bytef*>(in.data()), in.size(), 6),
            Z_OK);
  z.resize(zlen);
  EXPECT_EQ(container::encode(in)->substr(4), z);
}

// One encoder reused for many containers writes each exactly as a fresh
// `encode` does, whatever came before it (large, small, empty, random),
// and appends after what the buffer already holds.
TEST(ContainerTest, ReusedEncoderWritesWhatEncodeWrites) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "row " + std::to_string(i * 7919 % 1000) + " of the text\n";
  const std::string inputs[] = {text, "", "a", randomBytes(300000, 3), text.substr(0, 100), text,
                                randomBytes(17, 4), std::string(1 << 20, 'z'), ""};
  container::Encoder enc;
  for (const auto& in : inputs) {
    std::string out = "prefix";
    ASSERT_TRUE(enc.encodeAppend(in, out));
    EXPECT_EQ(out.substr(0, 6), "prefix");
    EXPECT_EQ(out.substr(6), container::encode(in).value()) << in.size();
  }
}

TEST(ContainerTest, DecodeFaults) {
  const std::string text = "0123456789abcdef0123456789abcdef";
  const std::string good = *container::encode(text);
  std::string bad_adler = good;
  bad_adler.back() ^= 1;
  struct Case {
    const char* name;
    std::string container;
    uint64_t limit;
    Error want;
  };
  const Case cases[] = {
      {"empty", "", 100, Error::TruncatedHeader},
      {"three bytes", std::string("\0\0\0", 3), 100, Error::TruncatedHeader},
      {"one byte too many", withDeclared(good, text.size() - 1), 100, Error::OutputTooLarge},
      {"declared over limit", good, text.size() - 1, Error::OutputTooLarge},
      {"bad adler-32", bad_adler, 100, Error::InvalidStream},
      {"stream cut short", good.substr(0, good.size() - 6), 100, Error::InvalidStream},
      {"length only", good.substr(0, 4), 100, Error::InvalidStream},
      {"not zlib", withDeclared(std::string(4, '\0') + "garbage!", 8), 100, Error::InvalidStream},
  };
  for (const auto& c : cases) {
    auto r = container::decode(c.container, c.limit);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
}

TEST(ContainerTest, DeclaredLengthIsAnUpperBoundAndTrailingBytesAreIgnored) {
  const std::string good = *container::encode("abc");
  // A stream that ends cleanly before the declared length: the shorter text.
  auto r = container::decode(withDeclared(good, 1u << 29), 1u << 30);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "abc");
  r = container::decode(good + "trailing junk", 100);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "abc");
  r = container::decode(good, 3);  // limit equal to the length is fine
  ASSERT_TRUE(r);
}

TEST(ContainerTest, DecodePrefix) {
  const std::string text = randomBytes(100000, 3);
  const std::string good = *container::encode(text);
  EXPECT_EQ(*container::decodePrefix(good, 16), text.substr(0, 16));
  EXPECT_EQ(*container::decodePrefix(good, 1 << 20), text);
  // The trailer is not read for a prefix, so a bad Adler-32 does not matter.
  std::string bad_adler = good;
  bad_adler.back() ^= 1;
  EXPECT_EQ(*container::decodePrefix(bad_adler, 10), text.substr(0, 10));
  // Declared length 0: no bytes, the stream is not even looked at.
  auto z = container::decodePrefix(std::string(4, '\0') + "not a stream", 16);
  ASSERT_TRUE(z);
  EXPECT_EQ(*z, "");
  EXPECT_EQ(container::decodePrefix("ab", 4).error(), Error::TruncatedHeader);
  EXPECT_EQ(container::decodePrefix(withDeclared(std::string(4, '\0') + "junk", 9), 4).error(),
            Error::InvalidStream);
}

}  // namespace

// One decoder reused for many containers gives each exactly what a fresh
// `decode` gives, value or error, whatever came before it (a failure, a
// stream with bytes after its end, a large one), and appends after what
// the buffer holds, which a failure leaves as it was.
// Containers good, damaged and lying, with the limit each is decoded under.
struct AgreementCase {
  std::string container;
  uint64_t limit;
};
std::vector<AgreementCase> agreementCases() {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "row " + std::to_string(i * 7919 % 1000) + " of the text\n";
  const std::string good = *container::encode(text);
  std::string bad_adler = good;
  bad_adler.back() ^= 1;
  std::string bad_middle = good;
  bad_middle[good.size() / 2] ^= 0x55;
  return {
      {good, 1u << 30},
      {*container::encode("abc") + "trailing junk", 100},
      {*container::encode("xyz"), 100},
      {bad_adler, 1u << 30},
      {good, 1u << 30},
      {good.substr(0, good.size() / 3), 1u << 30},
      {*container::encode(""), 0},
      {withDeclared(good, text.size() - 1), 1u << 30},
      {withDeclared(*container::encode("abc"), 1u << 29), 1u << 30},
      {good, text.size() - 1},
      {bad_middle, 1u << 30},
      {"ab", 100},
      {good.substr(0, 4), 100},
      {*container::encode(randomBytes(300000, 5)), 1u << 30},
      {withDeclared(std::string(4, '\0') + "garbage!", 8), 100},
      {*container::encode("a"), 1},
  };
}

TEST(ContainerTest, ReusedDecoderAgreesWithDecode) {
  const std::vector<AgreementCase> cases = agreementCases();
  container::Decoder dec;
  for (size_t i = 0; i < cases.size(); ++i) {
    const AgreementCase& c = cases[i];
    std::string out = "kept";
    auto r = dec.decodeAppend(c.container, c.limit, out);
    auto want = container::decode(c.container, c.limit);
    ASSERT_EQ(r.has_value(), want.has_value()) << i;
    if (want) {
      EXPECT_EQ(out, "kept" + *want) << i;
    } else {
      EXPECT_EQ(r.error(), want.error()) << i;
      EXPECT_EQ(out, "kept") << i;
    }
  }
}

// In pieces, whatever their sizes, a container decodes as it does whole,
// errors included, and no piece handed on is longer than asked for.
TEST(ContainerTest, DecodeInPiecesAgreesWithDecode) {
  const std::vector<AgreementCase> cases = agreementCases();
  for (size_t in_piece : {size_t{1}, size_t{3}, size_t{4096}, size_t{1} << 20}) {
    for (size_t out_piece : {size_t{1}, size_t{1000}, size_t{65536}}) {
      if (in_piece == 1 && out_piece == 1) continue;  // slow, and covered by the others
      for (size_t i = 0; i < cases.size(); ++i) {
        const AgreementCase& c = cases[i];
        size_t at = 0;
        auto next = [&](std::string_view& piece) {
          piece = std::string_view(c.container).substr(std::min(at, c.container.size()), in_piece);
          at += piece.size();
          return true;
        };
        std::string out;
        size_t longest = 0;
        auto r = container::decodeInPieces(next, c.limit, out_piece, [&](std::string_view b) {
          longest = std::max(longest, b.size());
          out += b;
          return true;
        });
        auto want = container::decode(c.container, c.limit);
        const std::string where = std::to_string(i) + " in " + std::to_string(in_piece) + " out " +
                                  std::to_string(out_piece);
        ASSERT_EQ(r.has_value(), want.has_value()) << where;
        EXPECT_LE(longest, out_piece) << where;
        if (want) {
          EXPECT_EQ(*r, want->size()) << where;
          EXPECT_EQ(out, *want) << where;
        } else {
          EXPECT_EQ(r.error(), want.error()) << where;
        }
      }
    }
  }
}

TEST(ContainerTest, DecodeInPiecesStopsWhereItsEndsFail) {
  const std::string c = *container::encode(randomBytes(300000, 9));
  size_t calls = 0;
  auto failing_next = [&](std::string_view& piece) {
    if (calls++ == 2) return false;
    piece = std::string_view(c).substr((calls - 1) * 1000, 1000);
    return true;
  };
  auto r = container::decodeInPieces(failing_next, 1u << 30, 4096, [](std::string_view) { return true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::InvalidStream);
  size_t sunk = 0;
  auto whole = [&, at = size_t{0}](std::string_view& piece) mutable {
    piece = std::string_view(c).substr(std::min(at, c.size()), 4096);
    at += piece.size();
    return true;
  };
  r = container::decodeInPieces(whole, 1u << 30, 4096, [&](std::string_view) { return ++sunk < 3; });
  ASSERT_FALSE(r);
  EXPECT_EQ(sunk, 3u);
}

// What a container may cost is what it really inflates to, whatever its
// header declares. The buffer a decoder fills shows the memory it took:
// a failed decode leaves the bytes as they were but keeps the capacity.
TEST(ContainerTest, MemoryFollowsTheStreamNotTheHeader) {
  // A bomb: 16 MiB of zeros in a container of about 16 KiB.
  const std::string zeros(16u << 20, '\0');
  const std::string bomb = *container::encode(zeros);
  ASSERT_LT(bomb.size(), 32u << 10);
  const uint64_t limit = 1u << 20;
  container::Decoder dec;
  {
    // Declared over the limit: refused before a byte is inflated.
    std::string out;
    EXPECT_EQ(dec.decodeAppend(bomb, limit, out).error(), Error::OutputTooLarge);
    EXPECT_EQ(out.capacity(), std::string().capacity());
    EXPECT_EQ(container::decode(bomb, limit).error(), Error::OutputTooLarge);
  }
  {
    // Declared within the limit, inflating far past it: stopped at the
    // declared length, the buffer no larger than twice that.
    const std::string lying = withDeclared(bomb, limit);
    std::string out;
    EXPECT_EQ(dec.decodeAppend(lying, limit, out).error(), Error::OutputTooLarge);
    EXPECT_TRUE(out.empty());
    EXPECT_LE(out.capacity(), 2 * (limit + 1));
    EXPECT_EQ(container::decode(lying, limit).error(), Error::OutputTooLarge);
  }
  {
    // A header declaring 16 MiB over 1 MiB of incompressible bytes: the
    // 1 MiB comes out, in a buffer sized by the container, not the header.
    const std::string noise = randomBytes(1u << 20, 11);
    const std::string lying = withDeclared(*container::encode(noise), 16u << 20);
    std::string out;
    ASSERT_TRUE(dec.decodeAppend(lying, 16u << 20, out));
    EXPECT_EQ(out, noise);
    EXPECT_LE(out.capacity(), 4 * lying.size() + 1);
    // The same header over a stream cut after 512 KiB.
    std::string damaged = lying;
    damaged.resize(512u << 10);
    out.clear();
    out.shrink_to_fit();
    EXPECT_EQ(dec.decodeAppend(damaged, 16u << 20, out).error(), Error::InvalidStream);
    EXPECT_LE(out.capacity(), 4 * damaged.size() + 1);
  }
}
