// The import-git command line: every usage error, help over errors, "--",
// the value syntaxes and the sub-manifest conflict.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/import_git_args.hpp"

namespace yot::cli {
namespace {

using W = std::vector<std::string_view>;

// "help", "conflict", an error's name, or "ok".
std::string outcome(const W& words) {
  // The order of these checks is part of the test. A command line can hold a usage error and ask
  // for help, and help has to win; a conflict is looked at before the error, so a row that wants
  // "UnknownOption" beside both sub-manifest options also shows that no conflict was flagged.
  const ImportGitParse p = parseImportGitArgs(words);
  if (p.args.help) return "help";
  if (p.submanifest_conflict) return "conflict";
  if (p.error) return std::string(errorName(*p.error));
  return "ok";
}

// Each row passes one command line through outcome() and compares a single string. Several rows
// come in pairs around a limit: 12 is taken and 13 refused for --submanifest-k, and
// 18446744073709551615 is the largest 64-bit value while the number one above it must be refused,
// not wrapped to 0.
TEST(ImportGitArgs, Table) {
  struct Case {
    W words;
    // For a failing row this must equal errorName() letter for letter, so a renamed error has to
    // be renamed here too.
    std::string_view want;
  } cases[] = {
      {{}, "MissingSource"},
      {{"src"}, "MissingDestination"},
      {{"src", "dst"}, "ok"},
      {{"src", "dst", "x"}, "ExtraArgument"},
      {{"--bogus", "src", "dst"}, "UnknownOption"},
      {{"-x", "src", "dst"}, "UnknownOption"},
      {{"-", "dst"}, "ok"},
      {{"--bogus", "--help"}, "help"},
      {{"a", "b", "c", "--quiet", "--quiet", "-h"}, "help"},
      {{"--", "-h", "dst"}, "ok"},
      {{"src", "dst", "--", "--quiet"}, "ExtraArgument"},
      {{"--", "--", "--default-branch"}, "ok"},
      {{"a", "--", "b", "--"}, "ExtraArgument"},
      {{"--", "-q", "--quiet"}, "ok"},
      {{"--quiet", "--quiet", "a", "b"}, "RepeatedOption"},
      {{"--provenance", "a", "b", "--provenance"}, "RepeatedOption"},
      {{"--refuse-signed", "--refuse-signed", "a", "b"}, "RepeatedOption"},
      {{"--no-submanifests", "--no-submanifests", "a", "b"}, "RepeatedOption"},
      // The repeated option's value is consumed, so "b" is not an operand.
      {{"a", "--attribution", "author", "--attribution", "b"}, "RepeatedOption"},
      {{"a", "b", "--default-branch"}, "MissingOptionValue"},
      {{"a", "b", "--submanifest-k"}, "MissingOptionValue"},
      {{"a", "b", "--default-branch", ""}, "EmptyOptionValue"},
      {{"a", "b", "--default-branch", "--quiet"}, "ok"},
      {{"a", "b", "--submanifest-k", "0"}, "InvalidSubmanifestK"},
      {{"a", "b", "--submanifest-k", "13"}, "InvalidSubmanifestK"},
      {{"a", "b", "--submanifest-k", "x"}, "InvalidSubmanifestK"},
      {{"a", "b", "--submanifest-k", ""}, "InvalidSubmanifestK"},
      {{"a", "b", "--submanifest-k", "-3"}, "InvalidSubmanifestK"},
      {{"a", "b", "--submanifest-k", "1__2"}, "InvalidSubmanifestK"},
      {{"a", "b", "--submanifest-k", "12"}, "ok"},
      {{"a", "b", "--submanifest-k", "+7"}, "ok"},
      {{"a", "b", "--submanifest-k", "1_2"}, "ok"},
      {{"a", "b", "--max-export-payload-bytes", "0"}, "InvalidExportPayloadBytes"},
      {{"a", "b", "--max-export-payload-bytes", "18446744073709551616"}, "InvalidExportPayloadBytes"},
      {{"a", "b", "--max-export-payload-bytes", "1k"}, "InvalidExportPayloadBytes"},
      {{"a", "b", "--max-export-payload-bytes", "18446744073709551615"}, "ok"},
      {{"a", "b", "--attribution", "Author"}, "InvalidAttribution"},
      {{"a", "b", "--attribution", "author"}, "ok"},
      // The conflict comes after the usage errors and before the operands.
      {{"--no-submanifests", "--submanifest-k", "4", "a", "b"}, "conflict"},
      {{"--no-submanifests", "--submanifest-k", "4"}, "conflict"},
      {{"--no-submanifests", "--submanifest-k", "4", "a", "b", "--bogus"}, "UnknownOption"},
      {{"--no-submanifests", "--submanifest-k", "0", "a", "b"}, "InvalidSubmanifestK"},
      // The first error is the one named.
      {{"--submanifest-k", "0", "--bogus", "a", "b", "c"}, "InvalidSubmanifestK"},
      {{"a", "b", "c", "--bogus"}, "ExtraArgument"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The brackets keep empty words visible: a, b, --default-branch and "" are shown as
    // [a][b][--default-branch][].
    for (auto w : c.words) shown += "[" + std::string(w) + "]";
    EXPECT_EQ(outcome(c.words), c.want) << shown;
  }
}

// Checks the parsed values where the table checks only the verdict, then the defaults of a command
// line without options.
TEST(ImportGitArgs, Values) {
  // The lone "-" is the source although options stand on both sides of it. "--" ends the options,
  // which lets "-d" be the destination instead of an unknown option.
  const W words = {"--max-export-payload-bytes", "1_000", "--default-branch", "main", "-",
                   "--attribution", "author", "--provenance", "--refuse-signed",
                   "--submanifest-k", "+7", "--quiet", "--", "-d"};
  const ImportGitParse p = parseImportGitArgs(words);
  ASSERT_FALSE(p.error);
  EXPECT_EQ(p.args.source, "-");
  EXPECT_EQ(p.args.destination, "-d");
  // Underscores between digits are dropped, so "1_000" reads as 1000.
  EXPECT_EQ(p.args.max_export_payload_bytes, 1000u);
  EXPECT_EQ(p.args.default_branch, "main");
  EXPECT_EQ(p.args.attribution, ImportGitAttribution::author);
  EXPECT_EQ(p.args.submanifest_k, 7u);
  EXPECT_TRUE(p.args.provenance && p.args.refuse_signed && p.args.quiet);
  // no_submanifests could not be set here, since together with --submanifest-k it is the conflict.
  EXPECT_FALSE(p.args.no_submanifests || p.args.help);

  // The word list dies at the end of this statement, but its views point at string literals, which
  // last.
  const ImportGitParse d = parseImportGitArgs(W{"s", "d"});
  EXPECT_EQ(d.args.attribution, ImportGitAttribution::committer);
  // All three test false when their option is absent. Neither number can be confused with a given
  // 0, which the table shows to be refused.
  EXPECT_FALSE(d.args.max_export_payload_bytes || d.args.submanifest_k || d.args.default_branch);
}

}  // namespace
}  // namespace yot::cli
