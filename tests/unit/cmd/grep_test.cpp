// The grep verb's pieces: its argument scan, the per-version report with
// every mode, and which paths a PATH selects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/history/grep.hpp"

namespace yot::cmd::history {
namespace {

using W = std::vector<std::string_view>;

// Checks three parts of grep on in-memory values, with no repository behind them. Word lists go
// through the argument scanner, which hands back parsed arguments and an optional fault naming the
// offending word. File contents go through the report, which writes lines to a sink and returns
// whether anything was selected. The path filter reads the same argument struct the scanner fills,
// here set by hand. The tests share no state.
TEST(GrepArgs, ScanTable) {
  using U = cli::UsageKind;
  struct Case {
    W words;
    std::optional<U> kind;
    std::string_view word;
  };
  W many{"pat"};
  // The word list holds views into these strings, so all 65 are built before a view is taken; a
  // later push_back could reallocate and leave the views dangling.
  std::vector<std::string> names;
  for (int i = 1; i <= 65; ++i) names.push_back("p" + std::to_string(i));
  for (const auto& n : names) many.push_back(n);
  const Case cases[] = {
      {{"pat", "f"}, std::nullopt, ""},
      {{"-S", "pat"}, std::nullopt, ""},
      {{"pat", "f", "-n"}, U::bad_limit, "-n"},
      {{"pat", "f", "--limit"}, U::bad_limit, "--limit"},
      {{"-n", "x", "pat"}, U::bad_limit, "x"},
      {{"-n", "--", "pat"}, U::bad_limit, "--"},
      {{"--bogus", "-n", "x"}, U::unknown_option, "--bogus"},
      {{"-n", "x", "--bogus"}, U::bad_limit, "x"},
      {{"-x", "pat"}, U::unknown_option, "-x"},
      {many, U::extra_argument, "p65"},
      {{"--", "-S", "-x"}, std::nullopt, ""},
      {{"-", "f"}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = parseGrepArgs(c.words);
    // Fatal on a mismatch, because the checks below dereference the fault.
    ASSERT_EQ(r.fault.has_value(), c.kind.has_value()) << c.words.front();
    if (c.kind) {
      EXPECT_EQ(r.fault->kind, *c.kind);
      EXPECT_EQ(r.fault->word, c.word);
    }
  }
  // The words after "--" are operands, so "-S" becomes the pattern and pickaxe stays off; "+1_0"
  // reads as 10.
  auto r = parseGrepArgs(W{"-i", "-c", "-l", "-v", "--once", "--no-cache", "-G", "-n", "+1_0", "--", "-S", "a", "b"});
  EXPECT_TRUE(r.args.ignore_case && r.args.count_only && r.args.files_only && r.args.invert && r.args.once);
  EXPECT_TRUE(r.args.no_cache && r.args.diff_match);
  EXPECT_FALSE(r.args.pickaxe);
  EXPECT_EQ(r.args.limit, 10u);
  EXPECT_EQ(r.args.pattern, "-S");
  ASSERT_EQ(r.args.path_count, 2u);
  EXPECT_EQ(r.args.paths[1], "b");
  // A limit of 0 means no limit, so the optional is empty.
  EXPECT_FALSE(parseGrepArgs(W{"-n", "0", "p"}).args.limit);
  EXPECT_EQ(parseGrepArgs(W{"-n", "5", "-n", "2", "p"}).args.limit, 2u);
  // The first 65 words are the pattern plus p1 to p64, the largest path list accepted; p65 is the
  // fault in the table.
  W sixty_four(many.begin(), many.begin() + 65);
  auto full = parseGrepArgs(sixty_four);
  EXPECT_FALSE(full.fault);
  EXPECT_EQ(full.args.path_count, 64u);
  EXPECT_TRUE(parseGrepArgs(W{"--bogus", "-h"}).args.help);
  EXPECT_FALSE(parseGrepArgs(W{"--", "-h"}).args.help);
}

TEST(GrepReport, Modes) {
  struct Case {
    std::string_view content, pattern;
    GrepMode mode;
    std::string_view out;
    // Tells whether a line was selected, not whether text was written: a count of 0 is printed and
    // still gives false.
    bool selected;
  };
  // Sixteen characters, so the rows show the name cut to its first 12.
  const std::string name = "0123456789abcdef";
  const Case cases[] = {
      {"a x\nb\nx c", "x", {}, "0123456789ab p:1: a x\n0123456789ab p:3: x c\n", true},
      {"a x\nb\nx c\n", "x", {.count_only = true}, "0123456789ab p:2\n", true},
      {"a\nb\n", "x", {.count_only = true}, "0123456789ab p:0\n", false},
      {"", "x", {.count_only = true}, "0123456789ab p:0\n", false},
      {"", "x", {.invert = true}, "", false},
      {"a\nb\n", "x", {.files_only = true}, "", false},
      {"x\nx\n", "x", {.files_only = true}, "0123456789ab p\n", true},
      {"x\na\nb\n", "x", {.invert = true, .once = true}, "0123456789ab p:2: a\n", true},
      {"x\na\nb\n", "x", {.count_only = true, .invert = true}, "0123456789ab p:2\n", true},
      {"x\nx\nx\n", "x", {.count_only = true, .once = true}, "0123456789ab p:1\n", true},
      {"\n\n", "x", {.invert = true}, "0123456789ab p:1: \n0123456789ab p:2: \n", true},
      {"a\r\n", "a", {}, "0123456789ab p:1: a\r\n", true},
      {"ABC\n", "abc", {.ignore_case = true}, "0123456789ab p:1: ABC\n", true},
      {"\xc3\x89\n", "\xc3\xa9", {.ignore_case = true}, "", false},
      {"aXb\n", "axB", {.ignore_case = true}, "0123456789ab p:1: aXb\n", true},
  };
  for (const auto& c : cases) {
    std::string sink;
    bool selected = false;
    {
      // The writer's scope ends before the sink is compared, so no output is still held back.
      cli::Writer out(&sink);
      selected = grepReport(out, name, "p", c.content, c.pattern, c.mode);
    }
    EXPECT_EQ(sink, c.out) << c.content;
    EXPECT_EQ(selected, c.selected) << c.content;
  }
}

// A PATH selects an equal path or one that continues with a slash, so "dir" takes "dir/x" but not
// "dirt.txt". "top/" would need "top//x", hence neither "top" nor "top/x" matches.
TEST(GrepPaths, Wanted) {
  GrepArgs none;
  EXPECT_TRUE(pathWanted(none, "any/thing"));
  GrepArgs a;
  a.paths[0] = "dir";
  a.paths[1] = "top/";
  a.paths[2] = "f.txt";
  // Only the first path_count entries count; with 0, as above, every path is wanted.
  a.path_count = 3;
  struct Case {
    std::string_view path;
    bool wanted;
  };
  const Case cases[] = {
      {"dir", true},         {"dir/x", true},  {"dir/sub/y", true}, {"dirt.txt", false},
      {"dir.txt", false},    {"top/x", false}, {"top", false},      {"f.txt", true},
      {"f.txt/x", true},     {"f.tx", false},  {"xdir/a", false},   {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pathWanted(a, c.path), c.wanted) << c.path;
}

}  // namespace
}  // namespace yot::cmd::history
