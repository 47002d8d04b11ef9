// Refs during ingestion and the provenance digests.
#include <gtest/gtest.h>

#include <cstring>

#include "foreign/git/git_import_impl.hpp"
#include "foreign/git_import_engine.hpp"

namespace yot::git::git_import_impl {
namespace {

using namespace testing;

TEST(GitImportRefs, CanonicalNames) {
  // Empty and "." components are dropped, so "feature//x/./y" becomes "feature/x/y". Plain
  // "refs/heads" lacks the slash that would make it a branch prefix, so it falls under sym-refs/
  // like other names below refs/.
  const std::pair<std::string, std::string> good[] = {
      {"refs/heads/main", "sym-heads/main"},
      {"refs/heads/feature//x/./y", "sym-heads/feature/x/y"},
      {"refs/tags/rel-1.0", "sym-tags/rel-1.0"},
      {"refs/heads", "sym-refs/heads"},
      {"refs/remotes/origin/dev", "sym-refs/remotes/origin/dev"},
  };
  for (const auto& [in, out] : good) EXPECT_EQ(canonicalRef(in).value(), out) << in;
  // Refused are names with nothing left once the prefix and "." are taken away, names with a ".."
  // component, and names outside refs/.
  for (const char* bad : {"refs/heads/", "refs/tags/.", "refs/", "refs/heads/a/../b", "HEAD", "tmp"})
    EXPECT_EQ(canonicalRef(bad).error(), Error::InvalidRef) << bad;
}

TEST(GitImportRefs, ResetsCommitsAndCounts) {
  Engine e;
  ASSERT_TRUE(e.feed(blob(1, "a")));
  ASSERT_TRUE(e.feed(gfe::Reset{"HEAD", std::nullopt}));
  // Mark 1 is a blob, which a reset under refs/ may not name (see the end of this test). Here it
  // passes because a ref outside refs/ is skipped before its target matters.
  ASSERT_TRUE(e.feed(gfe::Reset{"tmp", mk(1)}));
  EXPECT_EQ(e.imp->work.skipped_foreign_refs, 2u);
  // Skipped resets count as resets too, so both counters stand at 2. The failing reset below must
  // leave this one unchanged.
  EXPECT_EQ(e.imp->work.resets, 2u);
  EXPECT_TRUE(e.imp->ref_states.empty());
  EXPECT_EQ(e.feed(gfe::Reset{"refs/", std::nullopt}).error(), Error::InvalidRef);
  EXPECT_EQ(e.imp->work.resets, 2u);

  ASSERT_TRUE(e.feed(commit({.mark = 2, .commands = {M(1, "a")}})));
  // Looks the entry up again at each call. at() throws if the name is missing, so the later zero
  // also shows that a deleted ref keeps its index entry.
  auto count = [&] { return e.imp->canonical_ref_index.at("sym-heads/main").active_count; };
  EXPECT_EQ(count(), 1u);
  // A reset without a target deletes the ref: its state becomes inactive and is not removed.
  ASSERT_TRUE(e.feed(gfe::Reset{"refs/heads/main", std::nullopt}));
  EXPECT_EQ(count(), 0u);
  // A commit on the deleted branch revives the existing state. The count returns to 1, and there
  // is still one state, now pointing at the second commit.
  ASSERT_TRUE(e.feed(commit({.mark = 3, .from = mk(2), .time = kT0 + 1})));
  EXPECT_EQ(count(), 1u);
  ASSERT_EQ(e.imp->ref_states.size(), 1u);
  EXPECT_EQ(e.imp->ref_states[0].target, e.commit(1).hash);
  EXPECT_EQ(e.imp->ref_states[0].origin, RefOrigin::commit);

  // Two names, one canonical name: both counted.
  ASSERT_TRUE(e.feed(gfe::Reset{"refs/heads/a/b", mk(2)}));
  // Canonically this is "a/b" again, but states are kept by source name. The index entry therefore
  // reaches 2, which is how a collision of names becomes visible.
  ASSERT_TRUE(e.feed(gfe::Reset{"refs/heads/a/./b", mk(3)}));
  EXPECT_EQ(e.imp->canonical_ref_index.at("sym-heads/a/b").active_count, 2u);
  EXPECT_EQ(e.imp->ref_states.back().origin, RefOrigin::reset);

  // A reset of a blob's mark names no commit.
  EXPECT_EQ(e.feed(gfe::Reset{"refs/heads/x", mk(1)}).error(), Error::UnresolvedMark);
  // The three are main, a/b and a/./b. The failed reset of refs/heads/x has left no state behind.
  EXPECT_EQ(e.imp->ref_states.size(), 3u);
}

// Unlike a reset of HEAD, which is skipped, a commit on HEAD stops the import. It must fail before
// anything is stored: no object is recorded and the file does not grow.
TEST(GitImportRefs, DetachedHeadCommitRefused) {
  Engine e;
  ASSERT_TRUE(e.feed(blob(1, "a")));
  // Taken after the blob, so that the comparison covers the refused commit alone.
  const size_t end = e.file.end();
  auto r = e.feed(commit({.ref = "HEAD", .mark = 2, .commands = {M(1, "a")}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::InvalidRef);
  EXPECT_EQ(e.imp->diagnostic.text(),
            "import-git: commits reachable only from a detached HEAD cannot be imported; put them on a branch and "
            "re-run\n");
  EXPECT_TRUE(e.imp->objects.empty());
  EXPECT_EQ(e.file.end(), end);
}

TEST(GitImportRefs, AnnotatedTags) {
  Engine e;
  ASSERT_TRUE(e.feed(blob(1, "a")));
  ASSERT_TRUE(e.feed(commit({.mark = 2, .commands = {M(1, "a")}})));
  // The zone is in minutes, so -300 is five hours behind UTC.
  const auto tagger = who("T", "t@x", 5, -300);
  // Creates the tag ref as a plain reset first. The annotated tag that follows takes over the same
  // state and changes its origin, and no second state is added.
  ASSERT_TRUE(e.feed(gfe::Reset{"refs/tags/rel-1", mk(2)}));
  EXPECT_EQ(e.imp->ref_states.back().origin, RefOrigin::reset);
  ASSERT_TRUE(e.feed(gfe::Tag{"rel-1", 3, mk(2), std::string(40, 'A'), tagger, "one\n"}));
  EXPECT_EQ(e.imp->ref_states.back().origin, RefOrigin::annotated_tag);
  ASSERT_EQ(e.imp->tags.size(), 1u);
  EXPECT_EQ(e.imp->tags[0].source, "refs/tags/rel-1");
  EXPECT_EQ(e.imp->tags[0].oid, std::string(40, 'A'));  // case kept
  // A tag of a tag stands for the same check-in.
  ASSERT_TRUE(e.feed(gfe::Tag{"rel-1", 4, mk(3), std::nullopt, tagger, "two\n"}));
  EXPECT_EQ(e.imp->tags.size(), 2u);
  // Mark 3 belongs to the first tag and resolves through it to the commit. Both annotations stay
  // in the tag list although they share one ref name.
  EXPECT_EQ(e.imp->tags[1].target, e.commit(0).hash);
  EXPECT_EQ(e.imp->ref_states.size(), 2u);  // refs/heads/main and refs/tags/rel-1
  // Mark 4 already belongs to the second tag. Tags share the mark space with blobs and commits, so
  // the number cannot be used again.
  EXPECT_EQ(e.feed(gfe::Tag{"x", 4, mk(2), std::nullopt, tagger, ""}).error(), Error::DuplicateMark);
  EXPECT_EQ(e.feed(gfe::Tag{"a/../b", 5, mk(2), std::nullopt, tagger, ""}).error(), Error::InvalidRef);
  // The name is checked before the mark is registered, so a refused tag does not use up its mark.
  // Nor do the failures raise the tag counter below.
  EXPECT_FALSE(e.imp->marks.contains(5));
  EXPECT_EQ(e.imp->work.tags, 2u);
  // A tag of a blob (git streams it with the blob's mark) is skipped and
  // counted, and so is a tag of that tag.
  ASSERT_TRUE(e.feed(gfe::Tag{"blobtag", 6, mk(1), std::nullopt, tagger, ""}));
  // Mark 6 is remembered as a tag without a commit, which lets this one be skipped as well. A mark
  // that was never defined, like 99 below, is an error instead.
  ASSERT_TRUE(e.feed(gfe::Tag{"tagtag", 7, mk(6), std::nullopt, tagger, ""}));
  EXPECT_EQ(e.imp->work.skipped_non_commit_tags, 2u);
  EXPECT_EQ(skippedTagsNote(e.imp->work), "import-git: skipped 2 tag(s) that name no commit\n");
  EXPECT_EQ(e.imp->tags.size(), 2u);
  EXPECT_EQ(e.feed(gfe::Tag{"lost", 8, mk(99), std::nullopt, tagger, ""}).error(), Error::UnresolvedMark);
}

// ---- digests -----------------------------------------------------------------------------------

TEST(GitImportDigest, GoldenVectors) {
  // The expected hashes below are fixed values. A change to the order, encoding or domain of the
  // hashed fields breaks them, and digests made earlier would no longer match either.
  std::array<uint8_t, 32> tree{};
  tree.fill(0xab);
  {
    ProvenanceInputs in;
    // The small case: no parents, no candidates, no reason, and a zone left at its default.
    in.attribution = "committer";
    in.identity_name = "Cy";
    in.identity_email = "cy@x";
    in.identity_timestamp = 1700000000;
    in.decision = "none";
    const std::string oid(40, '1'), checkin(64, 'c');
    in.oid = oid;
    in.checkin = checkin;
    in.tree_digest = tree;
    EXPECT_EQ(hex(provenanceDigestOf(in)), "76debb84b676cf4accced911848262b7294b01d752ee691559e263d9c0aaf8b2");
  }
  {
    // The full case: three parents, a candidate with both ids, a reason, and a negative time and
    // zone, so the variable-length lists and signed numbers are covered as well.
    const std::string oid(40, '2'), checkin(64, 'e'), name(64, 'd'), boid(40, '6');
    const std::vector<std::string> parents = {std::string(40, '3'), std::string(40, '4'), std::string(40, '5')};
    const ProvenanceCandidate cand[] = {{"manifest.tags", name, boid}};
    ProvenanceInputs in;
    in.oid = oid;
    in.parent_oids = parents;
    in.attribution = "author";
    in.identity_name = "Ada";
    in.identity_email = "ada@x";
    in.identity_timestamp = -5;
    in.identity_zone_minutes = -300;
    in.decision = "retained";
    in.reason = "incomplete_pair";
    in.candidates = cand;
    in.checkin = checkin;
    in.tree_digest = tree;
    EXPECT_EQ(hex(provenanceDigestOf(in)), "98b59f009fcf8336e29dda09f2c9983dcac0974795af412cb8cbb7cdfc083ea1");
  }
  {
    // This vector sets no oid, email or timestamp, so it pins how the defaults are hashed. The
    // zone is positive here.
    const std::vector<std::string> parents = {""};
    const std::string checkin(64, 'f');
    ProvenanceInputs in;
    in.parent_oids = parents;
    in.attribution = "committer";
    in.identity_name = "Cy";
    in.identity_zone_minutes = 90;
    in.decision = "none";
    in.checkin = checkin;
    in.tree_digest = tree;
    EXPECT_EQ(hex(provenanceDigestOf(in)), "276e37c8c82e1d4e10edcab0493a3f5f28d8345829d49b80bf696660d3799bc1");
  }
  // A zone of -300 is the eight bytes FF FF FF FF FF FF FE D4.
  DigestWriter a("d"), b("d");
  a.signedNumber(-300);
  b.fixed(std::string_view("\xff\xff\xff\xff\xff\xff\xfe\xd4", 8));
  EXPECT_EQ(a.final(), b.final());

  // Turns the raw SHA-256 string into the array that a tree entry takes. The raw form is exactly
  // 32 bytes, which the copy relies on.
  auto sum = [](std::string_view s) {
    std::array<uint8_t, 32> d{};
    const std::string raw = digest::raw(digest::Algo::sha256, s);
    std::memcpy(d.data(), raw.data(), 32);
    return d;
  };
  // The two rounds differ in the mode of "a" and nothing else, yet must give different digests.
  // The sizes are real byte counts: 6 for "hello\n" and 1 for the symlink's target "a".
  for (const auto mode : {artifact::FileMode::regular, artifact::FileMode::executable}) {
    TreeDigestBuilder t;
    t.entry("a", mode, 6, sum("hello\n"));
    t.entry("b/c", artifact::FileMode::symlink, 1, sum("a"));
    EXPECT_EQ(hex(t.final()), mode == artifact::FileMode::regular
                                  ? "3587457f35400e80eee21c7f87c1927e3493db7f0bb4f1082e478eb2128f1b3c"
                                  : "46afba155947c9525d0bb4c0978fb18b1ea81b870382f6617e41b740868f5c16");
  }
  const std::string n1(64, '9'), n2(64, '8');
  // This digest is built from the names and hashes of the sub-manifests, without looking at the
  // files below them.
  const artifact::SCard subs[] = {{"a", n1}, {"m", n2}};
  EXPECT_EQ(hex(structuralTreeDigest(subs)), "1b593f29cc53f0bb880cb93433d37c0ff751787924d7c27a9194919f49fd4e9d");
}

// The digests an import makes of its commits.
std::vector<gfe::Event> smallHistory(gfe::FileMode mode) {
  // A root commit, a side branch from it, and a merge of the two, which become commits 0, 1 and 2
  // in the engine. Blobs come before the commits that use their marks. The mode applies to file
  // "a" of the root, so two histories with different modes differ from the first commit on.
  return {blob(1, "hello\n", std::string(40, 'b')),
          commit({.mark = 2, .commands = {M(1, "a", mode)}, .oid = std::string(40, '1')}),
          blob(3, "two\n"),
          commit({.ref = "refs/heads/side", .mark = 4, .from = mk(2), .commands = {M(3, "b")},
                  .oid = std::string(40, '2'), .time = kT0 + 1}),
          commit({.mark = 5, .from = mk(2), .merges = {mk(4)}, .commands = {M(3, "b")}, .oid = std::string(40, '3'),
                  .time = kT0 + 2}),
          gfe::Tag{"v1", 6, mk(5), std::nullopt, who("T", "t@x", 9), "m"},
          gfe::Done{}};
}

TEST(GitImportDigest, CommitDigestsFromTheEngine) {
  Engine reg, exe, again;
  ASSERT_TRUE(reg.feedAll(smallHistory(gfe::FileMode::regular)));
  ASSERT_TRUE(exe.feedAll(smallHistory(gfe::FileMode::executable)));
  ASSERT_TRUE(again.feedAll(smallHistory(gfe::FileMode::regular)));
  // The file's content is the same in both engines, so the mode alone accounts for the difference.
  EXPECT_NE(reg.commit(0).tree_digest, exe.commit(0).tree_digest);
  // The same stream twice: the same digests and the same chain.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reg.commit(i).tree_digest, again.commit(i).tree_digest);
    EXPECT_EQ(reg.commit(i).provenance_digest, again.commit(i).provenance_digest);
  }
  // final() is called on a copy, so the engine's own chain stays open and can be read again
  // further down.
  EXPECT_EQ(DigestWriter(reg.imp->provenance_chain).final(), DigestWriter(again.imp->provenance_chain).final());
  // The mode changes the tree digest, which goes into the commit's provenance digest and from
  // there into the chain.
  EXPECT_NE(DigestWriter(reg.imp->provenance_chain).final(), DigestWriter(exe.imp->provenance_chain).final());

  // The root commit's digest, recomputed from its fields.
  const ImportedObject& root = reg.commit(0);
  // The tree is rebuilt by hand from the one file in the root commit, so the engine is checked
  // against the blob's content and not against its own result.
  TreeDigestBuilder t;
  std::array<uint8_t, 32> content{};
  const std::string raw = digest::raw(digest::Algo::sha256, "hello\n");
  std::memcpy(content.data(), raw.data(), 32);
  t.entry("a", artifact::FileMode::regular, 6, content);
  EXPECT_EQ(root.tree_digest, t.final());
  ProvenanceInputs in;
  in.oid = *root.oid;
  in.attribution = "committer";
  // The name, email and zone here must match the committer that the commit() helper fills in by
  // default.
  in.identity_name = "Cy Committer";
  in.identity_email = "cy@example.com";
  in.identity_timestamp = kT0;
  in.identity_zone_minutes = 60;
  in.decision = "none";
  in.checkin = root.hash;
  in.tree_digest = root.tree_digest;
  EXPECT_EQ(root.provenance_digest, provenanceDigestOf(in));
  // The merge hashes its two parents' ids in order.
  const ImportedObject& merge = reg.commit(2);
  // The order is that of the stream: the "from" parent, mark 2, comes first, then the merged mark
  // 4. Swapping them would change the digest.
  EXPECT_EQ(merge.parent_oids, (std::vector<std::string>{std::string(40, '1'), std::string(40, '2')}));
  // The inputs of the root commit are reused, so every field in which the merge differs has to be
  // overwritten. Attribution, identity, zone and decision stay the same.
  in.oid = *merge.oid;
  in.parent_oids = merge.parent_oids;
  in.identity_timestamp = kT0 + 2;
  in.checkin = merge.hash;
  in.tree_digest = merge.tree_digest;
  EXPECT_EQ(merge.provenance_digest, provenanceDigestOf(in));
  // The chain: the commit digests in order after the chain's own start.
  DigestWriter chain(kProvenanceDomain);
  chain.byte(0x02);
  // Every commit digest has the same 32-byte length. They must go in by import order, since the
  // chain depends on it.
  for (size_t i = 0; i < 3; ++i) chain.fixed(reg.commit(i).provenance_digest);
  EXPECT_EQ(chain.final(), DigestWriter(reg.imp->provenance_chain).final());
}

TEST(GitImportDigest, RepositoryDigest) {
  DigestWriter chain(kProvenanceDomain);
  chain.byte(0x02);
  std::array<uint8_t, 32> one{};
  one.fill(0x11);
  chain.fixed(one);
  const std::string target(64, 'a');
  const FinalRefView refs[] = {{"refs/heads/main", "sym-heads/main", target}};
  std::vector<ImportedTag> tags = {
      {"refs/tags/v1", "v1", std::string("ABC"), std::string(64, 'b'), {"T", "t@x", -1, -300}, "msg\n"}};
  // The count of 1 matches the one digest fed into the chain above.
  auto d = repositoryProvenanceDigest(chain, 1, refs, tags);
  ASSERT_TRUE(d);
  EXPECT_EQ(hex(*d), "bb007689edfe69148403dd1e983706af138d92db7ee1603e1a4d94792efe0b47");
  // The chain itself goes on unchanged.
  EXPECT_EQ(repositoryProvenanceDigest(chain, 1, refs, tags).value(), *d);
  // Changing the message alone must change the result. It is put back before the tagger's time is
  // altered, so that each comparison tests one field.
  tags[0].message = "other\n";
  EXPECT_NE(repositoryProvenanceDigest(chain, 1, refs, tags).value(), *d);
  tags[0].message = "msg\n";
  tags[0].tagger.timestamp = 0;
  EXPECT_NE(repositoryProvenanceDigest(chain, 1, refs, tags).value(), *d);
  // The source name is made canonical while the digest is built, so a tag that reduces to ".."
  // gives an error and no digest.
  tags[0].source = "refs/tags/..";
  EXPECT_EQ(repositoryProvenanceDigest(chain, 1, refs, tags).error(), Error::InvalidRef);
}

}  // namespace
}  // namespace yot::git::git_import_impl
