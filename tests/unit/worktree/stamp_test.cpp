// Build-stamp files: the flags an update remembers, the files it writes and
// the target facts they are made from.
#include <gtest/gtest.h>

#include <string>

#include "worktree/update.hpp"
#include "worktree/worktree_fixture.hpp"

namespace {

using namespace yot;
using testutil::Files;
using testutil::MemLog;
using testutil::ScratchDir;
using update::Error;
using update::ManifestOpt;

// Each case pairs an option with the flags already on record. An explicit set ignores the record,
// so "t" over "ru" gives "t" alone, and a value that names no known flags ends as "-", just like
// "off". Flags come out in the order r, u, t whatever order they were given in, so "tur" becomes
// "rut" and a recorded "ur" becomes "ru". An inheritOr default applies when the record is absent
// or empty, and its "off" yields "" where an explicit "off" yields "-".
TEST(BuildStamps, StoredFlags) {
  checkout::CheckoutState with;
  struct Case {
    ManifestOpt opt;
    std::optional<std::string> record_flags;  // none: no record
    std::string want;
  };
  const Case cases[] = {
      {ManifestOpt::set("on"), "", "ru"},
      {ManifestOpt::set("tur"), "", "rut"},
      {ManifestOpt::set("t"), "ru", "t"},
      {ManifestOpt::set("off"), "r", "-"},
      {ManifestOpt::set("xyz"), "", "-"},
      {ManifestOpt::set(""), "", "-"},
      {ManifestOpt::inherit(), "-", "-"},
      {ManifestOpt::inherit(), std::nullopt, ""},
      {ManifestOpt::inherit(), "ur", "ru"},
      {ManifestOpt::inheritOr("on"), "t", "t"},
      {ManifestOpt::inheritOr("on"), "", "ru"},
      {ManifestOpt::inheritOr("on"), std::nullopt, "ru"},
      {ManifestOpt::inheritOr("off"), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opt.value + " / " + c.record_flags.value_or("<none>"));
    with.manifest_flags = c.record_flags.value_or("");
    // A null pointer stands for no record at all, which must stay distinct from a record whose
    // flags are empty.
    EXPECT_EQ(update::storedManifestFlags(c.opt, c.record_flags ? &with : nullptr), c.want);
  }
}

// The text of a check-in that carries T cards of its own.
std::string taggedCheckin(MemLog& l, const std::string& tags) {
  // Cards stand in ascending order of their letter, so the tags go between F and U, and each tag
  // line must bring its own newline.
  std::string t = "C c\nD 2026-01-01T00:00:00\nF a " + l.put("a") + "\n" + tags + "U u\n";
  // The Z card is a checksum of the text before it, so it has to be appended last.
  artifact::appendZCard(t);
  return l.put(t);
}

TEST(BuildStamps, TagsListingFromTheLog) {
  MemLog l;
  const std::string v = taggedCheckin(l, "T *branch * feature\nT +sym-release *\nT +sym-stable *\n");
  auto facts = update::deriveTargetFacts(*l.log, v, true);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->branch, "feature");
  // The branch line comes first, and the tag lines drop the "sym-" prefix.
  EXPECT_EQ(facts->tags, "branch feature\ntag release\ntag stable\n");
  const std::string plain = l.checkin({{"b", {"b"}}});
  facts = update::deriveTargetFacts(*l.log, plain, false);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->branch, "trunk");
  EXPECT_EQ(facts->tags, "");
  // The log does hold this artifact, but its text does not parse as a check-in.
  EXPECT_EQ(update::deriveTargetFacts(*l.log, l.put("not a check-in"), false).error(), Error::StateRecordInvalid);
}

TEST(BuildStamps, WrittenInFlagOrderAndATrackedFileWins) {
  MemLog l;
  const std::string v = l.checkin({{"manifest", {"tracked manifest"}}, {"x", {"x"}}});
  ScratchDir root;
  testutil::setCheckout(root, "", {});
  // All three stamps are requested, but v tracks its own "manifest", so only the other two are
  // generated.
  auto r = update::applyCheckinWith(root.fd(), *l.log, v, ManifestOpt::set("tur"), update::SparseOpt::inherit(),
                                    nullptr, nullptr);
  ASSERT_TRUE(r) << update::errorName(r.error());
  EXPECT_EQ(root.get("manifest"), "tracked manifest");
  EXPECT_EQ(root.get("manifest.uuid"), v + "\n");
  EXPECT_EQ(root.get("manifest.tags"), "branch trunk\n");
  EXPECT_EQ(checkout::read(root.fd()).value()->manifest_flags, "rut");

  // A stamp an earlier update wrote is replaced; flags turned off leave the
  // files where they are.
  const std::string w = l.checkin({{"x", {"y"}}}, std::nullopt, false, 1);
  ASSERT_TRUE(update::applyCheckinWith(root.fd(), *l.log, w, ManifestOpt::set("ut"), {}, nullptr, nullptr));
  EXPECT_EQ(root.get("manifest.uuid"), w + "\n");
  EXPECT_FALSE(root.exists("manifest"));  // the tracked file went with its check-in
  ASSERT_TRUE(update::applyCheckinWith(root.fd(), *l.log, v, ManifestOpt::set("off"), {}, nullptr, nullptr));
  // The stamp still names w although the checkout is back at v.
  EXPECT_EQ(root.get("manifest.uuid"), w + "\n");
  EXPECT_EQ(checkout::read(root.fd()).value()->manifest_flags, "-");
  // Turned on again while an untracked file of the user's stands there.
  root.put("manifest.tags", "mine");
  // The record now holds "-", whereas it held "rut" when manifest.uuid was replaced above.
  EXPECT_EQ(update::applyCheckinWith(root.fd(), *l.log, w, ManifestOpt::set("t"), {}, nullptr, nullptr).error(),
            Error::UnmanagedCollision);
  EXPECT_EQ(root.get("manifest.tags"), "mine");
}

TEST(BuildStamps, ManifestIsTheStoredTextPlusTheTrailer) {
  MemLog l;
  const std::string text = l.checkinText({{"x", {"x"}}});
  const std::string v = l.put(text);
  ScratchDir root;
  // With nothing tracked, no file of the check-in can take the place of the stamp.
  const managed::ManagedSet none;
  const update::ManifestSource src{&*l.log, v, ""};
  ASSERT_TRUE(update::writeBuildStamps(root.fd(), "r", none, src));
  EXPECT_EQ(root.get("manifest"), text + "# Remove this line to create a well-formed Fossil manifest.\n");
  // An unknown flag letter is an error here, while an unknown option value above is merely stored
  // as "-".
  EXPECT_EQ(update::writeBuildStamps(root.fd(), "q", none, src).error(), Error::CurrentStateInvalid);
  const std::string nobody(40, 'a');
  const update::ManifestSource unknown{&*l.log, nobody, ""};
  EXPECT_EQ(update::writeBuildStamps(root.fd(), "r", none, unknown).error(), Error::CheckinNotFound);
}

}  // namespace
