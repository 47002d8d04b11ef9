// The import's account: the import map's exact lines, the refs file, the
// ledger, the repository digest it closes with and the witness.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <sstream>

#include "foreign/git/git_import_impl.hpp"
#include "foreign/git_harness.hpp"
#include "foreign/git_import_engine.hpp"

namespace yot::git::git_import_impl {
namespace {

using namespace testing;

// A final line feed ends the last line and opens no empty one, so "a\nb\n" gives {"a", "b"}, while
// "a\n\nb" keeps its empty middle line. Text without the final line feed gives the same result, so
// a test that cares about the ending has to check it separately.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    // With no line feed left, nl is npos and nl - at is a huge count, which substr cuts down to
    // the rest of the text.
    out.emplace_back(text.substr(at, nl - at));
    at = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return out;
}

// Adds the quotes but escapes nothing, so it fits only values such as hexadecimal names.
std::string q(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The two people differ in every field, the times by seven seconds (1577934238 and 1577934245), so
// a line that swapped author and committer would not match.
const std::string kAuthor =
    R"({"name":"Ada Author","email":"ada@example.com","timestamp":1577934238,"timezone_offset_minutes":-300})";
const std::string kCommitter =
    R"({"name":"Cy Committer","email":"cy@example.com","timestamp":1577934245,"timezone_offset_minutes":60})";

// The names and digests come from the imported object itself, so a match proves the line's layout
// and not the values; RepositoryDigest pins those. o.oid is dereferenced, so the commit must have
// a Git id. The defaults describe a commit without mirror files, made by the two people above.
std::string commitLine(const ImportedObject& o, const std::string& mirror = R"({"decision":"none","reason":null,"candidates":[]})",
                       const std::string& author = kAuthor, const std::string& committer = kCommitter) {
  return R"({"kind":"commit","oid":)" + q(*o.oid) + R"(,"yot":)" + q(o.hash) + R"(,"author":)" + author +
         R"(,"committer":)" + committer + R"(,"tree_digest":)" + q(hex(o.tree_digest)) + R"(,"mirror":)" + mirror +
         R"(,"provenance_digest":)" + q(hex(o.provenance_digest)) + R"(,"warning":null})";
}
// The digest here is the ledger's, which covers the whole repository, unlike the one in a commit
// line.
std::string summaryLine(uint64_t commits, const FinalizedRefs& f, uint64_t candidates = 0, uint64_t dropped = 0) {
  return R"({"kind":"summary","commits":)" + std::to_string(commits) + R"(,"candidate_artifacts":)" +
         std::to_string(candidates) + R"(,"dropped_artifacts":)" + std::to_string(dropped) +
         R"(,"provenance_digest":)" + q(hex(f.ledger.provenance_digest)) + R"(,"warning":null})";
}

TEST(GitImportMap, OneCommit) {
  for (const bool with_oid : {true, false}) {
    SCOPED_TRACE(with_oid);
    Engine e;
    ASSERT_TRUE(e.feed(commit({.mark = 1, .oid = with_oid ? std::optional(std::string(40, '1')) : std::nullopt})));
    auto f = e.imp->finalizeRefs(std::nullopt);
    ASSERT_TRUE(f);
    std::vector<std::string> want;
    // A commit without a Git id gets no line of its own, yet the ref line still names its check-in
    // and the summary still counts it.
    if (with_oid) want.push_back(commitLine(e.commit(0)));
    want.push_back(R"({"kind":"ref","source":"refs/heads/main","canonical":"sym-heads/main","yot":)" +
                   q(e.commit(0).hash) + R"(,"warning":null})");
    want.push_back(summaryLine(1, *f));
    EXPECT_EQ(lines(f->provenance_jsonl), want);
    // lines() returns the same vector with or without the last line feed, so the ending is checked
    // on the raw text.
    EXPECT_TRUE(f->provenance_jsonl.ends_with("}\n"));
  }
}

TEST(GitImportMap, BlobsRefsAndTags) {
  Engine e;
  // A tagger time of -5, five seconds before 1970, must come out as a signed number.
  const auto tagger = who("Tess Tagger", "t@x", -5, -300);
  ASSERT_TRUE(e.feedAll({
      blob(1, "hello\n", std::string(40, 'b')),
      blob(2, "no oid\n"),
      commit({.mark = 3, .commands = {M(1, "a"), M(2, "b")}, .oid = std::string(40, '1')}),
      gfe::Reset{"refs/tags/light", mk(3)},
      gfe::Reset{"refs/tags/same", mk(3)},
      gfe::Tag{"same", 4, mk(3), std::string(40, 'A'), tagger, "first line\nsecond\n"},
      gfe::Tag{"other", std::nullopt, mk(4), std::nullopt, tagger, ""},
  }));
  auto f = e.imp->finalizeRefs(std::nullopt);
  ASSERT_TRUE(f);
  const std::string ci = q(e.commit(0).hash);
  const std::string tagger_json =
      R"({"name":"Tess Tagger","email":"t@x","timestamp":-5,"timezone_offset_minutes":-300})";
  // Blob 2 has no Git id and so no line. "same" is set by a reset and then by an annotated tag,
  // and gives one tag line and no ref line. "other" points at mark 4, which is the tag "same", and
  // its target is still the commit's check-in. The blob's one retained reference is the file "a".
  const std::vector<std::string> want = {
      commitLine(e.commit(0)),
      R"({"kind":"blob","oid":")" + std::string(40, 'b') + R"(","yot":)" + q(sha3("hello\n")) +
          R"(,"retained_references":1,"mirror_candidate":false,"dropped":false,"warning":null})",
      R"({"kind":"ref","source":"refs/heads/main","canonical":"sym-heads/main","yot":)" + ci + R"(,"warning":null})",
      R"({"kind":"ref","source":"refs/tags/light","canonical":"sym-tags/light","yot":)" + ci +
          R"(,"warning":"lightweight tag has no annotated metadata"})",
      R"({"kind":"tag","source":"refs/tags/same","canonical":"sym-tags/same","name":"same","oid":")" +
          std::string(40, 'A') + R"(","target_yot":)" + ci + R"(,"tagger":)" + tagger_json +
          R"(,"message":"first line\nsecond\n","warning":null})",
      R"({"kind":"tag","source":"refs/tags/other","canonical":"sym-tags/other","name":"other","oid":null,"target_yot":)" +
          ci + R"(,"tagger":)" + tagger_json + R"(,"message":"","warning":null})",
      summaryLine(1, *f),
  };
  EXPECT_EQ(lines(f->provenance_jsonl), want);
}

TEST(GitImportMap, Escapes) {
  std::string out;
  appendJsonString(out, "a\"b\\c\nd\re\tf\x1f\x01\x7f/\xc3\xa9");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\nd\\re\\tf\\u001f\\u0001\x7f/\xc3\xa9\"");
  // Bytes that are not UTF-8 are written as their hexadecimal digits.
  for (const auto& [bad, hexed] : std::vector<std::pair<std::string, std::string>>{
           {"J\xf6rg", "4af67267"},          // Latin-1
           {"\xc0\x80", "c080"},             // overlong
           {"\xed\xa0\x80", "eda080"},       // a surrogate
           {"\xf4\x90\x80\x80", "f4908080"},  // above U+10FFFF
           {"\x80", "80"},                   // a stray continuation byte
           {"\xe2\x82", "e282"}}) {          // cut short
    // appendJsonString adds to the end of out, so each case has to start from an empty string.
    out.clear();
    appendJsonString(out, bad);
    // One bad byte turns the whole string into digits, its plain letters too: J, 0xF6, r, g gives
    // 4a, f6, 72, 67. The result is an object and not a string, so a reader can tell it from a
    // name that happens to look like digits.
    EXPECT_EQ(out, R"({"bytes":")" + hexed + R"("})");
  }
  out.clear();
  // Empty input counts as valid text and gives an empty JSON string, not a bytes object.
  appendJsonString(out, "");
  EXPECT_EQ(out, "\"\"");

  // In a commit line: an author with a tab, a quote and byte 0x1F, a
  // Latin-1 committer, a time before 1970.
  Engine e;
  // commit() returns an event, so the commit is taken out of the variant before its people can be
  // changed.
  gfe::Commit c = std::get<gfe::Commit>(commit({.mark = 1, .oid = std::string(40, '1')}));
  c.author = who("A\t\"B\"\x1f", "a@x", -100, -300);
  c.committer = who("J\xf6rg", "j@x", 1000, 0);
  ASSERT_TRUE(e.feed(c));
  auto f = e.imp->finalizeRefs(std::nullopt);
  ASSERT_TRUE(f);
  EXPECT_EQ(lines(f->provenance_jsonl)[0],
            commitLine(e.commit(0), R"({"decision":"none","reason":null,"candidates":[]})",
                       R"({"name":"A\t\"B\"\u001f","email":"a@x","timestamp":-100,"timezone_offset_minutes":-300})",
                       R"({"name":{"bytes":"4af67267"},"email":"j@x","timestamp":1000,"timezone_offset_minutes":0})"));
}

TEST(GitImportMap, MirrorFields) {
  Engine e;
  ASSERT_TRUE(e.feedAll({
      blob(1, "manifest bytes\n", std::string(40, 'c')),
      blob(2, "tags\n"),
      commit({.mark = 3, .commands = {M(1, "manifest"), M(2, "manifest.tags")}, .oid = std::string(40, '1')}),
  }));
  auto f = e.imp->finalizeRefs(std::nullopt);
  ASSERT_TRUE(f);
  // Both candidates are listed with their paths and stored names; the second blob came without a
  // Git id, so its oid is null.
  const std::string cands = R"([{"path":"manifest","yot":)" + q(sha3("manifest bytes\n")) + R"(,"oid":")" +
                            std::string(40, 'c') + R"("},{"path":"manifest.tags","yot":)" + q(sha3("tags\n")) +
                            R"(,"oid":null}])";
  EXPECT_EQ(lines(f->provenance_jsonl)[0],
            commitLine(e.commit(0), R"({"decision":"retained","reason":"incomplete_pair","candidates":)" + cands + "}"));
  // An omitted decision has no reason; candidate blobs are counted in the
  // summary, those no stored tree names as dropped.
  e.imp->objects[0].decision = MirrorDecisionKind::omitted;
  // This state is set by hand to reach the writer's other branches without a real omission. Only
  // the decision was changed above, so the expected null shows that the reason is not written for
  // an omitted commit.
  e.imp->mirror_candidates = {sha3("manifest bytes\n"), sha3("tags\n")};
  e.imp->mirror_retained_refs[sha3("manifest bytes\n")] = 0;
  e.imp->mirror_retained_refs[sha3("tags\n")] = 2;
  // The ledger is rebuilt with the digest already computed, so the summary line still carries the
  // digest that summaryLine reads from f.
  const VerificationLedger ledger = e.imp->buildLedger(f->ledger.provenance_digest);
  ASSERT_EQ(ledger.candidates.size(), 2u);
  // The candidates come in ascending order of name, with no duplicates.
  EXPECT_LT(ledger.candidates[0].name, ledger.candidates[1].name);
  auto map = e.imp->buildProvenance(*f, ledger);
  ASSERT_TRUE(map);
  const auto got = lines(*map);
  EXPECT_EQ(got[0], commitLine(e.commit(0), R"({"decision":"omitted","reason":null,"candidates":)" + cands + "}"));
  // Zero retained references make the blob dropped. The "tags" blob has no Git id and so no line
  // here, but the summary below still counts it: two candidates, one dropped.
  EXPECT_EQ(got[1], R"({"kind":"blob","oid":")" + std::string(40, 'c') + R"(","yot":)" + q(sha3("manifest bytes\n")) +
                        R"(,"retained_references":0,"mirror_candidate":true,"dropped":true,"warning":null})");
  EXPECT_EQ(got.back(), summaryLine(1, *f, 2, 1));
}

TEST(GitImportMap, RefsFile) {
  // The refs are given out of order, and one name is a prefix of another: "ma" has to come before
  // "main".
  const std::vector<FinalizedRef> refs = {{"refs/tags/rel-1", "sym-tags/rel-1", std::string(64, 'a')},
                                          {"refs/heads/main", "sym-heads/main", std::string(64, 'b')},
                                          {"refs/heads/ma", "sym-heads/ma", std::string(64, 'c')}};
  const std::string want = "# yot packed-refs v1\nsym-heads/ma " + std::string(64, 'c') + "\nsym-heads/main " +
                           std::string(64, 'b') + "\nsym-tags/rel-1 " + std::string(64, 'a') + "\n";
  EXPECT_EQ(git_import_cli::refsText(refs), want);
  EXPECT_EQ(refs[0].canonical, "sym-tags/rel-1");  // the caller's order stays
  testgit::Scratch s;
  io::Fd dir(::open(s.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // writeRefs takes a descriptor of the directory and writes the file "refs" in it, with the same
  // bytes that refsText returns.
  ASSERT_TRUE(git_import_cli::writeRefs(dir.get(), refs));
  std::ifstream in(s / "refs", std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), want);
}

// ---- the ledger, the repository digest and the witness -----------------------------------------

std::vector<gfe::Event> tagged() {
  // A root commit on main, a child on side one second later, a lightweight tag on the root and an
  // annotated tag on the child: two commits and four refs. RepositoryDigest pins digests of this
  // stream, so a change to any event here can change those values.
  return {blob(1, "hello\n", std::string(40, 'b')),
          commit({.mark = 2, .commands = {M(1, "a")}, .oid = std::string(40, '1')}),
          commit({.ref = "refs/heads/side", .mark = 3, .from = mk(2), .oid = std::string(40, '2'), .time = kT0 + 1}),
          gfe::Reset{"refs/tags/light", mk(2)},
          gfe::Tag{"v1", 4, mk(3), std::string(40, 'A'), who("T", "t@x", -1, -300), "msg\n"}};
}

TEST(GitImportLedger, RepositoryDigest) {
  Engine e;
  ASSERT_TRUE(e.feedAll(tagged()));
  auto f = e.imp->finalizeRefs(std::nullopt);
  ASSERT_TRUE(f);
  // The two lines below index commits[1], so the size has to stop the test first.
  ASSERT_EQ(f->ledger.commits.size(), 2u);
  EXPECT_EQ(f->ledger.commits[1].oid, std::string(40, '2'));
  EXPECT_EQ(f->ledger.commits[1].name, e.commit(1).hash);
  EXPECT_EQ(f->ledger.commits[1].provenance_digest, e.commit(1).provenance_digest);
  // The chain of the two commit digests (their inputs pinned first), then
  // the commit count, the four refs in table order and the annotated tag:
  // the repository digest as computed apart from the engine, from the byte
  // layout alone.
  EXPECT_EQ(hex(e.commit(0).provenance_digest), "fd3bb0fea3622f1b6008332f2698588790dc43a0ff7a0fea48ae45261775bc7f");
  // These constants are fixed on purpose: a change to the bytes that are hashed, or to their
  // order, shows up here even when the engine agrees with itself.
  EXPECT_EQ(hex(e.commit(1).provenance_digest), "5f91eb767c93fef18176ddffcb5e7061559be45d63d25a1be3cbf7c66887b6ce");
  EXPECT_EQ(e.commit(0).hash, "4b68ae4cdb09e85fc82e3a31370745a87919514928cdd3bbba81283f9c6eff9c");
  EXPECT_EQ(e.commit(1).hash, "3f0c3ccf3ecd5ca075a6f5f21ac226ad901f4cc2950fe5052f48427c2fbf115b");
  EXPECT_EQ(hex(f->ledger.provenance_digest), "e473fe071346a0665f2ff392092b930d42efe0dd176b90e0c4cad94500b5a8fe");
  EXPECT_TRUE(f->provenance_jsonl.find(hex(f->ledger.provenance_digest)) != std::string::npos);
  // The same stream twice gives the same digest; another tag message does
  // not.
  Engine again, other;
  ASSERT_TRUE(again.feedAll(tagged()));
  auto events = tagged();
  // The tag is the last event and the message belongs to no commit, so the commit digests stay
  // equal and only the tag's share can change the repository digest.
  std::get<gfe::Tag>(events.back()).message = "other\n";
  ASSERT_TRUE(other.feedAll(std::move(events)));
  EXPECT_EQ(again.imp->finalizeRefs(std::nullopt)->ledger.provenance_digest, f->ledger.provenance_digest);
  EXPECT_NE(other.imp->finalizeRefs(std::nullopt)->ledger.provenance_digest, f->ledger.provenance_digest);
}

TEST(GitImportLedger, WitnessOwnsItsCopies) {
  // The engine lives on the heap so that the test can destroy it while the witness is still in
  // use.
  auto e = std::make_unique<Engine>();
  ASSERT_TRUE(e->feedAll(tagged()));
  auto made = e->imp->finalizeRefs(std::nullopt);
  ASSERT_TRUE(made);
  // An optional lets the finalized refs be released in the middle of the test as well.
  std::optional<FinalizedRefs> f(std::move(*made));
  const ImportWitness w = e->imp->captureWitness(*f);
  // These are copies, because the objects that hold the names are overwritten and freed before the
  // comparison.
  const std::string root = e->commit(0).hash, side = e->commit(1).hash;
  // Change and then release everything the witness was taken from.
  for (auto& o : e->imp->objects) {
    // Assigning the same length overwrites the characters in place, so a witness that held only a
    // view would read x's even before the memory is freed.
    o.hash.assign(o.hash.size(), 'x');
    o.oid.reset();
    o.author.name = "changed";
    o.committer.email = "changed";
    for (auto& p : o.parents) p.assign(p.size(), 'x');
    for (auto& p : o.parent_oids) p.assign(p.size(), 'x');
  }
  for (auto& r : e->imp->ref_states) r.source = "changed";
  for (auto& r : f->refs) r.target = "changed";
  f->primary_branch = "changed";
  f.reset();
  e.reset();

  ASSERT_EQ(w.commits.size(), 2u);
  EXPECT_EQ(w.commits[0].oid, std::string(40, '1'));
  EXPECT_EQ(w.commits[0].checkin, root);
  EXPECT_TRUE(w.commits[0].parents.empty());
  // Parents are kept twice, by check-in name and by Git id, in separate lists.
  EXPECT_EQ(w.commits[1].parents, std::vector<std::string>{root});
  EXPECT_EQ(w.commits[1].parent_oids, std::vector<std::string>{std::string(40, '1')});
  EXPECT_EQ(w.commits[1].author.name, "Ada Author");
  EXPECT_EQ(w.commits[1].author.timezone_offset_minutes, -300);
  EXPECT_EQ(w.commits[1].committer.email, "cy@example.com");
  EXPECT_EQ(w.commits[1].decision, MirrorDecisionKind::none);
  ASSERT_EQ(w.refs.size(), 4u);
  // Only the ref made by an annotated tag has the last flag set; the lightweight tag counts as a
  // plain ref.
  const std::vector<std::tuple<std::string, std::string, std::string, bool>> want = {
      {"refs/heads/main", "sym-heads/main", root, false},
      {"refs/heads/side", "sym-heads/side", side, false},
      {"refs/tags/light", "sym-tags/light", root, false},
      {"refs/tags/v1", "sym-tags/v1", side, true}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(w.refs[i].source, std::get<0>(want[i]));
    EXPECT_EQ(w.refs[i].canonical, std::get<1>(want[i]));
    EXPECT_EQ(w.refs[i].target, std::get<2>(want[i]));
    EXPECT_EQ(w.refs[i].annotated, std::get<3>(want[i]));
  }
  // The value is the one from before the field was set to "changed". It is "trunk" although the
  // stream's branches are main and side.
  EXPECT_EQ(w.primary_branch, "trunk");
  EXPECT_EQ(w.attribution, Attribution::committer);
}

}  // namespace
}  // namespace yot::git::git_import_impl
