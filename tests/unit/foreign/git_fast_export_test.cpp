// The fast-export reader over small hand-written streams: what each stream
// yields, event by event, or the named error it ends with.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foreign/git/git_fast_export.hpp"

namespace fe = yot::git::git_fast_export;

namespace {

// What one run of the reader left behind. Events delivered before a failure stay in the list, so a
// stream that breaks late still shows how far it was read.
struct Outcome {
  std::vector<fe::Event> events;
  std::optional<fe::Error> error;  // how reading ended; none = properly after "done"
};

// Pulls events until the reader reports an error or its proper end. Each pass through the loop
// destroys its result, which gives back the lease it held; without that the following next() would
// answer ActiveLease instead of reading on.
Outcome readAll(std::string_view stream, const fe::Limits& limits = {}) {
  fe::BytesInput in(stream);
  fe::Reader r(in, limits);
  Outcome o;
  for (;;) {
    auto n = r.next();
    // The result has two layers: no value at all means reading failed, while a value holding an
    // empty optional means the stream ended properly.
    if (!n) {
      o.error = n.error();
      return o;
    }
    if (!*n) return o;
    // The event is moved out of the lease before the lease dies at the end of this pass.
    o.events.push_back(std::move((*n)->value));
  }
}

// The reader demands this line first, so nearly every stream here starts with it. A second copy is
// refused, which matters when two ready-made streams are joined.
const std::string kHead = "feature done\n";
const std::string kIdent = "A U Thor <a@example.com> 1700000000 +0100";
// Stops just before the message, so that a case can add further header lines, such as encoding or
// gpgsig, or choose its own data block.
const std::string kCommitHead = "commit refs/heads/main\nmark :2\nauthor " + kIdent + "\ncommitter " + kIdent + "\n";

// A whole stream with one commit around the given file commands and parents. The body must bring
// its own final newline; the newline added after it then forms the blank line that ends the
// commit, and "done" follows as the next record.
std::string commitWith(const std::string& body) { return kHead + kCommitHead + "data 2\nhi\n" + body + "\ndone\n"; }

// The count is taken from the data itself, so header and payload agree. Cases about a wrong count
// or a missing newline spell out their bytes by hand instead.
std::string blob(uint64_t mark, const std::string& data) {
  return "blob\nmark :" + std::to_string(mark) + "\ndata " + std::to_string(data.size()) + "\n" + data + "\n";
}

// Starts from the default limits and lets the caller change what it needs, so that a case trips
// the limit it names and no other.
fe::Limits withLimit(std::function<void(fe::Limits&)> f) {
  fe::Limits l;
  f(l);
  return l;
}

// One row of the refusal table. A row that leaves out the last two fields expects no event before
// the error and runs under the default limits.
struct ErrorCase {
  const char* name;
  std::string stream;
  fe::Error error;
  size_t events_before = 0;  // events returned before the error
  fe::Limits limits = {};
};

}  // namespace

// Each row must end with exactly its error and after exactly its number of events. The count shows
// when the fault is noticed: bytes after "done" are reported only once the Done event has been
// delivered, hence the 1 in those rows.
TEST(GitFastExportReader, RefusesWithTheNamedError) {
  using E = fe::Error;
  // With "progress " in front, which is 9 bytes, these four make a line of 13. The row adds a "y"
  // to reach 14 against a limit of 13, while "feature done" with its 12 bytes still passes.
  const std::string line4 = std::string(4, 'x');
  // Rows with a limit go one step past it. Payloads of 6 and 5 bytes make 11 against a total of
  // 10, so the first blob is still delivered. Two progress lines break an event limit of 1 though
  // neither yields an event, so skipped records count as well. The quoted path ab\tdef is 6 bytes
  // once its escape is decoded, one over 5. Strings with a raw NUL pass their length, since a
  // plain literal would be cut at the NUL.
  const std::vector<ErrorCase> cases = {
      {"first line not feature done", "blob\n", E::Malformed},
      {"other feature first", "feature import-marks=x\n", E::UnsupportedFeature},
      {"feature done twice", kHead + kHead + "done\n", E::Malformed},
      {"feature after a record", kHead + blob(1, "") + kHead, E::Malformed, 1},
      {"progress before feature done", "progress x\n", E::Malformed},
      {"blank top-level line", kHead + "\n", E::Malformed},
      {"unknown command", kHead + "checkpoint\n", E::Malformed},
      {"empty stream", "", E::MissingDone},
      {"end between records", kHead + blob(1, "a"), E::MissingDone, 1},
      {"end inside a payload", kHead + "blob\nmark :1\ndata 5\nab", E::UnexpectedEof},
      {"end inside a record", kHead + "blob\nmark :1\n", E::UnexpectedEof},
      {"end before the blob's newline", kHead + "blob\nmark :1\ndata 2\nab", E::UnexpectedEof},
      {"blob payload not followed by newline", kHead + "blob\nmark :1\ndata 2\nabc\n", E::Malformed},
      {"trailing newline after done", kHead + "done\n\n", E::TrailingData, 1},
      {"trailing bytes after done", kHead + "done\nx", E::TrailingData, 1},
      {"line of max_line + 1", kHead + "progress " + line4 + "y\ndone\n", E::LineLimitExceeded, 0,
       withLimit([](fe::Limits& l) { l.max_line = 13; })},
      {"blob without a mark", kHead + "blob\ndata 0\n\n", E::Malformed},
      {"mark of zero", kHead + "blob\nmark :0\ndata 0\n\n", E::Malformed},
      {"mark overflowing 64 bits", kHead + "blob\nmark :18446744073709551616\ndata 0\n\n", E::Malformed},
      {"original-oid twice", kHead + "blob\nmark :1\noriginal-oid " + std::string(40, 'a') + "\noriginal-oid " +
           std::string(40, 'a') + "\ndata 0\n\n", E::Malformed},
      {"original-oid of 39 digits", kHead + "blob\nmark :1\noriginal-oid " + std::string(39, 'a') + "\ndata 0\n\n",
       E::Malformed},
      {"original-oid of 41 digits", kHead + "blob\nmark :1\noriginal-oid " + std::string(41, 'a') + "\ndata 0\n\n",
       E::Malformed},
      {"delimited data", kHead + "blob\nmark :1\ndata <<EOF\nx\nEOF\n\n", E::Malformed},
      {"data count with a sign", kHead + "blob\nmark :1\ndata +1\nx\n", E::Malformed},
      {"payload of max_data + 1", kHead + blob(1, "abcde"), E::DataLimitExceeded, 0,
       withLimit([](fe::Limits& l) { l.max_data = 4; })},
      {"cumulative payload over the total", kHead + blob(1, "abcdef") + blob(2, "abcde") + "done\n",
       E::DataLimitExceeded, 1, withLimit([](fe::Limits& l) { l.max_total_data = 10; })},
      {"event limit", kHead + "progress a\nprogress b\n", E::EventLimitExceeded, 0,
       withLimit([](fe::Limits& l) { l.max_events = 1; })},
      {"commit ref with a blank", kHead + "commit refs/heads/a b\n", E::Malformed},
      {"commit ref empty", kHead + "commit \n", E::Malformed},
      {"commit without committer",
       kHead + "commit refs/heads/main\nmark :2\nauthor " + kIdent + "\ndata 0\n\ndone\n", E::Malformed},
      {"author twice",
       kHead + "commit refs/heads/main\nmark :2\nauthor " + kIdent + "\nauthor " + kIdent + "\n", E::Malformed},
      {"encoding header", kHead + kCommitHead + "encoding iso-8859-1\ndata 0\n\ndone\n", E::Malformed},
      {"gpgsig header", kHead + kCommitHead + "gpgsig sha1 openpgp\ndata 0\n\ndone\n", E::Malformed},
      {"commit ending inside its body", kHead + kCommitHead + "data 0\nfrom :1\n", E::UnexpectedEof},
      {"second from", commitWith("from :1\nfrom :3\n"), E::Malformed},
      {"inline data", commitWith("M 100644 inline a\ndata 1\nx\n"), E::Malformed},
      {"note command", commitWith("N :1 :2\n"), E::Malformed},
      {"three-digit mode", commitWith("M 644 :1 a\n"), E::UnknownMode},
      {"directory mode", commitWith("M 040000 :1 a\n"), E::UnknownMode},
      {"modify without any blank", commitWith("M 100644\n"), E::Malformed},
      {"modify without a path", commitWith("M 100644 :1\n"), E::Malformed},
      {"modify with a double blank", commitWith("M 100644  :1 a\n"), E::Malformed},
      {"unquoted path with a blank", commitWith("M 100644 :1 a b\n"), E::Malformed},
      {"rename with one path", commitWith("R a\n"), E::Malformed},
      {"rename with two blanks", commitWith("R a  b\n"), E::Malformed},
      {"delete of an empty path", commitWith("D \n"), E::Malformed},
      {"quoted path without closing quote", commitWith("D \"abc\n"), E::Malformed},
      {"quoted path that is empty", commitWith("D \"\"\n"), E::Malformed},
      {"quoted path with text after it", commitWith("D \"a\"b\n"), E::Malformed},
      {"octal escape of zero", commitWith("D \"a\\000\"\n"), E::Malformed},
      {"octal escape above 377", commitWith("D \"a\\400\"\n"), E::Malformed},
      {"short octal escape", commitWith("D \"a\\01\"\n"), E::Malformed},
      {"unknown escape", commitWith("D \"a\\q\"\n"), E::Malformed},
      {"raw NUL in a quoted path", commitWith(std::string("D \"a\0b\"\n", 8)), E::Malformed},
      {"raw NUL in an unquoted path", commitWith(std::string("D a\0b\n", 6)), E::Malformed},
      {"path of max_path + 1", commitWith("D abcdef\n"), E::PathLimitExceeded, 0,
       withLimit([](fe::Limits& l) { l.max_path = 5; })},
      {"quoted path of max_path + 1", commitWith("D \"ab\\tdef\"\n"), E::PathLimitExceeded, 0,
       withLimit([](fe::Limits& l) { l.max_path = 5; })},
      {"merge of max_merges + 1", commitWith("merge :1\nmerge :1\nmerge :1\n"), E::MergeLimitExceeded, 0,
       withLimit([](fe::Limits& l) { l.max_merges_per_commit = 2; })},
      {"merge of a 41-digit id", commitWith("merge " + std::string(41, 'a') + "\n"), E::Malformed},
      {"from of a mark zero", commitWith("from :0\n"), E::Malformed},
      {"reset with a stray line", kHead + "reset refs/heads/x\nM 100644 :1 a\n", E::Malformed},
      {"reset from with a stray line", kHead + "reset refs/heads/x\nfrom :1\nfrom :1\n", E::Malformed},
      {"tag without tagger", kHead + "tag v1\nfrom :1\ndata 0\n\ndone\n", E::Malformed},
      {"tag without from", kHead + "tag v1\ntagger " + kIdent + "\ndata 0\n\ndone\n", E::Malformed},
      {"tag with two marks", kHead + "tag v1\nmark :3\nmark :4\n", E::Malformed},
      {"tag name with a NUL", kHead + std::string("tag v\0\n", 7), E::Malformed},
  };
  for (const auto& c : cases) {
    Outcome o = readAll(c.stream, c.limits);
    // Must stop the test here, because the next line dereferences the error. The row's name is
    // added to every message, as all rows share these three checks.
    ASSERT_TRUE(o.error.has_value()) << c.name;
    // Names are compared instead of enum values so that a mismatch prints something readable.
    EXPECT_EQ(fe::errorName(*o.error), fe::errorName(c.error)) << c.name;
    EXPECT_EQ(o.events.size(), c.events_before) << c.name;
  }
}

// The counterpart of the refusal table: there one step past a limit fails, here the limit itself
// must pass. Together they catch a bound that is off by one in either direction.
TEST(GitFastExportReader, LimitsHoldAtTheirValue) {
  // Each stream sits exactly at a limit and is read whole.
  struct Case {
    const char* name;
    std::string stream;
    fe::Limits limits;
  };
  // Three merge lines and ten deletes, each built to fill its limit exactly.
  std::string merges, commands;
  for (int i = 0; i < 3; ++i) merges += "merge :1\n";
  for (int i = 0; i < 10; ++i) commands += "D f" + std::to_string(i) + "\n";
  // The sums behind the rows: "progress abcd" is 9 + 4 = 13 bytes; payloads of 6 and 4 bytes make
  // 10; a progress line and "done" make two events. The quoted path ab\tde has six characters
  // between its quotes but decodes to five bytes, so the path limit applies to the decoded form.
  // Ten commands at 57 bytes each use up the 570.
  const std::vector<Case> cases = {
      {"line of max_line", kHead + "progress abcd\ndone\n", withLimit([](fe::Limits& l) { l.max_line = 13; })},
      {"payload of max_data", kHead + blob(1, "abcd") + "done\n", withLimit([](fe::Limits& l) { l.max_data = 4; })},
      {"total of max_total_data", kHead + blob(1, "abcdef") + blob(2, "abcd") + "done\n",
       withLimit([](fe::Limits& l) { l.max_total_data = 10; })},
      {"path of max_path", commitWith("D abcde\nD \"ab\\tde\"\n"), withLimit([](fe::Limits& l) { l.max_path = 5; })},
      {"merges of max_merges", commitWith(merges), withLimit([](fe::Limits& l) { l.max_merges_per_commit = 3; })},
      {"ten commands with a 570-byte budget", commitWith(commands),
       withLimit([](fe::Limits& l) { l.max_command_arena_bytes = 570; })},
      {"events of max_events", kHead + "progress a\ndone\n", withLimit([](fe::Limits& l) { l.max_events = 2; })},
  };
  for (const auto& c : cases) {
    Outcome o = readAll(c.stream, c.limits);
    // The message after the check is evaluated only when the check fails, so the error is
    // dereferenced only when there is one.
    EXPECT_FALSE(o.error.has_value()) << c.name << ": " << fe::errorName(*o.error);
  }
}

// Uses the reader directly instead of readAll, because the details of an overrun are asked of the
// reader after next() has failed.
TEST(GitFastExportReader, OverrunRecordsSayWhichLimit) {
  {
    fe::Limits l;
    l.max_data = 4;
    std::string s = kHead + blob(1, "abcde");
    fe::BytesInput in(s);
    fe::Reader r(in, l);
    auto n = r.next();
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), fe::Error::DataLimitExceeded);
    ASSERT_TRUE(r.payload_overrun());
    // The payload has 5 bytes against a limit of 4, and the bound tells that this one payload was
    // too large by itself.
    EXPECT_EQ(*r.payload_overrun(), (fe::PayloadOverrun{5, 4, fe::PayloadOverrun::Bound::single_payload}));
  }
  {
    fe::Limits l;
    l.max_total_data = 10;
    std::string s = kHead + blob(1, "abcdef") + blob(2, "abcde");
    fe::BytesInput in(s);
    fe::Reader r(in, l);
    // The returned lease is a temporary that dies with this statement, so the second next() is
    // free to read.
    ASSERT_TRUE(r.next());
    auto n = r.next();
    ASSERT_FALSE(n);
    // Neither blob is over 10 bytes alone; the running total 6 + 5 = 11 is, and the record gives
    // that total and not the size of the second payload.
    EXPECT_EQ(*r.payload_overrun(), (fe::PayloadOverrun{11, 10, fe::PayloadOverrun::Bound::cumulative_total}));
  }
  {
    fe::Limits l;
    l.max_command_arena_bytes = 570;
    std::string commands;
    // Eleven deletes, one more than the budget holds.
    for (int i = 0; i < 11; ++i) commands += "D f" + std::to_string(i) + "\n";
    std::string s = commitWith(commands);
    fe::BytesInput in(s);
    fe::Reader r(in, l);
    auto n = r.next();
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), fe::Error::FileCommandLimitExceeded);
    // The eleventh command is the one that does not fit: at 57 bytes a command, a budget of 570
    // allows 570 / 57 = 10. If the charge per command changes, these numbers and the 570 in the
    // limit test above must change with it.
    EXPECT_EQ(*r.file_command_overrun(), (fe::FileCommandOverrun{11, 10, 570, 57}));
  }
}

// One stream with every kind of record and file command, checked field by field, so that a value
// stored in the wrong place shows up here and not just as a failed parse.
TEST(GitFastExportReader, ReadsEveryRecordKind) {
  // Forty digits in mixed case, to show that an id is handed on as written.
  const std::string oid40 = "0123456789ABCDEFabcdef0123456789abcdef01";
  // The tag puts an original-oid line between its from and its tagger, and the reader has to
  // accept it there.
  const std::string s = kHead + "progress 1 objects\n" + "blob\nmark :1\noriginal-oid " + oid40 +
                        "\ndata 3\nabc\n" + kCommitHead.substr(0, kCommitHead.size()) +
                        "data 3\nmsg" + "merge :7\nfrom :5\nM 100755 :1 bin/run\nM 120000 " + oid40 +
                        " link\nM 160000 :9 sub\nD \"a b\"\nR old \"new\\tname\"\nC \"\\303\\251t\\\"\" x\ndeleteall\n\n" +
                        "reset refs/heads/side\nfrom :2\n\n" + "reset refs/tags/empty\n" +
                        "tag v1\nmark :10\nfrom :2\noriginal-oid " + oid40 + "\ntagger T <> -5 -0000\ndata 0\n\n" +
                        "done\n";
  Outcome o = readAll(s);
  ASSERT_FALSE(o.error.has_value()) << fe::errorName(*o.error);
  // Blob, commit, two resets, tag and done. The progress line at the start yields no event. This
  // has to hold before the events are indexed below.
  ASSERT_EQ(o.events.size(), 6u);

  const auto& b = std::get<fe::Blob>(o.events[0]);
  EXPECT_EQ(b.mark, 1u);
  EXPECT_EQ(b.original_oid, oid40);  // case kept
  EXPECT_EQ(b.data, "abc");

  const auto& c = std::get<fe::Commit>(o.events[1]);
  EXPECT_EQ(c.ref, "refs/heads/main");
  EXPECT_EQ(c.mark, 2u);
  // The zone is kept in minutes, so +0100 becomes 60.
  EXPECT_EQ(c.author, (fe::Identity{"A U Thor", "a@example.com", 1700000000, 60}));
  EXPECT_EQ(c.message, "msg");  // the count ends the message; no newline needed after it
  EXPECT_EQ(c.from, fe::ObjectRef::mark(5));  // from after merge is accepted
  EXPECT_EQ(c.merges, std::vector<fe::ObjectRef>{fe::ObjectRef::mark(7)});
  // The commands must come back in stream order. The octal escapes \303\251 decode to the two
  // bytes C3 A9, \t to a tab and \" to a quote, while the modes 100755, 120000 and 160000 map to
  // executable, symlink and gitlink.
  const std::vector<fe::FileCommand> want = {
      fe::Modify{fe::ObjectRef::mark(1), "bin/run", fe::FileMode::executable},
      fe::Modify{fe::ObjectRef::oid(oid40), "link", fe::FileMode::symlink},
      fe::Modify{fe::ObjectRef::mark(9), "sub", fe::FileMode::gitlink},
      fe::Delete{"a b"},
      fe::Rename{"old", "new\tname"},
      fe::Copy{"\xc3\xa9t\"", "x"},
      fe::DeleteAll{},
  };
  EXPECT_EQ(c.commands, want);

  EXPECT_EQ(std::get<fe::Reset>(o.events[2]), (fe::Reset{"refs/heads/side", fe::ObjectRef::mark(2)}));
  // A reset followed directly by a record has no target; the record is read next.
  EXPECT_EQ(std::get<fe::Reset>(o.events[3]), (fe::Reset{"refs/tags/empty", std::nullopt}));
  const auto& t = std::get<fe::Tag>(o.events[4]);
  EXPECT_EQ(t.name, "v1");
  EXPECT_EQ(t.mark, 10u);
  // An empty e-mail, a time before 1970 and the zone -0000 are all valid; the zone comes out as
  // plain 0, so its sign is lost.
  EXPECT_EQ(t.tagger, (fe::Identity{"T", "", -5, 0}));
  EXPECT_TRUE(std::holds_alternative<fe::Done>(o.events[5]));
}

TEST(GitFastExportReader, CommitEndsAtTheNextRecordAfterItsMessage) {
  // No parents and no files: a blank line and then the next record, which
  // is not read twice.
  const std::string s = kHead + kCommitHead + "data 1\nx\ncommit refs/heads/b\nmark :3\nauthor " + kIdent +
                        "\ncommitter " + kIdent + "\ndata 0\n\ndone\n";
  Outcome o = readAll(s);
  ASSERT_FALSE(o.error.has_value()) << fe::errorName(*o.error);
  // Two commits and Done. To find the end of the first commit the reader has to look at the line
  // that opens the second; losing that line would break the second commit, and handing it out
  // again would give a wrong count or an error.
  ASSERT_EQ(o.events.size(), 3u);
  EXPECT_EQ(std::get<fe::Commit>(o.events[0]).message, "x");
  EXPECT_EQ(std::get<fe::Commit>(o.events[1]).ref, "refs/heads/b");
  // A commit ended by the end of the stream in its look-ahead line still
  // needs "done".
  EXPECT_EQ(readAll(kHead + kCommitHead + "data 0\n\n").error, fe::Error::MissingDone);
}

// Calls the parser directly, without a stream around it, so that a failure points at the identity
// line alone.
TEST(GitFastExportReader, Identities) {
  struct Case {
    const char* text;
    std::optional<fe::Identity> want;  // none = Malformed
  };
  // A zone is a sign and four digits, hours below 24 and minutes below 60: +0130 is 60 + 30 = 90,
  // -0500 is -300, and +2359 is 23 * 60 + 59 = 1439, the largest. A blank is required on both
  // sides of the bracketed e-mail, and the name may not be empty though the e-mail may. In "N <a
  // <b>" the e-mail starts at the second "<", so the first one stays in the name. Times may carry
  // a sign and cover exactly the signed 64-bit range.
  const std::vector<Case> cases = {
      {"N <e> 1 +0130", fe::Identity{"N", "e", 1, 90}},
      {"N <e> 1 -0500", fe::Identity{"N", "e", 1, -300}},
      {"N <e> 1 -0000", fe::Identity{"N", "e", 1, 0}},
      {"N <e> 1 +2359", fe::Identity{"N", "e", 1, 1439}},
      {"N <e> 1 +2400", std::nullopt},
      {"N <e> 1 +0060", std::nullopt},
      {"N <e> 1 +000", std::nullopt},
      {"N <e> 1 0000", std::nullopt},
      {"N <> 1 +0000", fe::Identity{"N", "", 1, 0}},
      {"<e> 1 +0000", std::nullopt},
      {" <e> 1 +0000", std::nullopt},
      {"N<e> 1 +0000", std::nullopt},
      {"N <e>1 +0000", std::nullopt},
      {"N <e> 1+0000", std::nullopt},
      {"N <e>", std::nullopt},
      {"N e> 1 +0000", std::nullopt},
      {"N <e 1 +0000", std::nullopt},
      {"N <e> +7 +0000", fe::Identity{"N", "e", 7, 0}},
      {"N <e> -9223372036854775808 +0000", fe::Identity{"N", "e", INT64_MIN, 0}},
      {"N <e> 9223372036854775807 +0000", fe::Identity{"N", "e", INT64_MAX, 0}},
      {"N <e> 9223372036854775808 +0000", std::nullopt},
      {"N <e> x +0000", std::nullopt},
      {"N <a <b> 1 +0000", fe::Identity{"N <a", "b", 1, 0}},
      {"\xc3\x84 B <b> 1 +0000", fe::Identity{"\xc3\x84 B", "b", 1, 0}},
  };
  for (const auto& c : cases) {
    auto id = fe::parseIdentity(c.text);
    if (c.want) {
      // Stops the test on a failed parse, since the next line reads the value.
      ASSERT_TRUE(id) << c.text;
      EXPECT_EQ(*id, *c.want) << c.text;
    } else {
      EXPECT_FALSE(id) << c.text;
    }
  }
}

// A lease must be given back before the next event can be read. The test releases one by calling
// deinit and one by destroying it.
TEST(GitFastExportReader, LeasesComeOneAtATime) {
  const std::string s = kHead + blob(1, "a") + "done\n";
  fe::BytesInput in(s);
  fe::Reader r(in, {});
  auto first = r.next();
  // Both layers are checked: the call succeeded, and it brought an event rather than the end.
  ASSERT_TRUE(first && *first);
  // The first lease is still held here, so the call is refused.
  auto again = r.next();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), fe::Error::ActiveLease);
  (*first)->deinit();
  (*first)->deinit();  // harmless
  // The refused call in between must not have skipped a record or left the reader in a failed
  // state: the record after the blob is still the next one read.
  auto done = r.next();
  ASSERT_TRUE(done && *done);
  EXPECT_TRUE(std::holds_alternative<fe::Done>((*done)->value));
  done->reset();  // releasing by destruction
  // After Done the reader gives an empty result. That holds no lease, so nothing has to be
  // released before asking again.
  auto end = r.next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  // Asking past the end is allowed and gives the same empty answer, not an error.
  auto still = r.next();
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still);
}

// A failing input must not look like a short stream: the error is Io, not MissingDone or
// UnexpectedEof.
TEST(GitFastExportReader, InputFailureIsIo) {
  struct Failing : fe::Input {
    yot::io::Result<size_t> read(std::span<char>) override {
      return std::unexpected(yot::io::Error{yot::io::ErrorKind::other, EIO});
    }
  } in;
  fe::Reader r(in, {});
  auto n = r.next();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), fe::Error::Io);
  // The error enum only says that input failed; the system's own code is kept in the reader and
  // must come through unchanged.
  EXPECT_EQ(r.io_error().code, EIO);
}

TEST(GitFastExportReader, ReadsAcrossInputBoundaries) {
  // The same stream delivered one byte per read gives the same events.
  const std::string s = kHead + blob(1, std::string(70000, 'z')) + commitWith("D \"a\\tb\"\n").substr(kHead.size());
  struct Trickle : fe::Input {
    std::string_view rest;
    yot::io::Result<size_t> read(std::span<char> buf) override {
      // Zero bytes read means the end of the input.
      if (rest.empty() || buf.empty()) return 0;
      // Hands out at most seven bytes a call, and never more than are left or than the buffer can
      // take.
      size_t n = rest.size() > 7 ? 7 : rest.size();
      if (n > buf.size()) n = buf.size();
      std::copy_n(rest.data(), n, buf.data());
      rest.remove_prefix(n);
      return n;
    }
  } in;
  // Only a view is stored, so the string must outlive the reader.
  in.rest = s;
  fe::Reader r(in, {});
  std::vector<fe::Event> got;
  for (;;) {
    auto n = r.next();
    ASSERT_TRUE(n) << fe::errorName(n.error());
    if (!*n) break;
    got.push_back(std::move((*n)->value));
  }
  Outcome whole = readAll(s);
  ASSERT_FALSE(whole.error);
  // Compares the complete lists, Done included, against a run that had the whole stream in memory.
  EXPECT_EQ(got, whole.events);
}
