// The update's receipt: the file-by-file comparison of two check-ins'
// effective lists, against a plain map-based comparison of the same lists,
// and the lines it prints about the target.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "artifact/artifact.hpp"
#include "cmd/worktree/update_receipt.hpp"
#include "store/logstore.hpp"
#include "worktree/worktree_fixture.hpp"

namespace yot::cmd::worktree {
namespace {

using testutil::ScratchDir;

// A file of a check-in: its content and permission token ("", "x", "l" or
// "w"), or none for a delta card that removes the file.
struct F {
  F(std::optional<std::string> c, std::string p = "") : content(std::move(c)), perm(std::move(p)) {}
  std::optional<std::string> content;
  std::string perm;
};
using List = std::map<std::string, F>;

// A store in a scratch root holding the check-ins given to `checkin`.
struct Store {
  ScratchDir root;
  logstore::StoreFile file = logstore::openStoreFileAppend(root.fd(), ".yot", true).value();
  logstore::LogStore log = logstore::LogStore::open(file.storage, 2).value();
  int stamp = 0;

  std::string put(const std::string& bytes) {
    EXPECT_TRUE(log.putArtifact(testutil::sha3raw(bytes), bytes));
    return testutil::sha3hex(bytes);
  }
  std::string checkin(const List& files, std::optional<std::string> baseline = std::nullopt,
                      const std::string& comment = "c", const std::string& user = "u") {
    std::string t;
    if (baseline) t += "B " + *baseline + "\n";
    t += "C " + artifact::encodeEscapes(comment) + "\nD 2026-01-0" + std::to_string(1 + stamp++) + "T00:00:00\n";
    for (const auto& [path, f] : files) {
      t += "F " + artifact::encodeEscapes(path);
      if (f.content) {
        t += " " + put(*f.content);
        if (!f.perm.empty()) t += " " + f.perm;
      }
      t += "\n";
    }
    t += "U " + artifact::encodeEscapes(user) + "\n";
    artifact::appendZCard(t);
    return put(t);
  }
};

// The receipt's lines and counts as a comparison of two maps gives them.
Receipt expected(const List& from, const List& to, bool verbose) {
  auto live = [](const List& l) {
    std::map<std::string, std::pair<std::string, artifact::FileMode>> out;
    for (const auto& [p, f] : l)
      if (f.content) out[p] = {*f.content, artifact::fileModeOf(f.perm.empty() ? std::nullopt
                                                                                : std::optional<std::string_view>(f.perm))};
    return out;
  };
  const auto a = live(from), b = live(to);
  std::map<std::string, ReceiptOp> ops;
  Receipt r;
  for (const auto& [p, v] : a)
    if (!b.count(p)) ops[p] = ReceiptOp::remove, ++r.removed;
  for (const auto& [p, v] : b) {
    auto it = a.find(p);
    if (it == a.end()) {
      ops[p] = ReceiptOp::add, ++r.added;
    } else if (it->second != v) {
      ops[p] = ReceiptOp::update, ++r.modified;
    } else if (verbose) {
      ops[p] = ReceiptOp::unchanged;
    }
  }
  for (const auto& [p, op] : ops) r.lines.push_back(ReceiptLine{p, op});
  return r;
}

struct Case {
  std::string what;
  List from, to;
};

TEST(UpdateReceipt, MatchesAComparisonOfTheTwoLists) {
  const std::vector<Case> cases = {
      {"one content edit", {{"a", {"1"}}, {"b", {"2"}}, {"c", {"3"}}}, {{"a", {"1"}}, {"b", {"X"}}, {"c", {"3"}}}},
      {"added at the front, the middle and the end",
       {{"b", {"2"}}, {"d", {"4"}}},
       {{"a", {"1"}}, {"b", {"2"}}, {"c", {"3"}}, {"d", {"4"}}, {"e", {"5"}}}},
      {"removed at the front, the middle and the end",
       {{"a", {"1"}}, {"b", {"2"}}, {"c", {"3"}}, {"d", {"4"}}, {"e", {"5"}}},
       {{"b", {"2"}}, {"d", {"4"}}}},
      {"mode changes, and a renamed file's token that is no change",
       {{"a", {"1"}}, {"b", {"2", "x"}}, {"c", {"3"}}, {"l", {"t", "l"}}},
       {{"a", {"1", "x"}}, {"b", {"2"}}, {"c", {"3", "w"}}, {"l", {"t"}}}},
      {"everything differs", {{"a", {"1"}}, {"b", {"2"}}}, {{"c", {"3"}}, {"d", {"4"}}}},
      {"names that sort by bytes, escaped in the cards",
       {{"a b", {"1"}}, {"a/b", {"2"}}, {"a-b", {"3"}}, {"\xc3\xa9", {"4"}}},
       {{"a b", {"1"}}, {"a/b", {"Y"}}, {"a.b", {"5"}}, {"\xc3\xa9", {"4"}}}},
      {"from nothing", {}, {{"a", {"1"}}}},
      {"to nothing", {{"a", {"1"}}}, {}},
  };
  for (const Case& c : cases) {
    for (bool verbose : {false, true}) {
      SCOPED_TRACE(c.what + (verbose ? " (verbose)" : ""));
      Store st;
      const std::string from = st.checkin(c.from), to = st.checkin(c.to);
      ASSERT_TRUE(st.log.commit());
      repository::Repository repo;
      ASSERT_TRUE(repo.open(st.root.fd(), false, repocache::LoadMode::full));
      const Receipt want = expected(c.from, c.to, verbose);
      // From the history model's lists, and from the move's own plans of
      // one side or both.
      update::PlanBaselineMemo memo;
      const update::Plan from_plan = update::buildPlan(st.log, from, nullptr, &memo).value();
      const update::Plan to_plan = update::buildPlan(st.log, to, nullptr, &memo).value();
      for (const Receipt& got : {updateReceipt(repo, from, to, verbose),
                                 updateReceiptTo(repo, from, nullptr, to_plan, to, verbose),
                                 updateReceiptTo(repo, from, &from_plan, to_plan, to, verbose)}) {
        EXPECT_EQ(got.lines, want.lines);
        EXPECT_EQ(got.modified, want.modified);
        EXPECT_EQ(got.added, want.added);
        EXPECT_EQ(got.removed, want.removed);
      }
    }
  }
}

TEST(UpdateReceipt, ReadsTheEffectiveFilesOfADeltaCheckin) {
  Store st;
  const List base = {{"a", {"1"}}, {"b", {"2"}}, {"c", {"3"}}};
  const std::string b = st.checkin(base);
  // Over the baseline: b edited, c removed, d added.
  const std::string d = st.checkin({{"b", {"X"}}, {"c", {std::nullopt}}, {"d", {"4"}}}, b);
  ASSERT_TRUE(st.log.commit());
  repository::Repository repo;
  ASSERT_TRUE(repo.open(st.root.fd(), false, repocache::LoadMode::full));
  const List effective = {{"a", {"1"}}, {"b", {"X"}}, {"d", {"4"}}};
  for (bool verbose : {false, true}) {
    const Receipt there = updateReceipt(repo, b, d, verbose);
    EXPECT_EQ(there.lines, expected(base, effective, verbose).lines);
    const Receipt back = updateReceipt(repo, d, b, verbose);
    EXPECT_EQ(back.lines, expected(effective, base, verbose).lines);
    // Plans that share the baseline's read give the same lines, whichever
    // of the two read it first.
    for (bool delta_first : {false, true}) {
      update::PlanBaselineMemo memo;
      std::optional<update::Plan> pb, pd;
      if (delta_first) pd = update::buildPlan(st.log, d, nullptr, &memo).value();
      pb = update::buildPlan(st.log, b, nullptr, &memo).value();
      if (!delta_first) pd = update::buildPlan(st.log, d, nullptr, &memo).value();
      EXPECT_EQ(updateReceiptTo(repo, b, &*pb, *pd, d, verbose).lines, there.lines);
      EXPECT_EQ(updateReceiptTo(repo, d, &*pd, *pb, b, verbose).lines, back.lines);
    }
  }
  // The same check-in on both sides: nothing, or every file when verbose.
  EXPECT_TRUE(updateReceipt(repo, d, d, false).lines.empty());
  EXPECT_EQ(updateReceipt(repo, d, d, true).lines, expected(effective, effective, true).lines);
}

TEST(UpdateReceipt, PrintsTheTargetsCommentAndUser) {
  Store st;
  const std::string from = st.checkin({{"a", {"1"}}});
  const std::string to = st.checkin({{"a", {"2"}}}, std::nullopt, "two words\nand a line", "bob smith");
  ASSERT_TRUE(st.log.commit());
  repository::Repository repo;
  ASSERT_TRUE(repo.open(st.root.fd(), false, repocache::LoadMode::full));
  std::string out;
  cli::Writer w{&out};
  updateReceipt(repo, from, to, false).print(w, repo, {}, {}, false);
  w.flush();
  EXPECT_NE(out.find("UPDATE a\n"), std::string::npos) << out;
  EXPECT_NE(out.find("comment:      two words\nand a line (user: bob smith)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("changes:      1 file modified.\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace yot::cmd::worktree
