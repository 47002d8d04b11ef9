/*
 * Table-driven checks of two path tests: one tells whether some component of a path is a name kept
 * for the system's own files, the other accepts a worktree path or says why it is refused. Each
 * row carries its expected answer, and a failing row prints its path.
 */
#include "workspace/control_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace yot::control_paths;
using namespace std::string_literals;

TEST(ControlPaths, ReservedNames) {
  struct Case {
    std::string path;
    bool reserved;
  };
  // An entry matches a whole component unless it is a prefix entry: .yot-cache2 is free although
  // .yot-cache is taken, while .yot-tmp- matches with or without text after its last dash.
  std::vector<Case> cases = {
      {".yot", true},
      {".yot-checkout", true},
      {".Yot-Checkout", true},
      {".yot-stash/x", true},
      {".yot-cache", true},
      {".yot-precedent", true},
      {".yot-tmp-", true},
      {".YOT-TMP-x", true},
      {".yot-tmp", false},
      {".yot-cache2", false},
      {".yotx", false},
      {".yot-settings/ignore-glob", false},
      // Files the system writes in a checkout root, and the older sibling files.
      {".yot-graveyard", true},
      {".yot-ci-comment", true},
      {".yot-import-map.jsonl", true},
      {".yot-managed", true},
      {".yot-undo", true},
      {".yot-bisect", true},
      // Any component, not only the first.
      {"sub/.yot", true},
      {"sub/.yot-checkout", true},
      {"a/b/.YOT-CACHE/c", true},
      {"a/.yot-tmp-1/b", true},
      {"a/.yotx/b", false},
      // Only ASCII letters fold: a Latin-1 or UTF-8 letter is not an O.
      {".y\xc3\x96t", false},
      {"", false},
      {"/", false},
  };
  for (auto& c : cases) EXPECT_EQ(isReservedRoot(c.path), c.reserved) << c.path;
  // Adding or dropping a reserved name fails here until the count is changed with it.
  EXPECT_EQ(table().size(), 12u);
  EXPECT_EQ(table()[0].name, ".yot");
  EXPECT_EQ(table().back().tier, Tier::scratch);
  EXPECT_TRUE(table().back().prefix);
}

TEST(ControlPaths, WellFormedPaths) {
  struct Case {
    std::string path;
    std::optional<Error> want;
  };
  const auto ok = std::optional<Error>();
  const auto bad = std::optional<Error>(Error::InvalidPath);
  const auto res = std::optional<Error>(Error::ReservedPath);
  // A path can be both reserved and malformed: .yot/../a must give ReservedPath, not InvalidPath.
  // The s suffix keeps the NUL in the string, which would otherwise end after a.
  std::vector<Case> cases = {
      {"a", ok},          {"a/b/c.txt", ok},  {".yot-settings/x", ok},
      {"", bad},          {"/a", bad},        {"a\\b", bad},
      {"a\0b"s, bad},     {"./a", bad},       {"../a", bad},
      {".", bad},         {"a/b/", bad},      {"a//b", bad},
      {"a/./b", bad},     {"a/../b", bad},    {".yot/../a", res},
      {".yot", res},      {"a/.yot", res},    {"a/.yot-checkout/..", res},
      {"x/.Yot-Stash", res},
  };
  for (auto& c : cases) {
    auto r = validateWorktreePath(c.path);
    if (!c.want)
      EXPECT_TRUE(r) << c.path;
    else {
      // Stops the test on an accepted path, since error() may only be read from a failed result.
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), *c.want) << c.path;
    }
  }
}

}  // namespace
