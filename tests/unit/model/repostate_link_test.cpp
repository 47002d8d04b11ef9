// Folding parsed artifacts: check-in manifests and control artifacts read
// into records, and the D-card forms the model cannot read.
#include <gtest/gtest.h>

#include "artifact/artifact.hpp"
#include "model/repostate.hpp"

namespace {

using namespace yot::repostate;
namespace artifact = yot::artifact;

// Repeats one character 40 times, so that h('a') and h('b') are distinct full-length hashes that
// are easy to tell apart in a failure message.
std::string h(char c) { return std::string(40, c); }

// Takes the text by value because the Z card is appended to it before parsing. A failed parse is
// recorded as a test failure and yields an empty manifest, so the caller goes on without
// dereferencing an empty result.
artifact::Manifest parsed(std::string text) {
  artifact::appendZCard(text);
  auto m = artifact::parse(text);
  EXPECT_TRUE(m) << text;
  return m ? *m : artifact::Manifest{};
}

// Varies nothing but the D card. In the C card "\s" stands for a space, and a T card with target
// "*" tags the check-in itself.
std::string checkin(std::string_view date) {
  return "C first\\scommit\n"
         "D " + std::string(date) + "\n"
         "F file.txt " + h('1') + "\n"
         "P " + h('a') + " " + h('b') + "\n"
         "Q +" + h('c') + "\n"
         "Q -" + h('d') + "\n"
         "T *branch * feature\n"
         "T *sym-feature *\n"
         "T -sym-trunk *\n"
         "U alice\n";
}

TEST(LinkTest, CheckinManifestBecomesARecord) {
  const auto m = parsed(checkin("2026-08-01T14:30:00.250"));
  ASSERT_EQ(m.kind, artifact::ArtifactType::manifest);
  auto l = readForLink(m);
  ASSERT_TRUE(l);
  // expandTimestamp wants a space where the card has a "T", so the expected time is spelled
  // differently; the fraction .250 means 250 ms.
  EXPECT_EQ(l->mtime, *expandTimestamp("2026-08-01 14:30:00.250", TimestampMode::direct));
  EXPECT_EQ(l->parents, (std::vector<std::string_view>{h('a'), h('b')}));
  EXPECT_EQ(l->comment, "first commit");
  EXPECT_EQ(l->user, "alice");
  ASSERT_EQ(l->picks.size(), 2u);
  // The leading "+" or "-" of a Q card becomes the sign and is not part of the target.
  EXPECT_EQ(l->picks[0].target, h('c'));
  EXPECT_EQ(l->picks[0].sign, artifact::QSign::cherrypick);
  EXPECT_EQ(l->picks[1].sign, artifact::QSign::backout);
  ASSERT_EQ(l->tags.size(), 3u);
  EXPECT_EQ(l->tags[0].name, "branch");
  EXPECT_EQ(l->tags[0].type, TagType::propagate);
  EXPECT_EQ(l->tags[0].value, "feature");
  EXPECT_FALSE(l->tags[0].target);  // "*": the check-in itself
  EXPECT_EQ(l->tags[2].type, TagType::cancel);

  MemStore store;
  RepoState rs(store);
  ASSERT_TRUE(link(rs, h('e'), m));
  const Rid rid = *store.lookup(h('e'));
  EXPECT_EQ(rs.mtimeOf(rid), l->mtime);
  EXPECT_EQ(rs.branchValueOf(rid), "feature");
  // The first hash on the P card is the primary parent, so the order of the parents matters.
  EXPECT_EQ(rs.primaryParentOf(rid), store.lookup(h('a')));
  EXPECT_EQ(rs.parentCount(rid), 2u);
  EXPECT_EQ(rs.commentOf(rid), "first commit");
  // resolve takes the symbol without the "sym-" prefix of its tag.
  EXPECT_EQ(rs.resolve("feature"), rid);
}

TEST(LinkTest, ControlArtifactAppliesTagsAtItsTime) {
  MemStore store;
  RepoState rs(store);
  ASSERT_TRUE(link(rs, h('e'), parsed(checkin("2026-08-01T14:30:00"))));
  // These T cards name the check-in by hash. The date is a day after the check-in, so the cancel
  // outranks the older "sym-feature" entry.
  const auto ctl = parsed("D 2026-08-02T00:00:00\nT +sym-release " + h('e') + "\nT -sym-feature " + h('e') +
                          "\nU bob\n");
  ASSERT_EQ(ctl.kind, artifact::ArtifactType::control);
  ASSERT_TRUE(link(rs, h('f'), ctl));
  const Rid e = *store.lookup(h('e'));
  EXPECT_EQ(rs.resolve("release"), e);
  EXPECT_EQ(rs.resolve("feature"), std::unexpected(Error::NotFound));
  const Rid f = *store.lookup(h('f'));
  // The control artifact gets a rid but no event; it shows up as the source of the tag entry it
  // wrote.
  EXPECT_FALSE(rs.hasEvent(f));
  EXPECT_EQ(rs.xrefOf(e, *rs.tagIdOf("sym-release"))->srcid, f);
}

TEST(LinkTest, UnreadableTimesAreReportedAndFoldNothing) {
  for (const char* date : {"2026-08-01T14:30:00Z", "2026-08-01T14:30", "1969-07-20T20:17:40", "2026-08-01T14:30:00.1234",
                           "now", "2461000.5", "14:30:00"}) {
    std::string text = checkin(date);
    artifact::appendZCard(text);
    auto m = artifact::parse(text);
    if (!m) continue;  // a form the card grammar refuses never reaches the model
    // A fresh store for each date lets a count of 0 prove that link fails before it interns even
    // the artifact's own hash.
    MemStore store;
    RepoState rs(store);
    auto r = link(rs, h('e'), *m);
    ASSERT_FALSE(r) << date;
    EXPECT_EQ(r.error(), LinkError::UnparsableTimestamp) << date;
    EXPECT_EQ(store.count(), 0u) << date;
  }
  artifact::Manifest none;
  none.kind = artifact::ArtifactType::manifest;
  EXPECT_EQ(readForLink(none).error(), LinkError::MissingTimestamp);
  // The time here is readable, so it is the kind alone that makes the record unlinkable.
  artifact::Manifest wiki;
  wiki.kind = artifact::ArtifactType::wiki;
  wiki.d = artifact::DCard{"2026-08-01T14:30:00"};
  EXPECT_EQ(readForLink(wiki).error(), LinkError::NotLinkable);
}

}  // namespace
