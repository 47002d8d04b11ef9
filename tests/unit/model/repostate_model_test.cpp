// The history model: folding, tags with propagation and cancellation,
// leaves, branches, timeline order, ancestry and merge bases.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "model/repostate.hpp"
#include "model/repostate_fixture.hpp"

namespace {

using namespace yot::repostate;
using namespace yot::repostate::testing;
using QSign = yot::artifact::QSign;

// Drains the leaf iterator into a set, so the order in which leaves come out plays no part in the
// comparisons.
std::set<std::string> leafSet(Hist& h) {
  std::set<std::string> out;
  auto it = h.rs.leaves();
  while (auto r = it.next()) out.insert(h.labelOf(*r));
  return out;
}

// Writes each row as "name:tip/count", with "/closed" when the branch is closed and a trailing
// space. The order of branches() is kept and is therefore part of what the tests expect. A closed
// branch of two check-ins ending in g reads "feature:g/2/closed ".
std::string branchRows(Hist& h) {
  std::string s;
  for (const auto& b : h.rs.branches()) {
    s += std::string(b.name) + ":" + h.labelOf(b.tip) + "/" + std::to_string(b.count) + (b.closed ? "/closed" : "") +
         " ";
  }
  return s;
}

// The active tags of a check-in: name, "=value" when it has one, and the
// sign of its type ("+" singleton, "*" propagating).
std::string tagString(Hist& h, const std::string& label) {
  std::string s;
  for (const auto& t : h.rs.tagsOf(h.rid(label))) {
    s += std::string(t.name);
    if (t.value) s += "=" + std::string(*t.value);
    // Anything that is not propagating prints as "+". That is enough because tagsOf leaves
    // cancelled entries out.
    s += t.tagtype == TagType::propagate ? "*" : "+";
    s += " ";
  }
  return s;
}

// ---- the table of small histories ------------------------------------------------

struct HistoryCase {
  const char* title;
  // Folds the history into an empty Hist. The order of the calls inside matters where times are
  // equal, since rids are handed out in the order hashes are first met.
  std::function<void(Hist&)> build;
  std::set<std::string> leaves;
  std::string branches;                  // branchRows
  std::vector<std::string> timeline;     // checkinsByMtime
  // Labels left out of this map are not checked, so a case lists just those that show its point.
  std::map<std::string, std::string> branch_of;  // label -> branchValueOf
  // The default lets a case that is not about tags end after branch_of.
  std::map<std::string, std::string> tags = {};  // label -> tagString
};

const HistoryCase kHistories[] = {
    {"linear",
     [](Hist& h) {
       // The expected tags show what trunkRoot() sets: a propagating "branch" with value "trunk"
       // and a propagating "sym-trunk" without a value. The check-ins below a get both by
       // inheritance.
       h.ci("a", M(1), {}, trunkRoot());
       h.ci("b", M(2), {"a"});
       h.ci("c", M(3), {"b"});
     },
     {"c"},
     "trunk:c/3 ",
     {"c", "b", "a"},
     {{"a", "trunk"}, {"b", "trunk"}, {"c", "trunk"}},
     {{"a", "branch=trunk* sym-trunk* "}, {"c", "branch=trunk* sym-trunk* "}}},
    {"fork onto a branch",
     [](Hist& h) {
       h.ci("a", M(1), {}, trunkRoot());
       h.ci("b", M(2), {"a"});
       // The new branch value on f shields it from a's "trunk", and g then inherits from f. That
       // gives two rows of two check-ins: a and b on trunk, f and g on feature.
       h.ci("f", M(3), {"a"}, newBranch("feature"));
       h.ci("g", M(4), {"f"});
     },
     {"b", "g"},
     "feature:g/2 trunk:b/2 ",
     {"g", "f", "b", "a"},
     {{"a", "trunk"}, {"b", "trunk"}, {"f", "feature"}, {"g", "feature"}},
     // The cancelled parent symbol is neither active on f nor inherited by g.
     {{"b", "branch=trunk* sym-trunk* "}, {"f", "branch=feature* sym-feature* "}, {"g", "branch=feature* sym-feature* "}}},
    {"only child moved to another branch",
     [](Hist& h) {
       h.ci("a", M(1), {}, trunkRoot());
       // A leaf is a check-in without a child on its own branch. The only child of a is on
       // "feature", so a stays a leaf although it has a child.
       h.ci("f", M(2), {"a"}, newBranch("feature"));
     },
     {"a", "f"},
     "feature:f/1 trunk:a/1 ",
     {"f", "a"},
     {}},
    {"merge back into trunk",
     [](Hist& h) {
       h.ci("a", M(1), {}, trunkRoot());
       h.ci("b", M(2), {"a"});
       h.ci("f", M(3), {"a"}, newBranch("feature"));
       // The first parent b is the primary one, so m inherits "trunk" and trunk counts a, b and m.
       // The merge does not end f's leaf status, because m is on another branch than f.
       h.ci("m", M(4), {"b", "f"});  // merge edge carries no tag
     },
     {"f", "m"},
     "feature:f/1 trunk:m/3 ",
     {"m", "f", "b", "a"},
     {{"m", "trunk"}},
     {{"m", "branch=trunk* sym-trunk* "}}},  // nothing from the merge parent f
    {"cherry-pick and back-out are recorded but add no edge",
     [](Hist& h) {
       h.ci("a", M(1), {}, trunkRoot());
       h.ci("f", M(2), {"a"}, newBranch("feature"));
       // b picks f while its only parent is a. The pick brings no tag from f, leaves b on trunk
       // and does not take f out of the leaves.
       h.ci("b", M(3), {"a"}, {}, "", "u", {{"f", yot::artifact::QSign::cherrypick}});
       h.ci("c", M(4), {"b"}, {}, "", "u", {{"b", yot::artifact::QSign::backout}});
     },
     {"c", "f"},
     "feature:f/1 trunk:c/3 ",
     {"c", "b", "f", "a"},
     {{"b", "trunk"}},
     {{"b", "branch=trunk* sym-trunk* "}}},
    {"propagating tags stop at a check-in that sets its own",
     [](Hist& h) {
       h.ci("a", M(1), {}, {prop("branch", "trunk"), prop("sym-trunk"), prop("os", "linux"), add("sym-v1")});
       // The singleton replaces the inherited "linux" on b but does not travel on. c therefore has
       // no "os" at all, while d, which hangs directly under a, still gets "linux".
       h.ci("b", M(2), {"a"}, {add("os", "bsd")});
       h.ci("c", M(3), {"b"});
       h.ci("d", M(4), {"a"});
     },
     {"c", "d"},
     "trunk:d/4 ",
     {"d", "c", "b", "a"},
     {},
     {{"a", "branch=trunk* os=linux* sym-trunk* sym-v1+ "},
      {"b", "branch=trunk* os=bsd+ sym-trunk* "},
      {"c", "branch=trunk* sym-trunk* "},  // b's singleton shields c
      {"d", "branch=trunk* os=linux* sym-trunk* "}}},
    {"a control artifact cancels a propagated tag from one check-in down",
     [](Hist& h) {
       h.ci("a", M(1), {}, {prop("branch", "trunk"), prop("sym-trunk"), prop("sym-wip")});
       h.ci("b", M(2), {"a"});
       h.ci("c", M(3), {"b"});
       // The cancel at M(9) is later than the tag a set at M(1), so it wins on b and the copy on c
       // goes too. a is above the target and keeps its tag. The control artifact itself adds no
       // row to the timeline.
       h.ctrl("k", M(9), {on(cancel("sym-wip"), "b")});
     },
     {"c"},
     "trunk:c/3 ",
     {"c", "b", "a"},
     {},
     {{"a", "branch=trunk* sym-trunk* sym-wip* "}, {"b", "branch=trunk* sym-trunk* "}, {"c", "branch=trunk* sym-trunk* "}}},
    {"merge child on the same branch keeps its merge parent from being a leaf",
     [](Hist& h) {
       h.ci("a", M(1), {}, trunkRoot());
       h.ci("b", M(2), {"a"});
       h.ci("c", M(3), {"a"});
       // c has no child but this merge, and both are on trunk. So merge edges count for leaves
       // just as primary ones do, although tags do not travel along them.
       h.ci("m", M(4), {"b", "c"});
     },
     {"m"},
     "trunk:m/4 ",
     {"m", "c", "b", "a"},
     {}},
    {"closed branch",
     [](Hist& h) {
       h.ci("a", M(1), {}, trunkRoot());
       h.ci("f", M(2), {"a"}, newBranch("feature"));
       // Closing marks the branch row through its tip g. It does not take g out of the leaves;
       // that is the difference between isLeaf and isOpenLeaf.
       h.ci("g", M(3), {"f"}, {add("closed")});
       h.ci("b", M(4), {"a"});
     },
     {"b", "g"},
     "feature:g/2/closed trunk:b/2 ",
     {"b", "g", "f", "a"},
     {}},
    {"a later control artifact moves a check-in and its line to another branch",
     [](Hist& h) {
       h.ci("a", M(1), {}, trunkRoot());
       h.ci("f", M(2), {"a"}, newBranch("feature"));
       h.ci("g", M(3), {"f"});
       h.ci("h", M(4), {"g"});
       h.ci("x", M(5), {"h"}, {prop("branch", "xline")});  // its own branch tag shields below
       h.ci("y", M(6), {"x"});
       // At M(10) this outranks the "feature" copy that g got from f's tag of M(2), and h follows
       // g. It is also later than x's own tag of M(5), yet it stops there: propagation does not
       // overwrite a branch tag that a check-in set itself.
       h.ctrl("ctl", M(10), {on(prop("branch", "other"), "g")});
     },
     // f's only same-branch child moved away, so f is a leaf now; a's only
     // child went to a branch, and x starts a branch of its own below h.
     {"a", "f", "h", "y"},
     "feature:f/1 other:h/2 trunk:a/1 xline:y/2 ",
     {"y", "x", "h", "g", "f", "a"},
     {{"f", "feature"}, {"g", "other"}, {"h", "other"}, {"x", "xline"}, {"y", "xline"}}},
    {"check-ins without any branch tag are on the main branch but in no branch row",
     [](Hist& h) {
       // branchValueOf falls back to the main branch when no tag is found, but branches() builds
       // its rows from tags, so here it has none. For leaves the two untagged check-ins count as
       // one branch, which leaves b alone.
       h.ci("a", M(1));
       h.ci("b", M(2), {"a"});
     },
     {"b"},
     "",
     {"b", "a"},
     {{"a", "trunk"}, {"b", "trunk"}}},
    {"equal times: descendants first, then by hash",
     [](Hist& h) {
       h.ci("a", M(1), {}, trunkRoot());
       // Folding gives a, z, y and b the rids 1 to 4. z and y tie at M(5), so z with rid 2 stays
       // tip of trunk even though its child y comes first in the timeline.
       h.ci("z", M(5), {"a"});
       h.ci("y", M(5), {"z"});  // child of z at the same time
       h.ci("b", M(5), {"a"}, newBranch("side"));
     },
     {"b", "y"},
     "side:b/1 trunk:z/3 ",  // equal times: the lower rid stays tip
     {"y", "b", "z", "a"},    // y (gen 3) before b and z (gen 2); then b < z by hash
     {}},
};

// Holds no state of its own; the test body builds a new Hist for each case, so no history can leak
// into the next.
class HistoryTable : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(HistoryTable, LeavesBranchesTimeline) {
  const HistoryCase& c = GetParam();
  Hist h;
  c.build(h);
  // These checks do not abort the test, so one wrong case reports its leaves, branches and
  // timeline together.
  EXPECT_EQ(leafSet(h), c.leaves) << c.title;
  EXPECT_EQ(branchRows(h), c.branches) << c.title;
  // The timeline is compared as a vector, so order counts here, unlike for the leaves.
  EXPECT_EQ(h.labels(h.rs.checkinsByMtime()), c.timeline) << c.title;
  for (const auto& [label, branch] : c.branch_of) {
    EXPECT_EQ(h.rs.branchValueOf(h.rid(label)), branch) << c.title << " " << label;
  }
  for (const auto& [label, tags] : c.tags) EXPECT_EQ(tagString(h, label), tags) << c.title << " " << label;
}

// Makes a separate test of each table row, so a new history needs no more than a new entry in
// kHistories.
INSTANTIATE_TEST_SUITE_P(Histories, HistoryTable, ::testing::ValuesIn(kHistories));

// Folding order must not matter when times differ: every record folded
// forward and backward gives the same tags, leaves and branches.
TEST(RepoStateTest, FoldingOrderDoesNotChangeTheResult) {
  // Collects the folds as closures so that one list can run in both directions. The closures hold
  // h by reference and must run before build returns.
  auto build = [](Hist& h, bool reverse) {
    std::vector<std::function<void()>> steps = {
        [&] { h.ci("a", M(1), {}, trunkRoot()); },
        [&] { h.ci("b", M(2), {"a"}); },
        [&] { h.ci("f", M(3), {"b"}, newBranch("feature")); },
        [&] { h.ci("g", M(4), {"f"}, {add("sym-v1")}); },
        [&] { h.ci("c", M(5), {"b"}); },
        [&] { h.ci("m", M(6), {"c", "g"}); },
        [&] { h.ctrl("k", M(7), {on(prop("branch", "other"), "f"), on(cancel("sym-v1"), "g")}); },
        [&] { h.ctrl("k2", M(8), {on(add("closed"), "m")}); },
    };
    // Backwards, the control artifacts arrive before their targets and children before their
    // parents, so tags have to be applied to check-ins that are still phantoms.
    if (reverse) std::reverse(steps.begin(), steps.end());
    for (auto& s : steps) s();
  };
  Hist fwd, rev;
  build(fwd, false);
  build(rev, true);
  for (const char* label : {"a", "b", "f", "g", "c", "m"}) {
    // Labels are used for the lookup because the two states hand out different rids. The value "-"
    // keeps a tag without a value apart from one whose value is empty.
    auto tags = [](Hist& h, const char* l) {
      std::string s;
      for (const auto& t : h.rs.tagsOf(h.rid(l))) {
        s += std::string(t.name) + "=" + std::string(t.value.value_or("-")) + "/" + std::to_string(int(t.tagtype)) +
             " ";
      }
      return s;
    };
    EXPECT_EQ(tags(fwd, label), tags(rev, label)) << label;
    EXPECT_EQ(fwd.rs.isLeaf(fwd.rid(label)), rev.rs.isLeaf(rev.rid(label))) << label;
  }
  EXPECT_EQ(branchRows(fwd), branchRows(rev));
  // The literal guards against both directions agreeing on a wrong result. The control artifact
  // moves f and with it g to "other", giving 2; a, b, c and m remain on trunk, giving 4, with the
  // closing tag on m.
  EXPECT_EQ(branchRows(fwd), "other:g/2 trunk:m/4/closed ");
  // g's only child is the merge m, on trunk: g ends the "other" line.
  EXPECT_EQ(leafSet(fwd), (std::set<std::string>{"g", "m"}));
  EXPECT_EQ(leafSet(fwd), leafSet(rev));
  EXPECT_EQ(fwd.labels(fwd.rs.checkinsByMtime()), rev.labels(rev.rs.checkinsByMtime()));
}

TEST(RepoStateTest, PropagatedEntriesRecordTheirOrigin) {
  Hist h;
  const Rid p = h.ci("p", M(1), {}, {prop("branch", "feature")});
  const Rid c = h.ci("c", M(2), {"p"});
  const auto* x = h.rs.xrefOf(c, RepoState::kBranchTag);
  ASSERT_NE(x, nullptr);
  // srcid 0 marks an entry that was inherited, not set by an artifact at this check-in. origid
  // then names the check-in it came from.
  EXPECT_EQ(x->srcid, 0u);
  EXPECT_EQ(x->origid, p);
  EXPECT_EQ(x->value, "feature");
  // The copy keeps the time of the tag at p, not the time of c. Comparisons with later tags thus
  // treat it as being as old as its origin.
  EXPECT_EQ(x->mtime, M(1));
  EXPECT_FALSE(h.rs.isLeaf(p));
  EXPECT_TRUE(h.rs.isLeaf(c));
  const auto* d = h.rs.xrefOf(p, RepoState::kBranchTag);
  // At the check-in that set the tag itself, the source is that check-in.
  EXPECT_EQ(d->srcid, p);
}

TEST(RepoStateTest, EqualTimesFirstFoldedEntryStays) {
  Hist h;
  const Rid a = h.ci("a", M(1));
  h.ctrl("k1", M(5), {on(add("sym-x", "first"), "a")});
  // An entry is replaced only by one with a later time. k2 ties with k1 at M(5) and changes
  // nothing, k3 at M(6) wins, and the cancel at M(4) arrives last but is too old to count.
  h.ctrl("k2", M(5), {on(add("sym-x", "second"), "a")});
  EXPECT_EQ(h.rs.activeTagValue(a, "sym-x"), "first");
  h.ctrl("k3", M(6), {on(add("sym-x", "third"), "a")});
  EXPECT_EQ(h.rs.activeTagValue(a, "sym-x"), "third");
  h.ctrl("k4", M(4), {on(cancel("sym-x"), "a")});  // older: ignored
  EXPECT_EQ(h.rs.activeTagValue(a, "sym-x"), "third");
}

TEST(RepoStateTest, CancelWithoutEntryWritesInactiveEntryAndRemovesNothingBelow) {
  Hist h;
  h.ci("a", M(1), {}, {prop("sym-rel")});
  const Rid b = h.ci("b", M(2), {"a"});
  const Rid c = h.ci("c", M(3), {"b"});
  // No one has set "sym-other" before, so this cancel is what creates the tag id. The entry it
  // leaves on b is stored but inactive: xrefOf finds it, activeTagValue does not.
  h.ctrl("k", M(4), {on(cancel("sym-other"), "b")});
  const auto* x = h.rs.xrefOf(b, *h.rs.tagIdOf("sym-other"));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->tagtype, TagType::cancel);
  EXPECT_FALSE(x->value);
  EXPECT_EQ(h.rs.activeTagValue(b, "sym-other"), std::nullopt);
  // Cancelling one tag must leave copies of other tags alone, here the "sym-rel" that c inherited
  // through b.
  EXPECT_NE(h.rs.xrefOf(c, *h.rs.tagIdOf("sym-rel")), nullptr);
  // A later cancel of a propagated tag removes the copies older than itself.
  h.ctrl("k2", M(5), {on(cancel("sym-rel"), "b")});
  // c loses its entry altogether, while b keeps one of type cancel. That leaves a as the active
  // holder to which "rel" resolves.
  EXPECT_EQ(h.rs.xrefOf(c, *h.rs.tagIdOf("sym-rel")), nullptr);
  EXPECT_EQ(h.rs.xrefOf(b, *h.rs.tagIdOf("sym-rel"))->tagtype, TagType::cancel);
  EXPECT_EQ(h.rs.resolveName("rel"), h.rid("a"));
}

TEST(RepoStateTest, SingletonOnParentRemovesOlderPropagatedCopiesBelow) {
  Hist h;
  h.ci("a", M(1), {}, {prop("sym-q", "old")});
  const Rid b = h.ci("b", M(2), {"a"});
  const Rid c = h.ci("c", M(3), {"b"});
  EXPECT_EQ(h.rs.activeTagValue(c, "sym-q"), "old");
  h.ctrl("k", M(4), {on(add("sym-q", "mine"), "b")});
  // b now has its own singleton; the inheritance of c (re-folded) drops the copy.
  h.ci("c", M(3), {"b"});
  EXPECT_EQ(h.rs.activeTagValue(b, "sym-q"), "mine");
  EXPECT_EQ(h.rs.activeTagValue(c, "sym-q"), std::nullopt);
}

TEST(RepoStateTest, ChildFoldedBeforeParentInheritsLater) {
  Hist h;
  // Naming p as a parent is enough to give it a rid. It stays a phantom, without an event, until
  // it is folded itself.
  const Rid c = h.ci("c", M(2), {"p"});
  const Rid p = h.rid("p");
  EXPECT_FALSE(h.rs.hasEvent(p));  // phantom
  EXPECT_EQ(h.rs.primaryParentOf(c), p);
  // With no tag to inherit yet, c falls back to the main branch. This answer is provisional and
  // changes once p brings its own branch tag.
  EXPECT_EQ(h.rs.branchValueOf(c), "trunk");
  h.ci("p", M(1), {}, {prop("branch", "feature"), prop("sym-feature")});
  EXPECT_EQ(h.rs.branchValueOf(c), "feature");
  // The presence of the tag has to be checked through its entry, since activeTagValue gives the
  // same empty answer for a missing tag and for one without a value.
  EXPECT_NE(h.rs.xrefOf(c, *h.rs.symTagId("feature")), nullptr);
  EXPECT_EQ(h.rs.activeTagValue(c, "sym-feature"), std::nullopt);  // active but without a value
  EXPECT_TRUE(h.rs.isLeaf(c));
  EXPECT_FALSE(h.rs.isLeaf(p));
}

TEST(RepoStateTest, RidsDenseAndParentsNamedTwiceGiveOneEdge) {
  Hist h;
  const Rid a = h.ci("a", M(1));
  EXPECT_EQ(a, 1u);
  // The second "a" is dropped, which leaves two edges. b gets its rid before its parents are
  // looked up, so the unknown x comes after it as 3.
  const Rid b = h.ci("b", M(2), {"a", "a", "x"});
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(h.rid("x"), 3u);
  EXPECT_EQ(h.rs.parentCount(b), 2u);
  EXPECT_EQ(h.rs.ridCount(), 3u);
  auto it = h.rs.parentsOf(b);
  auto e1 = it.next();
  auto e2 = it.next();
  ASSERT_TRUE(e1 && e2);
  EXPECT_EQ(e1->rid, a);
  // Edges come out in the order the parents were named, and the first one is primary.
  EXPECT_TRUE(e1->is_primary);
  EXPECT_EQ(e2->rid, 3u);
  EXPECT_FALSE(e2->is_primary);
  EXPECT_FALSE(it.next());
  ASSERT_TRUE(h.rs.plinkOf(a, b));
  EXPECT_TRUE(h.rs.plinkOf(a, b)->is_primary);
  // An edge carries the time of the child, not of the parent.
  EXPECT_EQ(h.rs.plinkOf(a, b)->mtime, M(2));
  // Folding a record again adds no event, edge or counter.
  const uint64_t before = state_records;
  h.ci("b", M(2), {"a", "x"});
  EXPECT_EQ(state_records, before);
  // Two events against three rids: x is known as a parent but has never been folded.
  EXPECT_EQ(h.rs.events().size(), 2u);
  EXPECT_EQ(h.rs.parentCount(b), 2u);
  EXPECT_EQ(h.rs.newestCheckin(), b);
  // The events iterator walks ascending rids and skips phantoms.
  auto ev = h.rs.eventsIter();
  EXPECT_EQ(ev.next()->rid, a);
  EXPECT_EQ(ev.next()->rid, b);
  EXPECT_FALSE(ev.next());
}

// Strings handed out are borrowed from the state and stay valid while it
// grows (checked by the address sanitizer).
TEST(RepoStateTest, BorrowedStringsSurviveFurtherFolding) {
  Hist h;
  const Rid a = h.ci("a", M(1), {}, {prop("branch", "br"), add("v", "x")}, "c", "u");
  // The views taken from here on own nothing. They are read again after the loop, when the state
  // has taken in hundreds of new strings.
  const std::string_view comment = *h.rs.commentOf(a);
  const std::string_view user = *h.rs.userOf(a);
  const auto tags = h.rs.tagsOf(a);
  const std::string_view branch = *h.rs.activeBranchValue(a);
  std::string prev = "a";
  // Each round brings a new hash, a new label and a new tag name, so the containers behind the
  // views have reason to grow. Chaining through prev also makes one line of 301 check-ins, down
  // which the branch tag has to travel.
  for (int i = 0; i < 300; ++i) {
    const std::string l = "n" + std::to_string(i);
    h.ci(l, M(2 + i), {prev}, {add("t" + std::to_string(i), "val")});
    prev = l;
  }
  h.ctrl("k", M(1000), {on(add("v", "y"), "n5")});
  EXPECT_EQ(comment, "c");
  EXPECT_EQ(user, "u");
  EXPECT_EQ(branch, "br");
  // tagsOf handed out a list of its own. Its entries still read as they did when it was taken,
  // whatever has been folded since.
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].value, "br");
  EXPECT_EQ(tags[1].value, "x");
  // The last check-in is 300 steps below a and still has a's branch value.
  EXPECT_EQ(h.rs.branchValueOf(h.rid("n299")), "br");
}

TEST(RepoStateTest, FactsCommentsUsersPicks) {
  Hist h;
  const Rid a = h.ci("a", M(1), {}, {}, "first", "alice");
  // Picks keep their order, and their targets need not exist. An unknown parent would get a rid as
  // a phantom, whereas q is just kept as a hash.
  const Rid b = h.ci("b", M(2), {"a"}, {}, "", "", {{"a", QSign::cherrypick}, {"q", QSign::backout}});
  EXPECT_EQ(h.rs.commentOf(a), "first");
  EXPECT_EQ(h.rs.userOf(a), "alice");
  EXPECT_EQ(h.rs.commentOf(b), "");  // stored even when empty
  EXPECT_EQ(h.rs.userOf(b), "");
  auto picks = h.rs.picksOf(b);
  ASSERT_EQ(picks.size(), 2u);
  EXPECT_EQ(picks[0].target, h.hashOf("a"));
  EXPECT_EQ(picks[0].sign, QSign::cherrypick);
  EXPECT_EQ(picks[1].target, h.hashOf("q"));
  EXPECT_EQ(picks[1].sign, QSign::backout);
  EXPECT_TRUE(h.rs.picksOf(a).empty());
  // The pick target is not interned: it is text only.
  EXPECT_EQ(h.store.lookup(h.hashOf("q")), std::nullopt);
  const Rid ctl = h.ctrl("k", M(3), {on(add("comment", "amended"), "a")});
  // A control artifact has no comment, user or time of its own, so the result is empty. That is
  // distinct from the empty string a check-in without a comment gives.
  EXPECT_EQ(h.rs.commentOf(ctl), std::nullopt);
  EXPECT_EQ(h.rs.mtimeOf(ctl), std::nullopt);
  // The amended text comes from a tag named "comment" on a. No "user" tag was set, so there is no
  // override for the user.
  EXPECT_EQ(h.rs.displayOverride(a, yot::repoimage::DisplayOverride::comment), "amended");
  EXPECT_EQ(h.rs.displayOverride(a, yot::repoimage::DisplayOverride::user), std::nullopt);
}

TEST(RepoStateTest, TagsOfAndTagNames) {
  Hist h;
  const Rid a = h.ci("a", M(1), {}, {prop("branch", "trunk"), prop("sym-trunk"), add("sym-v1"), add("zeta", "z")});
  const Rid f = h.ci("f", M(2), {"a"}, {prop("branch", "feature"), prop("sym-feature"), cancel("sym-trunk"),
                                        add("closed")});
  std::string s;
  // The number is the tag type: 1 for a singleton, 2 for a propagating tag.
  for (const auto& t : h.rs.tagsOf(f)) s += std::string(t.name) + "/" + std::to_string(int(t.tagtype)) + " ";
  // Cancelled "sym-trunk" is left out; "branch" and "closed" by name; sorted.
  EXPECT_EQ(s, "branch/2 closed/1 sym-feature/2 ");
  auto ta = h.rs.tagsOf(a);
  ASSERT_EQ(ta.size(), 4u);
  EXPECT_EQ(ta[3].name, "zeta");
  EXPECT_EQ(ta[3].value, "z");

  auto names = [](std::vector<std::string_view> v) {
    std::string s;
    for (auto n : v) s += std::string(n) + " ";
    return s;
  };
  EXPECT_EQ(names(h.rs.tagNames()), "branch closed sym-feature sym-trunk sym-v1 zeta ");
  // Types are gathered over the whole history: "closed" comes from f, "sym-v1" and "zeta" from a.
  EXPECT_EQ(names(h.rs.tagNamesOfType(TagType::singleton)), "closed sym-v1 zeta ");
  // "sym-trunk" is cancelled on f, yet asking for the cancel type lists no name.
  EXPECT_EQ(names(h.rs.tagNamesOfType(TagType::cancel)), "");
  // Tag ids: branch 8, closed 9, then 10 upwards in the order first met.
  EXPECT_EQ(h.rs.tagIdOf("branch"), 8u);
  EXPECT_EQ(h.rs.tagIdOf("closed"), 9u);
  // These two ids follow the order of a's tag list, because a is folded first. "branch" and
  // "closed" have fixed ids and do not use up a number from 10 on.
  EXPECT_EQ(h.rs.tagIdOf("sym-trunk"), 10u);
  EXPECT_EQ(h.rs.tagIdOf("sym-v1"), 11u);
  EXPECT_EQ(h.rs.symTagId("feature"), h.rs.tagIdOf("sym-feature"));
  EXPECT_EQ(h.rs.symTagId("nope"), std::nullopt);
  EXPECT_TRUE(h.rs.hasActiveClosed(f));
  EXPECT_FALSE(h.rs.isOpenLeaf(f));
  EXPECT_TRUE(h.rs.isLeaf(f));
  // A branch whose leaves are closed gives an empty list. f is still a leaf, but not an open one.
  EXPECT_EQ(h.rs.openLeavesOf("feature"), std::vector<Rid>{});

  std::string syms;
  auto rsyms = h.rs.resolvedSymbols();
  // Sorted here so that the test does not depend on the order in which symbols are returned. Tags
  // without the "sym-" prefix, such as "zeta", are no symbols and do not appear.
  std::sort(rsyms.begin(), rsyms.end(), [](auto& x, auto& y) { return x.name < y.name; });
  for (const auto& r : rsyms) syms += std::string(r.name) + "=" + h.labelOf(r.rid) + " ";
  EXPECT_EQ(syms, "feature=f trunk=a v1=a ");
}

TEST(RepoStateTest, OpenLeavesOfABranchNewestFirst) {
  Hist h;
  h.ci("a", M(1), {}, trunkRoot());
  h.ci("b", M(3), {"a"});
  h.ci("c", M(2), {"a"});
  h.ci("d", M(4), {"a"}, {add("closed")});
  h.ci("e", M(5));  // a root without a branch tag: main branch only by default
  // a drops out because it has children on trunk, and d because it is closed. Of the remaining
  // two, b at M(3) comes before c at M(2).
  EXPECT_EQ(h.labels(h.rs.openLeavesOf("trunk")), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(h.rs.isLeaf(h.rid("e")));
  EXPECT_EQ(h.rs.branchValueOf(h.rid("e")), "trunk");
}

TEST(RepoStateTest, MainBranchComesFromTheOwner) {
  MemStore store;
  RepoState rs(store, "main");
  std::vector<std::string_view> none;
  // The records below refer to these strings, to pa and to br without owning them, so they are
  // kept as named variables that outlive the crosslink calls.
  std::string ha(40, 'a'), hb(40, 'b');
  std::string_view pa[] = {ha};
  rs.crosslink(Record{ha, 1, none, {}, "", "", {}});
  // The empty target means that the tag applies to the check-in that carries it.
  TagOp br{"branch", std::nullopt, "main", TagType::propagate};
  rs.crosslink(Record{hb, 2, pa, std::span(&br, 1), "", "", {}});
  // a (no tag, so "main") continues in b (branch "main"): not a leaf.
  EXPECT_FALSE(rs.isLeaf(1));
  // branchOf uses the fallback its caller passes in, while branchValueOf uses the main branch
  // given to the constructor. For a check-in without a branch tag the two can differ, as here.
  EXPECT_EQ(rs.branchOf(1, "other"), "other");
  EXPECT_EQ(rs.branchValueOf(1), "main");
}

// ---- ancestry and merge bases --------------------------------------------------------

TEST(RepoStateTest, AncestryAndMergeBases) {
  Hist h;
  // r - a - b ----- m1      m1 = merge(b, c), m2 = merge(c, b): crosswise,
  //      \- c --/-- m2      with common ancestors b (newer) and c (older).
  h.ci("r", M(1), {}, trunkRoot());
  h.ci("a", M(2), {"r"});
  h.ci("b", M(5), {"a"});
  h.ci("c", M(3), {"a"}, newBranch("side"));
  h.ci("m1", M(6), {"b", "c"});
  h.ci("m2", M(7), {"c", "b"});
  // u has no edge to the rest, and its time lies between those of c and b. Being close in time
  // must not make it related.
  h.ci("u", M(4));  // unrelated root
  struct Case {
    const char* a;
    const char* b;
    // Empty when the two check-ins share no ancestor.
    std::optional<std::string> base;
  } cases[] = {
      {"m1", "m2", "b"},  // two common ancestors: the newer wins
      {"b", "c", "a"},
      {"a", "m1", "a"},   // a check-in and its descendant
      {"m1", "a", "a"},
      {"b", "b", "b"},
      {"u", "b", std::nullopt},
      {"m2", "r", "r"},
  };
  for (const auto& c : cases) {
    // A check-in counts as its own ancestor, so the base of a and m1 is a itself. For m1 and m2
    // both b and c qualify, and b at M(5) beats c at M(3).
    auto got = h.rs.mergeBaseOf(h.rid(c.a), h.rid(c.b));
    if (c.base) {
      ASSERT_TRUE(got) << c.a << " " << c.b;
      EXPECT_EQ(h.labelOf(*got), *c.base) << c.a << " " << c.b;
    } else {
      EXPECT_FALSE(got) << c.a << " " << c.b;
    }
  }
  EXPECT_TRUE(h.rs.isAncestorOf(h.rid("c"), h.rid("m1")));  // over the merge edge
  EXPECT_TRUE(h.rs.isAncestorOf(h.rid("m1"), h.rid("m1")));
  EXPECT_FALSE(h.rs.isAncestorOf(h.rid("m1"), h.rid("m2")));
  std::unordered_set<Rid> set;
  // The start is part of the result, and both parents of a merge are followed.
  h.rs.collectAncestors(h.rid("m2"), set);
  EXPECT_EQ(set.size(), 5u);  // m2 c b a r
}

TEST(RepoStateTest, MergeBaseIncludesPhantomsOnlyAsPaths) {
  Hist h;
  // Both check-ins name the same unknown parent, which is therefore one phantom with two children.
  // The walk reaches it, so isAncestorOf says yes, but it has no event and cannot serve as a merge
  // base.
  h.ci("a", M(1), {"ghost"});
  h.ci("b", M(2), {"ghost"});
  EXPECT_FALSE(h.rs.mergeBaseOf(h.rid("a"), h.rid("b")));  // the phantom is no check-in
  EXPECT_TRUE(h.rs.isAncestorOf(h.rid("ghost"), h.rid("a")));
}

TEST(RepoStateTest, MtimeMaxPickTieBreaks) {
  Hist h;
  // p, c and b share the time M(5), so the tie rules decide between them. "old" checks that an
  // earlier time loses wherever it stands in the sequence.
  h.ci("p", M(5));
  h.ci("c", M(5), {"p"});
  h.ci("b", M(5));
  h.ci("old", M(1));
  struct Case {
    std::vector<const char*> offered;
    const char* winner;
  } cases[] = {
      {{"p", "c"}, "c"},          // the ancestor of a tied candidate drops out
      {{"c", "p"}, "c"},
      {{"b", "c"}, "b"},          // unrelated: the smaller hash
      {{"p", "b"}, "b"},
      {{"old", "p"}, "p"},        // newest first
      {{"p", "old"}, "p"},
      {{"p", "c", "b"}, "b"},
  };
  for (const auto& cs : cases) {
    // A new selector for each case, since it gathers state over its offers. The pairs offered both
    // ways round show that the order does not decide.
    RepoState::MtimeMaxPick pick(h.rs);
    // Joins the offered labels, so a failure says which case it was.
    std::string t;
    for (const char* l : cs.offered) {
      pick.offer(h.rid(l), *h.rs.mtimeOf(h.rid(l)));
      t += l;
    }
    ASSERT_TRUE(pick.winner());
    EXPECT_EQ(h.labelOf(*pick.winner()), cs.winner) << t;
  }
  RepoState::MtimeMaxPick empty(h.rs);
  // Without an offer there is no winner, so callers have to check before they dereference.
  EXPECT_FALSE(empty.winner());
}

// The selector against the rule written out: collect each tied candidate's
// ancestors, drop those inside another's, take the smallest hash.
TEST(RepoStateTest, MtimeMaxPickAgreesWithTheRuleOnRandomHistories) {
  // The fixed seed gives the same histories on every run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    Hist h;
    std::vector<std::string> labels;
    for (int i = 0; i < 40; ++i) {
      std::vector<std::string> parents;
      if (i > 0) {
        // Parents are drawn from the labels made so far, which rules out cycles. The second draw
        // can hit the same parent again, which then counts as one edge.
        parents.push_back(labels[rng() % i]);
        if (rng() % 3 == 0) parents.push_back(labels[rng() % i]);
      }
      // The random prefix keeps labels from sorting in folding order, and the index at the end
      // keeps them unique.
      labels.push_back("n" + std::to_string(rng() % 1000) + "_" + std::to_string(i));
      // Times ignore ancestry, so a child may be older than its parent. With 40 check-ins on three
      // times, large tied groups with ancestors among them are common.
      h.ci(labels.back(), M(rng() % 3), parents);  // few distinct times: many ties
    }
    for (int trial = 0; trial < 10; ++trial) {
      RepoState::MtimeMaxPick pick(h.rs);
      std::vector<Rid> offered;
      for (const auto& l : labels) {
        // Leaves out about half of the check-ins, so tied candidates are often related through one
        // that was not offered.
        if (rng() % 2) continue;
        offered.push_back(h.rid(l));
        pick.offer(offered.back(), *h.rs.mtimeOf(offered.back()));
      }
      if (offered.empty()) continue;
      uint64_t best = 0;
      for (Rid r : offered) best = std::max(best, *h.rs.mtimeOf(r));
      std::vector<Rid> tied;
      for (Rid r : offered) {
        if (*h.rs.mtimeOf(r) == best) tied.push_back(r);
      }
      std::optional<Rid> want;
      for (Rid c : tied) {
        bool dropped = false;
        for (Rid d : tied) {
          // Without d != c each candidate would drop itself, because isAncestorOf is true for a
          // check-in and itself.
          if (d != c && h.rs.isAncestorOf(c, d)) dropped = true;
        }
        // The history has no cycles, so at least one tied candidate is no ancestor of another and
        // want ends up filled.
        if (!dropped && (!want || h.rs.hashOf(c) < h.rs.hashOf(*want))) want = c;
      }
      EXPECT_EQ(pick.winner(), want) << round << "/" << trial;
    }
  }
}

TEST(RepoStateTest, BisectLess) {
  Hist h;
  // b is folded before a and gets the lower rid. That a still sorts first at equal times shows
  // that the hash decides, not the rid.
  const Rid b = h.ci("b", M(2));
  const Rid a = h.ci("a", M(2));
  const Rid c = h.ci("c", M(1));
  // Interning a hash without folding a record gives a rid with no event. It compares as time 0 and
  // so comes before c at M(1).
  const Rid ph = h.store.intern(std::string(40, '9'));
  EXPECT_TRUE(h.rs.bisectLess(c, a));
  EXPECT_TRUE(h.rs.bisectLess(a, b));  // equal times: by hash
  EXPECT_FALSE(h.rs.bisectLess(b, a));
  EXPECT_TRUE(h.rs.bisectLess(ph, c));  // not a check-in: time 0
}

// ---- time stamps ------------------------------------------------------------------------

TEST(TimestampTest, ExpandTimestamp) {
  const uint64_t day = 86400000;
  // The 56 years before 2026 have 56 * 365 + 14 leap days = 20454 days, and January to July add
  // 212, which makes 20666.
  const uint64_t aug1 = 20666 * day;  // 2026-08-01
  struct Case {
    const char* text;
    // direct gives the first instant the text names, upper_bound the end of its span: the last
    // millisecond of the day, minute or second. A written fraction is raised by one unit of its
    // last digit, .5 to 600 ms and .123 to 124 ms, but not past 999, so .9 gives 999.
    TimestampMode mode;
    // An optional, because 0 is a real result for 1970-01-01 and cannot stand for refused text.
    // Refused are days the calendar lacks, hours from 24 and minutes or seconds from 60, a
    // fraction of no digit or more than three, a "T" separator and years before 1970.
    std::optional<uint64_t> want;
  } cases[] = {
      {"1970-01-01", TimestampMode::direct, 0},
      {"2026-08-01", TimestampMode::direct, aug1},
      {"2026-08-01", TimestampMode::upper_bound, aug1 + day - 1},
      {"2026-08-01 10:00", TimestampMode::direct, aug1 + 10 * 3600000},
      {"2026-08-01 10:00", TimestampMode::upper_bound, aug1 + 10 * 3600000 + 59999},
      {"2026-08-01 10:00:05", TimestampMode::upper_bound, aug1 + 10 * 3600000 + 5999},
      {"2026-08-01 10:00:05.5", TimestampMode::direct, aug1 + 10 * 3600000 + 5500},
      {"2026-08-01 10:00:05.5", TimestampMode::upper_bound, aug1 + 10 * 3600000 + 5600},
      {"2026-08-01 10:00:05.9", TimestampMode::upper_bound, aug1 + 10 * 3600000 + 5999},
      {"2026-08-01 10:00:05.25", TimestampMode::direct, aug1 + 10 * 3600000 + 5250},
      {"2026-08-01 10:00:05.123", TimestampMode::direct, aug1 + 10 * 3600000 + 5123},
      {"2026-08-01 10:00:05.123", TimestampMode::upper_bound, aug1 + 10 * 3600000 + 5124},
      {"2024-02-29 10:00", TimestampMode::direct, 19782 * day + 10 * 3600000},
      {"2000-02-29", TimestampMode::direct, 11016 * day},
      {"2026-02-29", TimestampMode::direct, std::nullopt},
      {"1900-02-29", TimestampMode::direct, std::nullopt},
      {"2026-04-31", TimestampMode::direct, std::nullopt},
      {"2026-13-01", TimestampMode::direct, std::nullopt},
      {"2026-00-01", TimestampMode::direct, std::nullopt},
      {"2026-08-00", TimestampMode::direct, std::nullopt},
      {"2026-08-01 24:00", TimestampMode::direct, std::nullopt},
      {"2026-08-01 23:60", TimestampMode::direct, std::nullopt},
      {"2026-08-01 23:59:60", TimestampMode::direct, std::nullopt},
      {"2026-08-01T10:00", TimestampMode::direct, std::nullopt},
      {"2026-08-01 10:00:05.", TimestampMode::direct, std::nullopt},
      {"2026-08-01 10:00:05.1234", TimestampMode::direct, std::nullopt},
      {"2026-08-01 10:00:0x", TimestampMode::direct, std::nullopt},
      {"2026/08/01", TimestampMode::direct, std::nullopt},
      {"1969-12-31", TimestampMode::direct, std::nullopt},
      {"", TimestampMode::direct, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(expandTimestamp(c.text, c.mode), c.want) << c.text;
}

TEST(TimestampTest, ParseMtimeReadsCardForms) {
  const auto t = expandTimestamp("2026-08-01 14:30:00", TimestampMode::direct);
  // Unlike expandTimestamp, parseMtime takes the "T" of a card as well as the space, and both give
  // the same time.
  EXPECT_EQ(parseMtime("2026-08-01T14:30:00"), t);
  EXPECT_EQ(parseMtime("2026-08-01 14:30:00"), t);
  EXPECT_EQ(parseMtime("2026-08-01T14:30:00.250"), *t + 250);
  // A date alone means midnight at its start.
  EXPECT_EQ(parseMtime("2026-08-01"), expandTimestamp("2026-08-01", TimestampMode::direct));
  // Forms the card grammar accepts but the model cannot read.
  for (const char* bad : {"2026-08-01T14:30", "2026-08-01T14:30:00Z", "2026-08-01T14:30:00+02:00",
                          "2026-08-01T14:30:00.2500", "now", "2461000.5", "14:30:00", "1969-07-20T20:17:40",
                          "2026-08-01T"}) {
    // With a "T" the seconds are required, so "14:30" is refused here although expandTimestamp
    // reads minutes after a space. Zone suffixes are refused too, not converted.
    EXPECT_EQ(parseMtime(bad), std::nullopt) << bad;
  }
}

TEST(TimestampTest, Weekdays) {
  EXPECT_EQ(weekdayName(weekdayOf(0)), "Thu");  // 1970-01-01
  // Day 0 is a Thursday. This date is day 20666, and 20666 mod 7 is 2, which leads to Saturday.
  EXPECT_EQ(weekdayName(weekdayOf(*parseMtime("2026-08-01"))), "Sat");
  // The last millisecond before midnight still belongs to its own day, so the time of day must be
  // cut off, not rounded.
  EXPECT_EQ(weekdayName(weekdayOf(*parseMtime("2026-08-02T23:59:59.999"))), "Sun");
  EXPECT_EQ(weekdayName(weekdayOf(*parseMtime("2026-08-03"))), "Mon");
}

}  // namespace
