// The glob-list matcher.
#include <gtest/gtest.h>

#include "text/ignore.hpp"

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
  EXPECT_FALSE(listMatches("*a*a*a*a*a*a*a*a*b", path));
}

using yot::ignore::Set;
using yot::ignore::wildPath;

TEST(WildPath, Table) {
  struct Case {
    std::string_view pat, text;
    bool want;
  } cases[] = {
      {"*.txt", "a.txt", true},
      {"*.txt", "doc/a.txt", false},  // a single star stops at "/"
      {"**.txt", "doc/a.txt", true},
      {"doc/*.txt", "doc/a.txt", true},
      {"doc/*.txt", "doc/sub/a.txt", false},
      {"doc/**.txt", "doc/sub/a.txt", true},
      {"a/**/b", "a/b", false},  // "**" is no "zero or more directories"
      {"a/**/b", "a/x/y/b", true},
      {"**/x", "x", false},
      {"***", "a/b", false},  // the third star begins a single star again
      {"***", "ab", true},
      {"?", "/", false},
      {"a?c", "abc", true},
      {"[!ab]", "c", true},
      {"[^ab]", "c", true},
      {"[!ab]", "a", false},
      {"[^ab]", "b", false},
      {"[!]", "x", true},
      {"[!]", "/", false},
      {"[/]", "/", false},  // a class never matches "/"
      {"[]", "[]", true},   // no class, no escape
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[abc", "[abc", true},
      {"", "", true},
      {"*", "", true},
      {"a*", "a", true},
      {"*b", "a/b", false},
      {"x*y*z", "xAyBz", true},
  };
  for (auto& c : cases) EXPECT_EQ(wildPath(c.pat, c.text), c.want) << c.pat << " vs " << c.text;
}

// The two dialects side by side: the glob list of ignore-glob and the lines
// of ".yotignore" read "!", "^", "*" and "/" differently.
TEST(IgnoreSet, DialectsSideBySide) {
  struct Case {
    std::string_view rule, path;
    bool as_glob, as_yotignore;
  } cases[] = {
      {"[!ab]", "c", false, true},   // "!" negates only in .yotignore
      {"[!ab]", "a", true, false},   // in the glob list "!" is a member, the class admits "a"
      {"[^ab]", "c", true, true},
      {"*.o", "src/a.o", true, true},      // a glob star crosses "/"; an unanchored line tests components
      {"src/*.o", "src/x/a.o", true, false},  // an anchored line's star does not cross "/"
      {"build", "build/x", false, true},      // a line names a directory's whole content
      {"?", "a/b", false, true},
      {"a?b", "a/b", true, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Set(std::string(c.rule), "").matches(c.path), c.as_glob) << "glob " << c.rule << " " << c.path;
    EXPECT_EQ(Set("", std::string(c.rule)).matches(c.path), c.as_yotignore)
        << "yotignore " << c.rule << " " << c.path;
  }
}

TEST(IgnoreSet, YotignoreLines) {
  struct Case {
    std::string_view lines, path;
    bool want;
  } cases[] = {
      {"build/", "build/x", true},
      {"build/", "src/build/y", true},
      {"build/", "build", false},  // a directory rule skips the file's own name
      {"/build/", "build/x", true},
      {"/build/", "src/build/y", false},
      {"doc/*.txt", "doc/a.txt", true},
      {"doc/*.txt", "doc/sub/a.txt", false},
      {"doc/**.txt", "doc/sub/a.txt", true},
      {"a/**/b", "a/b", false},
      {"*.o\n!keep.o", "keep.o", false},  // a later negation rescues
      {"!keep.o\n*.o", "keep.o", true},   // the last matching line wins
      {"# *.o", "a.o", false},
      {"*.o   \t\r", "a.o", true},  // trailing blanks go
      {" *.o", "a.o", false},       // leading blanks stay part of the pattern
      {"!", "!", false},
      {"/", "x", false},
      {"\n\n*.c\n", "x.c", true},
      {"sub/", "sub/deeper/file", true},
      {"/a/b", "a/b/c", true},  // anchored, names a leading directory
      {"/a/b", "x/a/b", false},
  };
  for (auto& c : cases) EXPECT_EQ(Set("", std::string(c.lines)).matches(c.path), c.want) << c.lines << " | " << c.path;
}

TEST(IgnoreSet, GlobListWinsOverYotignore) {
  Set s("*.o", "!keep.o");
  EXPECT_TRUE(s.matches("keep.o"));
  Set t("", "*.o\n!keep.o");
  EXPECT_FALSE(t.matches("keep.o"));
  EXPECT_TRUE(t.matches("other.o"));
}

// coversDir must never claim a directory whose files are not all ignored:
// checked against matches() over a set of names below each directory.
TEST(IgnoreSet, CoversDirAgreesWithMatches) {
  struct Case {
    std::string_view glob, lines, dir;
    bool want;
  } cases[] = {
      {"build/*", "", "build", true},
      {"b*", "", "build", true},
      {"*.o", "", "build", false},
      {"", "build/", "build", true},
      {"", "build/", "src/build", true},
      {"", "/build/", "src/build", false},
      {"", "node_modules", "a/node_modules", true},
      {"", "node_modules\n!node_modules/keep", "a/node_modules", false},
      {"", "!x\nnode_modules", "node_modules", true},
      {"", "*.o", "build", false},
      {"", "/out", "out/sub", true},
      {"", "doc/*.txt", "doc", false},
      {"", "", "x", false},
  };
  const std::string_view names[] = {"a", "keep", "x.o", ".hidden", "sub/deep/file", "node_modules/keep"};
  for (auto& c : cases) {
    Set s{std::string(c.glob), std::string(c.lines)};
    EXPECT_EQ(s.coversDir(c.dir), c.want) << c.glob << " | " << c.lines << " | " << c.dir;
    if (s.coversDir(c.dir))
      for (auto n : names) {
        const std::string p = std::string(c.dir) + "/" + std::string(n);
        EXPECT_TRUE(s.matches(p)) << p;
      }
  }
}
