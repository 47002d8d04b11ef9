// Merge application: refusals before anything is written, the checkout
// sections and files afterwards, links replaced and never written through,
// and the rollback of a failed write.
#include <gtest/gtest.h>

#include <map>

#include "workspace/checkout.hpp"
#include "workspace/cone.hpp"
#include "workspace/managed.hpp"
#include "worktree/undo.hpp"
#include "worktree/update.hpp"
#include "worktree/worktree_fixture.hpp"

namespace yot {
namespace {

using testutil::ScratchDir;
using update::Error;
using update::MergeAction;
using update::MergeEntry;

std::string errText(const update::Result<void>& r) { return r ? "ok" : std::string(update::errorName(r.error())); }

// The files of the tree (outside the control file) with their kinds, and
// the checkout sections a merge changes.
struct Picture {
  std::map<std::string, std::string> tree;
  std::optional<std::string> managed, record, overlay, undo;
  bool operator==(const Picture&) const = default;
};

std::string show(const Picture& p) {
  std::string out;
  for (const auto& [k, v] : p.tree) out += k + "=" + v + "; ";
  auto opt = [](const std::optional<std::string>& s) { return s ? std::to_string(s->size()) + " bytes" : "none"; };
  out += "managed " + opt(p.managed) + ", record " + opt(p.record) + ", overlay " + opt(p.overlay);
  return out;
}

Picture pictureOf(const ScratchDir& root) {
  Picture p;
  testutil::walkTree(root.fd(), "", p.tree, [](std::string_view n) { return n == ".yot-checkout"; });
  using checkout::SectionTag;
  p.managed = checkout::readSectionAlloc(root.fd(), SectionTag::managed).value();
  auto rec = checkout::read(root.fd()).value();
  if (rec) p.record = checkout::encodeCk(*rec);
  p.overlay = checkout::readSectionAlloc(root.fd(), SectionTag::merge_overlay).value();
  p.undo = checkout::readSectionAlloc(root.fd(), SectionTag::undo).value();
  return p;
}

const std::string kOldOverlay = [] {
  const update::OverlayEntry e{"old/outside", std::nullopt, std::nullopt};
  return update::encodeOverlay(std::span(&e, 1)).value();
}();

// A checkout on "v1" tracking a, b, lnk and sub/c, with a pending overlay
// of an earlier merge.
void prepare(ScratchDir& root) {
  testutil::setCheckout(root, "v1", {"a", "b", "lnk", "sub/c"});
  root.put("a", "old a\n");
  root.put("b", "old b\n");
  ASSERT_TRUE(io::mkdirAt(root.fd(), "sub"));
  ASSERT_TRUE(update::writePayload(root.fd(), "sub/c", "old c\n", artifact::FileMode::executable, false,
                                   nullptr, false, nullptr));
  ASSERT_TRUE(io::symlinkAt("a", root.fd(), "lnk"));
  ASSERT_TRUE(checkout::updateSections(
      root.fd(), {checkout::SectionUpdate{kOldOverlay, checkout::SectionTag::merge_overlay}}));
}

checkout::CheckoutState merged() {
  checkout::CheckoutState st;
  st.version = "v1";
  st.branch = "trunk";
  st.merge_parent = "v2";
  return st;
}

// Rewrites a, turns the link into a regular file, makes sub/c a link,
// deletes b and adds an executable new/d.
std::vector<MergeEntry> representative() {
  return {{"a", MergeAction::write("merged a\n")},
          {"b", MergeAction::remove()},
          {"lnk", MergeAction::write("now a file\n")},
          {"new/d", MergeAction::write("#!/bin/sh\n", "x")},
          {"sub/c", MergeAction::write("b", "l")}};
}

std::map<std::string, std::string> afterTree() {
  return {{"a", "file:merged a\n"}, {"lnk", "file:now a file\n"}, {"new/", "dir"},
          {"new/d", "exec:#!/bin/sh\n"}, {"sub/", "dir"}, {"sub/c", "link:b"}};
}

TEST(MergeApply, WritesSectionsThenFiles) {
  ScratchDir root;
  prepare(root);
  const Picture before = pictureOf(root);
  const update::OverlayEntry oe{"far/away", std::string_view("ab12"), std::nullopt};
  const std::string overlay = update::encodeOverlay(std::span(&oe, 1)).value();
  auto r = update::applyMerge(root.fd(), representative(), overlay, merged());
  ASSERT_TRUE(r) << errText(r);
  const Picture after = pictureOf(root);
  // The link was replaced, not written through: its target keeps its bytes.
  EXPECT_EQ(after.tree, afterTree());
  EXPECT_EQ(managed::ManagedSet::read(root.fd())->paths,
            (std::vector<std::string>{"a", "lnk", "new/d", "sub/c"}));
  EXPECT_EQ(*checkout::read(root.fd()).value(), merged());
  EXPECT_EQ(after.overlay, overlay);

  // The undo slot pictures the paths as they were, the link as a link.
  auto peek = undo::peek(root.fd(), undo::Direction::undo_dir).value();
  ASSERT_TRUE(peek);
  EXPECT_EQ(peek->paths, (std::vector<std::string>{"a", "b", "lnk", "new/d", "sub/c"}));
  ASSERT_TRUE(undo::undo(root.fd()));
  Picture undone = pictureOf(root);
  EXPECT_EQ(undone.tree, before.tree);
  EXPECT_EQ(undone.managed, before.managed);
  EXPECT_EQ(undone.record, before.record);
}

// While the files are written the record names the operation under way;
// the rewrite after the last file clears it.
TEST(MergeApply, RecordNamesTheOperationWhileFilesAreWritten) {
  for (std::string_view op : {update::kMerging, update::kStashApplying}) {
    ScratchDir root;
    prepare(root);
    std::vector<std::string> seen;
    update::before_working_change = [&](std::string_view path) {
      seen.push_back(std::string(path) + " " + checkout::read(root.fd()).value()->in_progress);
    };
    auto r = update::applyMerge(root.fd(), representative(), std::nullopt, merged(), op);
    update::before_working_change = nullptr;
    ASSERT_TRUE(r) << errText(r);
    const std::string o(op);
    EXPECT_EQ(seen, (std::vector<std::string>{"a " + o, "b " + o, "lnk " + o, "new/d " + o, "sub/c " + o}));
    EXPECT_EQ(*checkout::read(root.fd()).value(), merged());
  }
}

TEST(MergeApply, NoOverlayDeletesTheEarlierOne) {
  ScratchDir root;
  prepare(root);
  ASSERT_TRUE(update::applyMerge(root.fd(), {}, std::nullopt, merged()));
  EXPECT_EQ(pictureOf(root).overlay, std::nullopt);
}

// Refusals come before anything is written: no undo slot, no section and
// no file changed.
TEST(MergeApply, Refusals) {
  const cone::Cone sparse = [] {
    const std::string_view members[] = {"a", "sub"};
    return cone::Cone::init(members, {}).value();
  }();
  struct Case {
    const char* what;
    std::vector<MergeEntry> entries;
    Error want;
    bool with_cone = false;
  } cases[] = {
      {"reserved path, even in a sparse checkout", {{"x/.yot-checkout", MergeAction::write("x")}},
       Error::ReservedPath, true},
      {"malformed path", {{"a/../b", MergeAction::write("x")}}, Error::InvalidPath},
      {"outside the cone", {{"a", MergeAction::write("x")}, {"b", MergeAction::write("x")}},
       Error::SparseMergeUnsupported, true},
      {"a directory at a write", {{"a", MergeAction::write("x")}, {"sub", MergeAction::write("x")}},
       Error::UnmanagedCollision},
      {"a directory at a delete", {{"sub", MergeAction::remove()}}, Error::UnmanagedCollision},
      // A file or a link where a written path needs a directory is in the
      // way, unless the merge deletes it first.
      {"a file where a directory must go",
       {{"b", MergeAction::remove()}, {"a/under", MergeAction::write("x")}, {"sub/c", MergeAction::remove()}},
       Error::UnmanagedCollision},
      {"a link where a directory must go",
       {{"new/x", MergeAction::write("x")}, {"lnk", MergeAction::write("sub", "l")},
        {"lnk/inside", MergeAction::write("y")}},
       Error::UnmanagedCollision},
  };
  for (const Case& c : cases) {
    ScratchDir root;
    prepare(root);
    if (c.with_cone) {
      const std::string bytes = sparse.serialize();
      ASSERT_TRUE(checkout::updateSections(root.fd(), {checkout::SectionUpdate{bytes, checkout::SectionTag::cone}}));
    }
    const Picture before = pictureOf(root);
    auto r = update::applyMerge(root.fd(), c.entries, std::nullopt, merged());
    EXPECT_EQ(errText(r), update::errorName(c.want)) << c.what;
    EXPECT_EQ(pictureOf(root), before) << c.what;
  }
}

// A tracked file the merge deletes may give way to a directory of the same
// name; the entries run in path order, the delete first.
TEST(MergeApply, DeletedFileGivesWayToADirectory) {
  ScratchDir root;
  prepare(root);
  const std::vector<MergeEntry> entries = {{"a", MergeAction::remove()}, {"a/under", MergeAction::write("x\n")}};
  ASSERT_EQ(errText(update::applyMerge(root.fd(), entries, std::nullopt, merged())), "ok");
  const Picture now = pictureOf(root);
  EXPECT_EQ(now.tree.at("a/"), "dir");
  EXPECT_EQ(now.tree.at("a/under"), "file:x\n");
}

// A write that fails part way: every path regains what it held (the link
// too, and a path that held nothing is removed with the directories made
// for it), the sections are the pre-merge ones, and the undo slot is gone.
TEST(MergeApply, FailedWriteRollsBack) {
  struct Case {
    const char* what;
    std::vector<MergeEntry> entries;
    Error want;
  } cases[] = {
      {"permission of two bytes",
       {{"lnk", MergeAction::write("file\n")}, {"a", MergeAction::write("x", "xl")},
        {"new/deep/e", MergeAction::write("e")}},
       Error::Corrupt},
      {"permission of another byte", {{"new/e", MergeAction::write("e")}, {"a", MergeAction::write("x", "w")}},
       Error::Corrupt},
      {"a link whose target cannot be written",
       {{"b", MergeAction::remove()}, {"new/x", MergeAction::write("x")},
        {"new/y", MergeAction::write(std::string("bad\0target", 10), "l")}, {"sub/c", MergeAction::remove()}},
       Error::Storage},
  };
  for (const Case& c : cases) {
    ScratchDir root;
    prepare(root);
    Picture before = pictureOf(root);
    auto r = update::applyMerge(root.fd(), c.entries, std::nullopt, merged());
    EXPECT_EQ(errText(r), update::errorName(c.want)) << c.what;
    Picture now = pictureOf(root);
    EXPECT_EQ(now.undo, std::nullopt) << c.what;
    before.undo.reset();
    EXPECT_EQ(now, before) << c.what;
  }
}

// Every mutating call of the file system fails in turn: the checkout ends
// in the state before the merge (with the merge reported as failed) or in
// the state after it (reported as done), never in between. The undo slot
// is left out of the comparison: a failure after it was recorded may leave
// it describing the unchanged files.
TEST(MergeApply, FaultSweepEndsBeforeOrAfter) {
  const update::OverlayEntry oe{"far/away", std::string_view("ab12"), std::nullopt};
  const std::string overlay = update::encodeOverlay(std::span(&oe, 1)).value();
  auto settle = [](Picture p) {
    p.undo.reset();
    return p;
  };
  Picture before, after;
  {
    ScratchDir root;
    prepare(root);
    before = settle(pictureOf(root));
    ASSERT_TRUE(update::applyMerge(root.fd(), representative(), overlay, merged()));
    after = settle(pictureOf(root));
  }
  size_t n = 1, saw_before = 0, saw_after = 0;
  for (;; ++n) {
    ScratchDir root;
    prepare(root);
    io::injectMutationFault(n);
    auto r = update::applyMerge(root.fd(), representative(), overlay, merged());
    const uint64_t calls = io::mutationCount();
    io::injectMutationFault(0);
    const Picture s = settle(pictureOf(root));
    if (s == before) {
      ++saw_before;
      EXPECT_FALSE(r) << "fault " << n << " reported success in the before state";
    } else {
      ++saw_after;
      EXPECT_EQ(show(s), show(after)) << "fault " << n << " (" << errText(r) << ") left the checkout in between";
      EXPECT_TRUE(r) << "fault " << n << ": " << errText(r);
    }
    if (HasFailure() || calls < n) break;  // past the last call: every one was tried
  }
  EXPECT_GT(n, 20u);
  EXPECT_GT(saw_before, 10u);
  EXPECT_GE(saw_after, 1u);
}

// A directory that appears where the merge expected nothing is never
// deleted by the rollback, which then fails and keeps the undo slot.
TEST(MergeApply, RollbackLeavesAStrangersDirectory) {
  ScratchDir root;
  prepare(root);
  update::MergeImages images;
  images.files.push_back({"sub", "", false, artifact::FileMode::regular});
  ASSERT_TRUE(io::mkdirAt(root.fd(), "sub/keep"));
  EXPECT_EQ(update::rollbackMerge(root.fd(), images, {}).error(), Error::Storage);
  EXPECT_TRUE(root.exists("sub/keep"));
}

}  // namespace
}  // namespace yot
