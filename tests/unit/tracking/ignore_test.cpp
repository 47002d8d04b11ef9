// The glob-list matcher.
#include <gtest/gtest.h>

#include "tracking/ignore.hpp"

using yot::ignore::listMatches;

TEST(GlobList, Table) {
  struct Case {
    std::string_view list, path;
    bool want;
  } cases[] = {
      {"*.o, build/*", "a.o", true},
      {"*.o, build/*", "dir/a.o", true},
      {"*.o, build/*", "build/x/y", true},
      {"*.o, build/*", "build", false},
      {"\"a b.txt\"", "a b.txt", true},
      {"'a b.txt'", "a b.txt", true},
      {"a b.txt", "a b.txt", false},
      {"a b.txt", "a", true},
      {"a b.txt", "b.txt", true},
      {"", "x", false},
      {" ,\t\n\r\v\f", "x", false},
      {"*", "anything/at/all", true},
      {"*", "", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},
      {"[^a-c]x", "/x", true},
      {"[^a-c]x", "ax", false},
      {"[-a]x", "-x", true},
      {"[a-]x", "-x", true},
      {"[]x", "[]x", true},
      {"[]x", "x", false},
      {"[abc", "[abc", true},
      {"[abc", "a", false},
      {"[^]", "q", true},
      {"[^]", "", false},
      {"?", "", false},
      {"a?c", "a/c", true},
      {"*.PNG", "a.png", false},
      {"'a, b", "a, b", true},
      {"\"unterminated, x", "unterminated, x", true},
      {"\"\" *.c", "x.c", true},
      {"\"\"", "", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*a", "bbbba", true},
      {"**", "", true},
      {"x*", "x", true},
      {"it's", "it's", true},
  };
  for (auto& c : cases)
    EXPECT_EQ(listMatches(c.list, c.path), c.want) << "list '" << c.list << "' path '" << c.path << "'";
}

TEST(GlobList, NoBacktrackingBlowUp) {
  // A pathological pattern stays linear-ish: many stars against a long path.
  std::string path(5000, 'a');
  // The path holds no `b`, so the match must fail. Retrying every placement of the eight `a`s
  // among 5000 would not finish in practical time, and no time limit is asserted, so a regression
  // would show as a hang.
  EXPECT_FALSE(listMatches("*a*a*a*a*a*a*a*a*b", path));
}
