// The verifier's checks of the refs, the provenance records and the
// repository view over a small import, and the line each mutation of it
// fails with.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foreign/git/git_import_cli.hpp"
#include "foreign/git/git_import_verify.hpp"
#include "foreign/git_import_engine.hpp"

namespace yot::git::git_import_verify {
namespace {

using namespace git_import_impl::testing;
using git_import_impl::Attribution;
namespace gfe = git_import_impl::gfe;

std::string line(std::string_view clause, std::string_view text) {
  return "import-git: verifier: " + std::string(clause) + ": " + std::string(text) + "\n";
}

const std::string kOid1(40, '1'), kOid2(40, '2'), kOid3(40, '3'), kBlobOid(40, 'b');

// A small import, as the transaction hands it over: two commits on main
// with a third between them that has no Git object id, a topic branch, a
// lightweight and an annotated tag. The raw generation stands for the
// packed one.
struct Staged {
  Engine e;
  git_import_impl::ImportWitness witness;
  std::string map, refs, checkout = "trunk";
  std::vector<std::string> control_names;

  static git_import_impl::UserOptions options(Attribution a) {
    auto o = flatOptions();
    o.attribution = a;
    return o;
  }
  explicit Staged(Attribution a = Attribution::committer) : e(options(a)) {
    const auto tagger = who("Tess Tagger", "t@x", kT0, -300);
    EXPECT_TRUE(e.feedAll({
        blob(1, "hello\n", kBlobOid),
        commit({.mark = 2, .commands = {M(1, "a")}, .oid = kOid1}),
        commit({.mark = 3, .from = mk(2), .commands = {M(1, "b")}, .time = kT0 + 10}),
        commit({.mark = 4, .from = mk(3), .commands = {M(1, "manifest")}, .oid = kOid2, .time = kT0 + 20}),
        commit({.ref = "refs/heads/topic", .mark = 5, .from = mk(2), .commands = {D("a")}, .oid = kOid3,
                .time = kT0 + 30}),
        gfe::Reset{"refs/tags/light", mk(2)},
        gfe::Tag{"rel", 6, mk(4), std::string(40, 'a'), tagger, "release\n"},
    }));
    auto f = e.imp->finalizeRefs(std::nullopt);
    EXPECT_TRUE(f);
    // The branch and tag controls go to the store as the transaction puts
    // them there.
    for (const std::string& control : f->controls) {
      const std::string name = sha3(control);
      EXPECT_TRUE(e.log->putArtifact(*digest::fromHex(name), control));
      control_names.push_back(name);
    }
    witness = e.imp->captureWitness(*f);
    map = f->provenance_jsonl;
    refs = git_import_cli::refsText(f->refs);
  }
  Input input() const { return Input{*e.log, *e.log, witness, {}, map, refs, kRefsHeader, checkout}; }
  const std::string& checkin(size_t i) const { return witness.commits.at(i).checkin; }
  const std::string& blobName() const { return e.imp->blobs.at(0).hash; }
};

// One verification over a staged import, its diagnostics kept.
struct Check {
  explicit Check(const Staged& s) : input(s.input()) {}
  Input input;
  std::string text;
  cli::Writer w{&text};
  Verifier v{input, w};

  // The witness's indexes and the packed inventory as the run's first
  // steps and the store sweep leave them, then the readers and the checks
  // of refs, provenance and view in the run's order.
  Result<void> checks(const Staged& s) {
    for (size_t i = 0; i < s.witness.refs.size(); ++i) v.witness_ref_index[s.witness.refs[i].canonical] = i;
    for (size_t i = 0; i < s.witness.commits.size(); ++i)
      if (const auto& oid = s.witness.commits[i].oid) v.witness_oid_index[*oid] = i;
    for (const auto& c : s.witness.commits) v.packed_names.set.insert(c.checkin);
    if (auto r = v.readMap(); !r) return r;
    if (auto r = v.parseRefs(); !r) return r;
    if (auto r = v.verifyRefs(); !r) return r;
    if (auto r = v.verifyProvenance(); !r) return r;
    return v.verifyRepositoryView();
  }
};

void replaceFirst(std::string& s, std::string_view from, std::string_view to) {
  const size_t at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}
// The map without the line that contains `part`.
void dropLine(std::string& map, std::string_view part) {
  const size_t at = map.find(part);
  ASSERT_NE(at, std::string::npos) << part;
  const size_t begin = map.rfind('\n', at) == std::string::npos ? 0 : map.rfind('\n', at) + 1;
  map.erase(begin, map.find('\n', at) + 1 - begin);
}
// `record` as a line before the summary, which stays last.
void insertRecord(std::string& map, std::string_view record) {
  const size_t at = map.find("{\"kind\":\"summary\"");
  ASSERT_NE(at, std::string::npos);
  map.insert(at, std::string(record) + "\n");
}
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string hexOf(const std::array<uint8_t, 32>& d) { return hex(d); }

TEST(GitImportVerifyRefs, AcceptsTheImport) {
  for (const auto a : {Attribution::committer, Attribution::author}) {
    SCOPED_TRACE(static_cast<int>(a));
    Staged s(a);
    // What the import holds: a retained mirror file among the digest's
    // inputs, blob, ref and tag records in the map.
    ASSERT_TRUE(s.witness.commits.at(2).candidates[0]);
    EXPECT_EQ(s.witness.commits[2].decision, git_import_impl::MirrorDecisionKind::retained);
    EXPECT_NE(s.map.find("{\"kind\":\"blob\""), std::string::npos);
    EXPECT_NE(s.map.find("{\"kind\":\"tag\""), std::string::npos);
    EXPECT_EQ(s.witness.attribution, a);
    Check k(s);
    EXPECT_TRUE(k.checks(s));
    EXPECT_EQ(k.text, "");
    // The digest rebuilt from the witness is the importer's.
    for (const auto& c : s.witness.commits) EXPECT_EQ(k.v.provenanceDigestOf(c), c.provenance_digest);
  }
}

TEST(GitImportVerifyRefs, Mutations) {
  struct Case {
    std::string what;
    std::function<void(Staged&)> mutate;
    std::function<std::string(const Staged&)> want;
  };
  const std::vector<Case> cases = {
      {"an author timestamp written as a string",
       [](Staged& s) {
         const size_t at = s.map.find("\"timestamp\":", s.map.find("\"author\":{"));
         const size_t begin = at + std::string_view("\"timestamp\":").size();
         const size_t end = s.map.find(',', begin);
         s.map.insert(end, "\"");
         s.map.insert(begin, "\"");
       },
       [](const Staged&) { return line("map-unreadable", "'author' carries no timestamp"); }},
      // The refs are checked before the provenance records.
      {"a map of blank lines only", [](Staged& s) { s.map = "\n\n"; },
       [](const Staged& s) {
         const std::string& first = s.witness.refs.at(0).canonical;
         return line(token(Verifier::clauseForRef(first)), "'" + first + "' has no record in the import map");
       }},
      {"a refs file shorter than its header", [](Staged& s) { s.refs = std::string(kRefsHeader.substr(0, 20)); },
       [](const Staged&) { return line("ref-target-mismatch", "refs does not open with its version header"); }},
      {"a refs row with two blanks", [](Staged& s) { s.refs += "sym-heads/main x y\n"; },
       [](const Staged&) {
         return line("ref-target-mismatch", "'sym-heads/main x' is in refs but was never imported");
       }},
      {"a refs row under sym-tags never imported", [](Staged& s) { s.refs += "sym-tags/zz x\n"; },
       [](const Staged&) { return line("tag-mismatch", "'sym-tags/zz' is in refs but was never imported"); }},
      {"a witnessed ref missing from refs",
       [](Staged& s) { replaceFirst(s.refs, "sym-heads/topic ", "sym-heads/topix "); },
       [](const Staged&) { return line("ref-target-mismatch", "'sym-heads/topic' is missing from refs"); }},
      {"a refs row at another check-in",
       [](Staged& s) { replaceFirst(s.refs, "sym-heads/topic " + s.checkin(3), "sym-heads/topic " + s.checkin(0)); },
       [](const Staged& s) {
         return line("ref-target-mismatch",
                     "'sym-heads/topic' points at " + s.checkin(0) + ", imported at " + s.checkin(3));
       }},
      {"a lightweight tag's row at another check-in (a sym-tags name)",
       [](Staged& s) { replaceFirst(s.refs, "sym-tags/light " + s.checkin(0), "sym-tags/light " + s.checkin(3)); },
       [](const Staged& s) {
         return line("tag-mismatch", "'sym-tags/light' points at " + s.checkin(3) + ", imported at " + s.checkin(0));
       }},
      {"a target the packed generation does not hold",
       [](Staged& s) {
         for (auto& r : s.witness.refs)
           if (r.canonical == "sym-heads/topic") r.target = std::string(64, 'e');
         replaceFirst(s.refs, "sym-heads/topic " + s.checkin(3), "sym-heads/topic " + std::string(64, 'e'));
       },
       [](const Staged&) {
         return line("ref-target-mismatch", "'sym-heads/topic' points at " + std::string(64, 'e') +
                                                ", which the packed generation does not hold");
       }},
      {"a ref without its map record", [](Staged& s) { dropLine(s.map, "\"canonical\":\"sym-heads/topic\""); },
       [](const Staged&) { return line("ref-target-mismatch", "'sym-heads/topic' has no record in the import map"); }},
      {"an annotated tag recorded only as a ref record",
       [](Staged& s) {
         dropLine(s.map, "\"canonical\":\"sym-tags/rel\"");
         insertRecord(s.map, R"({"kind":"ref","canonical":"sym-tags/rel","yot":")" + s.checkin(2) + "\"}");
       },
       [](const Staged&) { return line("tag-mismatch", "'sym-tags/rel' has no record in the import map"); }},
      {"a lightweight tag recorded only as a tag record",
       [](Staged& s) {
         dropLine(s.map, "\"canonical\":\"sym-tags/light\"");
         insertRecord(s.map, R"({"kind":"tag","canonical":"sym-tags/light","target_yot":")" + s.checkin(0) + "\"}");
       },
       [](const Staged&) { return line("tag-mismatch", "'sym-tags/light' has no record in the import map"); }},
      {"an annotated tag recorded at another check-in",
       [](Staged& s) {
         replaceFirst(s.map, "\"target_yot\":\"" + s.checkin(2), "\"target_yot\":\"" + s.checkin(0));
       },
       [](const Staged& s) {
         return line("tag-mismatch", "'sym-tags/rel' is recorded at " + s.checkin(0) + ", imported at " + s.checkin(2));
       }},
      {"an extra map ref record",
       [](Staged& s) {
         insertRecord(s.map, R"({"kind":"ref","source":"refs/heads/extra","canonical":"sym-heads/extra","yot":")" +
                                 s.checkin(0) + R"(","warning":null})");
       },
       [](const Staged&) {
         return line("ref-target-mismatch", "the import map records ref 'sym-heads/extra', which was never imported");
       }},
      {"an extra map tag record",
       [](Staged& s) {
         insertRecord(s.map, R"({"kind":"tag","canonical":"sym-tags/extra","target_yot":")" + s.checkin(0) + "\"}");
       },
       [](const Staged&) {
         return line("tag-mismatch", "the import map records tag 'sym-tags/extra', which was never imported");
       }},
      {"a commit record with another tree digest",
       [](Staged& s) {
         replaceFirst(s.map, "\"tree_digest\":\"" + hexOf(s.witness.commits[0].tree_digest),
                      "\"tree_digest\":\"" + upper(hexOf(s.witness.commits[0].tree_digest)));
       },
       [](const Staged& s) {
         const std::string d = hexOf(s.witness.commits[0].tree_digest);
         return line("provenance-record-mismatch", kOid1 + " records tree digest " + upper(d) + ", imported as " + d);
       }},
      {"a witnessed digest that does not recompute",
       [](Staged& s) { s.witness.commits[3].provenance_digest[0] ^= 1; },
       [](const Staged& s) {
         Staged fresh;
         return line("provenance-digest-mismatch", kOid3 + " recomputes to " +
                                                       hexOf(fresh.witness.commits[3].provenance_digest) +
                                                       ", imported as " + hexOf(s.witness.commits[3].provenance_digest));
       }},
      {"a commit record with another provenance digest",
       [](Staged& s) {
         replaceFirst(s.map, "\"provenance_digest\":\"" + hexOf(s.witness.commits[2].provenance_digest),
                      "\"provenance_digest\":\"" + std::string(64, '0'));
       },
       [](const Staged& s) {
         return line("provenance-digest-mismatch", kOid2 + " records " + std::string(64, '0') + ", recomputes to " +
                                                       hexOf(s.witness.commits[2].provenance_digest));
       }},
      {"a commit record never imported",
       [](Staged& s) {
         std::string record = s.map.substr(0, s.map.find('\n'));
         replaceFirst(record, kOid1, std::string(40, '9'));
         insertRecord(s.map, record);
       },
       [](const Staged&) {
         return line("provenance-record-mismatch",
                     "the import map records " + std::string(40, '9') + ", which was never imported");
       }},
      {"a map without its summary", [](Staged& s) { dropLine(s.map, "{\"kind\":\"summary\""); },
       [](const Staged&) { return line("provenance-record-mismatch", "the import map carries no summary record"); }},
      {"an upper-case summary digest",
       [](Staged& s) {
         const std::string d = hexOf(s.witness.provenance_digest);
         replaceFirst(s.map, "\"provenance_digest\":\"" + d + "\",\"warning\":null}\n",
                      "\"provenance_digest\":\"" + upper(d) + "\",\"warning\":null}\n");
         ASSERT_TRUE(s.map.ends_with("\"provenance_digest\":\"" + upper(d) + "\",\"warning\":null}\n"));
       },
       [](const Staged& s) {
         const std::string d = hexOf(s.witness.provenance_digest);
         return line("provenance-digest-mismatch", "the summary records " + upper(d) + ", imported as " + d);
       }},
      {"another primary branch", [](Staged& s) { s.witness.primary_branch = "main"; },
       [](const Staged&) {
         return line("repository-view-mismatch", "derives default branch 'trunk', imported as 'main'");
       }},
      {"a check-in the view does not crosslink (a control artifact)",
       [](Staged& s) { s.witness.commits[1].checkin = s.control_names.at(0); },
       [](const Staged& s) {
         return line("repository-view-mismatch",
                     "(no original-oid): " + s.control_names.at(0) + " crosslinks no check-in event");
       }},
      {"a check-in the view does not link (a blob)", [](Staged& s) { s.witness.commits[1].checkin = s.blobName(); },
       [](const Staged& s) {
         return line("repository-view-mismatch",
                     "(no original-oid): " + s.blobName() + " is not in the derived repository");
       }},
      {"a check-in the packed generation lacks",
       [](Staged& s) { s.witness.commits[1].checkin = std::string(64, 'd'); },
       [](const Staged&) {
         return line("repository-view-mismatch",
                     "(no original-oid): " + std::string(64, 'd') + " is not in the derived repository");
       }},
      {"an empty checkout branch", [](Staged& s) { s.checkout = ""; },
       [](const Staged&) { return line("checkout-invalid", "the published checkout names no branch"); }},
      {"a checkout on another branch", [](Staged& s) { s.checkout = "topic"; },
       [](const Staged&) { return line("checkout-invalid", "the published checkout names 'topic', imported as 'trunk'"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Staged s;
    c.mutate(s);
    Check k(s);
    const auto r = k.checks(s);
    EXPECT_FALSE(r);
    EXPECT_EQ(k.text, c.want(s));
  }
}

TEST(GitImportVerifyRefs, BlankMapHasNoCommitRecords) {
  Staged s;
  s.map = "\n\n\n";
  Check k(s);
  ASSERT_TRUE(k.v.readMap());
  EXPECT_TRUE(k.v.map_commits.empty());
  EXPECT_FALSE(k.v.verifyProvenance());
  EXPECT_EQ(k.text, line("provenance-record-mismatch", kOid1 + " has no commit record in the import map"));
}

TEST(GitImportVerifyRefs, EmptyCheckoutBranchFailsAgainstAnEmptyPrimary) {
  Staged s;
  s.witness.primary_branch = "";
  s.checkout = "";
  Check k(s);
  const auto r = k.v.verifyCheckout();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::VerifierCheckoutInvalid);
  EXPECT_EQ(k.text, line("checkout-invalid", "the published checkout names no branch"));
}

// The checks compare published names: a witnessed name the commit checks
// resolved elsewhere is looked for under its published name.
TEST(GitImportVerifyRefs, PublishedNames) {
  Staged s;
  Check k(s);
  k.v.resolved[s.checkin(3)] = std::string(64, 'f');
  EXPECT_EQ(k.v.publishedOf(s.checkin(3)), std::string(64, 'f'));
  EXPECT_EQ(k.v.publishedOf(s.checkin(0)), s.checkin(0));
  EXPECT_FALSE(k.checks(s));
  EXPECT_EQ(k.text, line("ref-target-mismatch", "'sym-heads/topic' points at " + s.checkin(3) + ", imported at " +
                                                    std::string(64, 'f')));
}

}  // namespace
}  // namespace yot::git::git_import_verify
