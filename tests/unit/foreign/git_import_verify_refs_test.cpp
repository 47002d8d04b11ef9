// The verifier's checks of the refs, the provenance records and the
// repository view over the staged import, and the line each mutation of it
// fails with.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foreign/git/git_import_cli.hpp"
#include "foreign/git/git_import_verify.hpp"
#include "foreign/git_import_engine.hpp"
#include "foreign/git_import_staged.hpp"

namespace yot::git::git_import_verify {
namespace {

using namespace git_import_impl::testing;
using git_import_impl::Attribution;
namespace gfe = git_import_impl::gfe;

// The result is a whole diagnostic with its final newline, so a test that compares it for equality
// also fails on a second line. For example, clause "tag-mismatch" and text "x" give "import-git:
// verifier: tag-mismatch: x\n".
std::string line(std::string_view clause, std::string_view text) {
  return "import-git: verifier: " + std::string(clause) + ": " + std::string(text) + "\n";
}

using testing::StagedImport;

// A control artifact that tags `target`, as finalisation makes them.
std::string controlOf(std::string_view target) {
  // Timestamp and user are fixed so that equal targets give equal bytes. One row of the table
  // below depends on that: it builds the same control to append it, to resolve a check-in to its
  // name and to word the expected line.
  return git_import_impl::makeSymbolicControl(target, "sym-extra", *git_import_impl::formatWriterTimestamp(kT0),
                                              "tester");
}

// One verification over a staged import, its diagnostics kept.
struct Check {
  explicit Check(const StagedImport& s) : input(s.input()) {}
  Input input;
  std::string text;
  // Members are initialised in the order they are declared: text must come before w, which is
  // given its address, and input and w before v, which is built from both.
  cli::Writer w{&text};
  Verifier v{input, w};

  // The witness's indexes and the packed inventory as the run's first
  // steps and the store sweep leave them, then the readers and the checks
  // of refs, provenance and view in the run's order.
  Result<void> checks() {
    // The first step that fails ends the run, so an expected line belongs to the earliest check
    // that objects. With a map of blank lines readMap succeeds, verifyRefs fails on the first ref,
    // and verifyProvenance, which would fail too, is not reached. The raw generation is not swept
    // here.
    v.indexInputs();
    if (auto r = v.sweep(input.packed_generation, Verifier::Generation::packed_generation); !r) return r;
    if (auto r = v.readMap(); !r) return r;
    if (auto r = v.parseRefs(); !r) return r;
    if (auto r = v.verifyRefs(); !r) return r;
    if (auto r = v.verifyProvenance(); !r) return r;
    return v.verifyRepositoryView();
  }
};

// Edits in place because ASSERT_NE needs a function that returns void. A pattern that is not found
// fails the test; otherwise the import would stay unchanged and a row would test nothing. The
// assertion leaves just this helper, and the caller runs on.
void replaceFirst(std::string& s, std::string_view from, std::string_view to) {
  const size_t at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}
// The map without the line that contains `part`.
void dropLine(std::string& map, std::string_view part) {
  // With map "a\nbc\nd\n" and part "c", at is 3, begin is 2 and the erased length is 4 + 1 - 2 =
  // 3, which leaves "a\nd\n". On the first line no newline precedes the match and begin is 0. The
  // line has to end in a newline.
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
// toupper is undefined for most negative values, hence the cast to unsigned char. Digits stay as
// they are, so a hex digest changes where it has letters: "3fa0" becomes "3FA0".
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string hexOf(const std::array<uint8_t, 32>& d) { return hex(d); }
std::string inQuotes(std::string_view s) { return "'" + std::string(s) + "'"; }

TEST(GitImportVerifyRefs, AcceptsTheImport) {
  struct Case {
    std::string what;
    Attribution attribution;
    std::vector<gfe::Event> extra;
  };
  const std::vector<Case> cases = {
      {"committer", Attribution::committer, {}},
      {"author", Attribution::author, {}},
      // A lone "manifest" file: a retained decision, whose reason the
      // digest hashes; a blob with a Git object id, which the map records.
      {"retained",
       Attribution::committer,
       {blob(400, "x\n", std::string(40, 'b')),
        commit({.ref = "refs/heads/other",
                .mark = 300,
                .from = mk(testing::kRoot),
                .commands = {M(400, "x.txt"), M(testing::kMirrorManifest, "manifest")},
                .oid = std::string(40, '8'),
                .time = kT0 + 400})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto options = flatOptions();
    options.attribution = c.attribution;
    StagedImport s(testing::stagedHistoryPlus(c.extra), options);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.witness.attribution, c.attribution);
    if (!c.extra.empty()) {
      // Makes sure the extra history took the path it was written for: the last commit was
      // retained and the map has a blob record. Without this the row could pass as a copy of the
      // first.
      EXPECT_EQ(s.witness.commits.back().decision, git_import_impl::MirrorDecisionKind::retained);
      EXPECT_NE(s.map.find("{\"kind\":\"blob\""), std::string::npos);
    }
    EXPECT_NE(s.map.find("{\"kind\":\"tag\""), std::string::npos);
    Check k(s);
    EXPECT_TRUE(k.checks());
    EXPECT_EQ(k.text, "");
    // The digest rebuilt from the witness is the importer's.
    for (const auto& commit : s.witness.commits) EXPECT_EQ(k.v.provenanceDigestOf(commit), commit.provenance_digest);
  }
}

TEST(GitImportVerifyRefs, Mutations) {
  using testing::kBranchIndex;
  using testing::kMainThreeIndex;
  using testing::kRootIndex;
  using testing::kSecondIndex;
  // The blank ends the name, so the pattern cannot match a longer ref name that starts the same
  // way.
  const std::string feature_row = "sym-heads/feature ";
  struct Case {
    std::string what;
    std::function<void(StagedImport&)> mutate;
    // Called after mutate and the checks, so it reads the changed import; a row that needs the
    // original value has to restore it itself.
    std::function<std::string(const StagedImport&)> want;
    // What the commit checks would have resolved, before the checks run.
    std::function<void(Verifier&, const StagedImport&)> resolve = {};
  };
  const std::vector<Case> cases = {
      {"an author timestamp written as a string",
       [](StagedImport& s) {
         // begin is the first digit after the key. The closing quote goes before the next comma,
         // which lies behind begin, so begin still holds for the opening quote: 12, becomes 12",
         // and then "12",.
         const size_t at = s.map.find("\"timestamp\":", s.map.find("\"author\":{"));
         const size_t begin = at + std::string_view("\"timestamp\":").size();
         s.map.insert(s.map.find(',', begin), "\"");
         s.map.insert(begin, "\"");
       },
       [](const StagedImport&) { return line("map-unreadable", "'author' carries no timestamp"); }},
      // The refs are checked before the provenance records.
      {"a map of blank lines only", [](StagedImport& s) { s.map = "\n\n"; },
       [](const StagedImport& s) {
         // The clause is asked of the verifier because it depends on the name of the ref that
         // happens to come first: a name under sym-tags/ fails with tag-mismatch.
         const std::string& first = s.witness.refs.at(0).canonical;
         return line(token(Verifier::clauseForRef(first)), inQuotes(first) + " has no record in the import map");
       }},
      {"a refs file shorter than its header",
       [](StagedImport& s) { s.refs = std::string(kRefsHeader.substr(0, kRefsHeader.size() - 1)); },
       [](const StagedImport&) { return line("ref-target-mismatch", "refs does not open with its version header"); }},
      {"a refs row with two blanks", [](StagedImport& s) { s.refs += "sym-heads/feature x y\n"; },
       [](const StagedImport&) {
         // The row is split at its last blank: the name is "sym-heads/feature x" and the target
         // "y". Split at the first, it would name a ref that was imported and give another line.
         return line("ref-target-mismatch", "'sym-heads/feature x' is in refs but was never imported");
       }},
      {"a refs row under sym-tags never imported", [](StagedImport& s) { s.refs += "sym-tags/zz x\n"; },
       [](const StagedImport&) { return line("tag-mismatch", "'sym-tags/zz' is in refs but was never imported"); }},
      {"a witnessed ref missing from refs",
       [&](StagedImport& s) { replaceFirst(s.refs, feature_row, "sym-heads/featurf "); },
       [](const StagedImport&) { return line("ref-target-mismatch", "'sym-heads/feature' is missing from refs"); }},
      {"a refs row at another check-in",
       [&](StagedImport& s) {
         replaceFirst(s.refs, feature_row + s.checkin(kBranchIndex), feature_row + s.checkin(kRootIndex));
       },
       [](const StagedImport& s) {
         return line("ref-target-mismatch", "'sym-heads/feature' points at " + s.checkin(kRootIndex) +
                                                ", imported at " + s.checkin(kBranchIndex));
       }},
      {"a lightweight tag's row at another check-in",
       [](StagedImport& s) {
         replaceFirst(s.refs, "sym-tags/light " + s.checkin(kRootIndex), "sym-tags/light " + s.checkin(kBranchIndex));
       },
       [](const StagedImport& s) {
         return line("tag-mismatch", "'sym-tags/light' points at " + s.checkin(kBranchIndex) + ", imported at " +
                                         s.checkin(kRootIndex));
       }},
      {"a target the packed generation does not hold",
       [&](StagedImport& s) {
         // The witness and the refs row move to the new target together. With the row alone
         // changed, the comparison of the two would fail first, and whether the target is held
         // would not be asked.
         for (auto& r : s.witness.refs)
           if (r.canonical == "sym-heads/feature") r.target = std::string(64, 'e');
         replaceFirst(s.refs, feature_row + s.checkin(kBranchIndex), feature_row + std::string(64, 'e'));
       },
       [](const StagedImport&) {
         return line("ref-target-mismatch", "'sym-heads/feature' points at " + std::string(64, 'e') +
                                                ", which the packed generation does not hold");
       }},
      {"a ref without its map record", [](StagedImport& s) { dropLine(s.map, "\"canonical\":\"sym-heads/feature\""); },
       [](const StagedImport&) {
         return line("ref-target-mismatch", "'sym-heads/feature' has no record in the import map");
       }},
      // An annotated tag is looked up among the tag records, a lightweight
      // one among the ref records.
      {"an annotated tag recorded only as a ref record",
       [](StagedImport& s) {
         dropLine(s.map, "\"canonical\":\"sym-tags/v1\"");
         insertRecord(s.map, R"({"kind":"ref","canonical":"sym-tags/v1","yot":")" + s.checkin(kSecondIndex) + "\"}");
       },
       [](const StagedImport&) { return line("tag-mismatch", "'sym-tags/v1' has no record in the import map"); }},
      {"a lightweight tag recorded only as a tag record",
       [](StagedImport& s) {
         dropLine(s.map, "\"canonical\":\"sym-tags/light\"");
         insertRecord(s.map,
                      R"({"kind":"tag","canonical":"sym-tags/light","target_yot":")" + s.checkin(kRootIndex) + "\"}");
       },
       [](const StagedImport&) { return line("tag-mismatch", "'sym-tags/light' has no record in the import map"); }},
      {"an annotated tag recorded at another check-in",
       [](StagedImport& s) {
         replaceFirst(s.map, "\"target_yot\":\"" + s.checkin(kSecondIndex), "\"target_yot\":\"" + s.checkin(kRootIndex));
       },
       [](const StagedImport& s) {
         return line("tag-mismatch", "'sym-tags/v1' is recorded at " + s.checkin(kRootIndex) + ", imported at " +
                                         s.checkin(kSecondIndex));
       }},
      {"an extra map ref record",
       [](StagedImport& s) {
         // The other direction of the comparison: the witnessed refs still have their records, and
         // the map has one more. The refs file is unchanged and so cannot fail first.
         insertRecord(s.map, R"({"kind":"ref","source":"refs/heads/extra","canonical":"sym-heads/extra","yot":")" +
                                 s.checkin(kRootIndex) + R"(","warning":null})");
       },
       [](const StagedImport&) {
         return line("ref-target-mismatch", "the import map records ref 'sym-heads/extra', which was never imported");
       }},
      {"an extra map tag record",
       [](StagedImport& s) {
         insertRecord(s.map,
                      R"({"kind":"tag","canonical":"sym-tags/extra","target_yot":")" + s.checkin(kRootIndex) + "\"}");
       },
       [](const StagedImport&) {
         return line("tag-mismatch", "the import map records tag 'sym-tags/extra', which was never imported");
       }},
      {"a commit record with another tree digest",
       [](StagedImport& s) {
         // Upper-case digits denote the same digest, yet the row must fail: the record is compared
         // as text with the lower-case form.
         const std::string d = hexOf(s.witness.commits[kRootIndex].tree_digest);
         replaceFirst(s.map, "\"tree_digest\":\"" + d, "\"tree_digest\":\"" + upper(d));
       },
       [](const StagedImport& s) {
         const std::string d = hexOf(s.witness.commits[kRootIndex].tree_digest);
         return line("provenance-record-mismatch",
                     testing::stagedOid('1') + " records tree digest " + upper(d) + ", imported as " + d);
       }},
      {"a witnessed digest that does not recompute",
       [](StagedImport& s) { s.witness.commits[kBranchIndex].provenance_digest[0] ^= 1; },
       [](const StagedImport& s) {
         // mutate has already flipped the lowest bit of byte 0, so the witness holds the wrong
         // digest; flipping it again gives the right one back, as 0x2a becomes 0x2b and then 0x2a.
         // The verifier arrives at the original because its recomputation does not use the stored
         // digest.
         auto imported = s.witness.commits[kBranchIndex].provenance_digest;
         auto original = imported;
         original[0] ^= 1;
         return line("provenance-digest-mismatch", testing::stagedOid('3') + " recomputes to " + hexOf(original) +
                                                       ", imported as " + hexOf(imported));
       }},
      {"a commit record with another provenance digest",
       [](StagedImport& s) {
         replaceFirst(s.map, "\"provenance_digest\":\"" + hexOf(s.witness.commits[kSecondIndex].provenance_digest),
                      "\"provenance_digest\":\"" + std::string(64, '0'));
       },
       [](const StagedImport& s) {
         return line("provenance-digest-mismatch", testing::stagedOid('2') + " records " + std::string(64, '0') +
                                                       ", recomputes to " +
                                                       hexOf(s.witness.commits[kSecondIndex].provenance_digest));
       }},
      {"a commit record never imported",
       [](StagedImport& s) {
         // The map's first line is the first commit's record. Its copy, without the newline that
         // insertRecord adds, gets an unknown commit id and keeps the other fields, so the id is
         // what the line must name.
         std::string record = s.map.substr(0, s.map.find('\n'));
         replaceFirst(record, testing::stagedOid('1'), std::string(40, '9'));
         insertRecord(s.map, record);
       },
       [](const StagedImport&) {
         return line("provenance-record-mismatch",
                     "the import map records " + std::string(40, '9') + ", which was never imported");
       }},
      {"a map without its summary", [](StagedImport& s) { dropLine(s.map, "{\"kind\":\"summary\""); },
       [](const StagedImport&) {
         return line("provenance-record-mismatch", "the import map carries no summary record");
       }},
      {"an upper-case summary digest",
       [](StagedImport& s) {
         const std::string d = hexOf(s.witness.provenance_digest);
         const std::string tail = "\",\"warning\":null}\n";
         // Commit records have a provenance_digest too, so the summary's is reached from the end:
         // it stops right before tail on the last line, and the replaced range starts at the map's
         // size less tail less 64. The assertion proves that layout before the text is
         // overwritten.
         ASSERT_TRUE(s.map.ends_with("\"provenance_digest\":\"" + d + tail));
         s.map.replace(s.map.size() - tail.size() - d.size(), d.size(), upper(d));
       },
       [](const StagedImport& s) {
         const std::string d = hexOf(s.witness.provenance_digest);
         return line("provenance-digest-mismatch", "the summary records " + upper(d) + ", imported as " + d);
       }},
      {"another primary branch", [](StagedImport& s) { s.witness.primary_branch = "main"; },
       [](const StagedImport& s) {
         // The checkout no longer matches the witness either, but the derived default branch is
         // compared first.
         return line("repository-view-mismatch",
                     "derives default branch " + inQuotes(s.checkout_branch) + ", imported as 'main'");
       }},
      {"a check-in the view does not crosslink (a control artifact)",
       [](StagedImport& s) { ASSERT_TRUE(s.appendArtifact(true, controlOf(s.checkin(kRootIndex)))); },
       [](const StagedImport& s) {
         return line("repository-view-mismatch", testing::stagedOid('4') + ": " + sha3(controlOf(s.checkin(kRootIndex))) +
                                                     " crosslinks no check-in event");
       },
       [](Verifier& v, const StagedImport& s) {
         // The check-in resolved here must be one that no ref points at: verifyRefs looks up
         // published names as well and would fail before the view is reached. The name is a
         // temporary, so the entry gets a copy in the verifier's arena.
         v.resolved[s.checkin(kMainThreeIndex)] = v.arena.copy(sha3(controlOf(s.checkin(kRootIndex))));
       }},
      {"a check-in the view does not link (a blob)", [](StagedImport&) {},
       [](const StagedImport&) {
         return line("repository-view-mismatch", testing::stagedOid('4') + ": " +
                                                     StagedImport::blobName(testing::kBeta) +
                                                     " is not in the derived repository");
       },
       [](Verifier& v, const StagedImport& s) {
         // The packed generation does hold this blob, but the view does not link it, and the line
         // is the same as for a name the generation lacks, as in the next row.
         v.resolved[s.checkin(kMainThreeIndex)] = v.arena.copy(StagedImport::blobName(testing::kBeta));
       }},
      {"a check-in the packed generation lacks", [](StagedImport&) {},
       [](const StagedImport&) {
         return line("repository-view-mismatch",
                     testing::stagedOid('4') + ": " + std::string(64, 'd') + " is not in the derived repository");
       },
       [](Verifier& v, const StagedImport& s) { v.resolved[s.checkin(kMainThreeIndex)] = v.arena.copy(std::string(64, 'd')); }},
      // A shunned check-in is not linked into the derived history: the
      // published repository would not show it.
      {"a shunned check-in in the packed generation",
       [](StagedImport& s) { ASSERT_TRUE(s.appendShun(true, s.checkin(testing::kMergeIndex))); },
       [](const StagedImport& s) {
         // The earlier checks let this import through, because the shunned check-in is still in
         // the packed generation. The view is what shows the difference.
         return line("repository-view-mismatch", testing::stagedOid('5') + ": " + s.checkin(testing::kMergeIndex) +
                                                     " crosslinks no check-in event");
       }},
      {"an empty checkout branch", [](StagedImport& s) { s.checkout_branch = ""; },
       [](const StagedImport&) { return line("checkout-invalid", "the published checkout names no branch"); }},
      {"a checkout on another branch", [](StagedImport& s) { s.checkout_branch = "feature"; },
       [](const StagedImport& s) {
         // The branch exists in this import, so naming an existing branch is not enough: the
         // checkout must name the witnessed primary branch.
         return line("checkout-invalid",
                     "the published checkout names 'feature', imported as " + inQuotes(s.witness.primary_branch));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StagedImport s;
    ASSERT_TRUE(s.ok);
    // The order matters: mutate before the Check takes its input, then resolve, which needs the
    // built verifier, then the checks.
    c.mutate(s);
    Check k(s);
    if (c.resolve) c.resolve(k.v, s);
    const auto r = k.checks();
    EXPECT_FALSE(r);
    EXPECT_EQ(k.text, c.want(s));
  }
}

TEST(GitImportVerifyRefs, BlankMapHasNoCommitRecords) {
  StagedImport s;
  ASSERT_TRUE(s.ok);
  s.map = "\n\n\n";
  Check k(s);
  // readMap accepts blank lines and yields no commit records. verifyProvenance is called directly
  // because checks() would stop at verifyRefs on the same map.
  ASSERT_TRUE(k.v.readMap());
  EXPECT_TRUE(k.v.map_commits.empty());
  EXPECT_FALSE(k.v.verifyProvenance());
  EXPECT_EQ(k.text,
            line("provenance-record-mismatch", testing::stagedOid('1') + " has no commit record in the import map"));
}

TEST(GitImportVerifyRefs, EmptyCheckoutBranchFailsAgainstAnEmptyPrimary) {
  StagedImport s;
  ASSERT_TRUE(s.ok);
  s.witness.primary_branch = "";
  // The two names are equal, so a plain comparison would accept them; the empty name has to be
  // refused on its own. verifyCheckout is called directly because the view check would first
  // report its derived default branch against the empty primary.
  s.checkout_branch = "";
  Check k(s);
  const auto r = k.v.verifyCheckout();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::VerifierCheckoutInvalid);
  EXPECT_EQ(k.text, line("checkout-invalid", "the published checkout names no branch"));
}

// The checks compare published names: a witnessed name the commit checks
// resolved elsewhere is looked for under its published name.
TEST(GitImportVerifyRefs, PublishedNames) {
  StagedImport s;
  ASSERT_TRUE(s.ok);
  Check k(s);
  const std::string& branch = s.checkin(testing::kBranchIndex);
  // An entry in resolved gives the published name of a witnessed check-in; publishedOf returns the
  // witnessed name itself where there is none, as for the root below.
  k.v.resolved[branch] = k.v.arena.copy(std::string(64, 'f'));
  EXPECT_EQ(k.v.publishedOf(branch), std::string(64, 'f'));
  EXPECT_EQ(k.v.publishedOf(s.checkin(testing::kRootIndex)), s.checkin(testing::kRootIndex));
  EXPECT_FALSE(k.checks());
  // refs still has the witnessed name, so the line gives that as the place it points at and the
  // resolved name as the imported one.
  EXPECT_EQ(k.text, line("ref-target-mismatch",
                         "'sym-heads/feature' points at " + branch + ", imported at " + std::string(64, 'f')));
}

}  // namespace
}  // namespace yot::git::git_import_verify
