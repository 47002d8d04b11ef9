// Card time stamps, the human time of listings, content classification and
// attachment stubs.
#include <gtest/gtest.h>

#include "artifact/attachstub.hpp"
#include "cli/cli.hpp"
#include "text/lookslike.hpp"

using namespace yot;

// Times outside the four-digit years are clamped, not wrapped: anything negative gives the epoch,
// and 253402300800, the first second of year 10000, gives the last second of 9999. The leap rows
// differ by century: 2000 has a February 29, while in 2100 the day after February 28 is March 1.
TEST(Timestamps, WriterForms) {
  struct Case {
    int64_t secs;
    std::string_view want;
  } cases[] = {
      {-1, "1970-01-01T00:00:00"},
      {INT64_MIN, "1970-01-01T00:00:00"},
      {0, "1970-01-01T00:00:00"},
      {253402300800, "9999-12-31T23:59:59"},
      {INT64_MAX, "9999-12-31T23:59:59"},
      {951782400, "2000-02-29T00:00:00"},
      {951868799, "2000-02-29T23:59:59"},
      {4107542400, "2100-03-01T00:00:00"},
      {1700000000, "2023-11-14T22:13:20"},
  };
  for (auto& c : cases) EXPECT_EQ(cli::formatWriterTimestamp(c.secs), c.want) << c.secs;
  // The first argument is in seconds and the second holds the milliseconds, padded to three
  // digits: 7 becomes ".007".
  EXPECT_EQ(cli::formatWriterTimestampMs(0, 7), "1970-01-01T00:00:00.007");
  EXPECT_EQ(cli::formatWriterTimestampMs(1, 999), "1970-01-01T00:00:01.999");
}

// Unlike the writer forms this takes milliseconds, so 86400000 is one day. The fraction is
// dropped: the 123 in 951782400123 does not show.
TEST(Timestamps, HumanTime) {
  EXPECT_EQ(cli::humanTime(0), "Thu 1970-01-01 00:00:00 UTC");
  EXPECT_EQ(cli::humanTime(86400000), "Fri 1970-01-02 00:00:00 UTC");
  EXPECT_EQ(cli::humanTime(951782400123), "Tue 2000-02-29 00:00:00 UTC");
  // 27 is 3 for the weekday, 10 for the date, 8 for the time, 3 for "UTC" and three spaces.
  EXPECT_EQ(cli::humanTime(0).size(), 27u);
}

// The flags stand in the order utf16, nul, invalid_utf8, cr. Only "\r\n" sets cr, not a lone "\r".
// FF FE followed by two zero bytes is not taken for UTF-16, and neither is an odd number of bytes.
// C0 80 and encoded surrogates such as ED A0 80 pass as valid, so this is looser than strict
// UTF-8.
TEST(LooksLike, Classify) {
  using L = lookslike::Look;
  struct Case {
    // Rows with a zero byte give their length, because a plain literal would end at the first one.
    std::string bytes;
    L want;
  } cases[] = {
      {"", L{}},
      {"plain text\n", L{}},
      {"a\r\nb", L{false, false, false, true}},
      {"a\rb", L{}},
      {std::string("\xFF\xFE", 2), L{true, false, false, false}},
      {std::string("\xFF\xFE\x00\x00", 4), L{false, true, false, false}},
      {std::string("\xFF\xFE\x0D\x00", 4), L{true, false, false, true}},
      {std::string("\xFE\xFF\x00\x00", 4), L{false, true, false, false}},
      {std::string("\xFE\xFF\x00\x41\x00\x00", 6), L{true, true, false, false}},
      {std::string("\xFF\xFE\x41", 3), L{false, false, true, false}},
      {"\xC3", L{false, false, true, false}},
      {"\xC3\xA9", L{}},
      {"\x80", L{false, false, true, false}},
      {"\xC1\x81", L{false, false, true, false}},
      {"\xF5\x80\x80\x80", L{false, false, true, false}},
      {"\xC0\x80", L{}},
      {"\xED\xA0\x80", L{}},
      {"\xE2\x80\x94", L{}},
      {"\xE2\x80", L{false, false, true, false}},
      {"\xF0\x9F\x98\x80", L{}},
      {"\xF0\x8F\x98\x80", L{false, false, true, false}},
      {"\xF4\x90\x80\x80", L{false, false, true, false}},
      {std::string("a\0\xC3", 3), L{false, true, false, false}},
  };
  for (auto& c : cases) {
    auto got = lookslike::classify(c.bytes);
    EXPECT_EQ(got, c.want) << "bytes of size " << c.bytes.size() << " utf16=" << got.utf16
                           << " nul=" << got.nul << " inv=" << got.invalid_utf8 << " cr=" << got.cr;
  }
}

TEST(AttachStub, Parse) {
  std::string sha(64, 'a');
  std::string good = "kestle-attachment 1\nsha256 " + sha + "\nsize 123456789012\nname f.bin\n";
  auto s = attachstub::parse(good);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->sha256, sha);
  EXPECT_EQ(s->size, 123456789012u);
  EXPECT_EQ(s->name, "f.bin");
  // The type line is optional, and leaving it out gives an empty mimetype.
  EXPECT_EQ(s->mimetype, "");

  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"kestle-attachment 1\nsha256 " + sha + "\nsize 123456789012\r\nname f\n", false},
      {"kestle-attachment 1\nsha256 " + std::string(64, 'A') + "\nsize 1\nname f\n", false},
      {"kestle-attachment 1\nsha256 " + sha + "\nsize 1\n", false},
      {"kestle-attachment 1\nsha256 " + sha + "\nsize 1\nname f\nbogus\n", false},
      {"kestle-attachment 1\nsha256 " + sha + "\nsize 1\nname \n", false},
      {"kestle-attachment 1\n\nsha256 " + sha + "\n\nsize +1_0\nname f\nextra x y\ntype t/x", true},
      {"kestle-attachment 2\nsha256 " + sha + "\nsize 1\nname f\n", false},
      {"kestle-attachment 1\nsha256 " + sha + "\nsize 18446744073709551616\nname f\n", false},
      {"kestle-attachment 1\n", false},
      {good + std::string(4097 - good.size(), '\n'), false},
      {good + std::string(4096 - good.size(), '\n'), true},
  };
  // Blank lines are skipped, so newlines can pad a good stub up to the size limit: 4096 bytes
  // parse and 4097 do not.
  for (auto& c : cases) EXPECT_EQ(attachstub::parse(c.text).has_value(), c.valid) << c.text;
  // The index counts rows from 0, so a row added above it would shift it. That stub has an unknown
  // key with a value, which is ignored, whereas "bogus" without one is refused; its size "+1_0"
  // reads as 10.
  auto t = attachstub::parse(cases[5].text);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size, 10u);
  EXPECT_EQ(t->mimetype, "t/x");
}
