// Ref finalisation: which branch every check-in belongs to, the branch and
// symbolic controls, and the refusals; then the same against histories made
// by git, read back through the history model.
#include <gtest/gtest.h>

#include <map>

#include "foreign/git/git_import_impl.hpp"
#include "foreign/git_harness.hpp"
#include "foreign/git_import_engine.hpp"
#include "model/repostate.hpp"

namespace yot::git::git_import_impl {
namespace {

using namespace testing;

// A control as "cN CARDS": N the first commit whose check-in the cards aim
// at, each card its sign, name and "=value" when it has one.
std::vector<std::string> describe(const Engine& e, const FinalizedRefs& f) {
  std::vector<std::string> out;
  for (const auto& text : f.controls) {
    auto m = artifact::parse(text);
    if (!m) {
      // A placeholder keeps the list as long as the controls, so the mismatch appears in the
      // comparison at its own position.
      out.push_back("unparsable");
      continue;
    }
    EXPECT_EQ(m->kind, artifact::ArtifactType::control);
    // Stays "c?" when the control has no cards or its first card aims at no imported commit. Only
    // the first card's target is looked up; the later ones are assumed to share it, and
    // ControlBytes is where every target is spelled out.
    std::string line = "c?";
    for (size_t i = 0; i < e.imp->objects.size(); ++i)
      if (!m->t.empty() && m->t[0].target == e.imp->objects[i].hash) {
        line = "c" + std::to_string(i);
        break;
      }
    for (const auto& t : m->t) {
      line += ' ';
      line += t.sign == artifact::TSign::add ? '+' : t.sign == artifact::TSign::cancel ? '-' : '*';
      line += t.name;
      if (t.value) line += "=" + std::string(*t.value);
    }
    out.push_back(line);
  }
  return out;
}

// Makes a commit without file changes. The mark goes into both the message and the time, so two
// parentless commits still become different check-ins; describe needs that, since it stops at the
// first matching hash. Mark 1 is dated 03:04:06, one second after kT0.
gfe::Event c(uint64_t mark, std::string ref, std::optional<uint64_t> from, std::vector<uint64_t> merges = {}) {
  std::vector<gfe::ObjectRef> m;
  for (auto x : merges) m.push_back(mk(x));
  return commit({.ref = std::move(ref),
                 .mark = mark,
                 .from = from ? std::optional<gfe::ObjectRef>(mk(*from)) : std::nullopt,
                 .merges = std::move(m),
                 .message = "commit " + std::to_string(mark) + "\n",
                 .time = kT0 + static_cast<int64_t>(mark)});
}
// With a mark, points the ref at that commit; without one, removes the ref, while the commits
// already imported under it remain.
gfe::Event reset(std::string ref, std::optional<uint64_t> to) {
  return gfe::Reset{std::move(ref), to ? std::optional<gfe::ObjectRef>(mk(*to)) : std::nullopt};
}

constexpr const char* kMain = "refs/heads/main";

// Marks start at 1 but the expected strings count from 0, so mark 3 appears as c2. The order of
// controls is part of the expectation: first the starts of branch runs, latest commit first, then
// one symbolic control per ref in the order the refs first appeared, with the primary's bare name
// directly after its own head.
TEST(GitImportFinalize, BranchClaims) {
  struct Case {
    std::string label;
    std::vector<gfe::Event> events;
    // A head's name without "refs/heads/". It selects the primary but does not fix its final name:
    // asking for "b" still yields "trunk".
    std::optional<std::string> requested;
    // The primary is renamed to "trunk" unless a different head already has that name, in which
    // case it keeps its own.
    std::string primary;
    std::vector<std::string> controls;
  };
  // The primary claims its first-parent chain first, then the other heads by depth and, on a tie,
  // by name, each stopping at a commit already claimed. In the depth case main takes c0, z-shallow
  // takes c1, and a-deep takes c3 and c2. The run of a-deep therefore starts at c2, whose parent
  // belongs to z-shallow, so the control there cancels sym-z-shallow and not sym-trunk.
  const Case cases[] = {
      {"linear main",
       {c(1, kMain, {}), c(2, kMain, 1), c(3, kMain, 2)},
       {},
       "trunk",
       {"c0 *branch=trunk *sym-trunk", "c2 +sym-heads/main", "c2 +sym-trunk"}},
      {"a trunk head keeps the primary's own name",
       {c(1, kMain, {}), c(2, kMain, 1), c(3, kMain, 2), c(4, "refs/heads/trunk", 1)},
       {},
       "main",
       {"c3 *branch=trunk *sym-trunk -sym-main", "c0 *branch=main *sym-main", "c2 +sym-heads/main", "c2 +sym-main",
        "c3 +sym-heads/trunk"}},
      {"two heads on one commit: the first by name claims",
       {c(1, kMain, {}), c(2, "refs/heads/b", 1), reset("refs/heads/a", 2)},
       {},
       "trunk",
       {"c1 *branch=a *sym-a -sym-trunk", "c0 *branch=trunk *sym-trunk", "c0 +sym-heads/main", "c0 +sym-trunk",
        "c1 +sym-heads/b", "c1 +sym-heads/a"}},
      {"a fork from main's third commit",
       {c(1, kMain, {}), c(2, kMain, 1), c(3, kMain, 2), c(4, "refs/heads/feature", 3),
        c(5, "refs/heads/feature", 4), c(6, kMain, 3)},
       {},
       "trunk",
       {"c3 *branch=feature *sym-feature -sym-trunk", "c0 *branch=trunk *sym-trunk", "c5 +sym-heads/main",
        "c5 +sym-trunk", "c4 +sym-heads/feature"}},
      {"a merged and deleted branch stays with its parent's branch",
       {c(1, kMain, {}), c(2, "refs/heads/topic", 1), c(3, kMain, 1, {2}), reset("refs/heads/topic", {})},
       {},
       "trunk",
       {"c0 *branch=trunk *sym-trunk", "c2 +sym-heads/main", "c2 +sym-trunk"}},
      {"an unreached root starts a run of the primary's name",
       {c(1, kMain, {}), c(2, "refs/heads/gone", {}), reset("refs/heads/gone", {})},
       {},
       "trunk",
       {"c1 *branch=trunk *sym-trunk", "c0 *branch=trunk *sym-trunk", "c0 +sym-heads/main", "c0 +sym-trunk"}},
      {"heads by depth: the shallower tip claims the shared history",
       {c(1, kMain, {}), c(2, "refs/heads/a-deep", 1), c(3, "refs/heads/a-deep", 2), c(4, "refs/heads/a-deep", 3),
        reset("refs/heads/z-shallow", 2)},
       {},
       "trunk",
       {"c2 *branch=a-deep *sym-a-deep -sym-z-shallow", "c1 *branch=z-shallow *sym-z-shallow -sym-trunk",
        "c0 *branch=trunk *sym-trunk", "c0 +sym-heads/main", "c0 +sym-trunk", "c3 +sym-heads/a-deep",
        "c1 +sym-heads/z-shallow"}},
      {"a requested primary claims first",
       {c(1, kMain, {}), c(2, "refs/heads/b", 1)},
       "b",
       "trunk",
       {"c0 *branch=trunk *sym-trunk", "c0 +sym-heads/main", "c1 +sym-heads/b", "c1 +sym-trunk"}},
      {"without main the first head listed is primary",
       {c(1, "refs/tags/t", {}), c(2, "refs/heads/dev", 1), c(3, "refs/remotes/origin/x", 2)},
       {},
       "trunk",
       {"c0 *branch=trunk *sym-trunk", "c0 +sym-tags/t", "c1 +sym-heads/dev", "c1 +sym-trunk",
        "c2 +sym-refs/remotes/origin/x"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    Engine e;
    ASSERT_TRUE(e.feedAll(k.events));
    // Finalising must leave the number of recorded refs unchanged, even where a ref was deleted or
    // the primary gains a bare name.
    const auto refs_before = e.imp->ref_states.size();
    // An absent request and an empty one are different inputs: the first lets the importer choose
    // a primary, the second is refused, so the optional must be passed through as it is.
    auto f = e.imp->finalizeRefs(k.requested ? std::optional<std::string_view>(*k.requested) : std::nullopt);
    ASSERT_TRUE(f) << errorName(f.error());
    EXPECT_EQ(f->primary_branch, k.primary);
    EXPECT_EQ(describe(e, *f), k.controls);
    EXPECT_EQ(e.imp->ref_states.size(), refs_before);
    EXPECT_FALSE(f->stored_submanifest);
    // The ledger covers every imported commit, including one that no remaining ref reaches, such
    // as the root left behind by refs/heads/gone.
    EXPECT_EQ(f->ledger.commits.size(), e.imp->objects.size());
  }
}

// Compares whole texts because an artifact's name is the hash of its bytes, so any change in card
// order, date or escaping would give the control another name.
TEST(GitImportFinalize, ControlBytes) {
  Engine e;
  ASSERT_TRUE(e.feedAll({c(1, kMain, {}), c(2, kMain, 1)}));
  auto f = e.imp->finalizeRefs(std::nullopt);
  ASSERT_TRUE(f);
  const std::string root = e.commit(0).hash, tip = e.commit(1).hash;
  // Stops the test before the indexing below if a control is missing.
  ASSERT_EQ(f->controls.size(), 3u);
  // The date is the committer time of the check-in the control aims at: mark 1 gives 03:04:06 here
  // and mark 2 gives 03:04:07 for the tip. The user is the committer too, with the space written
  // as \s.
  EXPECT_EQ(f->controls[0], withZ("D 2020-01-02T03:04:06\nT *branch " + root + " trunk\nT *sym-trunk " + root +
                                  "\nU Cy\\sCommitter\n"));
  EXPECT_EQ(f->controls[1], withZ("D 2020-01-02T03:04:07\nT +sym-heads/main " + tip + "\nU Cy\\sCommitter\n"));
  EXPECT_EQ(f->controls[2], withZ("D 2020-01-02T03:04:07\nT +sym-trunk " + tip + "\nU Cy\\sCommitter\n"));
  // There are two symbolic controls but one ref entry: the bare sym-trunk name has no Git ref
  // behind it and is not listed.
  ASSERT_EQ(f->refs.size(), 1u);
  EXPECT_EQ(f->refs[0].source, kMain);
  EXPECT_EQ(f->refs[0].canonical, "sym-heads/main");
  EXPECT_EQ(f->refs[0].target, tip);
  // A branch below another cancels its parent branch's symbolic tag.
  EXPECT_EQ(makeBranchControl(tip, "dev", "trunk", "2020-01-02T03:04:05", "u"),
            withZ("D 2020-01-02T03:04:05\nT *branch " + tip + " dev\nT *sym-dev " + tip + "\nT -sym-trunk " + tip +
                  "\nU u\n"));
}

TEST(GitImportFinalize, Refusals) {
  // One byte over the limit of 255. It only matters beside a trunk head, because otherwise the
  // primary is renamed to "trunk" and its length plays no part.
  const std::string long_name(256, 'b');
  struct Case {
    std::string label;
    std::vector<gfe::Event> events;
    std::optional<std::string> requested;
    Error error;
  };
  // Doubled slashes collapse in the canonical name, so refs/heads/a and refs/heads//a both become
  // sym-heads/a and collide. A tag cannot serve as primary, whether it is the only ref or is asked
  // for by name.
  const Case cases[] = {
      {"only tags", {c(1, "refs/tags/v1", {})}, {}, Error::InvalidPrimaryBranch},
      {"no refs left", {c(1, kMain, {}), reset(kMain, {})}, {}, Error::InvalidPrimaryBranch},
      {"an empty request", {c(1, kMain, {})}, "", Error::InvalidPrimaryBranch},
      {"a request that is no head", {c(1, kMain, {}), c(2, "refs/tags/x", 1)}, "x", Error::InvalidPrimaryBranch},
      {"two refs, one canonical name", {c(1, "refs/heads/a", {}), reset("refs/heads//a", 1)}, {},
       Error::CanonicalRefCollision},
      {"a primary name over 255 bytes", {c(1, "refs/heads/" + long_name, {}), c(2, "refs/heads/trunk", 1)}, {},
       Error::InvalidPrimaryBranch},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    Engine e;
    ASSERT_TRUE(e.feedAll(k.events));
    auto f = e.imp->finalizeRefs(k.requested ? std::optional<std::string_view>(*k.requested) : std::nullopt);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), k.error) << errorName(f.error());
    // The collision record must be set for that error and stay empty for the others.
    EXPECT_EQ(e.imp->ref_collision.has_value(), k.error == Error::CanonicalRefCollision);
  }
  {
    Engine e;
    // The unrelated ref x sits between the colliding pair, so this shows that the record names the
    // two refs that actually clash, in the order they were seen, and not merely neighbours.
    ASSERT_TRUE(e.feedAll({c(1, "refs/heads/a/b", {}), reset("refs/heads/x", 1), reset("refs/heads/a//b", 1)}));
    EXPECT_EQ(e.imp->finalizeRefs(std::nullopt).error(), Error::CanonicalRefCollision);
    ASSERT_TRUE(e.imp->ref_collision);
    EXPECT_EQ(e.imp->ref_collision->first_source, "refs/heads/a/b");
    EXPECT_EQ(e.imp->ref_collision->second_source, "refs/heads/a//b");
    EXPECT_EQ(e.imp->ref_collision->canonical, "sym-heads/a/b");
  }
  {
    Engine e;
    ASSERT_TRUE(e.feedAll({c(1, "refs/heads/" + long_name, {}), c(2, "refs/heads/trunk", 1)}));
    EXPECT_EQ(e.imp->finalizeRefs(std::nullopt).error(), Error::InvalidPrimaryBranch);
    EXPECT_EQ(e.imp->diagnostic.text(),
              "import-git: the primary branch name is longer than 255 bytes; pass --default-branch with a shorter "
              "branch\n");
  }
  // Without a trunk head the long name becomes trunk and nothing is refused.
  {
    Engine e;
    ASSERT_TRUE(e.feedAll({c(1, "refs/heads/" + long_name, {})}));
    auto f = e.imp->finalizeRefs(std::nullopt);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->primary_branch, "trunk");
  }
  // The labelling's own refusals.
  const std::optional<size_t> parents[] = {std::nullopt, 0, 1};
  const BranchHead ok[] = {{"main", 2}};
  EXPECT_TRUE(labelBranches(parents, ok, "main", "trunk"));
  // A parent must have a smaller index than its child; here commit 1 names commit 2.
  const std::optional<size_t> backwards[] = {std::nullopt, 2, 1};
  EXPECT_EQ(labelBranches(backwards, ok, "main", "trunk").error(), Error::InvalidCommitOrder);
  // Three commits give indexes 0 to 2, so 3 is the first invalid one.
  const BranchHead out_of_range[] = {{"main", 3}};
  EXPECT_EQ(labelBranches(parents, out_of_range, "main", "trunk").error(), Error::InvalidBranchHead);
  const BranchHead unnamed[] = {{"main", 2}, {"", 1}};
  EXPECT_EQ(labelBranches(parents, unnamed, "main", "trunk").error(), Error::InvalidBranchHead);
  // The name alone makes a duplicate, even though the two heads point at different commits.
  const BranchHead twice[] = {{"main", 2}, {"x", 1}, {"x", 0}};
  EXPECT_EQ(labelBranches(parents, twice, "main", "trunk").error(), Error::DuplicateBranchHead);
  EXPECT_EQ(labelBranches(parents, ok, "dev", "trunk").error(), Error::InvalidPrimaryBranch);
}

// ---- against git ----------------------------------------------------------------------------

TEST(GitImportFinalize, BranchesAsGitHasThem) {
  // The script builds main as m1 to m5, feature as f1 and f2 on top of m2, topic as t1 on m3, and
  // release as r1 on m5. The merge m5 uses the "ours" strategy because both sides rewrite f.txt
  // and an ordinary merge would conflict.
  testgit::Scratch s;
  // Distinct times, so that every control is dated after the ones above it.
  testgit::sh(s, R"(git init -q -b main r && cd r
n=0
c() { n=$((n+1)); echo "$1" > f.txt; git add f.txt
      GIT_AUTHOR_DATE="$((1700000000+n)) +0000" GIT_COMMITTER_DATE="$((1700000000+n)) +0000" git commit -q -m "$1"; }
mergeit() { n=$((n+1))
      GIT_AUTHOR_DATE="$((1700000000+n)) +0000" GIT_COMMITTER_DATE="$((1700000000+n)) +0000" \
        git merge -q --no-ff -s ours -m "$1" "$2"; }
c m1; c m2; c m3
git checkout -q -b feature HEAD~1; c f1; c f2
git tag light HEAD~1
git checkout -q main; c m4
GIT_COMMITTER_DATE="1700000100 +0000" git tag -a v1 -m "version one"
mergeit m5 feature
git checkout -q -b topic HEAD~2; c t1
git checkout -q -b release main; c r1
git checkout -q main)");
  const std::string stream = testgit::sh(s, exportScript("r"));
  Engine e;
  ASSERT_TRUE(importStream(e, stream));
  auto f = e.imp->finalizeRefs(std::nullopt);
  ASSERT_TRUE(f) << errorName(f.error());

  // The history model over the check-ins and the controls.
  repostate::MemStore store;
  repostate::RepoState rs(store);
  std::map<std::string, std::string> checkin_of;  // Git oid → check-in
  // Check-ins are linked before the controls, so each control's target is already in the model
  // when its tags are applied. The oid is present because the export was asked for original ids.
  for (const auto& obj : e.imp->objects) {
    auto m = artifact::parse(e.stored(obj.hash));
    ASSERT_TRUE(m);
    ASSERT_TRUE(repostate::link(rs, obj.hash, *m));
    checkin_of[*obj.oid] = obj.hash;
  }
  for (const auto& text : f->controls) {
    auto m = artifact::parse(text);
    ASSERT_TRUE(m);
    ASSERT_TRUE(repostate::link(rs, sha3(text), *m));
  }
  // An oid that was never imported throws from at(); a check-in the store does not know becomes 0.
  auto ridOf = [&](const std::string& oid) { return store.lookup(checkin_of.at(oid)).value_or(0); };
  auto branchOf = [&](const std::string& oid) { return std::string(rs.branchValueOf(ridOf(oid))); };
  // Each branch's run along `git log --first-parent`, from its head down to
  // its deepest check-in: every check-in of the run carries the branch and
  // none below it does.
  const std::map<std::string, std::pair<std::string, size_t>> runs = {
      {"main", {"trunk", 5}}, {"feature", {"feature", 2}}, {"topic", {"topic", 1}}, {"release", {"release", 1}}};
  for (const auto& [git_name, want] : runs) {
    SCOPED_TRACE(git_name);
    const std::string log = testgit::sh(s, "git -C r rev-list --first-parent refs/heads/" + git_name);
    std::vector<std::string> chain;
    // Relies on rev-list ending each line with a newline, so find succeeds for every entry and
    // `at` moves forward.
    for (size_t at = 0; at < log.size();) {
      const size_t nl = log.find('\n', at);
      chain.push_back(log.substr(at, nl - at));
      at = nl + 1;
    }
    // A chain shorter than its run would let the loop below finish without checking the whole run.
    ASSERT_GE(chain.size(), want.second);
    // Tests both directions at once. For feature the chain is f2, f1, m2, m1: the first two must
    // carry "feature" and the last two must not, although feature was merged into main.
    for (size_t i = 0; i < chain.size(); ++i)
      EXPECT_EQ(branchOf(chain[i]) == want.first, i < want.second) << i << " " << branchOf(chain[i]);
    EXPECT_EQ(rs.resolve("heads/" + git_name).value_or(0), ridOf(chain[0]));
  }
  // Each tag names the check-in of the commit it tags.
  for (const std::string tag : {"light", "v1"}) {
    // The ^{commit} suffix peels the annotated tag v1 to the commit it points at; for the
    // lightweight tag it changes nothing. The newline that ends the output is cut off before the
    // lookup.
    const std::string oid = testgit::sh(s, "git -C r rev-parse " + tag + "^{commit}");
    EXPECT_EQ(rs.resolve("tags/" + tag).value_or(0), ridOf(oid.substr(0, oid.size() - 1))) << tag;
  }
  // The two fallbacks differ on purpose: if neither name resolved, equal defaults would let the
  // comparison pass.
  EXPECT_EQ(rs.resolve("trunk").value_or(0), rs.resolve("heads/main").value_or(1));
}

}  // namespace
}  // namespace yot::git::git_import_impl
