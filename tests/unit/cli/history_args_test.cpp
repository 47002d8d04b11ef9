// The option scanners of leaves, timeline and info: the first fault wins,
// a later -h/--help wins over it, value options take the next word.
#include <gtest/gtest.h>

#include "cli/history_args.hpp"

namespace yot::cli {
namespace {

using W = std::vector<std::string_view>;

// A bad value is reported as the word itself ("bogus"), a missing one as the option ("-b"). In
// "--offset x -n y" the first fault, "x", is kept. Help clears an earlier fault, but after "--" it
// is an ordinary, unwanted word.
TEST(TimelineArgs, ScanTable) {
  using K = TimelineResult::Kind;
  struct Case {
    W words;
    K kind;
    std::string_view word;
  };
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
  // Here -b, -p and -u take "-x", "--" and "--help" as their values, so the "--" does not end the
  // options and help stays false. An offset of 0 tests as false.
  auto r = parseTimelineArgs(W{"-n", "3", "--offset", "0", "-b", "-x", "--full", "--oneline", "-p", "--", "-u", "--help"});
  EXPECT_EQ(r.args.limit, 3u);
  EXPECT_FALSE(r.args.offset);
  EXPECT_EQ(r.args.branch, "-x");
  EXPECT_EQ(r.args.path, "--");
  EXPECT_EQ(r.args.user, "--help");
  EXPECT_EQ(r.args.format, TimelineFormat::oneline);
  EXPECT_FALSE(r.args.help);
}

// Swapping "x" and "--bogus" changes the reported fault, which shows that order decides and not
// the kind.
TEST(LeavesAndInfoArgs, ScanTable) {
  EXPECT_EQ(parseLeavesArgs(W{"--all", "--no-cache"}).kind, LeavesResult::Kind::ok);
  EXPECT_EQ(parseLeavesArgs(W{"x", "--bogus"}).word, "x");
  EXPECT_EQ(parseLeavesArgs(W{"--bogus", "x"}).kind, LeavesResult::Kind::unknown_option);
  EXPECT_EQ(parseLeavesArgs(W{"--", "--all"}).kind, LeavesResult::Kind::extra_argument);
  EXPECT_TRUE(parseLeavesArgs(W{"--bogus", "-h"}).args.help);
  EXPECT_FALSE(parseLeavesArgs(W{"--", "-h"}).args.help);

  // Info accepts operands, so "-" is a name, and so is the "-F" after "--"; the format stays json.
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
}  // namespace yot::cli
