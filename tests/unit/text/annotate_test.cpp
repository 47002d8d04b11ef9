/*
 * Checks that each line of a chosen version of a file is given to the version that introduced it.
 * Nodes name their parents by index and have to stand after them in the list, since a parent
 * listed later gives nothing. One table runs whole graphs through attribute, a second test drives
 * inheritCarried for one parent at a time, and a third follows a chain of 300 versions.
 */
#include "text/annotate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace an = yot::annotate;
using Owners = std::vector<uint32_t>;

namespace {

an::Node node(std::optional<std::string_view> content, std::optional<uint32_t> primary = std::nullopt,
              std::vector<uint32_t> merges = {}) {
  // Node takes the merge parents before the primary one; the helper swaps the two so that a plain
  // history can leave the merges out.
  return an::Node{content, std::move(merges), primary};
}

}  // namespace

TEST(AnnotateAttribute, Table) {
  // Separate buffers with equal bytes, to tell matching from sharing.
  static const std::string a_b = "a\nb\n", a_b_copy = "a\nb\n";
  static const std::string a_l = "a\nL\n", a_l2 = "a\nL\n", a_l3 = "a\nL\n";
  struct Case {
    const char* name;
    std::vector<an::Node> nodes;
    uint32_t target;
    Owners owners;
  };
  // A merge traced: node 3 holds T, a, B. Its primary parent, node 2, gives T to 2 and a to 0; B
  // is still unclaimed, so merge parent 1 gives it to 1, hence {2, 0, 1}.
  const std::vector<Case> cases = {
      {"single node owns every line", {node("x\ny\nz")}, 0, {0, 0, 0}},
      {"inserted line belongs to the newer node", {node("a\nb\n"), node("a\nX\nb\n", 0)}, 1, {0, 1, 0}},
      {"changed line belongs to the newer node", {node("a\nb\nc\n"), node("a\nB\nc\n", 0)}, 1, {0, 1, 0}},
      {"moved line keeps its owner only inside the subsequence",
       {node("a\nb\nc\n"), node("c\na\nb\n", 0)}, 1, {1, 0, 0}},
      {"line from a merged branch keeps its branch owner",
       {node("a\n"), node("a\nB\n", 0), node("T\na\n", 0), node("T\na\nB\n", 2, {1})}, 3, {2, 0, 1}},
      {"primary parent wins over a merge parent",
       {node("a\n"), node(a_l, 0), node(a_l2, 0), node(a_l3, 2, {1})}, 3, {0, 2}},
      {"merge parent claims only unclaimed lines",
       {node("a\n"), node("a\nm\n", 0), node("p\na\n", 0), node("p\na\nm\nnew\n", 2, {1})}, 3, {2, 0, 1, 3}},
      {"parent listed after the node gives nothing", {node("a\nb\n", 1), node("a\nb\n")}, 0, {0, 0}},
      {"merge parent listed after the node gives nothing", {node("a\n", std::nullopt, {1}), node("a\n")}, 0,
       {0}},
      {"parent without content gives nothing", {node(std::nullopt), node("a\n", 0)}, 1, {1}},
      {"file deleted and re-added", {node("a\n"), node(std::nullopt, 0), node("a\n", 1)}, 2, {2}},
      {"target without content", {node("a\n"), node(std::nullopt, 0)}, 1, {}},
      {"target with empty content", {node("a\n"), node("", 0)}, 1, {}},
      {"empty parent gives nothing", {node(""), node("a\n", 0)}, 1, {1}},
      {"shared buffer takes the parent's owners", {node("a\n"), node(a_b, 0), node(a_b, 1)}, 2, {0, 1}},
      {"equal bytes in another buffer match every line", {node("a\n"), node(a_b, 0), node(a_b_copy, 1)}, 2,
       {0, 1}},
      {"unterminated last line differs from the terminated one", {node("a\nb\n"), node("a\nb", 0)}, 1, {0, 1}},
      {"target out of range", {node("a\n")}, 5, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(an::attribute(c.nodes, c.target), c.owners) << c.name;
}

TEST(AnnotateInheritCarried, OnlyLinesStillOwnedBySelfChange) {
  const std::vector<an::Node> nodes = {node("a\nb\nc\n"), node("a\nb\nc\n", 0)};
  an::OwnerLists owners(2);
  // 7, 8 and 9 are no node indexes here, so an inherited owner cannot be mistaken for one worked
  // out from the list.
  owners[0] = std::make_shared<const Owners>(Owners{7, 8, 9});
  Owners mine = {1, 4, 1};  // line 1 already claimed by an earlier parent
  an::inheritCarried(nodes, owners, *nodes[1].content, 0, 1, mine);
  EXPECT_EQ(mine, (Owners{7, 4, 9}));
  Owners untouched = {1, 1, 1};
  an::inheritCarried(nodes, owners, *nodes[1].content, std::nullopt, 1, untouched);
  EXPECT_EQ(untouched, (Owners{1, 1, 1}));
}

// A long chain of small edits: each version prepends one line, so the owner
// of line i is the version that added it.
TEST(AnnotateAttribute, LongChain) {
  std::vector<std::string> texts;
  std::string t;
  for (int i = 0; i < 300; ++i) {
    t = "line " + std::to_string(i) + "\n" + t;
    texts.push_back(t);
  }
  // The nodes view the texts, so all texts are in place first; a growing vector would move short
  // strings and leave the views dangling.
  std::vector<an::Node> nodes;
  for (size_t i = 0; i < texts.size(); ++i)
    nodes.push_back(node(texts[i], i == 0 ? std::nullopt : std::optional<uint32_t>(i - 1)));
  Owners got = an::attribute(nodes, static_cast<uint32_t>(nodes.size() - 1));
  ASSERT_EQ(got.size(), texts.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], texts.size() - 1 - i);
}
