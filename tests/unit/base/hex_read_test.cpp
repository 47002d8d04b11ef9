// Reading hexadecimal under each combination of rules: the letters taken,
// the counts taken, checks against decodes, and decoding into a buffer.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "testutil/hex_corpus.hpp"

namespace {

using namespace yot::digest;

// Checks isHex, fromHex and fromHexInto against one shared set of rule constants, each pairing a
// letter case with the counts it allows. Fixed cases carry hand-written answers, a sweep puts each
// of the 256 byte values in both places of a pair, and the last test compares results over a
// shared corpus with a small predicate per rule. A check and a decode part ways on odd counts: a
// rule may let a check accept one, while a decode needs whole pairs and gives no value.
constexpr HexRules kAnyEven{};
constexpr HexRules kLowerEven{HexCase::lower, HexLengths::anyEven()};
constexpr HexRules kNames{HexCase::either, kNameLengths};
constexpr HexRules kLowerNames{HexCase::lower, kNameLengths};
// between takes odd counts too, unlike evenBetween below: "abcd1" has 5 digits, within 4 to 64, so
// it passes the check and still has no decode.
constexpr HexRules kPrefix{HexCase::either, HexLengths::between(4, 64)};
constexpr HexRules kLowerPrefix{HexCase::lower, HexLengths::between(1, 64)};
constexpr HexRules kShort{HexCase::either, HexLengths::evenBetween(2, 64)};
constexpr HexRules kChecksum{HexCase::either, HexLengths::exactly(32)};
constexpr HexRules kAny{HexCase::either, HexLengths::any()};

// Builds the expected bytes of a repeated pair: times("\xaa", 20) is what 40 letters a decode to.
// A string_view made from a literal ends at its first NUL, so zero bytes cannot be repeated this
// way; the zero row builds a std::string by count instead.
std::string times(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(HexRead, RulesDecideWhatIsTaken) {
  struct Case {
    const char* what;
    std::string text;
    HexRules rules;
    bool is_hex;
    // No value and an empty string are different answers: empty text decodes to zero bytes under
    // kAnyEven but is refused under kShort.
    std::optional<std::string> bytes;  // the decode; none when refused
  };
  const std::string a40(40, 'a'), A40(40, 'A'), a64(64, 'a'), a32(32, 'a');
  // Rows sit on both sides of each limit, such as 64 and 66 digits for kShort. The NUL row gives
  // its length, since otherwise the text would end after "0" and fail for its odd count instead of
  // its bad byte.
  const std::vector<Case> cases = {
      {"empty, any even count", "", kAnyEven, true, ""},
      {"empty, any count", "", kAny, true, ""},
      {"empty, 2 to 64", "", kShort, false, std::nullopt},
      {"empty, a prefix", "", kLowerPrefix, false, std::nullopt},
      {"both cases", "0aF9", kAnyEven, true, std::string("\x0a\xf9")},
      {"upper case where lower is required", "0aF9", kLowerEven, false, std::nullopt},
      {"lower case where lower is required", "0af9", kLowerEven, true, std::string("\x0a\xf9")},
      {"odd count", "abc", kAnyEven, false, std::nullopt},
      {"odd count, odd counts checked but never decoded", "abcd1", kPrefix, true, std::nullopt},
      {"odd count below the least", "abc", kPrefix, false, std::nullopt},
      {"one digit, lower", "a", kLowerPrefix, true, std::nullopt},
      {"one digit, upper", "A", kLowerPrefix, false, std::nullopt},
      {"letter past f", "0g", kAnyEven, false, std::nullopt},
      {"letter past F", "0G", kAnyEven, false, std::nullopt},
      {"space", "0 ", kAnyEven, false, std::nullopt},
      {"NUL byte", std::string("0\0", 2), kAnyEven, false, std::nullopt},
      {"byte above 0x7f", "0\xe1", kAnyEven, false, std::nullopt},
      {"any count takes odd ones", "abc", kAny, true, std::nullopt},
      {"any count still wants digits", "abx", kAny, false, std::nullopt},
      {"40 digits", a40, kNames, true, times("\xaa", 20)},
      {"40 upper-case digits", A40, kNames, true, times("\xaa", 20)},
      {"40 upper-case digits, lower required", A40, kLowerNames, false, std::nullopt},
      {"64 digits", a64, kLowerNames, true, times("\xaa", 32)},
      {"a name one digit short", std::string(63, 'a'), kNames, false, std::nullopt},
      {"a name one pair short", std::string(62, 'a'), kNames, false, std::nullopt},
      {"a name one pair long", std::string(42, 'a'), kNames, false, std::nullopt},
      {"a count between the two name counts", std::string(52, 'a'), kNames, false, std::nullopt},
      {"a bad digit at the end of a name", std::string(39, 'a') + "g", kNames, false, std::nullopt},
      {"a bad digit at the start of a long name", "g" + std::string(63, 'a'), kNames, false, std::nullopt},
      {"2 to 64: least", "ff", kShort, true, std::string("\xff")},
      {"2 to 64: most", a64, kShort, true, times("\xaa", 32)},
      {"2 to 64: over", std::string(66, 'a'), kShort, false, std::nullopt},
      {"a prefix of 65", std::string(65, 'a'), kPrefix, false, std::nullopt},
      {"exactly 32", a32, kChecksum, true, times("\xaa", 16)},
      {"exactly 32, given 30", std::string(30, 'a'), kChecksum, false, std::nullopt},
      {"exactly 32, given 34", std::string(34, 'a'), kChecksum, false, std::nullopt},
      {"any even count, long", std::string(200, '0'), kAnyEven, true, std::string(100, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isHex(c.text, c.rules), c.is_hex);
    EXPECT_EQ(fromHex(c.text, c.rules), c.bytes);
  }
}

// Each digit decodes to its value, in either place of a pair; every other
// byte is refused, and a check refuses exactly what a decode refuses.
TEST(HexRead, EveryByteInEitherPlaceOfAPair) {
  for (const HexCase letters : {HexCase::lower, HexCase::either}) {
    // The counter is an int because a char could not reach 256, and the loop would not end.
    for (int b = 0; b < 256; ++b) {
      // Where char is signed, values from 128 up turn negative here; they match no range below, so
      // want stays -1 and a refusal is expected.
      const char c = static_cast<char>(b);
      int want = -1;
      if (c >= '0' && c <= '9') want = c - '0';
      if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
      if (letters == HexCase::either && c >= 'A' && c <= 'F') want = c - 'A' + 10;
      const HexRules rules{letters, HexLengths::anyEven()};
      // The braces list characters, so each string has exactly two, even when c is NUL. The fixed
      // partner '1' is a valid digit, which leaves c alone to decide the outcome.
      const std::string high{c, '1'}, low{'1', c};
      SCOPED_TRACE(b);
      EXPECT_EQ(isHex(high, rules), want >= 0);
      EXPECT_EQ(isHex(low, rules), want >= 0);
      const auto h = fromHex(high, rules), l = fromHex(low, rules);
      // Asserted, not just expected, because the dereferences below need a value whenever want is
      // not negative.
      ASSERT_EQ(h.has_value(), want >= 0);
      ASSERT_EQ(l.has_value(), want >= 0);
      if (want < 0) continue;
      // The shift binds tighter than the bar: for 'a' the high place gives 10 << 4 | 1 = 0xa1 and
      // the low place 0x1a. Without the cast, a signed char holding 0xa1 would compare as -95.
      EXPECT_EQ(static_cast<uint8_t>((*h)[0]), want << 4 | 1);
      EXPECT_EQ(static_cast<uint8_t>((*l)[0]), 0x10 | want);
    }
  }
}

// The written form reads back to the bytes it was written from.
TEST(HexRead, ReadsBackWhatToHexWrites) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(fromHex(toHex(all)), all);
  // This read passes only if toHex writes lower case, since the 256 byte values are bound to
  // produce the digits a to f.
  EXPECT_EQ(fromHex(toHex(all), kLowerEven), all);
}

TEST(HexRead, IntoABuffer) {
  // 40 digits that start with a zero byte, so a decode treated as a NUL-terminated string would
  // show up as empty.
  const std::string name = "00" + std::string(38, 'f');
  std::array<char, 32> out{};
  ASSERT_TRUE(fromHexInto(name, kNames, out));
  // The view stops at 20, the bytes that 40 digits make; the array has room for 32, enough for a
  // name of 64 digits.
  EXPECT_EQ(std::string_view(out.data(), 20), std::string(1, '\0') + std::string(19, '\xff'));

  std::array<uint8_t, 32> bytes{};
  ASSERT_TRUE(fromHexInto(std::string(64, 'A'), kNames, bytes));
  EXPECT_EQ(bytes[0], 0xAA);
  EXPECT_EQ(bytes[31], 0xAA);
  EXPECT_FALSE(fromHexInto(std::string(64, 'A'), kLowerNames, bytes));
  EXPECT_FALSE(fromHexInto(std::string(63, 'a'), kNames, bytes));

  // A buffer too short for the bytes refuses the text; one exactly long
  // enough takes it.
  std::array<char, 19> small{};
  EXPECT_FALSE(fromHexInto(name, kNames, small));
  std::array<char, 2> two{};
  EXPECT_TRUE(fromHexInto("beef", kAnyEven, two));
  EXPECT_EQ(std::string_view(two.data(), 2), "\xbe\xef");
  // Room is not the reason here: three digits pass a check under kAny, but they do not form whole
  // pairs.
  EXPECT_FALSE(fromHexInto("abc", kAny, two));
}

// The rules against a plain reading of them, over texts of every count and
// kind of flaw.
TEST(HexRead, AgreesWithThePlainReadingOfEachRule) {
  struct Rule {
    HexRules rules;
    bool (*count_ok)(size_t);
  };
  // Each predicate restates its count rule in plain arithmetic without calling HexLengths, so a
  // mistake there cannot appear on both sides of the comparison. A change to one of the constants
  // at the top needs the same change here.
  const std::vector<Rule> rules = {
      {kAnyEven, [](size_t n) { return n % 2 == 0; }},
      {kLowerEven, [](size_t n) { return n % 2 == 0; }},
      {kNames, [](size_t n) { return n == 40 || n == 64; }},
      {kLowerNames, [](size_t n) { return n == 40 || n == 64; }},
      {kPrefix, [](size_t n) { return n >= 4 && n <= 64; }},
      {kLowerPrefix, [](size_t n) { return n >= 1 && n <= 64; }},
      {kShort, [](size_t n) { return n >= 2 && n <= 64 && n % 2 == 0; }},
      {kChecksum, [](size_t n) { return n == 32; }},
      {kAny, [](size_t) { return true; }},
  };
  for (const std::string& text : yot::testutil::hexCorpus()) {
    for (size_t i = 0; i < rules.size(); ++i) {
      const Rule& r = rules[i];
      // Stays true for empty text, which leaves the count predicate alone to decide: kAny accepts
      // it and kPrefix does not.
      bool digits = true;
      for (const char c : text) {
        const bool lower = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        // Once a character fails, digits stays false for the rest of the text. Upper case counts
        // only when the rule takes either case.
        digits = digits && (lower || (r.rules.letters == HexCase::either && c >= 'A' && c <= 'F'));
      }
      const bool want = r.count_ok(text.size()) && digits;
      SCOPED_TRACE(testing::Message() << "rule " << i << " text '" << text << "'");
      EXPECT_EQ(isHex(text, r.rules), want);
      const auto got = fromHex(text, r.rules);
      // A decode needs an even count on top of the rule, which matters for kPrefix, kLowerPrefix
      // and kAny, the rules that accept odd ones.
      EXPECT_EQ(got.has_value(), want && text.size() % 2 == 0);
      if (got) {
        // toHex writes lower case, so the text is lowered before comparing: "0aF9" decodes and
        // comes back as "0af9".
        EXPECT_EQ(toHex(*got), [&] {
          std::string lower = text;
          for (char& c : lower)
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
          return lower;
        }());
      }
    }
  }
}

}  // namespace
