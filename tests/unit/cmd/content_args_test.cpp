// The option scanners of cat, artifact, annotate, ls, branch and tag: the
// first fault wins, a later -h/--help wins over it, operands take their
// places by position.
#include <gtest/gtest.h>

#include "cmd/history/verbs.hpp"

namespace yot::cmd::history {
namespace {

using W = std::vector<std::string_view>;
using UK = cli::UsageKind;

// One command line and the first fault expected from it. The word is ignored when kind is none.
struct FaultCase {
  W words;
  std::optional<UK> kind;  // none: no fault
  std::string_view word;
};

// Accepts any parser whose result has an optional fault with a kind and a word. The fatal check
// guards the dereference below and leaves only this function, so the remaining rows are skipped
// but the calling test goes on with its own checks.
template <typename Parse>
void expectFaults(Parse parse, std::span<const FaultCase> cases) {
  for (const auto& c : cases) {
    const auto r = parse(c.words);
    const std::string label = c.words.empty() ? "(none)" : std::string(c.words.front());
    ASSERT_EQ(r.fault.has_value(), c.kind.has_value()) << label;
    if (!c.kind) continue;
    EXPECT_EQ(r.fault->kind, *c.kind) << label;
    EXPECT_EQ(r.fault->word, c.word) << label;
  }
}

// In the first row the third operand is met before --bogus, so "x" is the fault reported. After
// "--" even -h and --no-cache are operands, and the direct parse checks that they land in file and
// version.
TEST(CatArtifactArgs, ScanTable) {
  const FaultCase cat[] = {
      {{"f", "v", "x", "--bogus"}, UK::extra_argument, "x"},
      {{"--bogus", "f"}, UK::unknown_option, "--bogus"},
      {{"-", ""}, std::nullopt, ""},
      {{"--", "-h", "--no-cache"}, std::nullopt, ""},
  };
  expectFaults(parseCatArgs, cat);
  auto c = parseCatArgs(W{"--", "-h", "--no-cache"});
  EXPECT_FALSE(c.args.help);
  EXPECT_EQ(c.args.file, "-h");
  EXPECT_EQ(c.args.version, "--no-cache");
  EXPECT_TRUE(parseCatArgs(W{"--bogus", "f", "-h"}).args.help);

  const FaultCase art[] = {
      {{"ab", "cd"}, UK::extra_argument, "cd"},
      {{"--raw", "-x"}, UK::unknown_option, "-x"},
      {{"--", "--raw"}, std::nullopt, ""},
  };
  expectFaults(parseArtifactArgs, art);
  EXPECT_EQ(parseArtifactArgs(W{"--", "--raw"}).args.hash, "--raw");
}

// A missing value is reported under the short name "-n", also when --limit was typed, and "--"
// does not count as a value. A value that is present but unusable, such as "x" or "-5", is itself
// the reported word.
TEST(AnnotateArgs, LimitValues) {
  const FaultCase cases[] = {
      {{"p", "-n", "1_0"}, std::nullopt, ""},
      {{"p", "-n", "x"}, UK::unknown_option, "x"},
      {{"p", "--limit"}, UK::unknown_option, "-n"},
      {{"p", "-n", "--", "q"}, UK::unknown_option, "-n"},
      {{"-n", "-5", "p"}, UK::unknown_option, "-5"},
      {{"p", "v", "w"}, UK::extra_argument, "w"},
      {{"--", "-l", "--full"}, std::nullopt, ""},
  };
  expectFaults(parseAnnotateArgs, cases);
  auto a = parseAnnotateArgs(W{"-l", "--full", "-n", "+3", "p", "v"});
  EXPECT_EQ(a.args.limit, 3u);
  EXPECT_TRUE(a.args.log && a.args.full);
  EXPECT_EQ(a.args.path, "p");
  EXPECT_EQ(a.args.version, "v");
  // A limit of 0 means the whole ancestry.
  EXPECT_FALSE(parseAnnotateArgs(W{"p", "-n", "0"}).args.limit);
}

// The clash of --long with --size is judged only after the scan: with a second operand in the same
// line, "b" is reported instead. --under needs a value after the equals sign, and the bare and the
// empty form give the same fault.
TEST(LsArgs, ScanTable) {
  const FaultCase cases[] = {
      {{"--long", "--size"}, UK::unknown_option, "--long with --size"},
      {{"a", "b", "--long", "--size"}, UK::extra_argument, "b"},
      {{"--under="}, UK::unknown_option, "--under"},
      {{"--under"}, UK::unknown_option, "--under"},
      {{"--under=a", "--under=b", "--", "--long"}, std::nullopt, ""},
  };
  expectFaults(parseLsArgs, cases);
  // A repeated --under is no fault and the last value wins.
  auto r = parseLsArgs(W{"--under=a", "--under=b", "--", "--long"});
  EXPECT_EQ(r.args.under, "b");
  EXPECT_EQ(r.args.version, "--long");
  EXPECT_FALSE(r.args.long_);
}

// The word "list" can still be followed by another action, so "list close X" closes X. After "new"
// the next word is a name, so "new close" creates a branch called "close".
TEST(BranchArgs, ActionsAndOperands) {
  struct Case {
    W words;
    BranchAction action;
    std::optional<std::string_view> name, basis;
  };
  const Case ok[] = {
      {{}, BranchAction::list, {}, {}},
      {{"list", "close", "X"}, BranchAction::close, "X", {}},
      {{"new", "close"}, BranchAction::new_, "close", {}},
      {{"new", "n", "b", "-v", "-a"}, BranchAction::new_, "n", "b"},
      {{"info", "-"}, BranchAction::info, "-", {}},
      {{"--"}, BranchAction::list, {}, {}},
  };
  for (const auto& c : ok) {
    auto r = parseBranchArgs(c.words);
    EXPECT_FALSE(r.fault);
    EXPECT_EQ(r.args.action, c.action);
    EXPECT_EQ(r.args.name, c.name);
    EXPECT_EQ(r.args.basis, c.basis);
  }
  const FaultCase bad[] = {
      {{"foo"}, UK::extra_argument, "foo"},
      {{"close", "X", "Y"}, UK::extra_argument, "Y"},
      {{"--", "x", "--bogus"}, UK::extra_argument, "x"},
      {{"--bogus", "--", "x"}, UK::unknown_option, "--bogus"},
  };
  expectFaults(parseBranchArgs, bad);
  EXPECT_TRUE(parseBranchArgs(W{"x", "--help"}).args.help);
  // The scan ends at "--": a -h after it does not count.
  EXPECT_FALSE(parseBranchArgs(W{"--", "x", "-h"}).args.help);
}

// Each subcommand has its own operand limit: one for list, two for cancel, three for add. Missing
// operands are looked at last, so "add --bogus frob" reports the option and not the absent
// check-in.
TEST(TagArgs, PositionsAndOrderOfFaults) {
  const FaultCase cases[] = {
      {{}, UK::bad_subcommand, ""},
      {{"frob", "x"}, UK::bad_subcommand, "frob"},
      {{"list", "c", "d"}, UK::extra_argument, "d"},
      {{"cancel", "n", "c", "v"}, UK::extra_argument, "v"},
      {{"add", "n", "c", "v", "w"}, UK::extra_argument, "w"},
      {{"list", "--propagate"}, UK::option_not_for_subcommand, "--propagate"},
      {{"cancel", "--propagate"}, UK::option_not_for_subcommand, "--propagate"},
      {{"add"}, UK::no_name, ""},
      {{"add", "stable"}, UK::no_checkin, ""},
      {{"add", "--bogus", "frob"}, UK::unknown_option, "--bogus"},
      {{"add", "--", "-x", "c"}, std::nullopt, ""},
  };
  expectFaults(parseTagArgs, cases);
  // Options before "--" still apply, while the words after it fill name, check-in and value in
  // turn, so "--help" becomes the value and asks for no help.
  auto r = parseTagArgs(W{"add", "--raw", "--propagate", "--", "-x", "c", "--help"});
  EXPECT_FALSE(r.fault);
  EXPECT_FALSE(r.args.help);
  EXPECT_EQ(r.args.sub, TagSub::add);
  EXPECT_EQ(r.args.name, "-x");
  EXPECT_EQ(r.args.checkin, "c");
  EXPECT_EQ(r.args.value, "--help");
  EXPECT_TRUE(r.args.raw && r.args.propagate);
  EXPECT_EQ(parseTagArgs(W{"ls", "c"}).args.checkin, "c");
  // A later -h also wins over a bad subcommand, which would otherwise be the fault.
  EXPECT_TRUE(parseTagArgs(W{"frob", "-h"}).args.help);
}

}  // namespace
}  // namespace yot::cmd::history
