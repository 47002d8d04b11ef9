// The import-fossil command line: options, operands, the first error.
#include <gtest/gtest.h>

#include <vector>

#include "cli/import_fossil_args.hpp"

namespace yot::cli {
namespace {

using Kind = ImportFossilResult::Kind;

// Repeating one mode is accepted, while mixing the two fails on the one given second. A k of 300
// is refused like a malformed one. Help does not clear the fault here: "--bogus -h" reports
// unknown_option and sets help as well. In "a b c --nope" the third operand comes first and is the
// error.
TEST(ParseImportFossilArgs, Table) {
  const struct {
    std::vector<std::string_view> args;
    Kind kind;
    std::string_view word;
    bool help;
  } cases[] = {
      {{"src", "dir", "--submanifest"}, Kind::ok, "", false},
      {{"src", "dir", "--compatible", "--compatible"}, Kind::ok, "", false},
      {{"src", "dir", "--compatible", "--submanifest"}, Kind::both_modes, "--submanifest", false},
      {{"src", "--k", "300", "dir"}, Kind::bad_k, "300", false},
      {{"src", "--k", "x1"}, Kind::bad_k, "x1", false},
      {{"src", "dir", "--k"}, Kind::bad_k, "--k", false},
      {{"--bogus", "-h"}, Kind::unknown_option, "--bogus", true},
      {{"--k=3"}, Kind::unknown_option, "--k=3", false},
      {{"a", "b", "c", "--nope"}, Kind::extra_argument, "c", false},
      {{"-", "dir"}, Kind::ok, "", false},
      {{"--", "--compatible", "dir"}, Kind::ok, "", false},
  };
  for (const auto& c : cases) {
    const auto r = parseImportFossilArgs(c.args);
    EXPECT_EQ(r.kind, c.kind) << c.args.front();
    // The word has a meaning only for a failure, so successful rows leave it unchecked.
    if (c.kind != Kind::ok) {
      EXPECT_EQ(r.word, c.word) << c.args.front();
    }
    EXPECT_EQ(r.args.help, c.help) << c.args.front();
  }
}

TEST(ParseImportFossilArgs, LaterKReplacesEarlierAndOperandsAfterDashDash) {
  // The "--compatible" after "--" becomes the source operand, so it does not clash with
  // --submanifest; the second --k replaces 3 with 7.
  const std::vector<std::string_view> a = {"--k", "3", "--submanifest", "--k", "7", "--", "--compatible", "d"};
  const auto r = parseImportFossilArgs(a);
  ASSERT_EQ(r.kind, Kind::ok);
  EXPECT_EQ(r.args.k, 7);
  EXPECT_EQ(r.args.source, "--compatible");
  EXPECT_EQ(r.args.dir, "d");
  EXPECT_EQ(r.args.mode, ImportFossilMode::submanifest);
}

}  // namespace
}  // namespace yot::cli
