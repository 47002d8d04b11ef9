// Staged publication of a new store.
#include <gtest/gtest.h>

#include <filesystem>
#include <cerrno>
#include <fstream>

#include "base/io.hpp"
#include "store/publication.hpp"

using namespace yot;
using namespace yot::publication;
namespace fs = std::filesystem;
using Stage = PublicationBundle::Stage;
using FP = PublicationHooks::FailurePoint;

namespace {

// Each test gets a parent directory of its own, held open as a descriptor because the bundle works
// relative to it. The destructor removes the whole tree, so directories a test renamed or left
// behind go as well.
struct TempDir {
  fs::path path;
  io::Fd fd;
  TempDir() {
    path = fs::temp_directory_path() / ("yot-pub-" + io::randomHex(12));
    fs::create_directory(path);
    fd = std::move(*io::openAt(io::cwd, path.string(), io::directory));
  }
  ~TempDir() { fs::remove_all(path); }
  // Counts direct children only: a staging directory is one entry whatever it holds. After an
  // abort 0 shows that nothing was left, and after a publish 1 shows that the staging name is
  // gone.
  size_t entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(path), {}));
  }
};

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// Drives a bundle to `verified` with the store and checkout file in place.
PublicationBundle verifiedBundle(TempDir& t, bool with_raw = true) {
  auto b = PublicationBundle::create(t.fd.get());
  EXPECT_TRUE(b.has_value());
  // A caller that keeps the raw generation has to discard it before publishing, or publish
  // refuses. Passing false skips that step.
  if (with_raw) {
    EXPECT_TRUE(b->createRawGeneration().has_value());
  }
  // Stages are entered one at a time and in this order. The packed generation belongs to
  // `packing`, since creating it at the opening stage is refused.
  EXPECT_TRUE(b->advance(Stage::raw_frozen));
  EXPECT_TRUE(b->advance(Stage::packing));
  EXPECT_TRUE(b->createPackedGeneration().has_value());
  // The staging manifest counts as incomplete without this file, so it goes in before anything
  // checks the manifest.
  touch(t.path / b->temporaryName() / ".yot-checkout");
  EXPECT_TRUE(b->advance(Stage::packed_frozen));
  EXPECT_TRUE(b->advance(Stage::verified));
  // `*b` names an lvalue inside the local result, so the move is what hands the bundle, and the
  // staging directory it owns, to the caller.
  return std::move(*b);
}

}  // namespace

TEST(Publication, HappyPathPublishesByOneRename) {
  TempDir t;
  auto b = verifiedBundle(t);
  EXPECT_TRUE(b.temporaryName().starts_with(".yot-tmp-import-"));
  // The prefix is 16 characters long and the random part 32, 48 in all.
  EXPECT_EQ(b.temporaryName().size(), 16u + 32u);
  // `perms::all` also covers the set-id and sticky bits, so the equality means exactly 0700 and
  // nothing more.
  EXPECT_EQ(fs::status(t.path / b.temporaryName()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  // The map file and the refs tree are optional entries: the manifest check accepts them beside
  // the store and the checkout file, while it refuses an unknown name such as "stray".
  touch(t.path / b.temporaryName() / ".yot-import-map.jsonl");
  fs::create_directories(t.path / b.temporaryName() / "refs" / "heads");
  ASSERT_TRUE(b.discardRawGeneration());
  ASSERT_TRUE(b.discardInstrumentation());
  ASSERT_TRUE(b.verifyStagingManifest());
  std::vector<FP> seen;
  // Records the points in the order publish reaches them. It writes through a pointer to the
  // test's vector, so both must outlive the publish call.
  struct Obs : PublicationHooks::Observer {
    std::vector<FP>* seen;
    void notify(FP p) override { seen->push_back(p); }
  } obs;
  obs.seen = &seen;
  PublicationHooks hooks;
  hooks.observer = &obs;
  ASSERT_TRUE(b.publish("dest", hooks));
  EXPECT_EQ(b.stage(), Stage::published);
  EXPECT_FALSE(b.owned());
  // Comparing the whole vector also proves that no other point is notified during a publish, and
  // that the parent is synced only after the rename.
  EXPECT_EQ(seen, (std::vector<FP>{FP::before_rename_no_replace, FP::after_rename_no_replace,
                                   FP::sync_parent_after_publish}));
  EXPECT_TRUE(fs::exists(t.path / "dest" / ".yot"));
  EXPECT_TRUE(fs::exists(t.path / "dest" / ".yot-checkout"));
  EXPECT_EQ(t.entries(), 1u);
  b.abort();  // deletes nothing after a publish
  EXPECT_TRUE(fs::exists(t.path / "dest" / ".yot"));
}

TEST(Publication, StageOrder) {
  TempDir t;
  auto b = PublicationBundle::create(t.fd.get());
  ASSERT_TRUE(b);
  // A refused call must leave the stage as it was. The advance to `raw_frozen` below succeeds only
  // because these three refusals moved nothing.
  EXPECT_EQ(b->advance(Stage::packing).error(), Error::PublicationStageOutOfOrder);
  EXPECT_EQ(b->createPackedGeneration().error(), Error::PublicationStageOutOfOrder);
  EXPECT_EQ(b->discardRawGeneration().error(), Error::PublicationStageOutOfOrder);
  ASSERT_TRUE(b->advance(Stage::raw_frozen));
  EXPECT_EQ(b->createRawGeneration().error(), Error::PublicationStageOutOfOrder);
  // Entering the current stage a second time is refused like a skipped one.
  EXPECT_EQ(b->advance(Stage::raw_frozen).error(), Error::PublicationStageOutOfOrder);
  ASSERT_TRUE(b->advance(Stage::packing));
  // Discarding is refused at the opening stage and here during packing; a verified bundle may do
  // it.
  EXPECT_EQ(b->discardRawGeneration().error(), Error::PublicationStageOutOfOrder);
  EXPECT_EQ(b->discardInstrumentation().error(), Error::PublicationStageOutOfOrder);
  EXPECT_EQ(b->publish("d", {}).error(), Error::PublicationNotVerified);
  ASSERT_TRUE(b->advance(Stage::packed_frozen));
  ASSERT_TRUE(b->advance(Stage::verified));
  // Publishing is the only way into the last stage.
  EXPECT_EQ(b->advance(Stage::published).error(), Error::PublicationStageOutOfOrder);
  b->abort();
  EXPECT_EQ(t.entries(), 0u);
}

TEST(Publication, RefusalsBeforeRename) {
  TempDir t;
  {
    auto b = verifiedBundle(t);
    // The refusal does not use up the bundle: the same one goes on to discard its raw generation
    // and be checked again.
    EXPECT_EQ(b.publish("d", {}).error(), Error::PublicationRawGenerationPresent);
    ASSERT_TRUE(b.discardRawGeneration());
    touch(t.path / b.temporaryName() / "stray");
    EXPECT_EQ(b.verifyStagingManifest().error(), Error::UnpublishableStagingEntry);
    fs::remove(t.path / b.temporaryName() / "stray");
    fs::remove(t.path / b.temporaryName() / ".yot-checkout");
    EXPECT_EQ(b.verifyStagingManifest().error(), Error::IncompletePublication);
    // Asking for instrumentation makes its output a required entry. The checkout file is put back
    // first, so the missing instrumentation is the only cause left for the error.
    b.setPublishInstrumentation(true);
    touch(t.path / b.temporaryName() / ".yot-checkout");
    EXPECT_EQ(b.verifyStagingManifest().error(), Error::IncompletePublication);
    b.abort();
  }
  EXPECT_EQ(t.entries(), 0u);
}

TEST(Publication, ExistingDestinationIsNeverReplaced) {
  TempDir t;
  fs::create_directory(t.path / "dest");
  touch(t.path / "dest" / "mine");
  auto b = verifiedBundle(t, false);
  ASSERT_TRUE(b.verifyStagingManifest());
  EXPECT_EQ(b.publish("dest", {}).error(), Error::AlreadyExists);
  // A refused publish leaves the staging directory with the bundle, so the abort still removes it
  // and only "dest" remains.
  EXPECT_TRUE(b.owned());
  EXPECT_TRUE(fs::exists(t.path / "dest" / "mine"));
  b.abort();
  EXPECT_EQ(t.entries(), 1u);
}

TEST(Publication, InjectedFailuresAndGenericPoints) {
  PublicationHooks h;
  // A generic point fails at its own check and at its `before_` form, but not at its `after_`
  // form. A `before_` point, as set next, fails only at itself.
  h.fail_at = FP::flush_store;
  EXPECT_EQ(h.check(FP::before_flush_store).error(), Error::InjectedPublicationFailure);
  EXPECT_TRUE(h.check(FP::after_flush_store));
  EXPECT_EQ(h.check(FP::flush_store).error(), Error::InjectedPublicationFailure);
  h.fail_at = FP::before_sync_map;
  EXPECT_TRUE(h.check(FP::sync_map));
  EXPECT_EQ(h.check(FP::before_sync_map).error(), Error::InjectedPublicationFailure);

  TempDir t;
  // A failed point after the rename removes what it published.
  for (FP p : {FP::rename_no_replace, FP::before_rename_no_replace, FP::after_rename_no_replace}) {
    // Each turn reuses the parent and the name "dest", so it also depends on the turn before
    // having left nothing.
    auto b = verifiedBundle(t, false);
    PublicationHooks hooks;
    hooks.fail_at = p;
    EXPECT_EQ(b.publish("dest", hooks).error(), Error::InjectedPublicationFailure);
    EXPECT_NE(b.stage(), Stage::published);
    // For `after_rename_no_replace` the rename has already happened when the failure strikes, so
    // publish has to take "dest" away again.
    EXPECT_FALSE(fs::exists(t.path / "dest"));
    b.abort();
    EXPECT_EQ(t.entries(), 0u) << static_cast<int>(p);
  }
}

TEST(Publication, OnlyAVerifiedBundlePublishes) {
  TempDir t;
  auto b = PublicationBundle::create(t.fd.get());
  ASSERT_TRUE(b);
  // Publish is tried before each advance, at the opening stage, `raw_frozen` and `packing`. The
  // call after the loop covers `packed_frozen`, one step short of `verified`.
  for (Stage next : {Stage::raw_frozen, Stage::packing, Stage::packed_frozen}) {
    EXPECT_EQ(b->publish("dest", {}).error(), Error::PublicationNotVerified);
    ASSERT_TRUE(b->advance(next));
  }
  EXPECT_EQ(b->publish("dest", {}).error(), Error::PublicationNotVerified);
  EXPECT_FALSE(fs::exists(t.path / "dest"));
  b->abort();
  EXPECT_EQ(t.entries(), 0u);
}

// After the rename only the parent's sync can fail, and the destination
// then stays, complete.
TEST(Publication, UnsyncedParentLeavesTheDestination) {
  TempDir t;
  for (int how = 0; how < 2; ++how) {
    auto b = verifiedBundle(t, false);
    PublicationHooks hooks;
    if (how == 0) hooks.fail_at = FP::sync_parent_after_publish;
    else io::injectMutationFault(2);  // the rename, then the parent's sync
    auto r = b.publish("dest", hooks);
    // Injection is switched off before the abort, the removal and the next turn's bundle make
    // changes of their own.
    io::injectMutationFault(0);
    ASSERT_FALSE(r) << how;
    EXPECT_EQ(r.error(), Error::DurabilityUncertain);
    // The bundle counts as published despite the error, which is why the abort below must not
    // delete the destination.
    EXPECT_EQ(b.stage(), Stage::published);
    b.abort();
    EXPECT_TRUE(fs::exists(t.path / "dest" / ".yot"));
    EXPECT_TRUE(fs::exists(t.path / "dest" / ".yot-checkout"));
    EXPECT_EQ(t.entries(), 1u);
    fs::remove_all(t.path / "dest");
  }
}

// The no-replace rename refused as unsupported: the destination is made
// empty and the staging directory renamed over it, still never replacing
// anything that stood there.
TEST(Publication, FallbackWhereNoReplaceRenameIsUnsupported) {
  TempDir t;
  {
    auto b = verifiedBundle(t, false);
    // Armed only after the bundle is built, so the count starts at publish. With false the first
    // mutation alone fails, and the later ones go through.
    io::injectMutationFault(1, false, EINVAL);
    auto r = b.publish("dest", {});
    // The refused rename, the directory made, the rename over it, the sync.
    EXPECT_EQ(io::mutationCount(), 4u);
    io::injectMutationFault(0);
    ASSERT_TRUE(r);
    EXPECT_EQ(b.stage(), Stage::published);
    EXPECT_TRUE(fs::exists(t.path / "dest" / ".yot"));
    EXPECT_EQ(t.entries(), 1u);
    EXPECT_EQ(fs::status(t.path / "dest").permissions() & fs::perms::all, fs::perms::owner_all);
    b.abort();
    fs::remove_all(t.path / "dest");
  }
  // An empty directory is the telling case: a plain rename of a directory over it would succeed,
  // so only the failing mkdir protects it.
  fs::create_directory(t.path / "emptydir");
  touch(t.path / "file");
  for (const char* taken : {"emptydir", "file"}) {
    auto b = verifiedBundle(t, false);
    io::injectMutationFault(1, false, EINVAL);
    auto r = b.publish(taken, {});
    // A count of 2 shows that publish stops at the failed mkdir and never tries the second rename.
    EXPECT_EQ(io::mutationCount(), 2u);  // the refused rename and mkdir
    io::injectMutationFault(0);
    ASSERT_FALSE(r) << taken;
    EXPECT_EQ(r.error(), Error::AlreadyExists);
    EXPECT_TRUE(b.owned());
    b.abort();
    EXPECT_EQ(t.entries(), 2u) << taken;
    EXPECT_TRUE(fs::is_empty(t.path / "emptydir"));
  }
  // The fallback refused in its turn: nothing is left at the name.
  {
    auto b = verifiedBundle(t, false);
    // With true the fault persists past the first mutation, so the mkdir of the fallback fails as
    // well.
    io::injectMutationFault(1, true, EINVAL);
    auto r = b.publish("dest", {});
    EXPECT_EQ(io::mutationCount(), 2u);
    io::injectMutationFault(0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::Storage);
    EXPECT_FALSE(fs::exists(t.path / "dest"));
    b.abort();
    EXPECT_EQ(t.entries(), 2u);
  }
}

TEST(Publication, OtherRenameRefusalKeepsItsCause) {
  TempDir t;
  auto b = verifiedBundle(t, false);
  // The fault strikes once, so a fallback would have succeeded. The failure therefore shows that
  // EXDEV, unlike EINVAL, does not start one.
  io::injectMutationFault(1, false, EXDEV);
  auto r = b.publish("dest", {});
  io::injectMutationFault(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::Storage);
  ASSERT_TRUE(b.publishFailure());
  EXPECT_EQ(b.publishFailure()->code, EXDEV);
  EXPECT_FALSE(fs::exists(t.path / "dest"));
  b.abort();
  EXPECT_EQ(t.entries(), 0u);
}

TEST(Publication, ReplacedStagingIsDetected) {
  TempDir t;
  auto b = verifiedBundle(t, false);
  // Called from within publish, this moves the real staging directory aside and puts an empty one
  // under its name: the same name, but another inode.
  struct Swap : PublicationHooks::StagingObserver {
    fs::path root;
    void replace(int, const std::string& name) override {
      fs::rename(root / name, root / "moved");
      fs::create_directory(root / name);
    }
  } swap;
  swap.root = t.path;
  PublicationHooks hooks;
  hooks.staging_observer = &swap;
  EXPECT_EQ(b.publish("dest", hooks).error(), Error::StagingEntryReplaced);
  EXPECT_FALSE(b.owned());
  EXPECT_FALSE(fs::exists(t.path / "dest"));
  // Copied before the abort, because the name is needed afterwards to look for the directory.
  std::string impostor = b.temporaryName();
  b.abort();  // not ours any more: nothing is deleted
  EXPECT_TRUE(fs::exists(t.path / impostor));
  EXPECT_TRUE(fs::exists(t.path / "moved" / ".yot"));
}

TEST(Publication, CleanupChecksTheInode) {
  TempDir t;
  fs::create_directory(t.path / "s");
  touch(t.path / "s" / "f");
  auto st = io::statAt(t.fd.get(), "s", false);
  // The name matches but the inode is one off, so nothing may be deleted. Without a known inode,
  // as in the next call, nothing is deleted either; only an exact match removes the directory with
  // its contents.
  cleanupCreatedStaging(t.fd.get(), "s", st->ino + 1);
  EXPECT_TRUE(fs::exists(t.path / "s" / "f"));
  cleanupCreatedStaging(t.fd.get(), "s", std::nullopt);
  EXPECT_TRUE(fs::exists(t.path / "s"));
  cleanupCreatedStaging(t.fd.get(), "s", st->ino);
  EXPECT_FALSE(fs::exists(t.path / "s"));
}
