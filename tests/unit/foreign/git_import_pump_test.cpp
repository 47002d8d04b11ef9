// The event pump driven with a recording engine and an injected clock.
#include <gtest/gtest.h>

#include "foreign/git/git_import_pump.hpp"

namespace yot::git::git_import_cli {
namespace {

namespace gfe = git_fast_export;

enum class EngineError : uint8_t { Refused };
// Takes no notice of its argument because the enum has one value. The refusal test expects this
// same text back from pumpErrorName, so a change here must be matched there.
std::string_view errorName(EngineError) { return "Refused"; }

struct RecordingEngine {
  std::vector<size_t> kinds;  // the index of each event's alternative
  std::optional<size_t> refuse_at;
  std::expected<void, EngineError> ingest(gfe::Event& e) {
    // The check comes before the push, so a refused event is never recorded. refuse_at therefore
    // counts accepted events: with 1, the first event is stored and the second is turned away. As
    // the count then stands still, later calls would be refused too.
    if (refuse_at && kinds.size() == *refuse_at) return std::unexpected(EngineError::Refused);
    kinds.push_back(e.index());
    return {};
  }
};

Progress quietProgress() {
  Progress p;
  p.quiet = true;
  return p;
}

// Starts from the default limits and lets the callback change what it needs, so a table row can
// set one field inside its initialiser and leave the others alone.
template <typename F>
gfe::Limits limits(F set) {
  gfe::Limits l;
  set(l);
  return l;
}

gfe::Identity who(std::string name, std::string email) { return {std::move(name), std::move(email), 0, 0}; }

// Charges one event to a fresh total, so the result is that event's cost alone. A refused charge
// fails the test but still returns the partial total, which lets the caller's comparison show how
// far it got.
uint64_t charge(const gfe::Event& e, uint64_t limit = UINT64_MAX) {
  uint64_t total = 0;
  EXPECT_TRUE(accountRetainedEvent(total, e, limit));
  return total;
}

TEST(GitPump, ChargeTable) {
  const std::string oid(40, 'a');
  // The 1 MiB payload adds nothing: this blob costs 200 against 80 for the next one, and the
  // difference of 120 comes from the original id.
  EXPECT_EQ(charge(gfe::Blob{1, oid, std::string(1 << 20, 'x')}), 200u);
  EXPECT_EQ(charge(gfe::Blob{1, std::nullopt, "data"}), 80u);
  EXPECT_EQ(charge(gfe::Reset{"refs/heads/main", std::nullopt}), 30u);
  // The 15-byte ref name counts twice, giving 30, and the target mark adds 40.
  EXPECT_EQ(charge(gfe::Reset{"refs/heads/main", gfe::ObjectRef::mark(1)}), 70u);
  EXPECT_EQ(charge(gfe::Tag{"v1", std::nullopt, gfe::ObjectRef::mark(1), std::nullopt, who("a", "b@c"), ""}), 134u);
  // Over the row above, the mark and the original id add 40 each and the one-byte message adds 1.
  // The same id adds 120 on a blob, so the cost of an id depends on the event that carries it.
  EXPECT_EQ(charge(gfe::Tag{"v1", 7, gfe::ObjectRef::mark(1), oid, who("a", "b@c"), "m"}), 134u + 40 + 40 + 1);
  EXPECT_EQ(charge(gfe::Done{}), 0u);
  gfe::Commit c;
  c.ref = "refs/heads/main";  // 15
  c.mark = 2;
  c.author = who("Ada", "ada@x");   // 3 + 5
  c.committer = who("Cy", "cy@x");  // 2 + 4
  c.message = "hello";              // 5
  c.commands = {gfe::Modify{gfe::ObjectRef::mark(1), "a/b", gfe::FileMode::regular}, gfe::Delete{"cc"},
                gfe::Rename{"d", "ee"}, gfe::Copy{"f", "g"}, gfe::DeleteAll{}};
  // The ref's 15 bytes count three times here, against twice for a reset. After the two identities
  // (8 and 6) and the message (5) come the path bytes: 3 for "a/b", 2 for "cc", 3 for "d" and
  // "ee", 2 for "f" and "g". DeleteAll has no path to add. The sum is 194.
  const uint64_t base = 3 * 40 + 3 * 15 + 8 + 6 + 5 + 3 + 2 + 3 + 2;
  EXPECT_EQ(charge(c), base);
  c.original_oid = oid;
  c.from = gfe::ObjectRef::mark(1);
  EXPECT_EQ(charge(c), base + 40 + 40 + 80);
  // Merge parents are not charged.
  for (int i = 0; i < 5; ++i) c.merges.push_back(gfe::ObjectRef::oid(oid));
  EXPECT_EQ(charge(c), base + 40 + 40 + 80);
  // Reaching the limit exactly passes; one byte short fails and the total
  // stays where the failing copy found it.
  EXPECT_EQ(charge(gfe::Blob{1, std::nullopt, ""}, 80), 80u);
  uint64_t total = 0;
  // The blob's 80 bytes are charged in two steps of 40. The first brings the total to 40; the
  // second would make 80, over the limit of 79, and is not added.
  EXPECT_EQ(accountRetainedEvent(total, gfe::Blob{1, std::nullopt, ""}, 79).error(),
            Error::ImporterRetainedByteLimitExceeded);
  EXPECT_EQ(total, 40u);
}

// Builds a stream of n empty blobs with marks 1 to n. At 80 retained bytes for a marked blob
// without an original id, the budget for n blobs is simply 80 * n.
std::string blobs(int n) {
  std::string s = "feature done\n";
  for (int i = 1; i <= n; ++i) s += "blob\nmark :" + std::to_string(i) + "\ndata 0\n\n";
  return s + "done\n";
}

TEST(GitPump, BudgetReachedExactlyThenExceededBeforeTheEngineSeesIt) {
  const std::string stream = blobs(3);
  // Three blobs cost 3 * 80 = 240. With 239, two blobs bring the total to 160 and the third no
  // longer fits.
  for (uint64_t budget : {240u, 239u}) {
    SCOPED_TRACE(budget);
    gfe::BytesInput in(stream);
    gfe::Reader reader(in, gfe::Limits{});
    RecordingEngine engine;
    LimitDiagnostic diag;
    auto r = consumeExport(reader, engine, budget, diag, quietProgress());
    if (budget == 240) {
      ASSERT_TRUE(r);
      // Index 0 is Blob and 4 is Done. Done reaches the engine as well, and costs nothing, so it
      // still passes with the budget fully used.
      EXPECT_EQ(engine.kinds, (std::vector<size_t>{0, 0, 0, 4}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(pumpErrorName(r.error()), "ImporterRetainedByteLimitExceeded");
      // The third blob is charged before it is handed over, so the engine has seen two events and
      // not three.
      EXPECT_EQ(engine.kinds.size(), 2u);
    }
    EXPECT_EQ(diag.len, 0u);
  }
}

TEST(GitPump, OnlyDone) {
  gfe::BytesInput in("feature done\ndone\n");
  gfe::Reader reader(in, gfe::Limits{});
  RecordingEngine engine;
  LimitDiagnostic diag;
  // A budget of 0 is enough because Done has no charge. The feature line produces no event of its
  // own.
  ASSERT_TRUE(consumeExport(reader, engine, 0, diag, quietProgress()));
  EXPECT_EQ(engine.kinds, (std::vector<size_t>{4}));
}

TEST(GitPump, EngineAndReaderErrorsPassUnchanged) {
  {
    const std::string stream = blobs(2);
    gfe::BytesInput in(stream);
    gfe::Reader reader(in, gfe::Limits{});
    RecordingEngine engine;
    // The first blob is accepted and the second refused, so the error arises in mid-stream.
    engine.refuse_at = 1;
    LimitDiagnostic diag;
    auto r = consumeExport(reader, engine, UINT64_MAX, diag, quietProgress());
    ASSERT_FALSE(r);
    EXPECT_EQ(pumpErrorName(r.error()), "Refused");
  }
  {
    // The input ends inside the blob command, so the reader fails. Its error sits at index 1 of
    // the pump's error variant, and the diagnostic stays empty because no limit was hit.
    gfe::BytesInput in("feature done\nblob\n");
    gfe::Reader reader(in, gfe::Limits{});
    RecordingEngine engine;
    LimitDiagnostic diag;
    auto r = consumeExport(reader, engine, UINT64_MAX, diag, quietProgress());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().index(), 1u);
    EXPECT_EQ(diag.len, 0u);
  }
}

TEST(GitPump, LimitTexts) {
  const std::string two_blobs = "feature done\nblob\nmark :1\ndata 6\nabcdef\nblob\nmark :2\ndata 5\nabcde\ndone\n";
  const std::string wide =
      "feature done\nblob\nmark :1\ndata 0\n\ncommit refs/heads/main\nmark :2\n"
      "author A <a> 0 +0000\ncommitter C <c> 0 +0000\ndata 0\nM 100644 :1 a\nM 100644 :1 b\nM 100644 :1 c\n\ndone\n";
  // Each row lowers one limit. Payloads of 6 and 5 bytes add up to 11 against a total of 10; the
  // 6-byte payload alone breaks a ceiling of 5; and an arena of 2 * 57 = 114 bytes has room for
  // two file commands, so the third fails. The event limit reports an error but leaves no text.
  struct Case {
    std::string stream;
    gfe::Limits limits;
    std::string error;
    std::string text;
  } cases[] = {
      {two_blobs, limits([](gfe::Limits& l) { l.max_total_data = 10; }), "ExportPayloadLimitExceeded",
       "import-git: the export stream's cumulative payload exceeded its budget: observed at least 11 bytes against a "
       "budget of 10 bytes; parsing stopped there, so the stream's full payload is larger than the observed total; "
       "re-run with --max-export-payload-bytes above the stream's full payload\n"},
      {two_blobs, limits([](gfe::Limits& l) { l.max_data = 5; }), "ExportPayloadLimitExceeded",
       "import-git: a single export payload of 6 bytes exceeded the 5-byte per-payload ceiling; no option raises "
       "this ceiling\n"},
      {wide, limits([](gfe::Limits& l) { l.max_command_arena_bytes = 2 * 57; }), "ExportFileCommandLimitExceeded",
       "import-git: a commit exceeded the per-commit file-command ceiling: observed at least 3, ceiling 2, derived "
       "from the 114-byte per-commit arena budget at 57 minimum retained bytes per command. This is a structural "
       "bound on one commit, not a total: no option raises it, because a commit at this width is beyond what the "
       "importer can hold whole\n"},
      {two_blobs, limits([](gfe::Limits& l) { l.max_events = 1; }), "ExportEventLimitExceeded", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error + " " + c.text.substr(0, 40));
    gfe::BytesInput in(c.stream);
    gfe::Reader reader(in, c.limits);
    RecordingEngine engine;
    LimitDiagnostic diag;
    auto r = consumeExport(reader, engine, UINT64_MAX, diag, quietProgress());
    ASSERT_FALSE(r);
    EXPECT_EQ(pumpErrorName(r.error()), c.error);
    EXPECT_EQ(diag.text(), c.text);
  }
  LimitDiagnostic d;
  // A text of 600 bytes does not fit in the diagnostic. It is replaced whole by the fallback and
  // not cut short.
  d.set(std::string(600, 'x'), "fallback\n");
  EXPECT_EQ(d.text(), "fallback\n");
}

std::string commits(int n) {
  std::string s = "feature done\n";
  for (int i = 1; i <= n; ++i)
    s += "commit refs/heads/main\nmark :" + std::to_string(i) + "\nauthor A <a> 0 +0000\ncommitter C <c> 0 +0000\ndata 0\n\n";
  return s + "done\n";
}

// Hands the pump scripted nanosecond readings and counts how often it asks. readings must not be
// empty: size() - 1 would wrap around and the index would run past the end.
struct FakeClock {
  std::vector<int64_t> readings;  // handed out in turn; the last one repeats
  size_t reads = 0;
  int64_t operator()() {
    const int64_t v = readings[std::min(reads, readings.size() - 1)];
    ++reads;
    return v;
  }
};

TEST(GitPump, Progress) {
  // The clock is read once at the start and then at every 64th commit; a line appears when at
  // least two seconds have passed since the start or the last line. Rates cover that interval and
  // round down: 64 commits in 2.5 s give 25/s, not the 28/s of the whole run. A total of 0 yields
  // a percentage as if it were 1, so 64 commits show 6400%.
  struct Case {
    const char* name;
    int commits;
    bool quiet;
    std::optional<uint64_t> total;
    std::vector<int64_t> clock;
    size_t reads;
    std::string lines;
  } cases[] = {
      {"quiet reads no clock", 200, true, 200, {0}, 0, ""},
      {"fewer than 64", 63, false, {}, {0, 10'000'000'000}, 1, ""},
      {"64th before two seconds", 64, false, {}, {0, 1'999'999'999}, 2, ""},
      {"64th after two seconds", 64, false, 128, {0, 2'000'000'000}, 2, "import-git: 64/128 commits (50%), 32/s\n"},
      {"128 at 2.5 s after the line at 64", 128, false, {}, {0, 2'000'000'000, 4'500'000'000}, 3,
       "import-git: 64 commits, 32/s\nimport-git: 128 commits, 25/s\n"},
      {"a total of 0", 64, false, 0, {0, 3'000'000'000}, 2, "import-git: 64/0 commits (6400%), 21/s\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stream = commits(c.commits);
    gfe::BytesInput in(stream);
    gfe::Reader reader(in, gfe::Limits{});
    RecordingEngine engine;
    LimitDiagnostic diag;
    std::string out, err;
    cli::Writer wo(&out), we(&err);
    cli::Streams streams{wo, we};
    // Shared, so that copies of the callback advance the same clock and the read count can still
    // be checked after the pump returns.
    auto clock = std::make_shared<FakeClock>(FakeClock{c.clock});
    Progress p;
    p.streams = &streams;
    p.clock_ns = [clock] { return (*clock)(); };
    p.commit_total = c.total;
    p.quiet = c.quiet;
    ASSERT_TRUE(consumeExport(reader, engine, UINT64_MAX, diag, p));
    // Pushes out what the writer may still hold before err is compared.
    we.flush();
    EXPECT_EQ(clock->reads, c.reads);
    EXPECT_EQ(err, c.lines);
    // The extra event is Done.
    EXPECT_EQ(engine.kinds.size(), static_cast<size_t>(c.commits) + 1);
  }
}

}  // namespace
}  // namespace yot::git::git_import_cli
