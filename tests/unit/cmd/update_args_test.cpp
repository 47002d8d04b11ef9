// The update verb's option scanner: the first fault wins, help wins over
// every fault, and the cone options keep their order and their cap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/worktree/update_verb.hpp"

namespace yot::cmd::worktree {
namespace {

using K = UpdateResult::Kind;

UpdateResult scan(const std::vector<std::string_view>& words) { return parseUpdateArgs(words); }

TEST(UpdateArgs, Faults) {
  struct Case {
    std::vector<std::string_view> words;
    K kind;
    std::string_view word;
  };
  const std::vector<Case> cases = {
      {{"A", "B"}, K::extra_argument, "B"},
      {{"A", "B", "C"}, K::extra_argument, "B"},
      {{"--bogus"}, K::unknown_option, "--bogus"},
      {{"-x", "A", "B"}, K::unknown_option, "-x"},
      {{"A", "B", "--bogus"}, K::extra_argument, "B"},
      // The form without "=" is no cone option.
      {{"--cone", "src"}, K::unknown_option, "--cone"},
      {{"--cone="}, K::empty_value, "--cone"},
      {{"--cone-not="}, K::empty_value, "--cone-not"},
      {{"--cone-file="}, K::empty_value, "--cone-file"},
      {{"--cone-file=a", "--cone-file=b"}, K::empty_value, "--cone-file"},
      {{"--dense", "--cone=a"}, K::cone_and_dense, ""},
      {{"--cone-not=a/b", "--dense"}, K::cone_and_dense, ""},
      // A fault found while scanning is reported before the contradiction.
      {{"--dense", "--cone=a", "--bogus"}, K::unknown_option, "--bogus"},
      {{"--update"}, K::unknown_option, "--update"},
      {{"--latest=yes"}, K::unknown_option, "--latest=yes"},
  };
  for (const Case& c : cases) {
    const UpdateResult r = scan(c.words);
    EXPECT_EQ(r.kind, c.kind) << c.words.front();
    EXPECT_EQ(r.word, c.word) << c.words.front();
  }
}

TEST(UpdateArgs, HelpWinsAnywhere) {
  for (const std::vector<std::string_view>& w : std::vector<std::vector<std::string_view>>{
           {"--bogus", "-h"}, {"A", "B", "--help"}, {"--dense", "--cone=a", "-h"}, {"--cone=", "--help"}}) {
    const UpdateResult r = scan(w);
    EXPECT_EQ(r.kind, K::ok);
    EXPECT_TRUE(r.args.help);
  }
  // After "--" it is an operand.
  const UpdateResult r = scan({"--", "-h"});
  EXPECT_EQ(r.kind, K::ok);
  EXPECT_FALSE(r.args.help);
  EXPECT_EQ(r.args.checkin, "-h");
}

TEST(UpdateArgs, FlagsAndOperand) {
  const UpdateResult r = scan({"-n", "--verbose", "--no-sync", "--latest", "trunk"});
  ASSERT_EQ(r.kind, K::ok);
  EXPECT_TRUE(r.args.dry_run);
  EXPECT_TRUE(r.args.verbose);
  EXPECT_TRUE(r.args.no_sync);
  EXPECT_TRUE(r.args.latest);
  EXPECT_FALSE(r.args.dense);
  EXPECT_EQ(r.args.checkin, "trunk");

  const UpdateResult r2 = scan({"--dry-run", "-v", "--dense", "--cone-file=f"});
  ASSERT_EQ(r2.kind, K::ok);  // --dense with a cone file alone is no contradiction
  EXPECT_TRUE(r2.args.dry_run && r2.args.verbose && r2.args.dense);
  EXPECT_EQ(r2.args.cone_file, "f");
  EXPECT_FALSE(r2.args.checkin);

  // A lone "-" and the empty word are operands; "--" makes every later word one.
  EXPECT_EQ(scan({"-"}).args.checkin, "-");
  EXPECT_EQ(scan({""}).args.checkin, "");
  const UpdateResult r3 = scan({"--", "--dense"});
  ASSERT_EQ(r3.kind, K::ok);
  EXPECT_EQ(r3.args.checkin, "--dense");
  EXPECT_FALSE(r3.args.dense);
  const UpdateResult r4 = scan({"--", "A", "--"});
  EXPECT_EQ(r4.kind, K::extra_argument);
  EXPECT_EQ(r4.word, "--");
}

TEST(UpdateArgs, ConeListsKeepOrderUpToTheCap) {
  const UpdateResult r = scan({"--cone=b", "--cone-not=b/x", "--cone=a", "--cone-not=a/y", "X"});
  ASSERT_EQ(r.kind, K::ok);
  ASSERT_EQ(r.args.cone_len, 2u);
  EXPECT_EQ(r.args.cone_members[0], "b");
  EXPECT_EQ(r.args.cone_members[1], "a");
  ASSERT_EQ(r.args.cone_not_len, 2u);
  EXPECT_EQ(r.args.cone_not_members[0], "b/x");
  EXPECT_EQ(r.args.cone_not_members[1], "a/y");
  EXPECT_EQ(r.args.checkin, "X");

  std::vector<std::string> owned;
  for (int i = 0; i < 256; ++i) owned.push_back("--cone=m" + std::to_string(i));
  std::vector<std::string_view> words(owned.begin(), owned.end() - 1);
  const UpdateResult full = scan(words);
  ASSERT_EQ(full.kind, K::ok);
  EXPECT_EQ(full.args.cone_len, 255u);
  words.push_back(owned.back());
  const UpdateResult over = scan(words);
  EXPECT_EQ(over.kind, K::too_many_cones);
  EXPECT_EQ(over.word, "m255");

  // 255 members and an exclusion pass the scanner (the cone's bound refuses them).
  words.pop_back();
  words.push_back("--cone-not=m0/x");
  const UpdateResult mixed = scan(words);
  ASSERT_EQ(mixed.kind, K::ok);
  EXPECT_EQ(mixed.args.cone_not_len, 1u);

  std::vector<std::string> nots;
  for (int i = 0; i < 256; ++i) nots.push_back("--cone-not=x" + std::to_string(i));
  const std::vector<std::string_view> nwords(nots.begin(), nots.end());
  const UpdateResult nover = scan(nwords);
  EXPECT_EQ(nover.kind, K::too_many_cones);
  EXPECT_EQ(nover.word, "x255");
}

}  // namespace
}  // namespace yot::cmd::worktree
