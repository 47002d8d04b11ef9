// The import engine fed stream records directly: blob intake, the manifests
// of commits byte for byte, object references, and all-or-nothing
// ingestion.
#include <gtest/gtest.h>

#include <map>

#include "foreign/git/git_import_impl.hpp"
#include "model/repository/tree_resolver.hpp"
#include "foreign/git_import_engine.hpp"
#include "trees/mem_tree_store.hpp"

namespace yot::git::git_import_impl {
namespace {

using namespace testing;

// ---- blob intake -------------------------------------------------------------------------

TEST(GitImportBlob, UpperCaseIdRecordedLowerAndFoundInMixedCase) {
  // One id is given in three spellings here: upper case when the blob is fed, lower case as the
  // key in oids, mixed case in the file command that refers to it.
  Engine e;
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
  ASSERT_TRUE(e.feed(blob(1, "hello\n", upper)));
  const std::string lower = "abcdef0123456789abcdef0123456789abcdef01";
  ASSERT_TRUE(e.imp->oids.contains(lower));
  EXPECT_EQ(e.imp->blobs.at(0).oid, upper);  // as written
  const std::string mixed = "AbCdEf0123456789aBcDeF0123456789abcdef01";
  ASSERT_TRUE(e.feed(commit({.mark = 2, .commands = {gfe::Modify{gfe::ObjectRef::oid(mixed), "a", {}}}})));
  // The F card carries the SHA3 of the content and not the git id, so finding that hash under path
  // a proves that the mixed-case reference reached the right blob.
  const std::string text = e.stored(e.commit(0).hash);
  EXPECT_NE(text.find("F a " + sha3("hello\n") + "\n"), std::string::npos) << text;
}

// An id may be repeated as long as it stands for the same content. Facts are kept once per
// content, while blobs and the work counter grow with each accepted record.
TEST(GitImportBlob, IdsBoundOnceConflictsRefused) {
  Engine e;
  const std::string id(40, 'a');
  ASSERT_TRUE(e.feed(blob(1, "x", id)));
  ASSERT_TRUE(e.feed(blob(2, "x", id)));  // same id, same content
  EXPECT_EQ(e.imp->oids.size(), 1u);
  EXPECT_EQ(e.imp->blob_facts.size(), 1u);
  EXPECT_EQ(e.imp->blobs.size(), 2u);
  EXPECT_EQ(e.imp->work.blobs, 2u);
  // The third record has a new mark and no id but the same content, so it is accepted and the log
  // gains no entry.
  const size_t entries = e.log->entryCount();
  ASSERT_TRUE(e.feed(blob(3, "x")));  // stored once
  EXPECT_EQ(e.log->entryCount(), entries);
  // The id already stands for "x", so giving it to "y" is a conflict. The refused record must
  // leave nothing behind: mark 4 stays unbound and the counter stays at the three blobs accepted
  // so far.
  EXPECT_EQ(e.feed(blob(4, "y", id)).error(), Error::ConflictingOid);
  EXPECT_FALSE(e.imp->marks.contains(4));
  EXPECT_EQ(e.imp->work.blobs, 3u);
  // A commit id later reused for a blob.
  ASSERT_TRUE(e.feed(commit({.mark = 5, .commands = {M(1, "a")}, .oid = std::string(40, 'c')})));
  // The content "x" is already stored and would raise no objection by itself. The refusal comes
  // from the id, which now belongs to a commit.
  EXPECT_EQ(e.feed(blob(6, "x", std::string(40, 'c'))).error(), Error::ConflictingOid);
}

// Marks form one namespace shared by blobs and commits, and a refused record does not use up its
// mark. That is why mark 2 can fail three times below and then be bound.
TEST(GitImportBlob, DuplicateMarksAndBadIds) {
  Engine e;
  ASSERT_TRUE(e.feed(blob(1, "x")));
  EXPECT_EQ(e.feed(blob(1, "y")).error(), Error::DuplicateMark);
  // An id must have between 1 and 64 hex digits: 65 digits are too many, an empty id is present
  // but has none, and "12g4" holds a letter that is not a hex digit.
  EXPECT_EQ(e.feed(blob(2, "y", std::string(65, 'a'))).error(), Error::InvalidOid);
  EXPECT_EQ(e.feed(blob(2, "y", std::string())).error(), Error::InvalidOid);
  EXPECT_EQ(e.feed(blob(2, "y", "12g4")).error(), Error::InvalidOid);
  ASSERT_TRUE(e.feed(blob(2, "y", "ABC")));  // short ids are ids too
  ASSERT_TRUE(e.feed(commit({.mark = 3, .commands = {M(1, "a")}})));
  EXPECT_EQ(e.feed(commit({.mark = 3, .commands = {M(1, "b")}})).error(), Error::DuplicateMark);
  // Mark 3 was bound by a commit, and a blob may not take it either. The one object counted next
  // is that commit; the refused second one added none.
  EXPECT_EQ(e.feed(blob(3, "z")).error(), Error::DuplicateMark);
  EXPECT_EQ(e.imp->objects.size(), 1u);
}

TEST(GitImportBlob, FactsAreLengthAndThreeDigests) {
  Engine e;
  const std::string data(200000, 'q');
  ASSERT_TRUE(e.feed(blob(1, data, std::string(40, 'b'))));
  // Facts are looked up by the SHA3 name of the content, the same name under which the log stores
  // the bytes.
  const BlobFacts& f = e.imp->blob_facts.at(sha3(data));
  EXPECT_EQ(f.length, data.size());
  EXPECT_EQ(f.oid, std::string(40, 'b'));
  // The alternate digest is SHA-1 over the bare bytes. It is not git's blob id, which hashes a
  // "blob", length and NUL header before the bytes, so the two must not be compared with each
  // other.
  EXPECT_EQ(digest::toHex(std::string_view(reinterpret_cast<const char*>(f.alternate.data()), 20)),
            digest::hex(digest::Algo::sha1, data));
  EXPECT_EQ(hex(f.content), digest::hex(digest::Algo::sha256, data));
  EXPECT_EQ(e.stored(sha3(data)), data);
}

TEST(GitImportBlob, CheckinShapedBlobsCounted) {
  // The F card names content that is not fed to the engine. A blob therefore counts by its shape
  // alone, whether or not the files it lists exist.
  const std::string manifest = withZ("C x\nD 2020-01-01T00:00:00\nF a " + std::string(64, 'e') + "\nU u\n");
  struct Case {
    std::string data;
    uint64_t counted;
  };
  const Case cases[] = {
      {manifest, 1},
      {"C", 0},                           // one byte: never parsed
      {"C not a manifest\n", 0},          // parses as nothing
      {"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA1\n\n" + manifest +
           "-----BEGIN PGP SIGNATURE-----\n\nx\n-----END PGP SIGNATURE-----\n", 1},
      {"hello " + manifest, 0},           // does not begin with a card letter and a blank
  };
  // A fresh engine for each case starts the counter at zero. Counting is an observation and no
  // filter: the last check wants every blob stored unchanged, counted or not.
  for (const auto& c : cases) {
    Engine e;
    ASSERT_TRUE(e.feed(blob(1, c.data)));
    EXPECT_EQ(e.imp->work.checkin_shaped_blobs, c.counted) << c.data;
    EXPECT_EQ(e.stored(sha3(c.data)), c.data);
  }
}

// The parameter k must lie in 1 to 12, so 0 and 13 are the nearest values outside. A tree choice
// without a number resolves to k 5 with a height limit of 16.
TEST(GitImportBlob, SubmanifestChoices) {
  EXPECT_EQ(resolveOptions(treeOptions(0)).error(), Error::InvalidSubmanifestK);
  EXPECT_EQ(resolveOptions(treeOptions(13)).error(), Error::InvalidSubmanifestK);
  UserOptions none;
  none.submanifest = SubmanifestChoice::tree();
  auto r = resolveOptions(none);
  ASSERT_TRUE(r);
  const auto& t = std::get<sme::TreeFormat::Tree>(r->shape);
  EXPECT_EQ(t.k, 5);
  EXPECT_EQ(t.height_max, 16);
  // Importer::init is called here directly, with no resolveOptions before it, and must refuse the
  // bad k itself. The log and the two store layers over it are there because init takes them as
  // arguments.
  testutil::MemStorage f;
  auto log = logstore::LogStore::open(f, 2).value();
  log_tree_store::LogTreeStore nodes(log, 1 << 20, 16);
  sme::LogTreeStore ts(nodes);
  EXPECT_EQ(Importer::init(log, ts, treeOptions(13)).error(), Error::InvalidSubmanifestK);
}

// ---- manifests byte for byte ----------------------------------------------------------------

TEST(GitImportCommit, FlatManifestsByteForByte) {
  Engine e;
  const std::string h1 = sha3("hello\n"), h2 = sha3("#!/bin/sh\n");
  ASSERT_TRUE(e.feed(blob(1, "hello\n")));
  ASSERT_TRUE(e.feed(blob(2, "#!/bin/sh\n")));
  ASSERT_TRUE(e.feed(commit({.mark = 3,
                             .commands = {M(1, "a.txt"), M(2, "bin/run", gfe::FileMode::executable),
                                          M(1, "link", gfe::FileMode::symlink)},
                             .message = ""})));
  // An empty message becomes the comment "git import", and blanks inside a field are written \s.
  // The cards run in the order C, D, F, P, U, Z; an executable file ends in " x", a symlink in "
  // l", a regular file in nothing.
  const std::string first = withZ("C git\\simport\nD 2020-01-02T03:04:05\nF a.txt " + h1 + "\nF bin/run " + h2 +
                                  " x\nF link " + h1 + " l\nU Cy\\sCommitter\n");
  const std::string c1 = sha3(first);
  EXPECT_EQ(e.commit(0).hash, c1);
  EXPECT_EQ(e.stored(c1), first);

  // A gitlink over a file deletes the file and is counted.
  ASSERT_TRUE(e.feed(commit({.mark = 4,
                             .from = mk(3),
                             .commands = {gfe::Modify{gfe::ObjectRef::oid(std::string(40, '9')), "a.txt",
                                                      gfe::FileMode::gitlink}},
                             .message = "sub\n",
                             .time = kT0 + 61})));
  // The time is 61 seconds after 03:04:05, hence 03:05:06. The trailing newline of the message is
  // kept, as \n, and a.txt has no F card any more. The P card names the first manifest by its
  // hash.
  const std::string second =
      withZ("C sub\\n\nD 2020-01-02T03:05:06\nF bin/run " + h2 + " x\nF link " + h1 + " l\nP " + c1 +
            "\nU Cy\\sCommitter\n");
  EXPECT_EQ(e.stored(e.commit(1).hash), second);
  EXPECT_EQ(e.imp->work.skipped_submodule_entries, 1u);
  EXPECT_TRUE(e.imp->gitlink_paths.contains("a.txt"));

  // A later delete of the submodule path, no file standing there, is dropped.
  ASSERT_TRUE(e.feed(commit({.mark = 5, .from = mk(4), .commands = {D("a.txt"), M(1, "b")}, .message = "x"})));
  // This commit uses the default time again and so is dated before its parent. The D card takes
  // the commit's own time and does not force dates to rise along the chain. Path b sorts before
  // bin/run.
  const std::string third = withZ("C x\nD 2020-01-02T03:04:05\nF b " + h1 + "\nF bin/run " + h2 + " x\nF link " +
                                  h1 + " l\nP " + e.commit(1).hash + "\nU Cy\\sCommitter\n");
  EXPECT_EQ(e.stored(e.commit(2).hash), third);
  // Dropping the delete is not a skipped submodule entry, so the counter stays at 1. Only the
  // gitlink command of the second commit raised it.
  EXPECT_EQ(e.imp->work.skipped_submodule_entries, 1u);
  EXPECT_EQ(e.imp->work.commits, 3u);
  // The parent index counts positions in the list of imported commits and is not a mark: 1 is the
  // second commit, which was fed with mark 4.
  EXPECT_EQ(e.commit(2).first_parent_index, 1u);
  EXPECT_EQ(e.commit(2).parents, std::vector<std::string>{e.commit(1).hash});
}

TEST(GitImportCommit, AuthorAttributionAndMergeParents) {
  UserOptions o = flatOptions();
  o.attribution = Attribution::author;
  Engine e(o);
  ASSERT_TRUE(e.feed(blob(1, "a")));
  ASSERT_TRUE(e.feed(commit({.mark = 2, .commands = {M(1, "a")}, .oid = std::string(40, '2')})));
  ASSERT_TRUE(e.feed(commit({.ref = "refs/heads/b", .mark = 3, .commands = {M(1, "b")}})));
  ASSERT_TRUE(e.feed(gfe::Tag{"t", 4, mk(3), std::nullopt, who("T", "t@x", 0), "tag\n"}));
  // A merge parent given by a tag's mark is accepted; a `from` so given is not.
  ASSERT_TRUE(e.feed(commit({.mark = 5, .from = mk(2), .merges = {mk(4)}, .commands = {}})));
  const std::string text = e.stored(e.commit(2).hash);
  // With author attribution the D and U cards both come from the author. The time is 03:03:58
  // here, where the same helper's committer time gives 03:04:05.
  EXPECT_NE(text.find("D 2020-01-02T03:03:58\n"), std::string::npos) << text;
  EXPECT_NE(text.find("U Ada\\sAuthor\n"), std::string::npos) << text;
  // The P card lists the `from` parent first and the merge parent after it. The tag's mark 4 has
  // been followed to the commit it points at, mark 3.
  EXPECT_NE(text.find("P " + e.commit(0).hash + " " + e.commit(1).hash + "\n"), std::string::npos);
  // The second parent was fed without an id. Its place is held by an empty string, so that
  // parent_oids stays in step with the parents list.
  EXPECT_EQ(e.commit(2).parent_oids, (std::vector<std::string>{std::string(40, '2'), ""}));
  EXPECT_TRUE(e.commit(2).is_merge);
  // Four references of the wrong kind follow: a tag mark as `from`, a blob mark as `from`, a
  // commit mark as file content, and an id that was not fed. Each fails alike and leaves mark 6
  // free for the commit that succeeds at the end.
  EXPECT_EQ(e.feed(commit({.mark = 6, .from = mk(4), .commands = {}})).error(), Error::UnresolvedMark);
  EXPECT_EQ(e.feed(commit({.mark = 6, .from = mk(1), .commands = {}})).error(), Error::UnresolvedMark);
  EXPECT_EQ(e.feed(commit({.mark = 6, .commands = {M(2, "x")}})).error(), Error::UnresolvedMark);  // not a blob
  EXPECT_EQ(e.feed(commit({.mark = 6, .from = gfe::ObjectRef::oid(std::string(40, '7'))})).error(),
            Error::UnresolvedMark);
  // A commit id given in another case finds its commit.
  ASSERT_TRUE(e.feed(commit({.mark = 6, .from = gfe::ObjectRef::oid(std::string(40, '2'))})));
  EXPECT_EQ(e.commit(3).first_parent_index, 0u);
}

// The accepted range is exactly the years 0000 to 9999, which keeps the year at four digits. The
// test takes both end seconds, the first second beyond each, and the neighbourhood of zero, where
// negative times must round towards the earlier day.
TEST(GitImportCommit, TimeEdges) {
  EXPECT_EQ(formatWriterTimestamp(-62167219200).value(), "0000-01-01T00:00:00");
  EXPECT_EQ(formatWriterTimestamp(253402300799).value(), "9999-12-31T23:59:59");
  EXPECT_EQ(formatWriterTimestamp(0).value(), "1970-01-01T00:00:00");
  EXPECT_EQ(formatWriterTimestamp(-1).value(), "1969-12-31T23:59:59");
  EXPECT_EQ(formatWriterTimestamp(951782400).value(), "2000-02-29T00:00:00");
  // This is 5,183,999 seconds after the start of year 0, one second short of 60 days. January
  // takes 31 of them and February 29, so the last second of February falls on the 29th.
  EXPECT_EQ(formatWriterTimestamp(-62162035201).value(), "0000-02-29T23:59:59");  // year 0 is a leap year
  EXPECT_EQ(formatWriterTimestamp(253402300800).error(), Error::InvalidTimestamp);
  EXPECT_EQ(formatWriterTimestamp(-62167219201).error(), Error::InvalidTimestamp);
  Engine e;
  ASSERT_TRUE(e.feed(blob(1, "a")));
  // The same limits hold when the time arrives with a commit: both end values reach the D card,
  // and one second more fails the commit with the formatter's own error.
  ASSERT_TRUE(e.feed(commit({.mark = 2, .commands = {M(1, "a")}, .time = -62167219200})));
  EXPECT_NE(e.stored(e.commit(0).hash).find("D 0000-01-01T00:00:00\n"), std::string::npos);
  ASSERT_TRUE(e.feed(commit({.mark = 3, .from = mk(2), .time = 253402300799})));
  EXPECT_NE(e.stored(e.commit(1).hash).find("D 9999-12-31T23:59:59\n"), std::string::npos);
  EXPECT_EQ(e.feed(commit({.mark = 4, .from = mk(3), .time = 253402300800})).error(), Error::InvalidTimestamp);
}

// Blob ids and commit ids share one table, compared without regard to case. The first refusal is a
// blob's id reused for a commit; the last is the id of forty A's given again in lower case for a
// commit with other content.
TEST(GitImportCommit, ConflictingCommitIds) {
  Engine e;
  ASSERT_TRUE(e.feed(blob(1, "a", std::string(40, '1'))));
  EXPECT_EQ(e.feed(commit({.mark = 2, .commands = {M(1, "a")}, .oid = std::string(40, '1')})).error(),
            Error::ConflictingOid);
  ASSERT_TRUE(e.feed(commit({.mark = 2, .commands = {M(1, "a")}, .oid = std::string(40, 'A')})));
  EXPECT_EQ(e.feed(commit({.mark = 3, .commands = {M(1, "b")}, .oid = std::string(40, 'a')})).error(),
            Error::ConflictingOid);
}

TEST(GitImportCommit, ByteIdenticalManifestsAreOneCheckin) {
  // Two commits that differ only in e-mail and time zone make the same
  // manifest: one check-in, both ids mapping to it.
  Engine e;
  ASSERT_TRUE(e.feed(blob(1, "a")));
  ASSERT_TRUE(e.feed(commit({.mark = 2, .commands = {M(1, "a")}, .oid = std::string(40, '1')})));
  gfe::Event twin = commit({.ref = "refs/heads/other", .mark = 3, .commands = {M(1, "a")}, .oid = std::string(40, '2')});
  // The two fields are changed on the finished event. The ref, the mark and the id differ as well,
  // and none of these shows in the manifest, which is why both commits get one hash.
  std::get<gfe::Commit>(twin).committer.email = "elsewhere@example.com";
  std::get<gfe::Commit>(twin).committer.timezone_offset_minutes = -420;
  const size_t entries_before = e.log->entryCount();
  ASSERT_TRUE(e.feed(std::move(twin)));
  EXPECT_EQ(e.log->entryCount(), entries_before);
  EXPECT_EQ(e.commit(0).hash, e.commit(1).hash);
  EXPECT_EQ(e.imp->oids.at(std::string(40, '1')).hash, e.imp->oids.at(std::string(40, '2')).hash);
  // The provenance digest still tells the two commits apart, so it must cover more than the
  // manifest bytes. Joining the check-ins loses no trace of the difference.
  EXPECT_NE(e.commit(0).provenance_digest, e.commit(1).provenance_digest);
}

TEST(GitImportCommit, SubmoduleRules) {
  Engine e;
  const gfe::ObjectRef sub = gfe::ObjectRef::oid(std::string(40, '5'));
  ASSERT_TRUE(e.feed(blob(1, "a")));
  ASSERT_TRUE(e.feed(commit({.mark = 2, .commands = {M(1, "x"), gfe::Modify{sub, "s", gfe::FileMode::gitlink}}})));
  EXPECT_EQ(e.imp->work.skipped_submodule_entries, 1u);
  // Renaming the submodule onto a file deletes the file; the new path is a
  // submodule path.
  ASSERT_TRUE(e.feed(commit({.mark = 3, .from = mk(2), .commands = {gfe::Rename{"s", "x"}}})));
  // The rename puts a submodule at a new path and counts as a second skipped entry, although no
  // new gitlink command was given.
  EXPECT_EQ(e.imp->work.skipped_submodule_entries, 2u);
  EXPECT_TRUE(e.imp->gitlink_paths.contains("x"));
  // An F card always starts a line and has the C and D cards above it, so searching for a newline,
  // F and a blank finds any file left in the manifest.
  EXPECT_EQ(e.stored(e.commit(1).hash).find("\nF "), std::string::npos);
  // A delete-all, then a submodule: no file to delete.
  ASSERT_TRUE(e.feed(commit({.mark = 4, .from = mk(3), .commands = {M(1, "y")}})));
  // The delete-all has already removed y when the gitlink arrives. The engine must accept that
  // there is no file left to delete instead of failing with a missing path.
  ASSERT_TRUE(e.feed(commit({.mark = 5, .from = mk(4), .commands = {gfe::DeleteAll{}, gfe::Modify{sub, "y", gfe::FileMode::gitlink}}})));
  EXPECT_EQ(e.stored(e.commit(3).hash).find("\nF "), std::string::npos);
}

// The manifests the engine makes commit by commit must equal, byte for byte, those built at once
// from the complete file set. So the shape of a tree depends on the files alone and not on the
// edits that led there. Small values of k force sub-manifests with only 60 files.
TEST(GitImportCommit, TreeShapedManifestsEqualTheFullBuild) {
  for (const uint8_t k : {uint8_t{1}, uint8_t{2}}) {
    Engine e(treeOptions(k));
    std::vector<gfe::Event> events;
    std::vector<gfe::FileCommand> cmds;
    // File i goes into directory i mod 7 and is executable when i is a multiple of 5. File 10 is
    // thus d3/f10 and executable, which matters for the second commit.
    for (uint64_t i = 0; i < 60; ++i) {
      events.push_back(blob(i + 1, "content " + std::to_string(i) + "\n"));
      cmds.push_back(M(i + 1, "d" + std::to_string(i % 7) + "/f" + std::to_string(i), i % 5 ? gfe::FileMode::regular : gfe::FileMode::executable));
    }
    events.push_back(commit({.mark = 100, .commands = cmds}));
    events.push_back(blob(101, "changed\n"));
    // This one commit replaces a file's content and its mode, since M without a mode writes a
    // regular file, and deletes another file. The tree update has to handle both kinds of edit
    // together.
    events.push_back(commit({.mark = 102, .from = mk(100), .commands = {M(101, "d3/f10"), D("d0/f0")}, .time = kT0 + 1}));
    ASSERT_TRUE(e.feedAll(std::move(events)));
    // The expected file sets, sorted.
    std::map<std::string, std::pair<std::string, artifact::FileMode>> files;
    for (uint64_t i = 0; i < 60; ++i)
      files["d" + std::to_string(i % 7) + "/f" + std::to_string(i)] = {
          sha3("content " + std::to_string(i) + "\n"),
          i % 5 ? artifact::FileMode::regular : artifact::FileMode::executable};
    // Round 0 checks the first commit against the full set; round 1 applies the second commit's
    // two edits to the same map and checks again.
    for (int round = 0; round < 2; ++round) {
      if (round == 1) {
        files.erase("d0/f0");
        files["d3/f10"] = {sha3("changed\n"), artifact::FileMode::regular};  // written without its x
      }
      std::vector<artifact::FCard> cards;
      for (const auto& [path, v] : files) {
        artifact::FCard c;
        c.filename = path;
        c.hash = v.first;
        c.mode = v.second;
        c.perm = v.second == artifact::FileMode::executable ? std::optional<std::string_view>("x") : std::nullopt;
        cards.push_back(c);
      }
      // The reference tree is built from all cards, with nothing taken from the engine's earlier
      // tree. If it came out flat, there would be no sub-manifests to compare, so that is ruled
      // out first.
      artifact::TreeBuild build = artifact::buildTree(cards, k, artifact::HashAlgo::sha3_256);
      ASSERT_FALSE(build.flat());
      artifact::Manifest m;
      m.c = artifact::CCard{"m\n"};
      const std::string when = round == 0 ? "2020-01-02T03:04:05" : "2020-01-02T03:04:06";
      m.d = artifact::DCard{when};
      // The root manifest carries the S cards of the build where a flat one would list its F
      // cards; no F card is set on it.
      m.s = build.s;
      const std::string parent = round == 1 ? e.commit(0).hash : std::string();
      if (round == 1) m.p.push_back(artifact::PCard{parent, 1});
      m.u = artifact::UCard{"Cy Committer"};
      const std::string expected = artifact::create(m);
      EXPECT_EQ(e.stored(e.commit(round).hash), expected) << "k " << int(k) << " round " << round;
      // In round 1 this also covers the nodes the second commit did not write itself: each
      // sub-manifest of the expected tree must be readable from the log, whichever commit put it
      // there.
      for (const auto& sub : build.subs) EXPECT_EQ(e.stored(sub.name), sub.bytes);
      // Flattened from the raw generation, the files are the file set.
      auto parsed = artifact::parse(e.stored(e.commit(round).hash));
      ASSERT_TRUE(parsed);
      ASSERT_TRUE(repository::flattenTreeFromLog(*e.log, *parsed));
      ASSERT_TRUE(parsed->flattened);
      ASSERT_EQ(parsed->flattened->size(), cards.size());
      for (size_t i = 0; i < cards.size(); ++i) EXPECT_TRUE(sme::sameFCard((*parsed->flattened)[i], cards[i]));
      EXPECT_GE(e.commit(round).tree_height, 1);
    }
    // The two commits make one tree update between them. A reused count above zero shows that
    // nodes were carried over and not all written anew.
    EXPECT_EQ(e.imp->work.tree_apply_count, 1u);
    EXPECT_GT(e.imp->work.emitted_nodes, 0u);
    EXPECT_GT(e.imp->work.reused_nodes, 0u);
    EXPECT_EQ(e.imp->work.max_tree_height, std::max(e.commit(0).tree_height, e.commit(1).tree_height));
  }
}


// ---- staging and the raw generation -------------------------------------------------------

TEST(GitImportStaging, StagedNodesFirstThenTheBase) {
  sme::fakes::MemTreeStore base;
  const std::string leaf = withZ("F a " + std::string(64, 'e') + "\n");
  const std::string name = base.add(leaf);
  // The staging store holds new nodes in memory over a base store. Writing checks that the name is
  // the hash of the bytes, loading prefers the staged text, and nothing reaches the base before
  // the flush.
  StagingStore st(base);
  // Staged text is read before the base's (here a base that went bad).
  ASSERT_TRUE(st.put_fn(name, leaf));
  base.corrupt(name, "other");
  EXPECT_EQ(st.load_fn(name)->bytes, leaf);
  ASSERT_TRUE(st.put_fn(name, leaf));  // the same again: nothing new
  EXPECT_EQ(st.nodes().size(), 1u);
  EXPECT_EQ(st.put_fn(name, leaf + "x").error(), sme::Error::StorageFailure);
  EXPECT_EQ(st.put_fn(sha3("y"), "z").error(), sme::Error::StorageFailure);  // not the name of its bytes
  EXPECT_EQ(st.nodes().size(), 1u);
  // The observation finds the base's other text under the name.
  const std::string manifest = withZ("D 2020-01-01T00:00:00\nF a " + std::string(64, 'e') + "\nU u\n");
  // The staged leaf and the base's text now differ under one name. Such a name can stand for
  // neither, so the observation fails instead of counting.
  EXPECT_EQ(st.observation(manifest).error(), Error::StorageFailure);
  base.corrupt(name, leaf);
  auto o = st.observation(manifest);
  ASSERT_TRUE(o);
  // The base already holds the leaf, so it costs nothing: the one F card counted is the manifest's
  // own, and no new node bytes are reported.
  EXPECT_EQ(o->serialized_f_cards, 1u);
  EXPECT_EQ(o->staged_artifact_bytes, 0u);
  base.drop(name);
  o = st.observation(manifest);
  ASSERT_TRUE(o);
  // With the leaf gone from the base it counts as new: one F card in the manifest plus one in the
  // leaf makes 2, and the new bytes are the leaf's length.
  EXPECT_EQ(o->serialized_f_cards, 2u);
  EXPECT_EQ(o->staged_artifact_bytes, leaf.size());
  // The flush: staged nodes, then the manifest, in one batch.
  ASSERT_TRUE(st.flush(sha3(manifest), manifest));
  EXPECT_EQ(base.batches, 1u);
  EXPECT_EQ(base.last_batch, (std::vector<std::string>{name, sha3(manifest)}));
}

TEST(GitImportStaging, ParentRootsAndCandidates) {
  Engine e;
  const std::string good = withZ("C c\nD 2020-01-01T00:00:00\nF a " + std::string(64, 'e') + "\nU u\n");
  std::string bad = good;
  // The last character is the newline, so the one before it is the final digit of the Z checksum.
  // Changing that digit breaks the checksum and nothing else.
  bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';  // the Z card no longer matches
  // Each text is stored under its own true hash, the damaged one too. Loading it therefore fails
  // on the manifest's syntax check and not on a wrong name.
  for (const auto& t : {good, bad}) ASSERT_TRUE(e.log->putArtifact(*Importer::decodeName(sha3(t)), t));
  EXPECT_TRUE(e.imp->loadParentRoot(sha3(good)));
  EXPECT_EQ(e.imp->loadParentRoot(sha3(bad)).error(), Error::SyntaxError);
  const std::string phantom = sha3("never stored");
  // Interning gives the name an entry in the log without any content. As a parent it must be
  // reported as unresolved, the same as a parent that was not imported.
  e.log->intern(*Importer::decodeName(phantom));
  EXPECT_EQ(e.imp->loadParentRoot(phantom).error(), Error::UnresolvedMark);
  EXPECT_EQ(e.imp->loadParentRoot(std::string(63, 'a')).error(), Error::InvalidArtifactName);
  EXPECT_EQ(e.imp->loadCandidateBytes(sha3(good)).value(), good);
  std::string upper = sha3(good);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A candidate that is not there is an ordinary answer: the call succeeds with an empty value.
  // Names are matched in lower case only, so the upper-case spelling of a stored name is also not
  // found.
  EXPECT_FALSE(e.imp->loadCandidateBytes(upper).value());
  EXPECT_FALSE(e.imp->loadCandidateBytes(phantom).value());
  EXPECT_EQ(serializedFCardCount(bad).error(), Error::SyntaxError);
}

TEST(GitImportStaging, StagedSubResolverFlattensAndKeepsTheFirstFailure) {
  sme::fakes::BuiltTree t(80, 7, 1);
  ASSERT_FALSE(t.build.flat());
  StagingStore st(t.store);
  {
    // Nothing is staged in this test, so each sub-manifest is read through the staging store from
    // the base beneath it.
    StagedSubResolver r(st);
    artifact::Manifest m;
    m.s = t.build.s;
    ASSERT_TRUE(m.flattenTree(r));
    ASSERT_EQ(m.flattened->size(), t.files.cards.size());
    for (size_t i = 0; i < t.files.cards.size(); ++i)
      EXPECT_TRUE(sme::sameFCard((*m.flattened)[i], t.files.cards[i]));
    EXPECT_FALSE(r.failure);
  }
  t.store.drop(std::string(t.build.subs.front().name));
  // A new resolver and a new manifest are needed, because the failure is kept in the resolver and
  // the flattened list in the manifest. Afterwards the resolver tells why flattening failed: a
  // node is missing.
  StagedSubResolver r(st);
  artifact::Manifest m;
  m.s = t.build.s;
  EXPECT_FALSE(m.flattenTree(r));
  EXPECT_EQ(r.failure, Error::MissingNode);
}

// ---- all or nothing ----------------------------------------------------------------------

struct Snapshot {
  // The snapshot gathers the state a commit can change: the tables, the refs with their targets,
  // the counters, the stored bytes and the provenance chain. State added to the engine is guarded
  // by the rollback test only once it is added here.
  size_t marks, oids, objects, refs, tags, gitlinks, retained;
  std::vector<std::pair<std::string, std::optional<std::string>>> ref_targets;
  std::vector<std::pair<std::string, size_t>> canonical;
  uint64_t commits, skipped_submodules, digest_entries, emitted;
  std::string store;
  size_t entries;
  std::array<uint8_t, 32> chain;

  static Snapshot of(Engine& e) {
    Snapshot s{};
    s.marks = e.imp->marks.size();
    s.oids = e.imp->oids.size();
    s.objects = e.imp->objects.size();
    s.refs = e.imp->ref_states.size();
    s.tags = e.imp->tags.size();
    s.gitlinks = e.imp->gitlink_paths.size();
    s.retained = e.imp->mirror_retained_refs.size();
    for (const auto& r : e.imp->ref_states) s.ref_targets.emplace_back(r.source, r.target);
    for (const auto& [k, v] : e.imp->canonical_ref_index) s.canonical.emplace_back(k, v.active_count);
    // Sorting makes the comparison independent of the order in which the ref index is walked.
    std::sort(s.canonical.begin(), s.canonical.end());
    s.commits = e.imp->work.commits;
    s.skipped_submodules = e.imp->work.skipped_submodule_entries;
    s.digest_entries = e.imp->work.tree_digest_entries;
    s.emitted = e.imp->work.emitted_nodes;
    // The file is compared up to its logical end. Bytes that a failed append may have left behind
    // that point are not part of the store.
    s.store = e.file.data.substr(0, e.file.end());
    s.entries = e.log->entryCount();
    // The digest is finished on a copy of the running writer, so that taking a snapshot does not
    // close the chain the engine goes on with.
    s.chain = DigestWriter(e.imp->provenance_chain).final();
    return s;
  }
  // The defaulted comparison covers each field, but a field that `of` does not fill stays zero or
  // empty on both sides and would compare equal.
  bool operator==(const Snapshot&) const = default;
};

// A commit must take effect whole or not at all, whether it ends in an error, an exception or a
// failed write. Each case takes a snapshot, makes the commit fail, compares, and then feeds the
// good form of the same commit.
TEST(GitImportCommit, AFailedCommitLeavesEverythingAsBefore) {
  enum class Inject { fault_error, fault_alloc, batch_storage, path, editor };
  struct Case {
    Inject inject;
    std::optional<FaultPoint> at;
    Error expected;
  };
  std::vector<Case> cases;
  // The seven points, each once with an error and once with an exception, and the three other
  // failures make 17 cases. Run flat and as a tree, that is 34 engines.
  for (auto p : {FaultPoint::parents_resolved, FaultPoint::tree_built, FaultPoint::digest_made,
                 FaultPoint::manifest_made, FaultPoint::room_reserved, FaultPoint::ref_prepared,
                 FaultPoint::before_flush}) {
    // Overflow is simply what the hook returns, so seeing it come back shows that the hook's error
    // was passed on unchanged. The exception cases do not read the expected value.
    cases.push_back({Inject::fault_error, p, Error::Overflow});
    cases.push_back({Inject::fault_alloc, p, Error::Overflow});
  }
  cases.push_back({Inject::batch_storage, std::nullopt, Error::StorageFailure});
  cases.push_back({Inject::path, std::nullopt, Error::ReservedPath});
  cases.push_back({Inject::editor, std::nullopt, Error::MissingPath});
  for (const bool tree : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "tree " << tree << " inject " << int(c.inject) << " at "
                                      << (c.at ? int(*c.at) : -1));
      Engine e(tree ? treeOptions(1) : flatOptions());
      std::vector<gfe::FileCommand> cmds;
      for (uint64_t i = 0; i < 30; ++i) {
        ASSERT_TRUE(e.feed(blob(i + 1, "c" + std::to_string(i))));
        cmds.push_back(M(i + 1, "f" + std::to_string(i)));
      }
      ASSERT_TRUE(e.feed(commit({.mark = 50, .commands = cmds, .oid = std::string(40, 'a')})));
      // A reset without a target leaves the ref known but pointing nowhere. The failing commit
      // writes to this very ref, so the rollback has to restore an existing ref state and not
      // merely remove a new one.
      ASSERT_TRUE(e.feed(gfe::Reset{"refs/heads/gone", std::nullopt}));
      const Snapshot before = Snapshot::of(e);
      // The three good commands add a file, delete one and lay a gitlink over a third. A bad
      // command, if the case has one, comes after them, so earlier work on the commit must be
      // undone.
      std::vector<gfe::FileCommand> next = {M(1, "new"), D("f3"),
                                            gfe::Modify{gfe::ObjectRef::oid(std::string(40, '5')), "f4",
                                                        gfe::FileMode::gitlink}};
      if (c.inject == Inject::path) next.push_back(M(1, "sub/.git/config"));
      if (c.inject == Inject::editor) next.push_back(D("never-there"));
      if (c.at) {
        const FaultPoint at = *c.at;
        const bool alloc = c.inject == Inject::fault_alloc;
        // The hook lets every earlier point pass and strikes at the chosen one, so the commit is
        // cut off after exactly the steps that precede it.
        e.imp->fault_hook = [at, alloc](FaultPoint p) -> Result<void> {
          if (p != at) return {};
          if (alloc) throw std::bad_alloc();
          return std::unexpected(Error::Overflow);
        };
      }
      if (c.inject == Inject::batch_storage) e.file.fail_append_after = 10;
      gfe::Event ev = commit({.ref = "refs/heads/gone", .mark = 51, .from = mk(50), .commands = next,
                              .oid = std::string(40, 'b'), .time = kT0 + 5});
      if (c.inject == Inject::fault_alloc) {
        // The allocation failure leaves ingest as an exception and is not turned into an error
        // value. The state must be restored on this way out too.
        EXPECT_THROW((void)e.imp->ingest(ev), std::bad_alloc);
      } else {
        auto r = e.imp->ingest(ev);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.expected);
      }
      e.file.fail_append_after.reset();
      EXPECT_TRUE(Snapshot::of(e) == before);
      // The engine goes on as if the failed commit had never been fed.
      e.imp->fault_hook = nullptr;
      // Cutting the list to three drops the added bad command, if any. Mark 51, the id and the ref
      // are the same as in the failed attempt, so a leftover of any of them would show up as a
      // duplicate or a conflict.
      next.resize(3);
      ASSERT_TRUE(e.feed(commit({.ref = "refs/heads/gone", .mark = 51, .from = mk(50), .commands = next,
                                 .oid = std::string(40, 'b'), .time = kT0 + 5})));
      // The gitlink was fed twice, once in the failed commit, yet it counts once. The ref likewise
      // gains one active use and not two.
      EXPECT_EQ(e.imp->work.skipped_submodule_entries, 1u);
      EXPECT_EQ(e.imp->canonical_ref_index.at("sym-heads/gone").active_count, 1u);
    }
  }
}

// ---- hostile paths -------------------------------------------------------------------------

TEST(GitImportCommit, HostilePathsRefusedWithTheirDiagnostic) {
  struct Case {
    std::string path;
    Error error;
    std::string shown;
  };
  // Invalid paths cannot be written in a check-in: a NUL, a leading slash, an empty or ".." part,
  // a backslash. Reserved ones have a part named .yot, .yot-checkout or .git, the last in any
  // letter case and at any depth. The quote and the DEL byte in the last case are merely shown
  // escaped; its .git part is what gets it refused.
  const Case cases[] = {
      {std::string("a\0b", 3), Error::InvalidPath, "a\\x00b"},
      {"/etc/passwd", Error::InvalidPath, "/etc/passwd"},
      {"a/../b", Error::InvalidPath, "a/../b"},
      {"..", Error::InvalidPath, ".."},
      {".yot", Error::ReservedPath, ".yot"},
      {"sub/.yot-checkout", Error::ReservedPath, "sub/.yot-checkout"},
      {".git/hooks/post-checkout", Error::ReservedPath, ".git/hooks/post-checkout"},
      {"x/.GIT/config", Error::ReservedPath, "x/.GIT/config"},
      {"x/.Git", Error::ReservedPath, "x/.Git"},
      {"a\\b", Error::InvalidPath, "a\\x5cb"},
      {"a//b", Error::InvalidPath, "a//b"},
      {"it's\x7f/.git", Error::ReservedPath, "it\\x27s\\x7f/.git"},
  };
  const std::string oid(40, 'd');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // A path can enter a commit by being written, as the target of a rename or as the target of a
    // copy. All three must meet the same check and give the same diagnostic.
    for (int form = 0; form < 3; ++form) {
      Engine e;
      ASSERT_TRUE(e.feed(blob(1, "x")));
      ASSERT_TRUE(e.feed(commit({.mark = 2, .commands = {M(1, "ok")}})));
      std::vector<gfe::FileCommand> cmds;
      if (form == 0) cmds = {M(1, c.path)};
      if (form == 1) cmds = {gfe::Rename{"ok", c.path}};
      if (form == 2) cmds = {gfe::Copy{"ok", c.path}};
      auto r = e.feed(commit({.mark = 3, .from = mk(2), .commands = cmds, .oid = oid}));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(e.imp->diagnostic.text(),
                "import-git: commit " + oid + " holds the path '" + c.shown + "', which a check-in cannot carry\n");
      // The one object is the good commit fed before; the refused one has added nothing.
      EXPECT_EQ(e.imp->objects.size(), 1u);
    }
  }
  // The empty path of a delete.
  Engine e;
  ASSERT_TRUE(e.feed(blob(1, "x")));
  EXPECT_EQ(e.feed(commit({.mark = 2, .commands = {D("")}})).error(), Error::InvalidPath);
  // A long path is cut to fit the buffer, never in the middle of an escape.
  auto r = e.feed(commit({.mark = 2, .commands = {M(1, std::string(600, '\\'))}, .oid = oid}));
  ASSERT_FALSE(r);
  // Each of the 600 backslashes is shown as four characters, 2400 in all, for a message limited to
  // 512. The end of the sentence must survive the cut, with a whole \x5c standing before the
  // closing quote.
  const std::string_view t = e.imp->diagnostic.text();
  EXPECT_LE(t.size(), 512u);
  EXPECT_TRUE(t.ends_with("\\x5c', which a check-in cannot carry\n")) << t;
}

// ---- artifact-shaped blobs ------------------------------------------------------------------

std::string controlArtifact(std::string_view target) {
  // Builds a complete, well-formed control artifact that sets the tag bgcolor to red on the
  // target. Read as an artifact and not as file content, it would alter the check-in it names.
  artifact::Manifest m;
  m.kind = artifact::ArtifactType::control;
  m.d = artifact::DCard{"2020-01-01T00:00:00"};
  m.t.push_back(artifact::TCard{"bgcolor", target, std::string_view("red"), artifact::TSign::add});
  m.u = artifact::UCard{"planted"};
  return artifact::create(m);
}

TEST(GitImportBlob, ArtifactShapedBlobs) {
  // The name the first commit will have, learnt from a first import.
  std::vector<gfe::Event> base = {blob(1, "x"), commit({.mark = 2, .commands = {M(1, "a")}})};
  std::string checkin;
  {
    // Equal events give equal manifest bytes and so equal names. The name learnt from this
    // throwaway engine is therefore the one the next engine will give to its first commit.
    Engine first;
    ASSERT_TRUE(first.feedAll(base));
    checkin = first.commit(0).hash;
  }
  const std::string aimed = controlArtifact(checkin);
  ASSERT_EQ(artifact::parse(aimed)->kind, artifact::ArtifactType::control);
  {
    Engine e;
    ASSERT_TRUE(e.feedAll(base));
    ASSERT_TRUE(e.feed(blob(3, aimed, std::string(40, 'e'))));
    ASSERT_TRUE(e.feed(commit({.mark = 4, .from = mk(2), .commands = {M(3, "tests/planted")}})));
    // The blob and the commit that uses it are both accepted; the refusal comes with the end of
    // the stream. By then all check-in names are known, including those of commits that follow the
    // blob.
    auto r = e.feed(gfe::Done{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::ArtifactShapedBlob);
    EXPECT_EQ(e.imp->diagnostic.text(),
              "import-git: blob " + std::string(40, 'e') +
                  " is a complete control artifact that would change the imported history; remove it from the "
                  "source history and re-run\n");
  }
  {
    // Aimed at nothing of the import (a fixture): imported and listed.
    Engine e;
    ASSERT_TRUE(e.feedAll(base));
    const std::string fixture = controlArtifact(std::string(64, '0'));
    ASSERT_TRUE(e.feed(blob(3, fixture, std::string(40, 'f'))));
    ASSERT_TRUE(e.feed(blob(4, "T but not an artifact\n")));
    ASSERT_TRUE(e.feed(gfe::Done{}));
    // The second blob begins like a T card but does not parse as an artifact, so it is imported as
    // plain content and left out of the list.
    ASSERT_EQ(e.imp->artifact_shaped.size(), 1u);
    EXPECT_EQ(e.imp->artifact_shaped[0].oid, std::string(40, 'f'));
    EXPECT_EQ(artifactShapedNote(*e.imp),
              "import-git: note: 1 blob(s) are complete artifacts and are read as such: " + std::string(40, 'f') + "\n");
    // Being listed changes nothing about storage: the bytes are kept exactly, under the hash of
    // the content.
    EXPECT_EQ(e.stored(sha3(fixture)), fixture);
  }
}

}  // namespace
}  // namespace yot::git::git_import_impl
