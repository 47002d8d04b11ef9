// Accepting and updating landings, run in-process over a repository made by
// real commits: a step made to fail after the merge says what it left
// undone and a rerun settles the landing; a check-in pushed meanwhile is
// neither merged nor closed; the cone bound; a second run on the same
// working area.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "cmd/landing.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/report.hpp"
#include "cmd/sync/verbs.hpp"
#include "cmd/tracking/verbs.hpp"
#include "cmd/worktree/verbs.hpp"
#include "commit/commit_fixture.hpp"
#include "model/repository.hpp"
#include "workspace/checkout.hpp"
#include "worktree/update.hpp"

namespace yot {
namespace {

using cli::Exit;
using commit::testing::Capture;
using Verb = cli::Exit (*)(cli::Args, cli::Streams&, const cli::Ambient&);

// Runs in `dir` for one scope: the verbs find their checkout from there.
struct InDir {
  std::string before = io::currentDirectory().value();
  explicit InDir(const std::string& dir) { EXPECT_EQ(::chdir(dir.c_str()), 0); }
  ~InDir() { EXPECT_EQ(::chdir(before.c_str()), 0); }
};

// Which step a run makes fail, and what it does in the middle.
struct Faulty : cmd::landing::Calls {
  std::string fail;  // "commit", "commit-after", "tag landing", "tag closed", "reply accepted", "reply target"
  // Each runs once, at the next merge (the working area standing, on the
  // store).
  std::function<void()> before_merge;

  Exit merge(cli::Args a, cli::Streams& s, const cli::Ambient& amb, const cmd::commit::NamedCheckout* n) override {
    if (auto once = std::exchange(before_merge, nullptr)) once();
    return Calls::merge(a, s, amb, n);
  }
  Exit commit(cli::Args a, cli::Streams& s, const cli::Ambient& amb, const cmd::commit::NamedCheckout* n) override {
    if (fail == "commit") return Exit::failure;
    const Exit rc = Calls::commit(a, s, amb, n);
    return fail == "commit-after" ? Exit::failure : rc;
  }
  Exit tag(cli::Args a, cli::Streams& s, const cli::Ambient& amb) override {
    if (a.size() >= 3 && fail == "tag " + std::string(a[2])) return Exit::failure;
    return Calls::tag(a, s, amb);
  }
  std::optional<std::string> reply(cli::Streams& s, const cli::Ambient& amb, std::string_view author,
                                   std::string_view root, std::string_view replied, std::string_view body,
                                   std::optional<std::string_view> mimetype) override {
    if (fail == "reply accepted" && body.starts_with("yot-landing-state: accepted")) return std::nullopt;
    if (fail == "reply target" && body.starts_with("yot-landing-target:")) return std::nullopt;
    return Calls::reply(s, amb, author, root, replied, body, mimetype);
  }
};

// A repository in a scratch checkout: base, then `feat` editing a.txt in
// two check-ins, `child` on top of it, and trunk editing b.txt.
struct Repo {
  commit::testing::Checkout co;
  std::unique_ptr<InDir> here;
  std::string id, child;

  Repo() { here = std::make_unique<InDir>(co.root.path()); }

  Exit run(Verb v, std::vector<std::string> words, std::string* out = nullptr, std::string* err = nullptr) {
    Capture c;
    const std::vector<std::string_view> args(words.begin(), words.end());
    const Exit rc = v(args, c.s, co.amb);
    c.flush();
    if (out) *out = c.out;
    if (err) *err = c.err;
    return rc;
  }
  void commitAll(std::vector<std::string> words) {
    Capture c;
    std::vector<std::string_view> args(words.begin(), words.end());
    ASSERT_EQ(co.commit(c, args), Exit::ok) << c.err;
  }
  void moveTo(const std::string& name) {
    std::string err;
    ASSERT_EQ(run(cmd::worktree::runUpdate, {name}, nullptr, &err), Exit::ok) << err;
  }
  std::string open(const std::string& branch, const std::string& to = "trunk") {
    std::string out, err;
    EXPECT_EQ(run(cmd::landing::runLanding, {"open", "--branch", branch, "--to", to, "-m", "Land " + branch}, &out,
                  &err),
              Exit::ok)
        << err;
    return out.substr(0, out.find('\n'));
  }
  // Runs the landing verb through `calls`.
  Exit landing(cmd::landing::Calls& calls, std::vector<std::string> words, std::string* out, std::string* err) {
    Capture c;
    const std::vector<std::string_view> args(words.begin(), words.end());
    const Exit rc = cmd::landing::runLandingWith(args, c.s, co.amb, calls);
    c.flush();
    *out = c.out;
    *err = c.err;
    return rc;
  }

  void build() {
    Capture c;
    ASSERT_EQ(cmd::runInit({}, c.s, co.amb), Exit::ok) << c.err;
    co.root.put("a.txt", "a\n");
    co.root.put("b.txt", "b\n");
    ASSERT_EQ(run(cmd::tracking::runAdd, {"a.txt", "b.txt"}), Exit::ok);
    commitAll({"-m", "base"});
    co.root.put("a.txt", "a1\n");
    commitAll({"-m", "feat one", "--branch", "feat"});
    co.root.put("a.txt", "a2\n");
    commitAll({"-m", "feat two"});
    co.root.put("c.txt", "c\n");
    ASSERT_EQ(run(cmd::tracking::runAdd, {"c.txt"}), Exit::ok);
    commitAll({"-m", "child", "--branch", "child"});
    moveTo("trunk");
    co.root.put("b.txt", "b1\n");
    commitAll({"-m", "trunk edit"});
    id = open("feat");
    child = open("child", "feat");
  }

  // The repository as it stands now.
  struct View {
    io::Fd dir;
    repository::Repository repo;
  };
  std::unique_ptr<View> view() {
    auto v = std::make_unique<View>();
    v->dir = io::openAt(io::cwd, co.root.path(), io::read_only | io::directory).value();
    EXPECT_TRUE(v->repo.open(v->dir.get(), true, repocache::LoadMode::full));
    return v;
  }
  std::string tip(const std::string& branch) {
    auto v = view();
    auto rid = v->repo.resolve(branch);
    return rid ? std::string(v->repo.hashOf(*rid)) : std::string();
  }
  size_t parents(const std::string& name) {
    auto v = view();
    auto rid = v->repo.resolve(name);
    if (!rid) return 0;
    size_t n = 0;
    for (auto it = v->repo.state().parentsOf(*rid); it.next();) ++n;
    return n;
  }
  bool hasTag(const std::string& name, std::string_view tag, std::optional<std::string_view> value = std::nullopt) {
    auto v = view();
    auto rid = v->repo.resolve(name);
    if (!rid) return false;
    for (const auto& t : v->repo.state().tagsOf(*rid))
      if (t.name == tag && (!value || t.value == value)) return true;
    return false;
  }
  uint64_t storeSize() { return io::statAt(co.root.fd(), ".yot", false).value().size; }
  bool areaLeft() {
    const auto names = io::listDir(co.root.fd()).value();
    for (const auto& n : names)
      if (n.starts_with(cmd::landing::kWorkPrefix)) return true;
    return false;
  }
};

// Each step after the merge, made to fail: the line that says what was
// left undone, the appends before it kept, and what a rerun does.
TEST(LandingAccept, AFailedStepSaysWhatItLeftUndone) {
  struct Case {
    const char* fail;
    bool bare;          // with -R
    Exit rc;            // of the failed run
    const char* said;   // a line of its standard error
    bool merged;        // the merge check-in exists afterwards
    bool by_hand;       // the user commits before the rerun
    const char* rerun;  // how the rerun's report ends; empty: it refuses
  } cases[] = {
      {"commit", false, Exit::failure,
       "yot landing: the merge is in the working tree but the commit failed; commit it yourself, then accept again\n",
       false, true, " (already contained; nothing to merge)\n"},
      {"commit", true, Exit::failure, "yot landing: the merge did not commit; nothing was written\n", false, false,
       "feat -> trunk\n"},
      {"commit-after", false, Exit::failure, ", but the commit did not finish; run accept again to settle the landing\n",
       true, false, " (already contained; nothing to merge)\n"},
      {"commit-after", true, Exit::failure, ", but the commit did not finish; run accept again to settle the landing\n",
       true, false, " (already contained; nothing to merge)\n"},
      {"tag landing", false, Exit::failure, "yot landing: merged and committed, but the outcome tag failed\n", true,
       false, " (already contained; nothing to merge)\n"},
      {"tag landing", true, Exit::failure, "yot landing: landed, but the outcome tag failed\n", true, false,
       " (already contained; nothing to merge)\n"},
      {"reply accepted", false, Exit::failure,
       ", but the accepted reply was not written; run accept again to settle the landing\n", true, false,
       " (already contained; nothing to merge)\n"},
      {"tag closed", false, Exit::ok, "yot landing: 'feat' landed but stayed an open leaf; close it with 'yot tag add "
       "--raw closed ", true, false, ""},
      {"reply target", true, Exit::ok, " still lands on 'feat'; retarget it with 'yot landing retarget ", true, false,
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.fail) + (k.bare ? " -R" : ""));
    Repo r;
    ASSERT_NO_FATAL_FAILURE(r.build());
    const std::string trunk_before = r.tip("trunk"), feat_tip = r.tip("feat");
    Faulty calls;
    calls.fail = k.fail;
    const std::vector<std::string> words{"accept", r.id};
    std::string out, err;
    // -R is taken by the dispatcher before the verb: the ambient carries it.
    if (k.bare) r.co.amb.repo_override = r.co.root.path();
    EXPECT_EQ(r.landing(calls, words, &out, &err), k.rc) << err;
    EXPECT_NE(err.find(k.said), std::string::npos) << err;
    EXPECT_FALSE(r.areaLeft());
    const std::string trunk_after = r.tip("trunk");
    EXPECT_EQ(trunk_after != trunk_before, k.merged);
    if (k.merged) {
      EXPECT_EQ(r.parents(trunk_after), 2u);
    }
    if (k.by_hand) {
      r.co.amb.repo_override.reset();
      r.commitAll({"-m", "by hand"});
    }
    Faulty clean;
    std::string out2, err2;
    const Exit again = r.landing(clean, words, &out2, &err2);
    if (*k.rerun) {
      EXPECT_EQ(again, Exit::ok) << err2;
      EXPECT_TRUE(out2.starts_with("accepted ")) << out2;
      EXPECT_NE(out2.find(k.rerun), std::string::npos) << out2;
    } else {
      EXPECT_EQ(again, Exit::failure);
      EXPECT_NE(err2.find(" is already accepted"), std::string::npos) << err2;
    }
    EXPECT_TRUE(r.hasTag(r.tip("trunk"), "landing", r.id));
    if (std::string_view(k.fail) != "tag closed") {
      EXPECT_TRUE(r.hasTag(feat_tip, "closed"));
    }
  }
}

// A check-in pushed to the branch after accept read its tip is not merged
// and not closed: it stays an open leaf of the branch.
TEST(LandingAccept, APushMeanwhileIsNeitherMergedNorClosed) {
  for (bool bare : {false, true}) {
    SCOPED_TRACE(bare ? "-R" : "checkout");
    Repo r;
    ASSERT_NO_FATAL_FAILURE(r.build());
    const std::string tip = r.tip("feat");
    std::string late;
    Faulty calls;
    calls.before_merge = [&] {
      // Another clone of the store pushes a check-in onto feat.
      testutil::ScratchDir other;
      InDir there(other.path());
      Capture c;
      const std::string store = "--store=" + r.co.root.path();
      const std::string_view args[] = {store};
      ASSERT_EQ(cmd::sync::runOpen(args, c.s, r.co.amb), Exit::ok) << (c.flush(), c.err);
      const std::string_view up[] = {"feat"};
      ASSERT_EQ(cmd::worktree::runUpdate(up, c.s, r.co.amb), Exit::ok);
      other.put("a.txt", "late\n");
      cmd::commit::NamedCheckout named{other.path(),
                                       io::openAt(io::cwd, other.path(), io::read_only | io::directory).value()};
      const std::string_view ci[] = {"-m", "late", "--no-sync"};
      ASSERT_EQ(cmd::commit::runCommitIn(ci, c.s, r.co.amb, &named), Exit::ok);
      late = yot::checkout::read(other.fd()).value()->version;
    };
    if (bare) r.co.amb.repo_override = r.co.root.path();
    std::string out, err;
    ASSERT_EQ(r.landing(calls, {"accept", r.id}, &out, &err), Exit::ok) << err;
    ASSERT_FALSE(late.empty());
    EXPECT_EQ(r.tip("feat"), late);
    auto v = r.view();
    const auto merged = v->repo.resolve("trunk").value();
    const auto old_tip = v->repo.resolve(tip).value();
    const auto pushed = v->repo.resolve(late).value();
    EXPECT_TRUE(v->repo.state().isAncestorOf(old_tip, merged));
    EXPECT_FALSE(v->repo.state().isAncestorOf(pushed, merged));
    EXPECT_TRUE(r.hasTag(tip, "closed"));
    EXPECT_TRUE(v->repo.state().isOpenLeaf(pushed));
  }
}

// A second run on the same landing while the first holds its working area
// is refused and writes nothing.
TEST(LandingAccept, ASecondRunOnTheSameAreaIsRefused) {
  Repo r;
  ASSERT_NO_FATAL_FAILURE(r.build());
  r.co.amb.repo_override = r.co.root.path();
  Faulty calls;
  std::string nested_err;
  Exit nested = Exit::ok;
  uint64_t size_before = 0, size_after = 0;
  calls.before_merge = [&] {
    size_before = r.storeSize();
    cmd::landing::Calls real;
    std::string o;
    nested = r.landing(real, {"accept", r.id}, &o, &nested_err);
    size_after = r.storeSize();
  };
  std::string out, err;
  ASSERT_EQ(r.landing(calls, {"accept", r.id}, &out, &err), Exit::ok) << err;
  EXPECT_EQ(nested, Exit::failure);
  EXPECT_EQ(nested_err, "yot landing: another accept or update of " + r.id.substr(0, 12) + " is running\n");
  EXPECT_EQ(size_before, size_after);
  EXPECT_FALSE(r.areaLeft());
}

// The working area's cone holds at most 255 paths changed on both sides.
TEST(LandingAccept, TheConeBoundIs255PathsChangedOnBothSides) {
  for (size_t n : {size_t(255), size_t(256)}) {
    SCOPED_TRACE(n);
    Repo r;
    Capture c;
    ASSERT_EQ(cmd::runInit({}, c.s, r.co.amb), Exit::ok);
    std::vector<std::string> names;
    for (size_t i = 0; i < n; ++i) {
      names.push_back("f" + std::to_string(i));
      r.co.root.put(names.back(), "one\ntwo\nthree\nfour\nfive\n");
    }
    std::vector<std::string> add(names.begin(), names.end());
    ASSERT_EQ(r.run(cmd::tracking::runAdd, add), Exit::ok);
    r.commitAll({"-m", "base"});
    for (const auto& f : names) r.co.root.put(f, "ONE\ntwo\nthree\nfour\nfive\n");
    r.commitAll({"-m", "wide", "--branch", "wide"});
    r.moveTo("trunk");
    for (const auto& f : names) r.co.root.put(f, "one\ntwo\nthree\nfour\nFIVE\n");
    r.commitAll({"-m", "trunk"});
    const std::string id = r.open("wide");
    r.co.amb.repo_override = r.co.root.path();
    const uint64_t before = r.storeSize();
    cmd::landing::Calls real;
    std::string out, err;
    const Exit rc = r.landing(real, {"accept", id}, &out, &err);
    if (n == 255) {
      EXPECT_EQ(rc, Exit::ok) << err;
      EXPECT_EQ(r.parents("trunk"), 2u);
    } else {
      EXPECT_EQ(rc, Exit::failure);
      EXPECT_EQ(err, "yot landing: 256 files changed on both sides, past the 255-member cone bound; accept this "
                     "from a checkout\n");
      EXPECT_EQ(r.storeSize(), before);
    }
    EXPECT_FALSE(r.areaLeft());
  }
}

// The commit of a merge on the store takes most contents from what the
// working area's aggregate check read: the R card it writes is the one read
// from the store file by file, for accept -R and for update.
TEST(LandingAccept, TheMergesRCardIsTheOneTheStoreGives) {
  struct Kept : cmd::landing::Calls {
    size_t kept = 0;  // contents handed to the area's commit
    Exit commit(cli::Args a, cli::Streams& s, const cli::Ambient& amb, const cmd::commit::NamedCheckout* n) override {
      if (n && n->kept) kept = n->kept->size();
      return Calls::commit(a, s, amb, n);
    }
  };
  for (const char* action : {"accept", "update"}) {
    SCOPED_TRACE(action);
    Repo r;
    ASSERT_NO_FATAL_FAILURE(r.build());
    r.co.amb.repo_override = r.co.root.path();
    const std::string into = std::string_view(action) == "accept" ? "trunk" : "feat";
    const std::string before = r.tip(into);
    Kept calls;
    std::string out, err;
    ASSERT_EQ(r.landing(calls, {action, r.id}, &out, &err), Exit::ok) << err;
    EXPECT_GT(calls.kept, 0u);
    const std::string merged = r.tip(into);
    ASSERT_NE(merged, before);
    EXPECT_EQ(r.parents(merged), 2u);
    auto v = r.view();
    auto log = v->repo.logStore();
    ASSERT_TRUE(log);
    auto plan = update::buildPlan(**log, merged, nullptr);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->r_checksum);
    auto verdict = update::checkPlanAggregate(**log, *plan);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(*verdict, update::AggregateVerdict::matched);
  }
}

// A damaged blob of the target that the merge does not touch is still
// caught by the working area's aggregate check: nothing is written.
TEST(LandingAccept, TheAreaCheckCatchesADamagedBlob) {
  Repo r;
  ASSERT_NO_FATAL_FAILURE(r.build());
  r.co.amb.repo_override = r.co.root.path();
  uint64_t at = 0;
  {
    auto v = r.view();
    auto log = v->repo.logStore();
    ASSERT_TRUE(log);
    auto rid = (*log)->lookup(digest::raw(digest::Algo::sha3_256, "b1\n"));
    ASSERT_TRUE(rid);
    at = (*log)->offsetOf(*rid) + 22 + (*log)->hashOf(*rid).size();
  }
  auto store = io::openAt(r.co.root.fd(), ".yot", io::read_write).value();
  char byte = 0;
  ASSERT_EQ(::pread(store.get(), &byte, 1, static_cast<off_t>(at)), 1);
  byte ^= 0x20;
  ASSERT_EQ(::pwrite(store.get(), &byte, 1, static_cast<off_t>(at)), 1);
  const uint64_t size = r.storeSize();
  cmd::landing::Calls real;
  std::string out, err;
  EXPECT_EQ(r.landing(real, {"accept", r.id}, &out, &err), Exit::failure);
  EXPECT_EQ(err, "yot landing: cannot materialize the target for the merge\n");
  EXPECT_EQ(r.storeSize(), size);
  EXPECT_FALSE(r.areaLeft());
}

}  // namespace
}  // namespace yot
