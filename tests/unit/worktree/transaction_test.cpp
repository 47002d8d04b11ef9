// The update transaction end to end: refusals before anything is written,
// the commit, the rollback after a fault at every mutating call, carries,
// cones and the build-stamp files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "worktree/undo.hpp"
#include "worktree/update.hpp"
#include "worktree/worktree_fixture.hpp"

namespace {

using namespace yot;
using artifact::FileMode;
using testutil::Files;
using testutil::MemLog;
using testutil::ScratchDir;
using update::Error;

// A success reads "ok", which matches no error name, so a case that should fail but succeeds shows
// up in a plain string comparison.
std::string errText(const update::Result<void>& r) { return r ? "ok" : std::string(update::errorName(r.error())); }

// Everything of a checkout that an update may change: the files (kind,
// execute bit, bytes or link target) and directories outside the control
// names, the tracked set, the record, the cone and overlay sections and the
// undo journal (the paths of both slots, and its bytes).
struct State {
  // Keys are paths from the root, with a trailing slash for a directory. Values start with the
  // kind: "file:" or "exec:" and the bytes, "link:" and the target, or just "dir".
  std::map<std::string, std::string> tree;
  std::vector<std::string> tracked;
  std::optional<checkout::CheckoutState> record;
  std::optional<std::string> cone, overlay, journal;
  std::optional<std::vector<std::string>> undo_paths, redo_paths;
  bool operator==(const State&) const = default;
};

// Pictures of different scratch directories are compared with each other, so nothing tied to one
// directory, such as an inode or a time, may go into State. The names filtered out here never
// reach a comparison; hasTxnDir looks for leftover transaction directories separately.
State stateOf(const ScratchDir& root) {
  State s;
  testutil::walkTree(root.fd(), "", s.tree, [](std::string_view n) {
    return n == ".yot-checkout" || n == ".yot-cache" || n.starts_with(".yot-tmp-");
  });
  // value() throws on an error, so an unreadable section fails the test instead of passing as an
  // empty one.
  s.tracked = managed::ManagedSet::read(root.fd()).value().paths;
  s.record = checkout::read(root.fd()).value();
  s.cone = checkout::readSectionAlloc(root.fd(), checkout::SectionTag::cone).value();
  s.overlay = checkout::readSectionAlloc(root.fd(), checkout::SectionTag::merge_overlay).value();
  s.journal = checkout::readSectionAlloc(root.fd(), checkout::SectionTag::undo).value();
  // An empty slot leaves its optional unset, which differs from a slot that is there but lists no
  // paths.
  for (auto [dir, paths] : {std::pair{undo::Direction::undo_dir, &s.undo_paths},
                            std::pair{undo::Direction::redo_dir, &s.redo_paths}})
    if (auto p = undo::peek(root.fd(), dir).value()) *paths = p->paths;
  return s;
}

// Only the top level is searched.
bool hasTxnDir(const ScratchDir& root) {
  const auto names = io::listDir(root.fd()).value();
  for (const auto& n : names)
    if (n.starts_with(update::kTxnPrefix)) return true;
  return false;
}

// A checkout filled from nothing with `version`.
void checkOut(MemLog& l, const ScratchDir& root, const std::string& version,
              update::ManifestOpt opt = update::ManifestOpt::inherit()) {
  // An empty version and no files: the update that follows has nothing to compare with and creates
  // every file. A failed ASSERT here leaves only this helper, not the test that called it.
  testutil::setCheckout(root, "", {});
  auto r = update::applyCheckinWith(root.fd(), *l.log, version, opt, update::SparseOpt::inherit(), nullptr, nullptr);
  ASSERT_TRUE(r) << errText(r);
}

// A pending merge in the record with its overlay, as merge leaves them.
void pendMerge(const ScratchDir& root, const std::string& other) {
  auto rec = checkout::read(root.fd()).value().value();
  rec.merge_parent = other;
  const update::OverlayEntry e{"outside", std::nullopt, std::nullopt};
  const std::string overlay = update::encodeOverlay(std::span(&e, 1)).value();
  const std::string ck = checkout::encodeCk(rec);
  // Both sections go in with one call, so the record never names a merge parent without its
  // overlay.
  ASSERT_TRUE(checkout::updateSections(root.fd(), {checkout::SectionUpdate{ck, checkout::SectionTag::checkout},
                                                   checkout::SectionUpdate{overlay, checkout::SectionTag::merge_overlay}}));
}

// Together with kAfter this covers one change of each kind: mod gets new bytes, modechg only the
// execute bit, lnk a new target, dir/old_name moves, f2d turns from a file into a directory, and
// sub/deep/x leaves two levels of empty directories behind. keep is the control that must not be
// touched.
const Files kBefore = {
    {"keep", {"same"}},
    {"mod", {"old content"}},
    {"gone", {"bye"}},
    {"dir/old_name", {"moved bytes"}},
    {"modechg", {"m"}},
    {"lnk", {"keep", "l"}},
    {"sub/deep/x", {"deep"}},
    {"f2d", {"a file"}},
};
const Files kAfter = {
    {"keep", {"same"}},
    {"mod", {"new content"}},
    {"dir2/new_name", {"moved bytes"}},
    {"modechg", {"m", "x"}},
    {"lnk", {"mod", "l"}},
    {"f2d/inner", {"now a dir"}},
    {"new/a/b/c", {"deep new"}},
    {"newlink", {"keep", "l"}},
    {"exe", {"#!/bin/sh\n", "x"}},
};

TEST(UpdateTransaction, MovesTreeRecordAndTrackedSet) {
  MemLog l;
  const std::string a = l.checkin(kBefore), b = l.checkin(kAfter, std::nullopt, true, 1);
  ScratchDir root;
  checkOut(l, root, a);
  State s = stateOf(root);
  EXPECT_EQ(s.tree.at("lnk"), "link:keep");
  EXPECT_EQ(s.tree.at("sub/deep/x"), "file:deep");
  EXPECT_EQ(s.record->version, a);
  EXPECT_EQ(s.record->branch, "trunk");
  EXPECT_EQ(s.tracked.size(), kBefore.size());

  // Gives the update a merge parent and an overlay to clear away; without them the two checks for
  // their absence would pass for free.
  pendMerge(root, b);
  // Each flag asks for one build stamp: r for manifest, u for manifest.uuid and t for
  // manifest.tags. They are given as "tur" but the record holds them in the fixed order "rut".
  auto r = update::applyCheckinWith(root.fd(), *l.log, b, update::ManifestOpt::set("tur"), update::SparseOpt::inherit(),
                                    nullptr, nullptr);
  ASSERT_TRUE(r) << errText(r);
  s = stateOf(root);
  EXPECT_EQ(s.tree.at("mod"), "file:new content");
  EXPECT_EQ(s.tree.at("modechg"), "exec:m");
  EXPECT_EQ(s.tree.at("lnk"), "link:mod");
  EXPECT_EQ(s.tree.at("f2d/inner"), "file:now a dir");
  EXPECT_EQ(s.tree.at("new/a/b/c"), "file:deep new");
  EXPECT_EQ(s.tree.at("manifest.uuid"), "file:" + b + "\n");
  EXPECT_EQ(s.tree.at("manifest.tags"), "file:branch trunk\n");
  // The stamp is the check-in's own text plus one added line, so its bytes differ from the stored
  // artifact.
  EXPECT_EQ(s.tree.at("manifest"), "file:" + l.checkinText(kAfter, std::nullopt, true, 1) +
                                       "# Remove this line to create a well-formed Fossil manifest.\n");
  // Emptied directories are gone.
  for (const char* p : {"gone", "dir/", "sub/", "dir/old_name"}) EXPECT_FALSE(s.tree.contains(p)) << p;
  EXPECT_EQ(s.record->version, b);
  EXPECT_EQ(s.record->merge_parent, "");
  EXPECT_EQ(s.record->manifest_flags, "rut");
  // The abandoned merge's overlay goes with its merge parent.
  EXPECT_FALSE(s.overlay);
  // The list is sorted by path and leaves out the three build stamps, which the update writes but
  // does not track.
  EXPECT_EQ(s.tracked, (std::vector<std::string>{"dir2/new_name", "exe", "f2d/inner", "keep", "lnk", "mod",
                                                 "modechg", "new/a/b/c", "newlink"}));
  EXPECT_FALSE(hasTxnDir(root));
  // The undo slot pictures the touched paths before the update, not the
  // shared one.
  auto peek = undo::peek(root.fd(), undo::Direction::undo_dir).value();
  ASSERT_TRUE(peek);
  // Counting rather than searching also catches a path recorded twice.
  EXPECT_EQ(std::count(peek->paths.begin(), peek->paths.end(), "keep"), 0);
  EXPECT_EQ(std::count(peek->paths.begin(), peek->paths.end(), "gone"), 1);
  // The next scan finds the tree clean.
  EXPECT_TRUE(update::requireCleanTree(root.fd(), *l.log));
}

// Fails the n-th mutating call of the update for every n: the checkout ends
// exactly as it was or exactly as the update leaves it, never in between.
TEST(UpdateTransaction, FaultAtEveryMutationEndsBeforeOrAfter) {
  MemLog l;
  // The checkouts differ in their stamps too: prepare asks for "u" and run for "rut", so the
  // faults also hit the rewriting of manifest.uuid and the creation of the other two.
  const std::string a = l.checkin(kBefore), b = l.checkin(kAfter, std::nullopt, false, 1);
  auto run = [&](const ScratchDir& root) {
    return update::applyCheckinWith(root.fd(), *l.log, b, update::ManifestOpt::set("rut"),
                                    update::SparseOpt::inherit(), nullptr, nullptr);
  };
  // No journal before: a rolled-back update must leave none behind.
  auto prepare = [&](const ScratchDir& root) {
    checkOut(l, root, a, update::ManifestOpt::set("u"));
    pendMerge(root, b);
    // checkOut is itself an update and leaves an undo image, which has to go to give a state
    // without a journal.
    ASSERT_TRUE(undo::clear(root.fd()));
  };
  State before, after;
  {
    ScratchDir root;
    prepare(root);
    // One run without a fault gives the two states that every faulted run is measured against.
    before = stateOf(root);
    ASSERT_TRUE(run(root));
    after = stateOf(root);
  }
  // If the two were equal, the loop below could not tell a rollback from a finished update.
  ASSERT_NE(before, after);
  ASSERT_FALSE(before.journal);
  ASSERT_TRUE(after.undo_paths);
  EXPECT_FALSE(after.redo_paths);
  EXPECT_EQ(after.record->in_progress, "");
  size_t n = 1, saw_before = 0, saw_after = 0;
  for (;; ++n) {
    ScratchDir root;
    prepare(root);
    // Each round starts in a new directory and must reach the very same state; otherwise a later
    // mismatch could come from the preparation and not from the fault.
    ASSERT_EQ(stateOf(root), before);
    // Armed only after prepare, so that call n is counted from the start of the update under test.
    io::injectMutationFault(n);
    auto r = run(root);
    // The count is read before the call that disarms the fault, since that call also starts a new
    // count.
    const uint64_t calls = io::mutationCount();
    io::injectMutationFault(0);
    const State s = stateOf(root);
    if (s == before) {
      ++saw_before;
      // An update that changed nothing must not claim success.
      EXPECT_FALSE(r) << "fault " << n << " reported success in the before state";
    } else {
      ++saw_after;
      EXPECT_EQ(s, after) << "fault " << n << " (" << errText(r) << ") left the checkout in between";
      // Once the new state is in place, the one error allowed is a failed cleanup: the update
      // holds, but something of the transaction may be left behind.
      EXPECT_TRUE(r || r.error() == Error::CleanupFailed) << "fault " << n << ": " << errText(r);
    }
    // A fault that the update gets over must not leave its directory either. After CleanupFailed
    // the directory may remain, so nothing is checked then.
    if (r) {
      EXPECT_FALSE(hasTxnDir(root));
    }
    // Stops at the first broken round, since the rounds after it would likely repeat the same
    // message many times.
    if (HasFailure()) break;
    // If the update makes 50 calls, round 51 arms a fault that never fires, counts 50 and ends the
    // loop.
    if (calls < n) break;  // the fault was never reached: every call was tried
  }
  // Guards against a loop that ends early because the calls are no longer counted: n above 40
  // means at least 40 of them were made to fail.
  EXPECT_GT(n, 40u);
  EXPECT_GT(saw_before, 20u);
  // The last round has no fault and always ends in the after state, so more than one is needed to
  // show that a fault late in the update also ends there.
  EXPECT_GT(saw_after, 1u);
}

// With every call from the n-th on failing, a commit that cannot be undone
// keeps the transaction directory with both stages for recovery.
TEST(UpdateTransaction, FailedRollbackKeepsTheStages) {
  MemLog l;
  const std::string a = l.checkin(kBefore), b = l.checkin(kAfter, std::nullopt, false, 1);
  uint64_t total = 0;
  {
    ScratchDir root;
    checkOut(l, root, a);
    // Restarts the count, so that total covers the update alone and not the checkout before it.
    io::injectMutationFault(0);
    ASSERT_TRUE(update::applyCheckin(root.fd(), *l.log, b));
    total = io::mutationCount();
  }
  // From the end backwards, the first fault that reaches into the commit.
  bool kept = false;
  for (uint64_t n = total; n > 0 && !kept; --n) {
    ScratchDir root;
    checkOut(l, root, a);
    // The second argument keeps every call from n on failing, so the rollback fails along with the
    // commit. A single fault would let the rollback through.
    io::injectMutationFault(n, true);
    auto r = update::applyCheckin(root.fd(), *l.log, b);
    io::injectMutationFault(0);
    // Faults near the end hit the cleanup, after the commit is done, and do not end in
    // RollbackFailed. The search moves on to an earlier call until one does.
    if (r || r.error() != Error::RollbackFailed) continue;
    kept = true;
    std::string txn;
    const auto names = io::listDir(root.fd()).value();
    for (const auto& name : names)
      if (name.starts_with(update::kTxnPrefix)) txn = name;
    ASSERT_FALSE(txn.empty());
    // The old bytes lie under previous/ at their own relative paths, so a person can still put
    // them back by hand.
    EXPECT_EQ(root.get(txn + "/previous/mod"), "old content");
    EXPECT_EQ(root.get(txn + "/previous/dir/old_name"), "moved bytes");
  }
  // Without this the test would pass if no fault ever made the rollback fail.
  EXPECT_TRUE(kept);
}

// A file that appears at a path the update is about to move a new file to,
// after the check that found the path free, is never replaced: the update
// stops with the file in the way, puts everything else back, and the file
// keeps its bytes.
TEST(UpdateTransaction, FileCreatedWhileTheMoveRunsSurvives) {
  MemLog l;
  const std::string a = l.checkin(kBefore), b = l.checkin(kAfter, std::nullopt, false, 1);
  ScratchDir root;
  checkOut(l, root, a);
  ASSERT_TRUE(undo::clear(root.fd()));
  const State before = stateOf(root);
  // The path must be free when the update starts, or the earlier check would refuse it and the
  // move would never be tried.
  ASSERT_FALSE(root.exists("exe"));
  bool injected = false;
  // The hook runs before each change to a working file, which is the gap between the check and the
  // move. The flag makes the file just once, even if the hook is called for exe again.
  update::before_working_change = [&](std::string_view path) {
    if (path != "exe" || injected) return;
    injected = true;
    root.put("exe", "made meanwhile");
  };
  auto r = update::applyCheckin(root.fd(), *l.log, b);
  // The hook is a global that holds references to this test's locals, so it must be cleared before
  // they go out of scope.
  update::before_working_change = nullptr;
  ASSERT_TRUE(injected);
  ASSERT_FALSE(r);
  // The same error as when the file is found up front, so a caller need not tell the two apart.
  EXPECT_EQ(r.error(), Error::UnmanagedCollision);
  EXPECT_EQ(root.get("exe"), "made meanwhile");
  State s = stateOf(root);
  EXPECT_EQ(s.tree.at("exe"), "file:made meanwhile");
  // Take the foreign file out of the picture; all the rest must equal the state before, the
  // missing journal included.
  s.tree.erase("exe");
  EXPECT_EQ(s, before);
  EXPECT_FALSE(hasTxnDir(root));
}

// From the rewrite that records the undo image until the one that records
// the target, the record names the update as under way.
TEST(UpdateTransaction, RecordNamesTheUpdateWhileFilesMove) {
  MemLog l;
  const std::string a = l.checkin(kBefore), b = l.checkin(kAfter, std::nullopt, false, 1);
  ScratchDir root;
  checkOut(l, root, a);
  size_t calls = 0, marked = 0;
  update::before_working_change = [&](std::string_view) {
    ++calls;
    // Reads the record back from disk each time, because that is what a later run would find if
    // this one were cut off here.
    if (checkout::read(root.fd()).value()->in_progress == update::kUpdating) ++marked;
  };
  auto r = update::applyCheckin(root.fd(), *l.log, b);
  update::before_working_change = nullptr;
  ASSERT_TRUE(r) << errText(r);
  // Two zero counts would be equal as well, so the hook must have run a fair number of times.
  EXPECT_GT(calls, 10u);
  EXPECT_EQ(marked, calls);
  EXPECT_EQ(checkout::read(root.fd()).value()->in_progress, "");
}

TEST(UpdateTransaction, SameCheckinTouchesNoFileButRewritesTheRecord) {
  MemLog l;
  const std::string a = l.checkin(kBefore);
  ScratchDir root;
  checkOut(l, root, a, update::ManifestOpt::set("u"));
  pendMerge(root, a);
  const auto mtime = io::statAt(root.fd(), "mod", false)->mtime_nsec;
  // A file replaced by a rename gets a new inode, and one rewritten in place gets a new mtime; the
  // two together rule out both.
  const auto ino = io::statAt(root.fd(), "mod", false)->ino;
  // With the stamp deleted, its return shows that stamps are written even when no tracked file
  // changes.
  ASSERT_TRUE(update::removeFile(root.fd(), "manifest.uuid"));
  ASSERT_TRUE(update::applyCheckin(root.fd(), *l.log, a));
  EXPECT_EQ(io::statAt(root.fd(), "mod", false)->ino, ino);
  EXPECT_EQ(io::statAt(root.fd(), "mod", false)->mtime_nsec, mtime);
  const State s = stateOf(root);
  EXPECT_EQ(s.record->merge_parent, "");
  EXPECT_FALSE(s.overlay);
  EXPECT_EQ(s.tree.at("manifest.uuid"), "file:" + a + "\n");
  auto peek = undo::peek(root.fd(), undo::Direction::undo_dir).value();
  ASSERT_TRUE(peek);
  // The image is there although it lists no path: what it can bring back is the record, with its
  // merge parent.
  EXPECT_TRUE(peek->paths.empty());
  EXPECT_FALSE(hasTxnDir(root));
}

// Refusals found before anything is written: the checkout stays as it was
// and no transaction directory is left.
TEST(UpdateTransaction, RefusalsWriteNothing) {
  MemLog l;
  const std::string a = l.checkin(kBefore), b = l.checkin(kAfter, std::nullopt, false, 1);
  Files missing_file = kAfter;
  // The file is given a content name but no content, so the check-in lists a file that the store
  // cannot supply.
  missing_file.insert({"absent", testutil::TFile(std::nullopt, "", std::string(64, 'a'))});
  const std::string c = l.checkin(missing_file, std::nullopt, false, 2);
  struct Case {
    const char* what;
    std::function<void(ScratchDir&)> setup;
    std::string target;
    Error want;
  };
  // "new" is a plain file where new/a/b/c needs a directory, and "manifest" collides because the
  // call below asks for the r stamp. Of the two unknown names, 64 times 'b' is well formed and
  // only not found, while 'B' is refused for its form.
  const std::vector<Case> cases = {
      {"local edit", [](ScratchDir& d) { d.put("mod", "edited"); }, b, Error::WorktreeNotClean},
      {"untracked file where a file goes", [](ScratchDir& d) { d.put("exe", "mine"); }, b, Error::UnmanagedCollision},
      {"untracked file where a directory goes",
       [](ScratchDir& d) { d.put("new", "mine"); }, b, Error::UnmanagedCollision},
      {"untracked file inside a directory where a file goes",
       [](ScratchDir& d) {
         // The file inside is what makes this a collision; an empty directory in the way is simply
         // replaced, as a later test shows.
         ASSERT_TRUE(io::mkdirAt(d.fd(), "exe"));
         d.put("exe/mine", "x");
       },
       b, Error::UnmanagedCollision},
      {"untracked build stamp", [](ScratchDir& d) { d.put("manifest", "my notes"); }, b, Error::UnmanagedCollision},
      {"content not in the store", [](ScratchDir&) {}, c, Error::FileContentMissing},
      {"unknown target", [](ScratchDir&) {}, std::string(64, 'b'), Error::CheckinNotFound},
      {"malformed target", [](ScratchDir&) {}, std::string(64, 'B'), Error::InvalidCheckinId},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    ScratchDir root;
    checkOut(l, root, a);
    tc.setup(root);
    // Taken after the setup, so the user's own change must survive the refusal too.
    const State before = stateOf(root);
    const auto journal = checkout::readSectionAlloc(root.fd(), checkout::SectionTag::undo).value();
    auto r = update::applyCheckinWith(root.fd(), *l.log, tc.target, update::ManifestOpt::set("r"),
                                      update::SparseOpt::inherit(), nullptr, nullptr);
    // Compares words, so a wrong error is shown by name and an unexpected success as "ok".
    EXPECT_EQ(errText(r), update::errorName(tc.want));
    EXPECT_EQ(stateOf(root), before);
    EXPECT_EQ(checkout::readSectionAlloc(root.fd(), checkout::SectionTag::undo).value(), journal);
    EXPECT_FALSE(hasTxnDir(root));
  }
  // The fault is kept in a global and outlives the call that set it: two more cases, each with a
  // successful checkout first, have run since and must not have cleared it.
  EXPECT_EQ(update::stageFaultReason(), "'absent': content " + std::string(64, 'a') + " is not in this repository");
}

TEST(UpdateTransaction, StageFaultWording) {
  // With no fault recorded there is no path to name, so the general wording is used.
  update::last_stage_fault.reset();
  EXPECT_EQ(update::stageFaultReason(), "a file's content is missing from this repository");
  update::last_stage_fault = update::StageFault{"p", "n", update::StageFault::Reason::content_mismatch};
  EXPECT_EQ(update::stageFaultReason(), "'p': content n does not match its recorded name");
  // A path of 500 characters is too long for the detailed wording, so the message falls back to
  // the general one instead of being cut off.
  update::last_stage_fault = update::StageFault{std::string(500, 'p'), "n", update::StageFault::Reason::content_absent};
  EXPECT_EQ(update::stageFaultReason(), "a file's content is missing from this repository");
}

TEST(UpdateTransaction, TrackedDirectoryBecomesFileAndEmptyDirectoryGivesWay) {
  MemLog l;
  const std::string a = l.checkin({{"d/1", {"one"}}, {"d/2", {"two"}}, {"k", {"k"}}});
  const std::string b = l.checkin({{"d", {"file d"}}, {"e", {"file e"}}, {"k", {"k"}}}, std::nullopt, false, 1);
  ScratchDir root;
  checkOut(l, root, a);
  // Directories that hold no file at any depth count as nothing of the user's, so file e may take
  // their place.
  ASSERT_TRUE(io::mkdirAt(root.fd(), "e"));
  ASSERT_TRUE(io::mkdirAt(root.fd(), "e/empty"));
  auto r = update::applyCheckin(root.fd(), *l.log, b);
  ASSERT_TRUE(r) << errText(r);
  EXPECT_EQ(root.get("d"), "file d");
  EXPECT_EQ(root.get("e"), "file e");
}

TEST(UpdateTransaction, UntrackedFileKeepsAnEmptiedDirectory) {
  MemLog l;
  const std::string a = l.checkin({{"d/1", {"one"}}});
  const std::string b = l.checkin({{"d", {"file d"}}}, std::nullopt, false, 1);
  const std::string c = l.checkin({{"x", {"x"}}}, std::nullopt, false, 2);
  ScratchDir root;
  checkOut(l, root, a);
  root.put("d/mine", "untracked");
  // File d can go in only if directory d is gone, and the untracked file keeps it there. The
  // refusal leaves d/1 alone, so the next update still starts from a.
  EXPECT_EQ(update::applyCheckin(root.fd(), *l.log, b).error(), Error::UnmanagedCollision);
  // This target wants nothing at d: the tracked d/1 is removed, and the directory stays for the
  // sake of the file left in it.
  ASSERT_TRUE(update::applyCheckin(root.fd(), *l.log, c));
  EXPECT_EQ(root.get("d/mine"), "untracked");
  EXPECT_FALSE(root.exists("d/1"));
}

// A resolver that carries every modified file's local bytes across.
class KeepLocal final : public update::CarryResolver {
 public:
  explicit KeepLocal(int root, bool keep_tracked = true) : root_(root), keep_tracked_(keep_tracked) {}
  std::expected<std::vector<update::Carry>, Refusal> resolve(std::span<const update::Divergence> divs) override {
    // Keeps a copy, because the span belongs to the caller and the test looks at the list after
    // the update has returned.
    seen.assign(divs.begin(), divs.end());
    std::vector<update::Carry> out;
    for (const auto& d : divs) {
      auto local = update::readWorktreeContent(root_, d.path).value();
      update::Carry c;
      c.path = d.path;
      // The after field is what the path is to hold once the update is done; left unset, the path
      // is neither written nor tracked. A path without readable content, such as a deleted file,
      // gets neither after nor before.
      if (local.kind == update::WorktreeContent::Kind::content) {
        if (keep_tracked_) c.after = local.content;
        c.before = local.content;
      }
      out.push_back(std::move(c));
    }
    return out;
  }
  std::vector<update::Divergence> seen;

 private:
  int root_;
  bool keep_tracked_;
};

class Refuse final : public update::CarryResolver {
 public:
  // Refusing leads to the same WorktreeNotClean as passing no resolver at all.
  std::expected<std::vector<update::Carry>, Refusal> resolve(std::span<const update::Divergence>) override {
    return std::unexpected(Refusal::Refused);
  }
};

TEST(UpdateTransaction, CarriedEditsSurviveTheUpdateAndItsRollback) {
  MemLog l;
  const std::string a = l.checkin(kBefore), b = l.checkin(kAfter, std::nullopt, false, 1);
  {
    ScratchDir root;
    checkOut(l, root, a);
    root.put("mod", "my edit");
    Refuse refuse;
    // The refusal must leave the edit in place, since the next call runs in the same directory.
    EXPECT_EQ(update::applyCheckinWith(root.fd(), *l.log, b, {}, {}, nullptr, &refuse).error(), Error::WorktreeNotClean);
    KeepLocal keep(root.fd());
    auto r = update::applyCheckinWith(root.fd(), *l.log, b, {}, {}, nullptr, &keep);
    ASSERT_TRUE(r) << errText(r);
    ASSERT_EQ(keep.seen.size(), 1u);
    EXPECT_EQ(keep.seen[0], (update::Divergence{"mod", update::DivergenceKind::modified}));
    // The target has "new content" for this path, so the carried bytes have won over it.
    EXPECT_EQ(root.get("mod"), "my edit");
    EXPECT_TRUE(managed::ManagedSet::read(root.fd())->contains("mod"));
    // A carried tree is not the check-in: no stat cache describes it.
    EXPECT_NE(update::VStat::load(root.fd()).checkin, b);
  }
  // A fault in the commit puts the local bytes back.
  const std::string c = l.checkin({{"mod", {"old content"}}, {"gone", {"bye"}}}, std::nullopt, false, 2);
  // A small pair of check-ins keeps the rounds short: the move from c to d rewrites mod and
  // deletes gone.
  const std::string d = l.checkin({{"mod", {"new content"}}}, std::nullopt, false, 3);
  size_t rolled_back = 0;
  for (size_t n = 1;; ++n) {
    ScratchDir root;
    checkOut(l, root, c);
    root.put("mod", "my edit");
    KeepLocal keep(root.fd());
    io::injectMutationFault(n);
    auto r = update::applyCheckinWith(root.fd(), *l.log, d, {}, {}, nullptr, &keep);
    const uint64_t calls = io::mutationCount();
    io::injectMutationFault(0);
    // Checked in every round, whatever the outcome: the edit is there before the update, after it
    // and after a rollback.
    EXPECT_EQ(root.get("mod"), "my edit") << n;
    // Only d lacks gone, so a failed update with the file still present ended in the state before.
    if (!r && root.exists("gone")) ++rolled_back;
    if (calls < n || HasFailure()) break;
  }
  EXPECT_GT(rolled_back, 0u);
}

TEST(UpdateTransaction, CarryWithoutAfterLeavesThePathUntrackedAndUnwritten) {
  MemLog l;
  const std::string a = l.checkin(kBefore), b = l.checkin(kAfter, std::nullopt, false, 1);
  ScratchDir root;
  checkOut(l, root, a);
  ASSERT_TRUE(io::unlinkAt(root.fd(), "mod"));
  KeepLocal drop(root.fd(), false);
  auto r = update::applyCheckinWith(root.fd(), *l.log, b, {}, {}, nullptr, &drop);
  ASSERT_TRUE(r) << errText(r);
  ASSERT_EQ(drop.seen.size(), 1u);
  // A deleted file is reported as missing, not as modified, though both reach the resolver in the
  // same list.
  EXPECT_EQ(drop.seen[0].kind, update::DivergenceKind::missing);
  EXPECT_FALSE(root.exists("mod"));
  EXPECT_FALSE(managed::ManagedSet::read(root.fd())->contains("mod"));
}

TEST(UpdateTransaction, SparseConeInheritedAndDropped) {
  MemLog l;
  const std::string a = l.checkin(kBefore), b = l.checkin(kAfter, std::nullopt, true, 1);
  ScratchDir root;
  testutil::setCheckout(root, "", {});
  const std::vector<std::string_view> members = {"new", "keep"};
  auto cone = cone::Cone::init(members, {}).value();
  auto r = update::applyCheckinWith(root.fd(), *l.log, a, {}, update::SparseOpt::set(cone), nullptr, nullptr);
  ASSERT_TRUE(r) << errText(r);
  // The earlier check-in has nothing under new, so keep is the only file in the cone, and no
  // directory is made for a member without files.
  EXPECT_EQ(stateOf(root).tree, (std::map<std::string, std::string>{{"keep", "file:same"}}));
  EXPECT_EQ(stateOf(root).cone, cone.serialize());
  // Inherited: only the cone's files, while the R card covers them all.
  r = update::applyCheckin(root.fd(), *l.log, b);
  ASSERT_TRUE(r) << errText(r);
  EXPECT_EQ(stateOf(root).tree, (std::map<std::string, std::string>{{"keep", "file:same"},
                                                                     {"new/", "dir"},
                                                                     {"new/a/", "dir"},
                                                                     {"new/a/b/", "dir"},
                                                                     {"new/a/b/c", "file:deep new"}}));
  // Dense again: every file, and no cone section.
  r = update::applyCheckinWith(root.fd(), *l.log, b, {}, update::SparseOpt::set(std::nullopt), nullptr, nullptr);
  ASSERT_TRUE(r) << errText(r);
  // Nine files and five directories: dir2/, f2d/, new/, new/a/ and new/a/b/.
  EXPECT_EQ(stateOf(root).tree.size(), 14u);
  EXPECT_FALSE(stateOf(root).cone);
}

TEST(UpdateTransaction, AggregateChecksumOfTheWholeCheckinUnderACone) {
  MemLog l;
  std::string text = l.checkinText(kAfter, std::nullopt, true, 1);
  // The search string is three characters long, so this is the first digit of the R card's
  // checksum.
  const size_t at = text.find("\nR ") + 3;
  text[at] = text[at] == '0' ? '1' : '0';
  // The Z card covers the text above it. It is cut off and made anew, so the altered R card is the
  // one thing wrong with this check-in.
  text.erase(text.rfind("Z "));
  artifact::appendZCard(text);
  const std::string bad = l.put(text);
  ScratchDir root;
  testutil::setCheckout(root, "", {});
  const std::vector<std::string_view> members = {"keep"};
  // Only keep would be written, yet the checksum over all the files is still verified.
  auto cone = cone::Cone::init(members, {}).value();
  EXPECT_EQ(update::applyCheckinWith(root.fd(), *l.log, bad, {}, update::SparseOpt::set(cone), nullptr, nullptr).error(),
            Error::AggregateChecksumMismatch);
}

}  // namespace

namespace {

// The stat cache written after an update describes every file of the
// target as it now stands, the untouched ones from the scan's own look.
TEST(UpdateTransaction, StatCacheDescribesTheTreeAfterward) {
  MemLog l;
  const std::string a = l.checkin(kBefore), b = l.checkin(kAfter, std::nullopt, false, 1);
  ScratchDir root;
  checkOut(l, root, a);
  // This second update leaves keep alone, so its row cannot come from writing it.
  ASSERT_TRUE(update::applyCheckin(root.fd(), *l.log, b));
  const update::VStat cache = update::VStat::load(root.fd());
  EXPECT_EQ(cache.checkin, b);
  // One row for each of the nine tracked files.
  ASSERT_EQ(cache.entries.size(), kAfter.size());
  for (const auto& e : cache.entries) {
    SCOPED_TRACE(e.path);
    const io::Stat st = io::statBeneath(root.fd(), e.path).value();
    EXPECT_EQ(e.row.inode, st.ino);
    EXPECT_EQ(e.row.size, st.size);
    // The cache holds one count of nanoseconds: 2 seconds and 5 nanoseconds are 2,000,000,005.
    EXPECT_EQ(e.row.mtime_ns, st.mtime_sec * 1'000'000'000 + st.mtime_nsec);
  }
}

}  // namespace
