// Verb resolution, the override scan, usage errors and the shared parsers.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "text/truth.hpp"
#include "cli/cli.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "main/entry.hpp"

using namespace yot;
using cli::Verb;

namespace {

// Gives a braced list the vector type, for use as a call argument and inside EXPECT_EQ, where the
// parentheses of the call also keep the commas from splitting the macro arguments. The views point
// at string literals, so they outlive the vector.
std::vector<std::string_view> words(std::initializer_list<std::string_view> w) { return w; }

// Flattens the result of resolveVerb to one string, so that a table row can state any outcome. A
// verb with an empty name and a result that is neither Verb nor Ambiguity both become "unknown";
// the table can't tell those two apart.
std::string resolveText(std::string_view w) {
  auto m = cli::resolveVerb(w);
  if (auto* v = std::get_if<Verb>(&m)) {
    auto n = cli::verbName(*v);
    return n.empty() ? "unknown" : std::string(n);
  }
  // Joins the candidates with commas in the order resolveVerb gives them, so the rows pin that
  // order too: "pr" has n = 2 and reads "ambiguous:precedent,praise". A closing ",+" would mean
  // that more candidates exist than are listed.
  if (auto* a = std::get_if<cli::Ambiguity>(&m)) {
    std::string s = "ambiguous:";
    for (unsigned i = 0; i < a->n; ++i) s += std::string(i ? "," : "") + std::string(a->names[i]);
    if (a->more) s += ",+";
    return s;
  }
  return "unknown";
}

}  // namespace

// An exact word beats longer ones: "stat" resolves although "status" starts with it, while "sta"
// stays ambiguous. Aliases give the main name, so "co" and "checko" are both update, but an
// ambiguity lists the spellings that matched, hence "checkout" under "check". "re" lists "rerere",
// yet the full word resolves to precedent. Matching is case-sensitive, and "c" is unknown rather
// than ambiguous.
TEST(CliResolve, Table) {
  struct Case {
    std::string_view word, want;
  } cases[] = {
      {"co", "update"},
      {"ci", "commit"},
      {"c", "unknown"},
      {"st", "ambiguous:status,stat,stash"},
      {"sta", "ambiguous:status,stat,stash"},
      {"stas", "stash"},
      {"stat", "stat"},
      {"re", "ambiguous:revert,redo,remote,remove,rename,rerere"},
      {"pr", "ambiguous:precedent,praise"},
      {"ver", "ambiguous:verify,version"},
      {"he", "help"},
      {"-h", "help"},
      {"--help", "help"},
      {"-x", "unknown"},
      {"Commit", "unknown"},
      {"bl", "annotate"},
      {"chang", "status"},
      {"changes", "status"},
      {"import-fossil", "import-fossil"},
      {"import", "ambiguous:import-git,import-fossil"},
      {"abcdefghijklmn", "unknown"},
      {"", "unknown"},
      {"rerere", "precedent"},
      {"new", "init"},
      {"up", "update"},
      {"tim", "timeline"},
      {"checko", "update"},
      {"check", "ambiguous:checkpoint,checkin,checkout"},
  };
  for (auto& c : cases) EXPECT_EQ(resolveText(c.word), c.want) << "word: '" << c.word << "'";
}

// The hint for each candidate is the shortest prefix that sets it apart from the others listed.
// For "st", status shares "stat" with stat and so needs "statu"; stat is itself the start of
// status, so its whole name is given; stash parts from both at "stas".
TEST(CliResolve, AmbiguityLine) {
  struct Case {
    std::string_view word, line;
  } cases[] = {
      {"st", "yot: ambiguous command 'st' (status, stat, stash); try statu, stat, or stas\n"},
      {"re",
       "yot: ambiguous command 're' (revert, redo, remote, remove, rename, rerere); try rev, red, "
       "remot, remov, ren, or rer\n"},
      {"pr", "yot: ambiguous command 'pr' (precedent, praise); try pre or pra\n"},
  };
  for (auto& c : cases) {
    std::string out;
    cli::Writer w(&out);
    auto m = cli::resolveVerb(c.word);
    auto* a = std::get_if<cli::Ambiguity>(&m);
    // Must be an ASSERT: the next line dereferences a, which is null when the word did not come
    // out ambiguous.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(main::ambiguousVerb(w, "yot", c.word, *a), cli::Exit::usage);
    EXPECT_EQ(out, c.line);
  }
  // Nine or more candidates: eight listed, then the ellipsis in both lists.
  cli::Ambiguity many;
  // The result is built by hand: n is the write index and, after the loop, the count, here 8. The
  // flag set below it is what adds the ellipsis to both lists; no ninth name is stored.
  for (auto n : {"status", "stat", "stash", "shun", "sync", "serve", "settings", "submanifest"})
    many.names[many.n++] = n;
  many.more = true;
  std::string out;
  cli::Writer w(&out);
  main::ambiguousVerb(w, "yot", "s", many);
  EXPECT_EQ(out,
            "yot: ambiguous command 's' (status, stat, stash, shun, sync, serve, settings, "
            "submanifest, \u2026); try statu, stat, stas, sh, sy, ser, set, su, \u2026\n");
}

// A suggestion is the nearest verb, compared with case: "Commit" is one substitution away from
// "commit" and gets it as a hint. "stat" and "status" are both two single-letter edits from
// "statsu", and status is the one expected. A word with nothing close, such as "xyz", gives no
// value.
TEST(CliResolve, Suggestions) {
  struct Case {
    std::string_view word;
    std::optional<std::string_view> want;
  } cases[] = {
      {"Commit", "commit"}, {"comit", "commit"}, {"xyz", std::nullopt},
      {"", std::nullopt},   {"statsu", "status"}, {"lg", "log"},
      {"commit", std::nullopt},  // distance 0 is never a suggestion
  };
  for (auto& c : cases) {
    EXPECT_EQ(cli::didYouMean(c.word), c.want) << c.word;
  }
  // A word of 129 bytes gets no suggestion. The lessons below are looked up by exact spelling, so
  // "Rebase" has none.
  EXPECT_FALSE(cli::didYouMean(std::string(129, 'a')).has_value());
  EXPECT_TRUE(cli::reflexLesson("rebase").has_value());
  EXPECT_TRUE(cli::reflexLesson("filter-branch").has_value());
  EXPECT_FALSE(cli::reflexLesson("Rebase").has_value());
}

// The option takes the next word whatever it looks like, so "-R -x" names the repository "-x".
// Both spellings count as one option, and the error carries the spelling met second. The scan
// stops at "--", which stays in the remaining words because the verb's own parser needs it. Joined
// forms such as "-Rx" are not recognised and pass through unchanged.
TEST(CliGlobal, OverrideScan) {
  using K = cli::GlobalResult::Kind;
  struct Case {
    std::vector<std::string_view> args;
    K kind;
    std::string_view word;
    std::optional<std::string_view> repo;
    std::vector<std::string_view> rest;
  } cases[] = {
      {{"-R"}, K::missing_value, "-R", {}, {}},
      {{"-R", "a", "-R", "b"}, K::repeated_option, "-R", {}, {}},
      {{"--repo", ""}, K::empty_value, "--repo", {}, {}},
      {{"--", "-R", "x"}, K::ok, {}, std::nullopt, {"--", "-R", "x"}},
      {{"-R", "-x"}, K::ok, {}, "-x", {}},
      {{"a", "--repo", "r", "b", "--", "-R", "c"}, K::ok, {}, "r", {"a", "b", "--", "-R", "c"}},
      {{"--repo=x", "-Rx"}, K::ok, {}, std::nullopt, {"--repo=x", "-Rx"}},
      {{"-R", "r", "--repo", "s"}, K::repeated_option, "--repo", {}, {}},
  };
  for (auto& c : cases) {
    auto r = cli::parseGlobalArgs(c.args);
    EXPECT_EQ(r.kind, c.kind);
    // On a failure just the kind and the offending word are compared; the parsed repo and
    // remaining words are checked for K::ok alone.
    if (c.kind != K::ok) {
      EXPECT_EQ(r.word, c.word);
      continue;
    }
    EXPECT_EQ(r.global.repo, c.repo);
    EXPECT_EQ(r.global.args, c.rest);
  }
}

// The verb is printed as it was passed in, so "co" appears in the message and in the help hint,
// not "update". An empty word with bad_subcommand selects the "no subcommand given" wording
// instead of quoting an empty name.
TEST(CliUsage, Texts) {
  struct Case {
    std::string_view verb;
    cli::UsageKind kind;
    std::string_view word;
    std::string_view text;
  } cases[] = {
      {"log", cli::UsageKind::unknown_option, "-x",
       "yot log: unknown option '-x'\ntry 'yot log --help'\n"},
      {"ls", cli::UsageKind::bad_subcommand, "",
       "yot ls: no subcommand given\ntry 'yot ls --help'\n"},
      {"ls", cli::UsageKind::bad_subcommand, "zz",
       "yot ls: unknown subcommand 'zz'\ntry 'yot ls --help'\n"},
      {"co", cli::UsageKind::repo_unsupported, "-R/--repo",
       "yot co: -R/--repo is not supported here; 'co' works in a checkout, and -R/--repo names "
       "a repository with no working tree\ntry 'yot co --help'\n"},
      {"log", cli::UsageKind::bad_limit, "x",
       "yot log: invalid -n value 'x' (expected a whole number of entries, 0 for all)\n"
       "try 'yot log --help'\n"},
  };
  for (auto& c : cases) {
    std::string out;
    cli::Writer w(&out);
    EXPECT_EQ(cli::usageError(w, c.verb, c.kind, c.word), cli::Exit::usage);
    EXPECT_EQ(out, c.text);
  }
}

// A value option takes the next word even when that is "--", so in "-m -- x" the x is an ordinary
// operand. Otherwise the first "--" is dropped and later ones are operands, as a lone "-" is
// anywhere. The first offense is the one reported: "-x" and not "-y". A repeated option keeps its
// last value, and "-m" without a value is reported as an unknown option.
TEST(CliScan, ScanFlags) {
  bool dry = false, quiet = false;
  std::optional<std::string_view> msg;
  std::vector<cli::FlagSpec> specs = {
      {"--dry-run", "-n", &dry}, {"--quiet", "-q", &quiet}, {"--message", "-m", &msg}};
  struct Case {
    std::vector<std::string_view> args;
    size_t cap;
    std::vector<std::string_view> operands;
    std::optional<cli::Offense::Kind> off;
    std::string_view off_word;
    std::optional<std::string_view> msg;
    bool dry;
  } cases[] = {
      {{"-n", "a", "b"}, 4, {"a", "b"}, std::nullopt, {}, std::nullopt, true},
      {{"-m", "--", "x"}, 4, {"x"}, std::nullopt, {}, "--", false},
      {{"--", "-n", "--", "-"}, 4, {"-n", "--", "-"}, std::nullopt, {}, std::nullopt, false},
      {{"-", "-x", "-y"}, 4, {"-"}, cli::Offense::Kind::unknown_option, "-x", std::nullopt, false},
      {{"a", "b", "c"}, 2, {"a", "b"}, cli::Offense::Kind::extra_argument, "c", std::nullopt, false},
      {{"-m"}, 2, {}, cli::Offense::Kind::unknown_option, "-m", std::nullopt, false},
      {{"-m", "a", "-m", "b"}, 2, {}, std::nullopt, {}, "b", false},
      {{"--message=x"}, 2, {}, cli::Offense::Kind::unknown_option, "--message=x", std::nullopt,
       false},
  };
  for (auto& c : cases) {
    // The specs hold pointers to these variables, which all rows share; without the reset, a flag
    // set by one row would still be set in the next.
    dry = quiet = false;
    msg.reset();
    // The size of buf is the operand limit: with two slots, "a b c" fills both and reports "c" as
    // the extra argument. The resize after the scan drops unused slots, so that the comparison
    // sees just the operands found.
    std::vector<std::string_view> buf(c.cap);
    auto r = cli::scanFlags(c.args, specs, buf);
    buf.resize(r.positional_count);
    EXPECT_EQ(buf, c.operands);
    EXPECT_EQ(r.offense.has_value(), c.off.has_value());
    if (r.offense && c.off) {
      EXPECT_EQ(r.offense->kind, *c.off);
      EXPECT_EQ(r.offense->word, c.off_word);
    }
    EXPECT_EQ(msg, c.msg);
    EXPECT_EQ(dry, c.dry);
  }
  // Unlike scanFlags, this goes on after an unknown option: "b" is still collected after "-z", and
  // "-z" is kept when "-w" follows.
  auto col = cli::collectPositionals(words({"a", "-z", "b", "-w"}), specs);
  EXPECT_EQ(col.paths, words({"a", "b"}));
  EXPECT_EQ(col.unknown_option, "-z");
}

// A help option wins over an earlier stray word, so "x -h" is ok with help set. After "--" it is
// just another word: "-- x -h" fails on "x" and help stays false. An empty string counts as an
// argument, while "--" alone does not.
TEST(CliScan, NoPositional) {
  using K = cli::NoPositionalResult::Kind;
  struct Case {
    std::vector<std::string_view> args;
    K kind;
    bool help;
    std::string_view word;
  } cases[] = {
      {{}, K::ok, false, {}},
      {{"x", "-h"}, K::ok, true, {}},
      {{"--", "x"}, K::extra_argument, false, "x"},
      {{"--", "x", "-h"}, K::extra_argument, false, "x"},
      {{"-q"}, K::unknown_option, false, "-q"},
      {{"-"}, K::extra_argument, false, "-"},
      {{""}, K::extra_argument, false, ""},
      {{"--"}, K::ok, false, {}},
      {{"a", "--", "b"}, K::extra_argument, false, "a"},
  };
  for (auto& c : cases) {
    auto r = cli::parseNoPositionalArgs(c.args);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.help, c.help);
    EXPECT_EQ(r.word, c.word);
  }
}

// The letters come out in the order r, u, t with repeats dropped, so "tur" becomes "rut". Empty
// text and a comma are refused.
TEST(CliScan, CanonicalManifest) {
  EXPECT_EQ(truth::canonicalManifest("tr"), "rt");
  EXPECT_EQ(truth::canonicalManifest("rr"), "r");
  EXPECT_EQ(truth::canonicalManifest("tur"), "rut");
  EXPECT_FALSE(truth::canonicalManifest("").has_value());
  EXPECT_FALSE(truth::canonicalManifest("r,t").has_value());
}

TEST(CliScan, ConeFile) {
  // A writable array, because mkstemp replaces the X characters in place; from then on tmpl is the
  // path of the file.
  char tmpl[] = "/tmp/yot-cone-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  // The stream is a temporary: it truncates the file on opening and is flushed and closed at the
  // end of the statement, so the next read sees exactly this text.
  auto write = [&](std::string_view text) {
    std::ofstream(tmpl, std::ios::binary) << text;
  };
  std::array<std::string_view, cli::kMaxCone> mem{}, nots{};
  cli::Arena arena;

  write("src\n   # comment\n!  src/gen\r\n\n  docs  \n");
  // Blanks around an entry, the blank after "!" and the carriage return are stripped, and empty
  // lines and indented comments are skipped. That leaves src and docs as members and src/gen as
  // the one exclusion. The two zeros are the counts already in use.
  auto ok = cli::appendConeFile(arena, tmpl, mem, 0, nots, 0);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->members, 2u);
  EXPECT_EQ(ok->not_members, 1u);
  EXPECT_EQ(mem[0], "src");
  EXPECT_EQ(mem[1], "docs");
  EXPECT_EQ(nots[0], "src/gen");

  // A last line "! " fails after the member and the exclusion were appended.
  write("a\n  #x\n!b\n! \n");
  // Failure does not roll back: the entries read before the bad line stay in the arrays, so a
  // caller must go by the result and not by their contents.
  auto bad = cli::appendConeFile(arena, tmpl, mem, 0, nots, 0);
  EXPECT_FALSE(bad.has_value());
  EXPECT_EQ(mem[0], "a");
  EXPECT_EQ(nots[0], "b");

  // One byte more than 2^20.
  write(std::string(1048577, 'a'));
  EXPECT_FALSE(cli::appendConeFile(arena, tmpl, mem, 0, nots, 0).has_value());
  write("x\n");
  // The member count passed in is already kMaxCone, so there is no slot left for "x" and the call
  // fails instead of writing past the array.
  EXPECT_FALSE(cli::appendConeFile(arena, tmpl, mem, cli::kMaxCone, nots, 0).has_value());
  unlink(tmpl);
  // A file that does not exist is an error, not an empty list.
  EXPECT_FALSE(cli::appendConeFile(arena, tmpl, mem, 0, nots, 0).has_value());
}

// Outer whitespace, a sign and single underscores between digits are accepted, so "+1_000" is
// 1000. Anything else, including a doubled underscore or a number too large for int64_t, yields
// the fallback 42. INT64_MIN itself still parses.
TEST(CliAmbient, CommitEpoch) {
  struct Case {
    std::optional<std::string_view> sde;
    int64_t want;
    uint16_t ms;
  } cases[] = {
      {"  1700000000\n", 1700000000, 0},
      {"abc", 42, 0},
      {"-5", -5, 0},
      {"+1_000", 1000, 0},
      {"", 42, 0},
      {"1__0", 42, 0},
      {"99999999999999999999", 42, 0},
      {"-9223372036854775808", INT64_MIN, 0},
      {std::nullopt, 42, 123},
  };
  for (auto& c : cases) {
    EXPECT_EQ(main::commitEpoch(c.sde, 42), c.want) << (c.sde ? *c.sde : "(absent)");
    // The second argument is in nanoseconds: 123456789 / 1000000 = 123. Presence alone decides
    // here, not validity: for "abc" the seconds fall back to 42 but the milliseconds are still 0.
    EXPECT_EQ(main::commitEpochMs(c.sde.has_value(), 123456789), c.ms);
  }
}
