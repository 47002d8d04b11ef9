// The one option-scanning loop: value forms, the order of pending values,
// repetitions, operands around "--", and what reaches the verb's hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace yot::cli {
namespace {

using W = std::vector<std::string_view>;

// Records everything a scan reports, as "kind:word" lines.
struct Trace {
  std::vector<std::string> lines;
  void add(std::string_view kind, std::string_view a, std::string_view b = {}) {
    std::string l(kind);
    l += ':';
    l += a;
    if (!b.empty()) {
      l += '=';
      l += b;
    }
    lines.push_back(std::move(l));
  }
};

enum : int { kA, kB, kC, kD, kE, kF };

std::vector<std::string> run(const W& words, std::span<const FlagSpec> table,
                             bool operands_after_dashdash = true, bool with_missing = true) {
  Trace t;
  auto fault = [&](ScanFault f, std::string_view w) {
    t.add(f == ScanFault::unknown_option    ? "unknown"
          : f == ScanFault::extra_argument ? "extra"
                                           : "repeated",
          w);
  };
  unsigned operands = 0;
  auto operand = [&](std::string_view w) {
    t.add("operand", w);
    return ++operands <= 2;
  };
  auto take = [&](const FlagSpec& s, std::string_view w, std::optional<std::string_view> v) {
    t.add(s.long_, w, v ? (v->empty() ? std::string_view("<empty>") : *v) : std::string_view());
  };
  auto missing = [&](const FlagSpec& s, std::string_view w) { t.add("missing", s.long_, w); };
  ScanHooks h{.fault = fault, .operand = operand, .take = take};
  if (with_missing) h.missing = missing;
  h.operands_after_dashdash = operands_after_dashdash;
  scanOptions(words, table, h);
  return t.lines;
}

TEST(ScanOptions, ValueForms) {
  const FlagSpec table[] = {
      {"--flag", "-f", kA},
      {"--next", "-x", kB, Takes::next},
      {"--join", std::nullopt, kC, Takes::joined},
      {"--maybe", std::nullopt, kD, Takes::bare_or_joined},
  };
  struct Case {
    W words;
    std::vector<std::string> trace;
  } cases[] = {
      {{"-f", "--flag=1"}, {"--flag:-f", "unknown:--flag=1"}},
      {{"-x", "--", "a"}, {"--next:-x=--", "operand:a"}},
      {{"--next", "-f"}, {"--next:--next=-f"}},
      {{"-x"}, {"missing:--next=-x"}},
      {{"--join=", "--join=a=b", "--join"}, {"--join:--join==<empty>", "--join:--join=a=b=a=b", "unknown:--join"}},
      {{"--maybe", "--maybe=v", "--maybev"}, {"--maybe:--maybe", "--maybe:--maybe=v=v", "unknown:--maybev"}},
      {{"-", "a", "b", "c"}, {"operand:-", "operand:a", "operand:b", "extra:b", "operand:c", "extra:c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.words, table), c.trace) << c.words.front();
}

TEST(ScanOptions, PendingAndAwaitedValuesFollowTheTableOrder) {
  const FlagSpec table[] = {
      {"--help", "-h", kA},
      {"--first", std::nullopt, kB, Takes::pending},
      {"--flag", std::nullopt, kC},
      {"--later", std::nullopt, kD, Takes::awaited},
      {"--below", std::nullopt, kE},
  };
  struct Case {
    W words;
    std::vector<std::string> trace;
  } cases[] = {
      // Entries above take their words first; the value is the next word left.
      {{"--first", "-h", "v"}, {"--help:-h", "--first:--first=v"}},
      {{"--first", "--flag", "--flag"}, {"--first:--first=--flag", "--flag:--flag"}},
      // A pending entry's own spelling is its value.
      {{"--first", "--first"}, {"--first:--first=--first"}},
      // An awaited entry's own spelling renews the wait; an entry below is its value.
      {{"--later", "--later", "--below", "--below"}, {"--later:--later=--below", "--below:--below"}},
      // An unknown option is an awaited value too.
      {{"--later", "-q"}, {"--later:--later=-q"}},
      // Two waits: the entry higher in the table is served first.
      {{"--later", "--first", "x", "y"}, {"--first:--first=x", "--later:--later=y"}},
      // "--" ends the waits: later words are operands, the missing values reported at the end.
      {{"--later", "--first", "--", "x"}, {"operand:x", "missing:--first=--first", "missing:--later=--later"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.words, table), c.trace) << c.words.front();
}

TEST(ScanOptions, OnceAndDefaults) {
  bool flag = false;
  std::optional<std::string_view> slot;
  const FlagSpec table[] = {
      {.long_ = "--one", .target = kA, .takes = Takes::bare_or_joined, .once = true},
      {.long_ = "--probe", .short_ = "-p", .target = &flag, .alias = "--dry-run"},
      {"--value", "-v", &slot},
  };
  EXPECT_EQ(run({"--one", "--one=x", "--one"}, table),
            (std::vector<std::string>{"--one:--one", "repeated:--one", "repeated:--one"}));
  // A value slot takes the next word; without one the default is the unknown option.
  EXPECT_EQ(run({"--dry-run", "-v", "a", "--value"}, table, true, false),
            (std::vector<std::string>{"unknown:--value"}));
  EXPECT_TRUE(flag);
  EXPECT_EQ(slot, "a");
}

TEST(ScanOptions, NoOperandsAfterDashDash) {
  const FlagSpec table[] = {{"--flag", "-f", kA}};
  EXPECT_EQ(run({"a", "--", "-f", "b"}, table, false),
            (std::vector<std::string>{"operand:a", "extra:-f", "extra:b"}));
}

TEST(ScanOptions, DashDashAsAWordAndAScanThatStops) {
  bool help = false;
  const FlagSpec table[] = {{"--help", "-h", &help}, {"--next", "-x", kB, Takes::next}};
  // "--" that ends nothing is an unknown option, and later words stay options.
  Trace t;
  auto fault = [&](ScanFault, std::string_view w) { t.add("fault", w); };
  auto operand = [&](std::string_view w) {
    t.add("operand", w);
    return true;
  };
  auto missing = [&](const FlagSpec& s, std::string_view w) { t.add("missing", s.long_, w); };
  scanOptions(W{"a", "--", "-h", "b"}, table,
              {.fault = fault, .operand = operand, .missing = missing, .dashdash_ends_options = false});
  EXPECT_EQ(t.lines, (std::vector<std::string>{"operand:a", "fault:--", "operand:b"}));
  EXPECT_TRUE(help);
  // A scan that stops at its first fault or help request sees nothing after
  // it, not even a value still awaited.
  struct Case {
    W words;
    std::vector<std::string> trace;
    bool help;
  } cases[] = {
      {{"a", "--bogus", "b", "-h"}, {"operand:a", "fault:--bogus"}, false},
      {{"-h", "--bogus"}, {}, true},
      {{"-x", "v", "b"}, {"operand:b"}, false},
      {{"b", "-x"}, {"operand:b", "missing:--next=-x"}, false},
  };
  for (const auto& c : cases) {
    t.lines.clear();
    help = false;
    bool faulted = false;
    auto first = [&](ScanFault f, std::string_view w) {
      faulted = true;
      fault(f, w);
    };
    auto stop = [&] { return help || faulted; };
    scanOptions(c.words, table, {.fault = first, .operand = operand, .missing = missing, .stop = stop});
    EXPECT_EQ(t.lines, c.trace) << c.words.front();
    EXPECT_EQ(help, c.help) << c.words.front();
  }
}

TEST(ScanOptions, FirstFaultKeepsTheFirstAndMapsTheKinds) {
  enum class K : uint8_t { unknown_option, extra_argument };
  FirstFault<K> f;
  f(ScanFault::repeated_option, "--a");
  f(ScanFault::extra_argument, "b");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f.kind, K::unknown_option);
  EXPECT_EQ(f.word, "--a");
  EXPECT_EQ(FirstFault<UsageKind>::of(ScanFault::repeated_option), UsageKind::repeated_option);
}

}  // namespace
}  // namespace yot::cli
