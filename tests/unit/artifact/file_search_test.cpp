// The binary search of a manifest's F lines against the whole parse: for
// every name of a check-in, and for names between, before and after them,
// both must give the same card or none; texts the search cannot vouch for
// are left to the parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"

namespace yot::artifact {
namespace {

const std::string H1(64, 'a');
const std::string H2(40, 'b');

// A check-in's text with the given F lines (arguments, in order) and the
// cards before and after them; the Z card is appended.
std::string manifestText(const std::vector<std::string>& f, const std::string& head = "",
                         const std::string& tail = "") {
  std::string t = head + "C comment\nD 2024-01-01T00:00:00\n";
  for (const auto& line : f) t += "F " + line + "\n";
  t += tail + "P " + H1 + "\nU alice\n";
  appendZCard(t);
  return t;
}

// The names of the table, decoded, in the order the cards keep.
std::vector<std::string> tableNames() {
  std::vector<std::string> names = {"a",       "a b",   "a.b",      "a/b",    "a/b c/d", "a\\b",
                                    "b/\xc3\xa9t\xc3\xa9", "b/x",   "b/x y",  "b0",      "z/last"};
  for (int i = 0; i < 200; ++i) names.push_back("m/f" + std::to_string(1000 + i * 7) + ".txt");
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileSearch, AgreesWithTheParse) {
  const std::vector<std::string> names = tableNames();
  std::vector<std::string> lines;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string line = encodeEscapes(names[i]) + " " + (i % 2 ? H1 : H2);
    if (i % 5 == 0) line += " x";
    if (i % 7 == 0) line += (i % 5 == 0 ? "" : " w") + std::string(" old/name");
    lines.push_back(line);
  }
  std::vector<std::string> probes = names;
  for (const auto& n : names) {
    probes.push_back(n + "0");
    probes.push_back(n.substr(0, n.size() - 1));
  }
  probes.insert(probes.end(), {"", "0", "zz", "a ", "m/f1000.tx", "\xff"});

  for (const std::string& head : {std::string(), "B " + H1 + "\n"}) {
    const std::string text = manifestText(lines, head);
    auto parsed = parse(text);
    ASSERT_TRUE(parsed) << head;
    auto run = locateFileCards(text);
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->tree);
    EXPECT_EQ(run->baseline.has_value(), !head.empty());
    for (const std::string& p : probes) {
      Arena arena;
      auto got = findFileCard(*run, p, arena);
      ASSERT_TRUE(got) << p;
      auto want = std::find_if(parsed->f.begin(), parsed->f.end(), [&](const FCard& c) { return c.filename == p; });
      ASSERT_EQ(got->has_value(), want != parsed->f.end()) << p;
      if (!*got) continue;
      const FCard& g = **got;
      EXPECT_EQ(g.filename, want->filename);
      EXPECT_EQ(g.hash, want->hash);
      EXPECT_EQ(g.perm, want->perm);
      EXPECT_EQ(g.old_name, want->old_name);
      EXPECT_EQ(g.mode, want->mode);
    }
  }
}

TEST(FileSearch, DeltaCardsWithoutContentAreFound) {
  const std::string text = manifestText({"a " + H1, "gone", "z " + H2}, "B " + H1 + "\n");
  auto run = locateFileCards(text);
  ASSERT_TRUE(run);
  Arena arena;
  auto got = findFileCard(*run, "gone", arena);
  ASSERT_TRUE(got && *got);
  EXPECT_FALSE((*got)->hash);
}

TEST(FileSearch, LeavesOtherTextsToTheParse) {
  const std::string files = "F a " + H1 + "\n";
  std::string wiki = "D 2024-01-01T00:00:00\nL page\nU alice\nW 0\n\n";
  appendZCard(wiki);
  std::string undated = files + "U alice\n";
  appendZCard(undated);
  std::string empty = "C c\nD 2024-01-01T00:00:00\nU alice\n";
  appendZCard(empty);
  const std::string cases[] = {
      "",
      "-----BEGIN PGP SIGNED MESSAGE-----\n" + manifestText({"a " + H1}),
      wiki,
      undated,
      empty,
      manifestText({"a " + H1}).substr(0, manifestText({"a " + H1}).size() - 1),  // no last line feed
      std::string("C c\nD 2024-01-01T00:00:00\n") + files + "U alice\n",  // no Z card
      manifestText({"a " + H1}, "A x\n"),
      manifestText({"a " + H1}, "", "M " + H1 + "\n"),
  };
  for (const auto& t : cases) EXPECT_FALSE(locateFileCards(t)) << t;

  // A delta that names no file is found; a tree-shaped check-in is found
  // and said to be one.
  auto empty_delta = locateFileCards(manifestText({}, "B " + H1 + "\n"));
  ASSERT_TRUE(empty_delta);
  EXPECT_EQ(empty_delta->f_begin, empty_delta->f_end);
  std::string shaped = "C c\nD 2024-01-01T00:00:00\nP " + H1 + "\nR " + std::string(32, '0') + "\nS a " + H1 + "\nU alice\n";
  appendZCard(shaped);
  auto s = locateFileCards(shaped);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->tree);
}

TEST(FileSearch, AMalformedLineOnTheWayIsNoAnswer) {
  // A line the search lands on that is no well-formed F card, or out of its
  // place, leaves the answer to the parse.
  const std::string text = manifestText({"a " + H1, "b " + H1 + " ", "c " + H1});
  auto run = locateFileCards(text);
  ASSERT_TRUE(run);
  Arena arena;
  EXPECT_FALSE(findFileCard(*run, "b", arena));
}

}  // namespace
}  // namespace yot::artifact
