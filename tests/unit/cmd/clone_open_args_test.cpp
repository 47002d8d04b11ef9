// The option scans of clone and open: the directory a clone derives from
// its URL, the cone options, and the --manifest and --store values of open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/sync/verbs.hpp"

namespace yot::cmd::sync {
namespace {

// Gives the parser a vector built from a braced list. The views point at the caller's text, so
// pass string literals or strings that outlive the result.
std::vector<std::string_view> words(std::initializer_list<std::string_view> w) { return w; }

// The last row but one shows that a later -h turns an unknown option into a success with an empty
// directory.
TEST(CliScan, Clone) {
  using K = CloneResult::Kind;
  struct Case {
    std::vector<std::string_view> args;
    K kind;
    // Holds the expected directory for ok rows and the word the scan complains about for all
    // others.
    std::string_view word_or_dir;
  } cases[] = {
      {{"https://h/x/repo.fossil/"}, K::ok, "repo"},
      {{"https://host"}, K::no_dir, {}},
      {{"https://host/"}, K::no_dir, {}},
      {{"https://h/r?x=1"}, K::no_dir, {}},
      {{"/tmp/.fossil"}, K::no_dir, {}},
      {{"/tmp/a.fossil"}, K::ok, "a"},
      {{"h/x/.."}, K::no_dir, {}},
      {{"u", "d"}, K::ok, "d"},
      {{"u", "d", "e"}, K::extra_argument, "e"},
      {{}, K::no_url, {}},
      {{"--user"}, K::unknown_option, "--user"},
      {{"--cone", "x"}, K::unknown_option, "--cone"},
      {{"--cone="}, K::empty_value, "--cone"},
      {{"--cone-not="}, K::empty_value, "--cone-not"},
      {{"--cone-file=a", "--cone-file=b"}, K::empty_value, "--cone-file"},
      {{"--bogus", "u", "-h"}, K::ok, ""},
      {{"--", "-u", "d"}, K::ok, "d"},
  };
  for (auto& c : cases) {
    auto r = parseCloneArgs(c.args);
    EXPECT_EQ(r.kind, c.kind) << (c.args.empty() ? "" : c.args[0]);
    if (r.kind == K::ok) {
      EXPECT_EQ(r.args.dir, c.word_or_dir);
    } else {
      EXPECT_EQ(r.word, c.word_or_dir);
    }
  }
  // The argument views point into these strings, so the vector is filled completely before the
  // views are taken; growing it afterwards could leave them dangling.
  std::vector<std::string> cones;
  for (int i = 1; i <= 256; ++i) cones.push_back("--cone=p" + std::to_string(i));
  std::vector<std::string_view> args(cones.begin(), cones.end());
  args.push_back("u");
  args.push_back("d");
  auto r = parseCloneArgs(args);
  EXPECT_EQ(r.kind, K::too_many_cones);
  // The word is the pattern without its "--cone=" prefix. As p256 is the one reported, 255
  // patterns pass and the next is refused.
  EXPECT_EQ(r.word, "p256");
  auto h = parseCloneArgs(words({"--no-open", "--user", "me", "-h"}));
  EXPECT_TRUE(h.args.help);
  // With help requested, the options scanned before it are dropped: open and user are back at
  // their defaults despite --no-open and --user.
  EXPECT_TRUE(h.args.open);
  EXPECT_FALSE(h.args.user.has_value());
}

// The manifest letters come back in a fixed order, so "tr" gives "rt". The bare option and "yes"
// both give "ru", "0" gives "-", and help leaves the value unset even after a bad one.
TEST(CliScan, Open) {
  using K = OpenResult::Kind;
  struct Case {
    std::vector<std::string_view> args;
    K kind;
    std::string_view word;
    std::optional<std::string_view> manifest;
  } cases[] = {
      {{"--manifest=tr"}, K::ok, {}, "rt"},
      {{"--manifest=0"}, K::ok, {}, "-"},
      {{"--manifest=yes"}, K::ok, {}, "ru"},
      {{"--manifest"}, K::ok, {}, "ru"},
      {{"--manifest=r,u"}, K::bad_manifest, "r,u", std::nullopt},
      {{"--manifest="}, K::empty_value, "--manifest", std::nullopt},
      {{"--manifest", "--manifest=r"}, K::repeated_option, "--manifest", std::nullopt},
      {{"--store=a", "--store=b"}, K::repeated_option, "--store", std::nullopt},
      {{"--store="}, K::empty_value, "--store", std::nullopt},
      {{"a", "b"}, K::extra_argument, "b", std::nullopt},
      {{"--manifest=zz", "--help"}, K::ok, {}, std::nullopt},
  };
  for (auto& c : cases) {
    auto r = parseOpenArgs(c.args);
    EXPECT_EQ(r.kind, c.kind) << c.args[0];
    EXPECT_EQ(r.word, c.word);
    // Faulty rows are checked by kind and word only, as their parsed arguments carry no promise.
    if (r.kind == K::ok) {
      EXPECT_EQ(r.args.manifest, c.manifest);
    }
  }
}

}  // namespace
}  // namespace yot::cmd::sync
