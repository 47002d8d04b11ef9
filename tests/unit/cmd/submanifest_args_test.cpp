// The option scan of submanifest: its actions, --k and --names, and help
// winning over every fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/trees/verbs.hpp"

namespace yot::cmd::trees {
namespace {

std::vector<std::string_view> words(std::initializer_list<std::string_view> w) { return w; }

TEST(CliScan, Submanifest) {
  using K = SubmanifestResult::Kind;
  struct Case {
    std::vector<std::string_view> args;
    K kind;
    std::string_view word;
  } cases[] = {
      {{"--k", "300"}, K::bad_k, "300"},
      {{"--k"}, K::bad_k, "--k"},
      {{"--k", "-1"}, K::bad_k, "-1"},
      {{"--names"}, K::missing_value, "--names"},
      {{"convert", "a", "b", "c"}, K::extra_argument, "c"},
      {{"show", "x"}, K::extra_argument, "x"},
      {{"bogus"}, K::extra_argument, "bogus"},
      {{"--zz", "-h"}, K::ok, {}},
      {{"-q"}, K::unknown_option, "-q"},
      {{"--", "-h"}, K::extra_argument, "-h"},
  };
  for (auto& c : cases) {
    auto r = parseSubmanifestArgs(c.args);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.word, c.word);
  }
  auto r = parseSubmanifestArgs(words({"retune", "--k", "+1_6", "--replay-all"}));
  ASSERT_EQ(r.kind, K::ok);
  EXPECT_EQ(r.args.action, SubmanifestAction::retune);
  EXPECT_EQ(r.args.k, 16);
  EXPECT_TRUE(r.args.replay_all);
  r = parseSubmanifestArgs(words({"convert", "s", "d"}));
  EXPECT_EQ(r.args.src, "s");
  EXPECT_EQ(r.args.dest, "d");
  r = parseSubmanifestArgs(words({"--help", "convert", "s", "d"}));
  EXPECT_TRUE(r.args.help);
  EXPECT_FALSE(r.args.src.has_value());
}

}  // namespace
}  // namespace yot::cmd::trees
