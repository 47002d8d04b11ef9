// The option scanners of log, leaves, timeline and info: the first fault
// wins, a later -h/--help wins over it, value options take the next word;
// and the -n/--limit value they share.
#include <gtest/gtest.h>

#include "cmd/history/verbs.hpp"

namespace yot::cmd::history {
namespace {

using W = std::vector<std::string_view>;

// Feeds word lists to the four option scanners and compares the result kind, the word blamed and
// the parsed arguments. No repository is opened, as the scanners work on the words alone. The
// verbs differ in what they do with operands: log takes up to two, info collects a list, while
// timeline and leaves refuse them. The limit parser is also tested directly, since its result
// separates a bad number from a valid request for no limit.
TEST(LogArgs, ScanTable) {
  using K = LogResult::Kind;
  struct Case {
    std::vector<std::string_view> words;
    K kind;
    std::string_view word;
  };
  // A trailing -n is reported as unknown_option with the flag as its word; a value that doesn't
  // parse is bad_limit with the value instead.
  const Case cases[] = {
      {{"tip"}, K::ok, ""},
      {{"-n", "3", "tip", "p"}, K::ok, ""},
      {{"-n"}, K::unknown_option, "-n"},
      {{"tip", "--limit"}, K::unknown_option, "--limit"},
      {{"-n", "x", "--bogus"}, K::bad_limit, "x"},
      {{"--bogus", "-n", "x"}, K::unknown_option, "--bogus"},
      {{"a", "b", "c"}, K::extra_argument, "c"},
      {{"--bogus", "--help"}, K::ok, ""},
      {{"--", "--help"}, K::ok, ""},
      {{"-", ""}, K::ok, ""},
  };
  for (const auto& c : cases) {
    auto r = parseLogArgs(c.words);
    EXPECT_EQ(r.kind, c.kind) << c.words.front();
    EXPECT_EQ(r.word, c.word);
  }
  // The second -n replaces the first, and its 0 clears the limit of 5. The last "--long" follows
  // "--", so it is the check-in name.
  auto r = parseLogArgs(std::vector<std::string_view>{"-n", "5", "--long", "-n", "0", "--", "--long"});
  EXPECT_FALSE(r.args.limit);
  EXPECT_TRUE(r.args.long_);
  EXPECT_EQ(r.args.checkin, "--long");
  EXPECT_TRUE(parseLogArgs(std::vector<std::string_view>{"x", "--help"}).args.help);
  EXPECT_FALSE(parseLogArgs(std::vector<std::string_view>{"--", "--help"}).args.help);
}

// The result has two layers: the outer one fails on malformed text, while the inner optional is
// empty for 0, meaning unlimited.
TEST(LimitValue, Forms) {
  EXPECT_EQ(parseLimitValue("12").value(), 12u);
  EXPECT_EQ(parseLimitValue("+1_000").value(), 1000u);
  EXPECT_EQ(parseLimitValue("0").value(), std::nullopt);
  EXPECT_EQ(parseLimitValue("18446744073709551615").value(), UINT64_MAX);
  // Underscores may stand only singly between digits, and one leading plus is allowed. The long
  // number is UINT64_MAX plus one, which must fail rather than wrap to 0.
  for (std::string_view bad : {"", "-1", "1__0", "_1", "1_", "18446744073709551616", "1e3", " 1", "++1"})
    EXPECT_FALSE(parseLimitValue(bad).has_value()) << bad;
  EXPECT_TRUE(isLimitFlag("-n"));
  EXPECT_TRUE(isLimitFlag("--limit"));
  EXPECT_FALSE(isLimitFlag("-l"));
}

TEST(TimelineArgs, ScanTable) {
  using K = TimelineResult::Kind;
  struct Case {
    W words;
    K kind;
    std::string_view word;
  };
  // With "-F bogus" the blamed word is the value, but with a bare "-b" it is the flag. A lone "-"
  // counts as an operand, which timeline refuses.
  const Case cases[] = {
      {{"-n", "3", "--offset", "+2", "-b", "-x", "-r", "-v"}, K::ok, ""},
      {{"-F", "html", "--weekday", "-c", "-p", "--", "-u", "--help"}, K::ok, ""},
      {{"--offset", "x", "-n", "y"}, K::bad_limit, "x"},
      {{"-F", "bogus"}, K::unknown_option, "bogus"},
      {{"-b"}, K::unknown_option, "-b"},
      {{"--html"}, K::unknown_option, "--html"},
      {{"-"}, K::extra_argument, "-"},
      {{"--", "--help"}, K::extra_argument, "--help"},
      {{"--bogus", "--help"}, K::ok, ""},
  };
  for (const auto& c : cases) {
    auto r = parseTimelineArgs(c.words);
    EXPECT_EQ(r.kind, c.kind) << c.words.front();
    EXPECT_EQ(r.word, c.word) << c.words.front();
  }
  // Value options take the next word even when it looks like an option: "--" becomes the path and
  // doesn't end the options, and "--help" becomes the user, so help stays false.
  auto r = parseTimelineArgs(W{"-n", "3", "--offset", "0", "-b", "-x", "--full", "--oneline", "-p", "--", "-u", "--help"});
  EXPECT_EQ(r.args.limit, 3u);
  EXPECT_FALSE(r.args.offset);
  EXPECT_EQ(r.args.branch, "-x");
  EXPECT_EQ(r.args.path, "--");
  EXPECT_EQ(r.args.user, "--help");
  EXPECT_EQ(r.args.format, TimelineFormat::oneline);
  EXPECT_FALSE(r.args.help);
}

TEST(LeavesAndInfoArgs, ScanTable) {
  EXPECT_EQ(parseLeavesArgs(W{"--all", "--no-cache"}).kind, LeavesResult::Kind::ok);
  // Both words are wrong here and in the next check; swapping them shows that the first one is
  // reported.
  EXPECT_EQ(parseLeavesArgs(W{"x", "--bogus"}).word, "x");
  EXPECT_EQ(parseLeavesArgs(W{"--bogus", "x"}).kind, LeavesResult::Kind::unknown_option);
  EXPECT_EQ(parseLeavesArgs(W{"--", "--all"}).kind, LeavesResult::Kind::extra_argument);
  EXPECT_TRUE(parseLeavesArgs(W{"--bogus", "-h"}).args.help);
  EXPECT_FALSE(parseLeavesArgs(W{"--", "-h"}).args.help);

  // "-" is kept as a name, and "--" is dropped but turns the final "-F" into a name rather than an
  // option lacking its value.
  auto i = parseInfoArgs(W{"a", "-F", "json", "-", "--no-cache", "--", "-F"});
  EXPECT_EQ(i.kind, InfoResult::Kind::ok);
  EXPECT_EQ(i.args.format, InfoFormat::json);
  EXPECT_TRUE(i.args.no_cache);
  EXPECT_EQ(i.args.names, (W{"a", "-", "-F"}));
  EXPECT_EQ(parseInfoArgs(W{"-F", "xml"}).word, "xml");
  EXPECT_EQ(parseInfoArgs(W{"-F"}).word, "-F");
  EXPECT_EQ(parseInfoArgs(W{"--bogus", "-F", "xml"}).word, "--bogus");
  EXPECT_TRUE(parseInfoArgs(W{"--bogus", "--help"}).args.help);
}

}  // namespace
}  // namespace yot::cmd::history
