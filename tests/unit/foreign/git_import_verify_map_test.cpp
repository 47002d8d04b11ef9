// The verifier's readers of the import map and the refs file, and its
// checks of the refs, the provenance records and the derived repository
// view, each failure with its exact line.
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

// One verification over borrowed inputs, its diagnostics kept.
struct Check {
  // Members are built in the order they are declared: w takes the address of text, and v is made
  // from input and w. Moving v above either of them would hand it something not yet constructed. A
  // copied Check would have a writer still pointing at the text of the Check it was copied from.
  explicit Check(const Input& in) : input(in) {}
  Input input;
  std::string text;
  cli::Writer w{&text};
  Verifier v{input, w};
};

// An input with an empty store for both generations and an empty witness:
// enough for the readers, which look at nothing else.
struct Bytes {
  // Declared ahead of log because the constructor opens the log over it; being first, it is also
  // destroyed last.
  testutil::MemStorage file;
  std::optional<logstore::LogStore> log;
  git_import_impl::ImportWitness witness;
  Bytes() { log.emplace(std::move(*logstore::LogStore::open(file, 2))); }
  // Both texts arrive as views, so callers keep the strings in variables that live as long as the
  // Check. The default refs text is the bare header, which lets the map tests leave it out.
  Input input(std::string_view map, std::string_view refs = kRefsHeader) const {
    return Input{*log, *log, witness, {}, map, refs, kRefsHeader, "trunk"};
  }
};

// Builds the whole expected output, prefix and line end included, so that an equality check also
// catches a second diagnostic. For example, "map-unreadable" and "a record is not an object" give
// "import-git: verifier: map-unreadable: a record is not an object\n".
std::string line(std::string_view clause, std::string_view text) {
  return "import-git: verifier: " + std::string(clause) + ": " + std::string(text) + "\n";
}

// A well-formed identity. It is the default author and the fixed committer of commitRecord, so a
// failure in a record built there comes from the part a case replaced.
const std::string kIdent = R"({"name":"A","email":"a@x","timestamp":5,"timezone_offset_minutes":-300})";
// The oid is put between quotes but the author is inserted as raw JSON, which lets a case supply a
// broken identity. No line end is added; callers joining several records append their own.
std::string commitRecord(std::string_view oid = "c1", std::string_view author = kIdent) {
  return R"({"kind":"commit","oid":")" + std::string(oid) + R"(","yot":"y1","author":)" + std::string(author) +
         R"(,"committer":)" + kIdent + R"(,"tree_digest":"t1","provenance_digest":"p1"})";
}
// Name and email stay valid, so the verdict depends on the inserted text alone. That text is raw
// JSON and may hold several members separated by commas.
std::string withAuthorMember(std::string_view member) {
  return commitRecord("c1", R"({"name":"A","email":"a@x",)" + std::string(member) + "}");
}

TEST(GitImportVerifyMap, Records) {
  struct Case {
    std::string map;
    std::string want;  // the line; empty when the map reads
  };
  const std::string unreadable = "map-unreadable";
  // Blank lines and unknown kinds pass without their members being looked at, so "mystery" may
  // carry a numeric oid. The kind itself must be a plain string; the bytes form is refused there.
  // Timestamps must be JSON integers that fit 64 signed bits: 5.0 and 5e0 parse as floating point
  // and fail, 9223372036854775808 is one above the maximum and fails, while 9223372036854775807
  // reads. An empty string counts as present, whereas null or a number counts as missing.
  const std::vector<Case> cases = {
      {"", ""},
      {"\n\n\n", ""},
      {commitRecord(), ""},  // a last line without a line end counts
      {R"({"kind":"blob"})", ""},
      {R"({"kind":"mystery","oid":7})", ""},
      {R"({"kind":"Commit"})", ""},  // kinds compare as exact bytes
      {"{\"kind\":\"blob\"}\nnot json\n", line(unreadable, "a record does not parse: json.exception.parse_error.101")},
      {"{\"kind\":\"blob\",", line(unreadable, "a record does not parse: json.exception.parse_error.101")},
      {"{\"kind\":\"bl\xff\"}", line(unreadable, "a record does not parse: json.exception.parse_error.101")},
      {"[1]", line(unreadable, "a record is not an object")},
      {"\"commit\"", line(unreadable, "a record is not an object")},
      {"{}", line(unreadable, "a record carries no kind")},
      {R"({"kind":1})", line(unreadable, "a record carries no kind")},
      {R"({"kind":{"bytes":"626c6f62"}})", line(unreadable, "a record carries no kind")},
      // Members are read in order: "yot" is missed before "tree_digest".
      {R"({"kind":"commit","oid":"c1","author":)" + kIdent + R"(,"committer":)" + kIdent +
           R"(,"provenance_digest":"p1"})",
       line(unreadable, "a record carries no 'yot'")},
      {R"({"kind":"commit","oid":5})", line(unreadable, "a record carries no 'oid'")},
      {R"({"kind":"commit","oid":null})", line(unreadable, "a record carries no 'oid'")},
      {R"({"kind":"commit","oid":"c1","yot":"y1"})", line(unreadable, "'author' is not an identity")},
      {R"({"kind":"commit","oid":"c1","yot":"y1","author":"A <a@x>"})", line(unreadable, "'author' is not an identity")},
      {withAuthorMember(R"("timestamp":"5","timezone_offset_minutes":0)"), line(unreadable, "'author' carries no timestamp")},
      {withAuthorMember(R"("timestamp":5.5,"timezone_offset_minutes":0)"), line(unreadable, "'author' carries no timestamp")},
      {withAuthorMember(R"("timestamp":5.0,"timezone_offset_minutes":0)"), line(unreadable, "'author' carries no timestamp")},
      {withAuthorMember(R"("timestamp":5e0,"timezone_offset_minutes":0)"), line(unreadable, "'author' carries no timestamp")},
      {withAuthorMember(R"("timestamp":9223372036854775808,"timezone_offset_minutes":0)"),
       line(unreadable, "'author' carries no timestamp")},
      {withAuthorMember(R"("timestamp":-9223372036854775809,"timezone_offset_minutes":0)"),
       line(unreadable, "'author' carries no timestamp")},
      {withAuthorMember(R"("timezone_offset_minutes":0)"), line(unreadable, "'author' carries no timestamp")},
      {withAuthorMember(R"("timestamp":9223372036854775807,"timezone_offset_minutes":-9223372036854775808)"), ""},
      {withAuthorMember(R"("timestamp":5)"), line(unreadable, "'author' carries no timezone offset")},
      {withAuthorMember(R"("timestamp":5,"timezone_offset_minutes":"-300")"),
       line(unreadable, "'author' carries no timezone offset")},
      {commitRecord("c1", R"({"email":"a@x","timestamp":5,"timezone_offset_minutes":0})"),
       line(unreadable, "a record carries no 'name'")},
      {commitRecord("c1", R"({"name":"A","timestamp":5,"timezone_offset_minutes":0})"),
       line(unreadable, "a record carries no 'email'")},
      {R"({"kind":"commit","oid":"c1","yot":"y1","author":)" + kIdent + "}",
       line(unreadable, "'committer' is not an identity")},
      // The bytes form: lower-case hexadecimal of an even count, alone in
      // its object.
      {R"({"kind":"ref","canonical":{"bytes":"ff00"},"yot":{"bytes":""}})", ""},
      {R"({"kind":"ref","canonical":{"bytes":"FF"},"yot":"y"})", line(unreadable, "a record carries no 'canonical'")},
      {R"({"kind":"ref","canonical":{"bytes":"f"},"yot":"y"})", line(unreadable, "a record carries no 'canonical'")},
      {R"({"kind":"ref","canonical":{"bytes":"zz"},"yot":"y"})", line(unreadable, "a record carries no 'canonical'")},
      {R"({"kind":"ref","canonical":{"bytes":"ff","x":1},"yot":"y"})", line(unreadable, "a record carries no 'canonical'")},
      {R"({"kind":"ref","canonical":{"hex":"ff"},"yot":"y"})", line(unreadable, "a record carries no 'canonical'")},
      {R"({"kind":"ref","canonical":{"bytes":5},"yot":"y"})", line(unreadable, "a record carries no 'canonical'")},
      {R"({"kind":"ref","canonical":"","yot":""})", ""},
      {R"({"kind":"ref","canonical":"sym-heads/a"})", line(unreadable, "a record carries no 'yot'")},
      {R"({"kind":"tag","canonical":"sym-tags/a","yot":"y"})", line(unreadable, "a record carries no 'target_yot'")},
      {R"({"kind":"summary"})", line(unreadable, "a record carries no 'provenance_digest'")},
  };
  // Each case gets its own store and Check, so text left by one case cannot satisfy or spoil the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    Bytes b;
    Check k(b.input(c.map));
    const auto r = k.v.readMap();
    EXPECT_EQ(k.text, c.want);
    // A reader must fail exactly when it prints: success with a diagnostic, or failure without
    // one, breaks one of these two expectations.
    EXPECT_EQ(r.has_value(), c.want.empty());
    if (!r) {
      // All malformed maps share one error code; only the printed line tells the causes apart.
      EXPECT_EQ(r.error(), Error::VerifierMapUnreadable);
    }
  }
}

TEST(GitImportVerifyMap, KeepsWhatItReads) {
  // Eight records: three commits, two of them sharing an oid, two refs sharing a canonical name,
  // one tag and two summaries. The \t stands in a raw string, so it reaches the parser as a JSON
  // escape and is read back as a tab. The members "mirror" and "warning" must be passed over
  // without a diagnostic.
  const std::string map =
      R"({"kind":"commit","oid":{"bytes":"ff00"},"yot":"y1","author":{"name":"A\tB","email":{"bytes":"e9"},)"
      R"("timestamp":-5,"timezone_offset_minutes":-300},"committer":)" +
      kIdent + R"(,"tree_digest":"t1","mirror":{},"provenance_digest":"p1","warning":null})" + "\n" +
      commitRecord("c2") + "\n" + commitRecord("c2") + "\n" +
      R"({"kind":"ref","source":"refs/heads/main","canonical":"sym-heads/main","yot":"r1"})" + "\n" +
      R"({"kind":"ref","canonical":"sym-heads/main","yot":"r2"})" + "\n" +
      R"({"kind":"tag","canonical":"sym-tags/v1","target_yot":"t9","yot":"ignored"})" + "\n" +
      R"({"kind":"summary","provenance_digest":"s1"})" + "\n" + R"({"kind":"summary","provenance_digest":"s2"})";
  Bytes b;
  Check k(b.input(map));
  // Fatal on failure, because the lines below index into the lists and dereference lookups.
  ASSERT_TRUE(k.v.readMap());
  EXPECT_EQ(k.text, "");
  ASSERT_EQ(k.v.map_commits.size(), 3u);
  const MapCommit& c = k.v.map_commits[0];
  // The length is given explicitly since the second byte is NUL; built from the bare literal, the
  // string would end after \xff.
  EXPECT_EQ(c.oid, std::string("\xff\0", 2));
  EXPECT_EQ(c.yot, "y1");
  EXPECT_EQ(c.author.name, "A\tB");
  // A lone e9 byte is not valid UTF-8, so it could not stand in a JSON string and comes in through
  // the bytes form.
  EXPECT_EQ(c.author.email, "\xe9");
  EXPECT_EQ(c.author.timestamp, -5);
  EXPECT_EQ(c.author.timezone_offset_minutes, -300);
  EXPECT_EQ(c.committer.timestamp, 5);
  EXPECT_EQ(c.tree_digest, "t1");
  EXPECT_EQ(c.provenance_digest, "p1");
  // A later record of the same key takes the index; both stay listed.
  EXPECT_EQ(k.v.map_commit_index.at("c2"), 2u);
  // The tag record is not counted here, although findMapping finds it when asked with true.
  ASSERT_EQ(k.v.map_refs.size(), 2u);
  // The flag chooses between tags (true) and other refs (false), and a name found under one is
  // null under the other. The later ref record wins, giving r2; the tag's target comes from
  // "target_yot", not from its "yot".
  EXPECT_EQ(k.v.findMapping("sym-heads/main", false)->target, "r2");
  EXPECT_EQ(k.v.findMapping("sym-heads/main", true), nullptr);
  EXPECT_EQ(k.v.findMapping("sym-tags/v1", true)->target, "t9");
  EXPECT_EQ(k.v.findMapping("sym-tags/v1", false), nullptr);
  // Of several summaries the last one read stands.
  EXPECT_EQ(k.v.map_summary_digest, "s2");
}

// The records' texts are copied out of the map: they stay whole when the
// map's bytes go, across many records and beside texts longer than most.
TEST(GitImportVerifyMap, RecordsOutliveTheMapBytes) {
  Bytes b;
  std::string held;
  // Lengths vary so that long and short texts alternate: record 7 gets 20007 times 'h', record 8
  // gets 308 times 'i'. Being computed from the index, the expected names can be rebuilt after the
  // map is gone.
  const auto nameOf = [](size_t i) { return std::string(i % 7 == 0 ? 20000 + i : 300 + i % 50, char('a' + i % 26)); };
  constexpr size_t kRecords = 600;
  for (size_t i = 0; i < kRecords; ++i)
    held += commitRecord("c" + std::to_string(i),
                         R"({"name":")" + nameOf(i) + R"(","email":"e@x","timestamp":5,"timezone_offset_minutes":0})") +
            "\n";
  held += R"({"kind":"summary","provenance_digest":"s1"})";
  // The view is taken only once held is complete, since a later append could move its buffer.
  Input in = b.input(held);
  // Hands the verifier the string behind the map view, which readMap then empties; the view must
  // not be read afterwards.
  in.map_storage = &held;
  Check k(in);
  ASSERT_TRUE(k.v.readMap());
  EXPECT_TRUE(held.empty());
  // Clearing a string usually keeps its buffer, so emptiness alone would not show that the memory
  // was given back. The capacity must fall to that of a fresh string.
  EXPECT_EQ(held.capacity(), std::string().capacity());
  ASSERT_EQ(k.v.map_commits.size(), kRecords);
  for (size_t i = 0; i < kRecords; ++i) {
    const MapCommit& c = k.v.map_commits[i];
    ASSERT_EQ(c.oid, "c" + std::to_string(i));
    ASSERT_EQ(c.author.name, nameOf(i)) << i;
    ASSERT_EQ(c.author.email, "e@x");
    ASSERT_EQ(c.committer.name, "A");
    ASSERT_EQ(c.yot, "y1");
    // Every oid differs here, so the index must give each record's own position.
    ASSERT_EQ(k.v.map_commit_index.at(c.oid), i);
  }
  EXPECT_EQ(k.v.map_summary_digest, "s1");
}

TEST(GitImportVerifyMap, StopsAtTheFirstMalformedLine) {
  Bytes b;
  // The faulty summary sits between two good commits, so the count of one shows both that earlier
  // records are kept and that reading goes no further.
  const std::string map = commitRecord("c1") + "\n{\"kind\":\"summary\"}\n" + commitRecord("c2") + "\n";
  Check k(b.input(map));
  EXPECT_FALSE(k.v.readMap());
  EXPECT_EQ(k.text, line("map-unreadable", "a record carries no 'provenance_digest'"));
  EXPECT_EQ(k.v.map_commits.size(), 1u);
}

TEST(GitImportVerifyMap, RefsRows) {
  struct Case {
    std::string refs;
    std::string want;                                       // the line; empty when the file reads
    std::vector<std::pair<std::string, std::string>> rows;  // when it reads
  };
  const std::string header(kRefsHeader);
  // The header must open the file exactly: losing its last character or gaining a leading line end
  // is refused. A row needs a blank, but the target after it may be empty, so "sym-heads/main "
  // reads and "sym-heads/main" does not. With several blanks, "sym heads/main ab c" gives the name
  // "sym heads/main ab" and the target "c".
  const std::vector<Case> cases = {
      {header, "", {}},
      {header + "\n\n", "", {}},
      {header + "sym-heads/main abc\n", "", {{"sym-heads/main", "abc"}}},
      {header + "sym-heads/main abc", "", {{"sym-heads/main", "abc"}}},
      // Split at the last blank.
      {header + "sym heads/main ab c\n", "", {{"sym heads/main ab", "c"}}},
      {header + "sym-heads/main \n", "", {{"sym-heads/main", ""}}},
      {header + "a 1\n\nb 2\n", "", {{"a", "1"}, {"b", "2"}}},
      {header.substr(0, header.size() - 1), line("ref-target-mismatch", "refs does not open with its version header"), {}},
      {"", line("ref-target-mismatch", "refs does not open with its version header"), {}},
      {"# yot packed-refs v2\na 1\n", line("ref-target-mismatch", "refs does not open with its version header"), {}},
      {"\n" + header, line("ref-target-mismatch", "refs does not open with its version header"), {}},
      {header + "a 1\nsym-heads/main\n", line("ref-target-mismatch", "refs row 'sym-heads/main' has no target"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refs);
    Bytes b;
    // The map is empty and readMap is not called: the refs file is parsed independently of it.
    Check k(b.input("", c.refs));
    const auto r = k.v.parseRefs();
    EXPECT_EQ(k.text, c.want);
    EXPECT_EQ(r.has_value(), c.want.empty());
    if (!r) {
      EXPECT_EQ(r.error(), Error::VerifierRefTargetMismatch);
      // Rows gathered before a failure are left unchecked.
      continue;
    }
    // Copied into pairs so that one comparison covers names, targets, count and file order.
    std::vector<std::pair<std::string, std::string>> rows;
    for (const RefRow& row : k.v.ref_rows) rows.emplace_back(row.canonical, row.target);
    EXPECT_EQ(rows, c.rows);
  }
  // A later row of the same name takes the index.
  Bytes b;
  const std::string refs = header + "a 1\na 2\n";
  Check k(b.input("", refs));
  ASSERT_TRUE(k.v.parseRefs());
  EXPECT_EQ(k.v.ref_rows.size(), 2u);
  // Fatal, since the next line dereferences the result.
  ASSERT_NE(k.v.findRow("a"), nullptr);
  EXPECT_EQ(k.v.findRow("a")->target, "2");
  EXPECT_EQ(k.v.findRow("b"), nullptr);
}

TEST(GitImportVerifyMap, ClauseOfARef) {
  // Only a leading "sym-tags/", slash included, selects the tag clause. The bare prefix with
  // nothing after it is enough, while "sym-tags" without the slash, or the prefix further inside
  // the name, falls to the general ref clause.
  EXPECT_EQ(Verifier::clauseForRef("sym-tags/"), Clause::tag_mismatch);
  EXPECT_EQ(Verifier::clauseForRef("sym-tags/v1"), Clause::tag_mismatch);
  EXPECT_EQ(Verifier::clauseForRef("sym-tags"), Clause::ref_target_mismatch);
  EXPECT_EQ(Verifier::clauseForRef("sym-heads/main"), Clause::ref_target_mismatch);
  EXPECT_EQ(Verifier::clauseForRef("x/sym-tags/v1"), Clause::ref_target_mismatch);
}

}  // namespace
}  // namespace yot::git::git_import_verify
