// Lexical path resolution and operands as repository-relative keys.
#include <gtest/gtest.h>

#include "cli.hpp"

using namespace yot;
using K = cli::Resolved::Kind;

TEST(Locate, LexicalAbsolute) {
  // A relative path is joined to cwd, an absolute one replaces it, and ".." at the top stays
  // there: "../../.." from "/w" drops "w" with its first step, and the other two leave "/".
  struct Case {
    std::string_view cwd, path, want;
  } cases[] = {
      {"/w", ".", "/w"},
      {"/w", "a//b/./c/", "/w/a/b/c"},
      {"/w", "../../..", "/"},
      {"/w/x", "/abs/../y", "/y"},
      {"/", "", "/"},
      {"/w", "dir/.yot/", "/w/dir/.yot"},
  };
  for (auto& c : cases) EXPECT_EQ(cli::lexicalAbsolute(c.cwd, c.path), c.want) << c.path;
}

TEST(Locate, RepoRelative) {
  struct Case {
    std::string_view root, cwd, operand;
    K kind;
    // Empty for the root and outside rows, and compared for them too. The root has to match by
    // whole components: cwd "/rr" is outside "/r" although its text begins the same.
    std::string_view key;
  } cases[] = {
      {"/r", "/r", ".", K::root, ""},
      {"/r", "/r", "..", K::outside, ""},
      {"/r", "/r", "a/./b/../c", K::key, "a/c"},
      {"/r", "/r", "../other/x", K::outside, ""},
      {"/r", "/r", "/r/deep/f", K::key, "deep/f"},
      {"/r", "/r", "sub/", K::key, "sub"},
      {"/r", "/r/sub", "f", K::key, "sub/f"},
      {"/r", "/r/sub", "..", K::root, ""},
      {"/r", "/R", "f", K::outside, ""},
      {"/r", "/rr", "f", K::outside, ""},
      {"/", "/", "etc/x", K::key, "etc/x"},
  };
  for (auto& c : cases) {
    auto r = cli::repoRelative(c.root, c.cwd, c.operand);
    EXPECT_EQ(r.kind, c.kind) << c.operand;
    EXPECT_EQ(r.key, c.key) << c.operand;
  }
}
