// The merge verb's option scanner: which word wins, and which error is
// reported when several are wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/worktree/verbs.hpp"

namespace yot::cmd::worktree {
namespace {

using K = MergeResult::Kind;

MergeResult scan(std::vector<std::string_view> words) { return parseMergeArgs(words); }

TEST(MergeArgs, Errors) {
  struct Case {
    std::vector<std::string_view> words;
    K kind;
    std::string_view word;
  };
  const std::vector<Case> cases = {
      {{"A", "B"}, K::extra_argument, "B"},
      {{"--cherrypick", "--backout", "N"}, K::conflicting_flags, "--backout"},
      {{"--backout", "--bogus", "--cherrypick", "N"}, K::conflicting_flags, "--cherrypick"},
      {{"N", "--into"}, K::unknown_option, "--into"},
      {{"N", "-X"}, K::bad_strategy, ""},
      {{"-X", "bogus", "-X", "ours", "N"}, K::bad_strategy, "bogus"},
      {{"-X", "--no-precedent", "N"}, K::bad_strategy, "--no-precedent"},
      {{"--bogus", "-y", "N"}, K::unknown_option, "--bogus"},
      {{"-X", "-q", "N"}, K::bad_strategy, "-q"},
  };
  for (const Case& c : cases) {
    const MergeResult r = scan(c.words);
    EXPECT_EQ(r.kind, c.kind) << c.words.front();
    EXPECT_EQ(r.word, c.word) << c.words.front();
  }
}

TEST(MergeArgs, HelpWinsOverEverything) {
  const MergeResult r = scan({"--help", "--bogus", "A", "B", "--cherrypick", "--backout"});
  EXPECT_EQ(r.kind, K::ok);
  EXPECT_TRUE(r.args.help);
  EXPECT_FALSE(r.args.checkin);
}

TEST(MergeArgs, Accepted) {
  {
    // Repeating a special flag is harmless; later -X values replace earlier ones.
    const MergeResult r = scan({"--cherrypick", "--cherrypick", "-X", "ours", "-X", "theirs", "N"});
    ASSERT_EQ(r.kind, K::ok);
    EXPECT_EQ(r.args.special, SpecialMerge::cherrypick);
    EXPECT_EQ(r.args.strategy, "theirs");
    EXPECT_EQ(r.args.checkin, "N");
  }
  {
    // Flags win over a pending value: --probe is a flag, X the target.
    const MergeResult r = scan({"--into", "--probe", "X", "-X", "--no-sync", "ours", "A", "B"});
    ASSERT_EQ(r.kind, K::ok);
    EXPECT_TRUE(r.args.probe);
    EXPECT_TRUE(r.args.no_sync);
    EXPECT_EQ(r.args.into, "X");
    EXPECT_EQ(r.args.strategy, "ours");
    ASSERT_EQ(r.args.chain_len, 2u);
    EXPECT_EQ(r.args.chain[0], "A");
    EXPECT_EQ(r.args.chain[1], "B");
  }
  {
    // A --baseline value is taken whatever it looks like; a trailing one is dropped.
    const MergeResult r = scan({"--baseline", "-x", "N", "--baseline"});
    ASSERT_EQ(r.kind, K::ok);
    EXPECT_EQ(r.args.baseline, "-x");
  }
  {
    // "--" makes every later word an operand, and leaves a pending baseline unset.
    const MergeResult r = scan({"--baseline", "--", "-N", "--integrate"});
    ASSERT_EQ(r.kind, K::extra_argument);
    EXPECT_EQ(r.word, "--integrate");
    const MergeResult one = scan({"--baseline", "--", "-N"});
    ASSERT_EQ(one.kind, K::ok);
    EXPECT_FALSE(one.args.baseline);
    EXPECT_EQ(one.args.checkin, "-N");
    EXPECT_FALSE(one.args.integrate);
  }
}

TEST(MergeArgs, SixtyFifthOperandIsSurplus) {
  std::vector<std::string> names;
  for (int i = 0; i < 65; ++i) names.push_back("n" + std::to_string(i));
  for (bool probe : {false, true}) {
    std::vector<std::string_view> words;
    if (probe) words.push_back("-n");
    for (const auto& n : names) words.push_back(n);
    // Without the probe too: the 65th is a scanning error, which comes
    // before the rule that names the second operand.
    const MergeResult r = scan(words);
    EXPECT_EQ(r.kind, K::extra_argument) << probe;
    EXPECT_EQ(r.word, "n64") << probe;
  }
}

}  // namespace
}  // namespace yot::cmd::worktree
