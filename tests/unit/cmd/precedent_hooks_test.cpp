// The merge and commit hooks of remembered conflict resolutions, and the
// undo hook that forgets what an undone merge recorded.
#include <gtest/gtest.h>

#include "cmd/precedent.hpp"
#include "workspace/checkout_testutil.hpp"

namespace yot {
namespace {

namespace pr = precedent;
namespace hook = cmd::precedent;
using testutil::ScratchDir;
using update::MergeAction;
using update::MergeEntry;

const std::string kConflict = "a\n<<<<<<< current\nb\n||||||| base\nc\n=======\nd\n>>>>>>> other\n";

TEST(PrecedentHooks, Markers) {
  EXPECT_TRUE(hook::hasMarker("<<<<<<< current\n"));
  EXPECT_TRUE(hook::hasMarker("x\n<<<<<<< y"));
  EXPECT_FALSE(hook::hasMarker("x <<<<<<< y"));  // not at a line start
  EXPECT_FALSE(hook::hasMarker("<<<<<<<\n"));    // no blank after the seven
  EXPECT_FALSE(hook::hasMarker(""));
}

TEST(PrecedentHooks, DisabledOrNothingConflictedTouchesNothing) {
  ScratchDir d;
  std::vector<MergeEntry> entries = {{"f", MergeAction::write(kConflict)}};
  std::vector<std::string> conflicted = {"f"};
  std::string err;
  cli::Writer w(&err);
  EXPECT_EQ(hook::replayAtMerge(d.fd(), entries, conflicted, false, w), hook::ReplayReport{});
  std::vector<std::string> none;
  EXPECT_EQ(hook::replayAtMerge(d.fd(), entries, none, true, w), hook::ReplayReport{});
  EXPECT_FALSE(d.exists(".yot-precedent"));
  EXPECT_EQ(conflicted.size(), 1u);
}

// Merge with a conflict, resolve and commit, merge the same conflict again:
// the second merge writes the resolution and reports it.
TEST(PrecedentHooks, RecordPromoteReplay) {
  ScratchDir d;
  std::string err;
  cli::Writer w(&err);
  std::vector<MergeEntry> entries = {{"f", MergeAction::write(kConflict, "x")},
                                     {"g", MergeAction::write(kConflict)},
                                     {"h", MergeAction::remove()},
                                     {"clean", MergeAction::write("merged\n")}};
  std::vector<std::string> conflicted = {"f", "g", "h", "missing"};
  auto rep = hook::replayAtMerge(d.fd(), entries, conflicted, true, w);
  EXPECT_EQ(rep, (hook::ReplayReport{0, 2, false}));
  EXPECT_EQ(conflicted, (std::vector<std::string>{"f", "g", "h", "missing"}));
  EXPECT_EQ(pr::load(d.fd()).precedents.entries.size(), 2u);

  // f is resolved by hand; g still holds its markers; both are committed.
  d.put("f", "resolved f\n");
  d.put("g", kConflict);
  const std::string_view changed[] = {"f", "g"};
  w.flush();
  err.clear();
  EXPECT_EQ(hook::promoteAtCommit(d.fd(), changed, w), 1u);
  w.flush();
  EXPECT_EQ(err, "yot commit: remembered 1 conflict resolution(s) as precedent\n");

  entries[0].action = MergeAction::write(kConflict, "x");
  entries[1].action = MergeAction::write(kConflict);
  conflicted = {"f", "g"};
  err.clear();
  rep = hook::replayAtMerge(d.fd(), entries, conflicted, true, w);
  w.flush();
  EXPECT_EQ(rep, (hook::ReplayReport{1, 1, false}));
  EXPECT_EQ(conflicted, std::vector<std::string>{"g"});
  EXPECT_EQ(entries[0].action, MergeAction::write("resolved f\n", "x"));
  EXPECT_EQ(entries[1].action, MergeAction::write(kConflict));
  EXPECT_EQ(err,
            "yot merge: f resolved from precedent\n"
            "yot merge: 1 file(s) resolved from precedent; 'yot precedent show' to inspect, 'yot "
            "precedent forget' to undo the memory\n");
  // g was recorded again: still one pending precedent for it, now last.
  auto list = pr::load(d.fd()).precedents;
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[1].path, "g");
  EXPECT_TRUE(list.entries[1].pending);
}

// Only files of the commit's change set are learned; a deleted or marked
// file stays pending.
TEST(PrecedentHooks, PromotionNeedsTheChangeSetAndAResolvedFile) {
  ScratchDir d;
  pr::Precedents l;
  for (const char* p : {"edited", "untouched", "deleted", "linked"}) l.recordPending(p, kConflict);
  ASSERT_TRUE(pr::store(l, d.fd()));
  d.put("edited", "ok\n");
  d.put("untouched", "pre-merge text\n");
  d.put("target", "via link\n");
  ASSERT_TRUE(io::symlinkAt("target", d.fd(), "linked"));
  std::string err;
  cli::Writer w(&err);
  const std::string_view changed[] = {"edited", "deleted", "linked"};
  EXPECT_EQ(hook::promoteAtCommit(d.fd(), changed, w), 1u);
  auto after = pr::load(d.fd()).precedents;
  ASSERT_EQ(after.entries.size(), 4u);
  EXPECT_FALSE(after.entries[0].pending);
  EXPECT_EQ(after.entries[0].resolved, "ok\n");
  for (size_t i = 1; i < 4; ++i) EXPECT_TRUE(after.entries[i].pending) << after.entries[i].path;
  // Nothing learned: the file is not rewritten and nothing is said.
  err.clear();
  EXPECT_EQ(hook::promoteAtCommit(d.fd(), changed, w), 0u);
  w.flush();
  EXPECT_EQ(err, "");
}

TEST(PrecedentHooks, UndoDropsThePendingOnesOfItsPaths) {
  ScratchDir d;
  pr::Precedents l;
  l.recordPending("a", kConflict);
  l.recordPending("b", kConflict);
  l.recordPending("c", "other");
  l.resolve(pr::key("c", "other"), "done");
  ASSERT_TRUE(pr::store(l, d.fd()));
  const std::string_view undone[] = {"a", "c"};
  EXPECT_EQ(hook::dropPendingAtUndo(d.fd(), undone), 1u);
  auto after = pr::load(d.fd()).precedents;
  ASSERT_EQ(after.entries.size(), 2u);
  EXPECT_EQ(after.entries[0].path, "b");
  EXPECT_EQ(after.entries[1].path, "c");
}

TEST(PrecedentHooks, DamageIsReportedAndReplaced) {
  ScratchDir d;
  d.put(".yot-precedent", "YOTPREC damaged");
  std::vector<MergeEntry> entries = {{"f", MergeAction::write(kConflict)}};
  std::vector<std::string> conflicted = {"f"};
  std::string err;
  cli::Writer w(&err);
  EXPECT_EQ(hook::replayAtMerge(d.fd(), entries, conflicted, true, w), (hook::ReplayReport{0, 1, true}));
  auto again = pr::load(d.fd());
  EXPECT_FALSE(again.damaged);
  EXPECT_EQ(again.precedents.entries.size(), 1u);
}

}  // namespace
}  // namespace yot
