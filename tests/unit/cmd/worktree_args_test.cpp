// The scanners of revert, undo and redo, amend and bisect: which fault is
// reported when several words are wrong, and what help overrides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/worktree/verbs.hpp"

namespace yot::cmd::worktree {
namespace {

using Words = std::vector<std::string_view>;

std::string show(const Words& w) {
  std::string s;
  for (std::string_view x : w) (s += std::string(x)) += ' ';
  return s;
}

TEST(RevertArgs, OptionsAndOperands) {
  const RevertResult r = parseRevertArgs(Words{"a", "-r", "-n", "b", "-n", "--", "-h", "--x"});
  ASSERT_EQ(r.kind, RevertResult::Kind::ok);
  EXPECT_EQ(r.args.version, std::optional<std::string_view>("-n"));
  EXPECT_TRUE(r.args.dry_run);
  EXPECT_FALSE(r.args.help);
  EXPECT_EQ(r.args.paths, (Words{"a", "b", "-h", "--x"}));

  const RevertResult last = parseRevertArgs(Words{"a", "--revision"});
  EXPECT_EQ(last.kind, RevertResult::Kind::unknown_option);
  EXPECT_EQ(last.word, "--revision");
  const RevertResult first = parseRevertArgs(Words{"--x", "-y", "-"});
  EXPECT_EQ(first.word, "--x");
  EXPECT_EQ(first.args.paths, Words{"-"});
  EXPECT_EQ(parseRevertArgs(Words{"--x", "--help"}).kind, RevertResult::Kind::ok);
}

TEST(UndoArgs, Table) {
  using K = UndoResult::Kind;
  struct Case {
    Words words;
    K kind;
    std::string_view word;
    bool help, dry_run;
  };
  const std::vector<Case> cases = {
      {{}, K::ok, "", false, false},
      {{"-n"}, K::ok, "", false, true},
      {{"--dry-run", "-h"}, K::ok, "", true, true},
      {{"bogus"}, K::extra_argument, "bogus", false, false},
      {{"--bogus", "x"}, K::unknown_option, "--bogus", false, false},
      {{"x", "--bogus"}, K::extra_argument, "x", false, false},
      {{"-h", "bogus"}, K::ok, "", true, false},
      {{"--", "-h"}, K::extra_argument, "-h", false, false},
      {{"-"}, K::extra_argument, "-", false, false},
      {{"--"}, K::ok, "", false, false},
  };
  for (const Case& c : cases) {
    const UndoResult r = parseUndoArgs(c.words);
    EXPECT_EQ(r.kind, c.kind) << show(c.words);
    EXPECT_EQ(r.word, c.word) << show(c.words);
    EXPECT_EQ(r.args.help, c.help) << show(c.words);
    EXPECT_EQ(r.args.dry_run, c.dry_run) << show(c.words);
  }
}

TEST(AmendArgs, Faults) {
  using K = AmendResult::Kind;
  struct Case {
    Words words;
    K kind;
    std::string_view word;
  };
  const std::vector<Case> cases = {
      {{"N"}, K::no_override, ""},
      {{"N", "--comment"}, K::unknown_option, "--comment"},
      {{"N", "--user", "a", "--user", "b"}, K::repeated_option, "--user"},
      {{"N", "--branch", ""}, K::empty_value, "--branch"},
      {{"N", "--date", "2024-01-02"}, K::bad_date, "2024-01-02"},
      {{"N", "--date", "2024-01-02T03:04:05Z"}, K::bad_date, "2024-01-02T03:04:05Z"},
      {{"N", "--date", "2024-01-02T03:04:05.000"}, K::bad_date, "2024-01-02T03:04:05.000"},
      {{"N", "M", "--user", "u"}, K::extra_argument, "M"},
      {{"--bogus", "N", "M"}, K::unknown_option, "--bogus"},
      {{"N", "--date", "x", "--user", "u", "--user", "v"}, K::bad_date, "x"},
      {{"N", "--", "--user", "u"}, K::extra_argument, "--user"},
  };
  for (const Case& c : cases) {
    const AmendResult r = parseAmendArgs(c.words);
    EXPECT_EQ(r.kind, c.kind) << show(c.words);
    EXPECT_EQ(r.word, c.word) << show(c.words);
  }
}

TEST(AmendArgs, ValuesAndHelp) {
  const AmendResult r = parseAmendArgs(Words{"--comment", "--user", "N", "--date", "2024-01-02T03:04:05"});
  ASSERT_EQ(r.kind, AmendResult::Kind::ok);
  EXPECT_EQ(r.args.name, std::optional<std::string_view>("N"));
  EXPECT_EQ(r.args.comment, std::optional<std::string_view>("--user"));
  EXPECT_FALSE(r.args.user);
  EXPECT_EQ(r.args.date, std::optional<std::string_view>("2024-01-02T03:04:05"));
  // No NAME is the verb's fault to report, whatever overrides are given.
  const AmendResult no_name = parseAmendArgs(Words{"--branch", "b"});
  EXPECT_EQ(no_name.kind, AmendResult::Kind::ok);
  EXPECT_FALSE(no_name.args.name);
  const AmendResult help = parseAmendArgs(Words{"--bogus", "N", "-h", "M"});
  EXPECT_EQ(help.kind, AmendResult::Kind::ok);
  EXPECT_TRUE(help.args.help);
}

TEST(BisectArgs, Table) {
  using K = BisectResult::Kind;
  struct Case {
    Words words;
    K kind;
    std::string_view word;
  };
  const std::vector<Case> cases = {
      {{}, K::bad_subcommand, ""},
      {{"bad"}, K::missing_name, ""},
      {{"frob"}, K::bad_subcommand, "frob"},
      {{"frob", "x"}, K::bad_subcommand, "frob"},
      {{"next", "now"}, K::extra_argument, "now"},
      {{"bad", "A", "B"}, K::extra_argument, "B"},
      {{"-x", "bad", "A"}, K::unknown_option, "-x"},
      {{"bad", "--", "-x"}, K::ok, ""},
      {{"good", "-"}, K::ok, ""},
      {{"status"}, K::ok, ""},
  };
  for (const Case& c : cases) {
    const BisectResult r = parseBisectArgs(c.words);
    EXPECT_EQ(r.kind, c.kind) << show(c.words);
    EXPECT_EQ(r.word, c.word) << show(c.words);
  }
  const BisectResult marked = parseBisectArgs(Words{"good", "--", "-x"});
  EXPECT_EQ(marked.args.sub, BisectSub::good);
  EXPECT_EQ(marked.args.name, std::optional<std::string_view>("-x"));
  EXPECT_TRUE(parseBisectArgs(Words{"frob", "-h"}).args.help);
  EXPECT_TRUE(parseBisectArgs(Words{"-x", "--help", "a", "b", "c"}).args.help);
}

}  // namespace
}  // namespace yot::cmd::worktree
