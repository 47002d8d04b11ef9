/*
 * Checks the stored form of a bisect session, first as bytes in memory and then as a record in a
 * scratch directory. A session is encoded as magic, version, start name, three counted lists of
 * marks and a CRC, and parsing must give the same session back. The reader and the writer have to
 * agree on the limits, since a record written past them could not be read again. The directory
 * also holds the checkout record, which bisect calls must leave alone.
 */
#include "workspace/bisect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workspace/checkout.hpp"
#include "workspace/checkout_testutil.hpp"

namespace {

using namespace yot;
using bisect::Error;
using bisect::Session;
using testutil::le;
using testutil::withCrc;
using namespace std::string_literals;

// The explicit length keeps the trailing NUL, at which a plain literal would end after seven
// bytes.
const std::string kMagic("YOTBSCT\0", 8);

TEST(Bisect, EncodingAndBounds) {
  Session s{std::string(64, 'a'), {}, {}, {}};
  auto b = bisect::encode(s);
  ASSERT_TRUE(b);
  // 8 magic + 1 version + 2 length + 64 start + 3 counts of 4 + 4 CRC = 91.
  EXPECT_EQ(b->size(), 91u);
  EXPECT_EQ(*b, withCrc(kMagic + "\x01"s + le(64, 2) + std::string(64, 'a') + std::string(12, '\0')));
  Session marks{"s", {"b1", "b2"}, {"g1"}, {std::string(256, 'k')}};
  EXPECT_EQ(*bisect::parse(*bisect::encode(marks)), marks);

  // Gives each damaged body a matching CRC, so that the rejection comes from the damaged field and
  // not from the checksum.
  auto body = [](std::string rest) { return withCrc(kMagic + rest); };
  std::vector<std::pair<const char*, std::string>> cases = {
      {"short", kMagic + "\x01\x00\x00\x00"s},
      {"version 2", body("\x02\x00\x00"s + std::string(12, '\0'))},
      {"magic", withCrc("YOTBSCX\0\x01\x00\x00"s + std::string(12, '\0'))},
      {"bad CRC", kMagic + "\x01\x00\x00"s + std::string(12, '\0') + "\x01\x02\x03\x04"s},
      {"start of 257", body("\x01"s + le(257, 2) + std::string(257, 's') + std::string(12, '\0'))},
      {"name of 257", body("\x01\x00\x00"s + le(1, 4) + le(257, 2) + std::string(257, 'n') + std::string(8, '\0'))},
      {"count over the bound", body("\x01\x00\x00"s + le(1048577, 4) + std::string(8, '\0'))},
      {"count past the bytes", body("\x01\x00\x00"s + le(3, 4) + std::string(8, '\0'))},
      {"byte before CRC", body("\x01\x00\x00"s + std::string(13, '\0'))},
      {"over 53,915 bytes", std::string(53916, 'x')},
  };
  for (auto& [what, bytes] : cases) {
    auto r = bisect::parse(bytes);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), Error::Corrupt) << what;
  }
}

TEST(Bisect, ReadWriteAndClearSectionFour) {
  testutil::ScratchDir d;
  auto none = bisect::read(d.fd());
  ASSERT_TRUE(none);
  // No record is a success with an empty optional, not an error.
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(checkout::write(d.fd(), {"v", "trunk", "", "", "", "", ""}));
  std::vector<std::string> bad = {"b"}, good = {"g1", "g2"}, skipped;
  ASSERT_TRUE(bisect::write(d.fd(), "start", bad, good, skipped));
  auto s = bisect::read(d.fd());
  ASSERT_TRUE(s && *s);
  EXPECT_EQ(**s, (Session{"start", bad, good, skipped}));
  bisect::clear(d.fd());
  EXPECT_FALSE(bisect::read(d.fd())->has_value());
  EXPECT_EQ((*checkout::read(d.fd()))->version, "v");
}

TEST(Bisect, TheWriterRefusesWhatTheReaderWouldRefuse) {
  testutil::ScratchDir d;
  // Marks of 64-character names until the next one would not fit: 91 bytes
  // without marks, 66 per mark, at most 53,915 in all.
  const size_t fit = (53915u - 91u) / 66u;
  Session s{std::string(64, 's'), {}, {}, {}};
  // 53824 / 66 gives 815 marks and 53,881 bytes; one more makes 53,947. The letters repeat after
  // 26 marks, so duplicates must survive the round trip too.
  for (size_t i = 0; i < fit; ++i) s.good.push_back(std::string(64, char('a' + i % 26)));
  ASSERT_TRUE(bisect::write(d.fd(), s));
  Session next = s;
  next.bad.push_back(std::string(64, 'z'));
  EXPECT_EQ(bisect::encode(next).error(), Error::TooLarge);
  EXPECT_EQ(bisect::write(d.fd(), next).error(), Error::TooLarge);
  auto back = bisect::read(d.fd());
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, s);  // the last record that fitted stays
  s.start = std::string(257, 's');
  EXPECT_EQ(bisect::write(d.fd(), s).error(), Error::TooLarge);
  s.start = "x";
  s.bad = {std::string(257, 'b')};
  EXPECT_EQ(bisect::write(d.fd(), s).error(), Error::TooLarge);
}

}  // namespace
