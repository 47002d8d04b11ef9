// The truth rules shared by every reader of setting and option texts.
#include <gtest/gtest.h>

#include "text/truth.hpp"
#include "settings/settings.hpp"

using namespace yot;

TEST(SettingsTruth, IsTruthAndIsFalse) {
  // The two answers are not opposites: "", "maybe" and "-0" are neither. A nonzero number is true
  // after leading blanks and a sign, even with text behind it as in "10x", but of the zeros only a
  // plain "0" is false, not "00".
  struct Case {
    std::string_view text;
    bool truth, falsy;
  } cases[] = {
      {"YES", true, false},  {" +7", true, false},  {"10x", true, false}, {"on", true, false},
      {"True", true, false}, {"0", false, true},    {"-0", false, false}, {"", false, false},
      {"no", false, true},   {"Off", false, true},  {"NO", false, true},  {"00", false, false},
      {"nope", false, false}, {"maybe", false, false}, {"\t\n-3", true, false},
      {"false", false, true}, {"+", false, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(truth::isTruth(c.text), c.truth) << "'" << c.text << "'";
    EXPECT_EQ(truth::isFalse(c.text), c.falsy) << "'" << c.text << "'";
  }
}

TEST(SettingsTruth, ParseBool) {
  EXPECT_EQ(truth::parseBool("on"), true);
  EXPECT_EQ(truth::parseBool("off"), false);
  // Unlike isTruth, parseBool takes only the exact lower-case words.
  EXPECT_EQ(truth::parseBool("On"), std::nullopt);
  EXPECT_EQ(truth::parseBool("yes"), std::nullopt);
}

TEST(SettingsTruth, ParseByteLimit) {
  // Empty or blank text means the default of 1048576 bytes, not an error.
  EXPECT_EQ(settings::parseByteLimit(""), 1048576u);
  EXPECT_EQ(settings::parseByteLimit(" \t\r\n"), 1048576u);
  EXPECT_EQ(settings::parseByteLimit("+1_024\n"), 1024u);
  EXPECT_EQ(settings::parseByteLimit("18446744073709551615"), UINT64_MAX);
  // One above the largest 64-bit value is refused and does not wrap to 0.
  EXPECT_FALSE(settings::parseByteLimit("18446744073709551616").has_value());
  EXPECT_FALSE(settings::parseByteLimit("-1").has_value());
  EXPECT_FALSE(settings::parseByteLimit("1k").has_value());
  // An underscore may separate digits, as in "+1_024", but not come first.
  EXPECT_FALSE(settings::parseByteLimit("_1").has_value());
}

TEST(SettingsTruth, ManifestFlags) {
  // Flags come out in the fixed order r, u, t whatever the input order, so "tur" gives "rut". A
  // true word or number stands for "ru", and unknown letters add nothing.
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"on", "ru"}, {"off", ""}, {"-", ""}, {"x", ""}, {"tur", "rut"}, {"1", "ru"},
      {"", ""},     {"t,r", "rt"}, {"u", "u"}, {"0", ""},
  };
  for (auto& c : cases) EXPECT_EQ(truth::manifestFlags(c.text), c.want) << c.text;
}
