// An export stopped at each of its publish points moves no branch ref and leaves
// no state, and the next run completes it; a run whose refs were not yet
// moved when it died is finished by the next one instead of being taken
// for foreign work.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/io.hpp"
#include "foreign/git/git_export_cli.hpp"
#include "foreign/git/git_export_state.hpp"
#include "foreign/git/git_program.hpp"
#include "model/repository_fixture.hpp"

namespace yot::git::git_export_cli {
namespace {

using git::gitChildEnvironment;

using repository::testing::checkinText;
using repository::testing::Ci;
using repository::testing::Repo;
using repository::testing::sha3hex;

struct Dest {
  testutil::ScratchDir dir;
  std::optional<std::string> git = io::findOnPath("git", std::getenv("PATH") ? std::optional<std::string_view>(std::getenv("PATH")) : std::nullopt);

  std::string refs() {
    io::SpawnOptions o;
    o.argv = {*git, "-C", dir.path(), "for-each-ref", "--format=%(refname) %(objectname)", "refs/heads/"};
    auto cap = io::runCaptured(o, 1 << 20);
    return cap ? cap->out : "?";
  }
  bool hasState() const { return dir.exists(".yot-export-state/state"); }
  std::string state() const { return dir.get(".yot-export-state/state"); }
  bool git_ok(std::vector<std::string> args) {
    io::SpawnOptions o;
    o.argv = {*git, "-C", dir.path()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    auto cap = io::runCaptured(o, 1 << 20);
    return cap && cap->ending.exited && cap->ending.status == 0;
  }
};

// The state a run wrote is what encoding each of its records gives.
void expectFullSerialization(const Dest& d) {
  const std::string bytes = d.state();
  auto st = git_export_state::parse(bytes);
  ASSERT_TRUE(st) << git_export_state::loadErrorName(st.error());
  EXPECT_EQ(bytes, git_export_state::serialize(st->source_key, st->project_code, st->provisional_fixture,
                                               st->refs_applied, st->records(), st->refs));
}

class ExportSession : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string blob = "hello\n";
    repo_store.put(blob);
    Ci root;
    root.date = "2024-01-01T00:00:00";
    root.files["a"] = sha3hex(blob);
    root.tags = {"*branch * trunk", "*sym-trunk *"};
    const std::string r = repo_store.put(checkinText(root));
    Ci next;
    next.date = "2024-01-02T00:00:00";
    next.parents = {r};
    next.files["a"] = sha3hex(blob);
    next.files["b"] = sha3hex(blob);
    tip = repo_store.put(checkinText(next));
    ASSERT_TRUE(repo.open(repo_store.fd(), false, repocache::LoadMode::full, checkout::StoreAt::here));
  }

  std::expected<Outcome, Error> exportInto(Dest& d, PublishHooks hooks = {}) {
    ProductionGit ops(d.git, gitChildEnvironment({"PATH=" + std::string(std::getenv("PATH"))}), d.dir.path(), d.dir.fd());
    Session s;
    s.repo = &repo;
    s.dest_path = d.dir.path();
    s.dest_abs = d.dir.path();
    s.dest_dir = d.dir.fd();
    s.ops = &ops;
    s.hooks = std::move(hooks);
    s.email_domain = "example.org";
    auto r = s.run();
    diagnostic = s.diagnostic;
    return r;
  }

  Repo repo_store;
  repository::Repository repo;
  std::string tip, diagnostic;
};

TEST_F(ExportSession, EachPublishPointStopsBeforeAnyRefMoves) {
  struct Case {
    Point point;
    Error want;
    std::string text;
  };
  const std::vector<Case> cases{{Point::marks_readback, Error::MarksMalformed, "injected: marks readback"},
                                {Point::finalize_refs, Error::RefFinalizeFailed, "injected: ref finalize"},
                                {Point::state_rewrite, Error::StatePublishFailed, "injected: state rewrite"}};
  for (const Case& c : cases) {
    Dest d;
    ASSERT_TRUE(d.git);
    auto r = exportInto(d, [&](Point p) { return p != c.point; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
    EXPECT_EQ(diagnostic, c.text);
    EXPECT_EQ(d.refs(), "") << static_cast<int>(c.point);
    EXPECT_FALSE(d.hasState());
    auto again = exportInto(d);
    ASSERT_TRUE(again) << diagnostic;
    EXPECT_EQ(again->commits_emitted, 2u);
    EXPECT_TRUE(d.refs().starts_with("refs/heads/trunk "));
    expectFullSerialization(d);
  }
}

TEST_F(ExportSession, RefsNotYetMovedAreFinishedByTheNextRun) {
  Dest d;
  ASSERT_TRUE(exportInto(d));
  const std::string done = d.refs();
  // As if the run had died between writing its state and moving the refs:
  // the state says the refs were not seen moved, and trunk is absent.
  auto st = git_export_state::load(d.dir.fd());
  ASSERT_TRUE(st);
  ASSERT_EQ(st->refs.size(), 1u);
  EXPECT_EQ(st->refs[0].previous_oid, "");
  ASSERT_TRUE(git_export_state::store(d.dir.fd(), st->source_key, st->project_code, st->provisional_fixture, false,
                                      st->records(), st->refs));
  io::SpawnOptions o;
  o.argv = {*d.git, "-C", d.dir.path(), "update-ref", "-d", "refs/heads/trunk"};
  ASSERT_TRUE(io::runCaptured(o, 1 << 20));
  ASSERT_EQ(d.refs(), "");
  auto r = exportInto(d);
  ASSERT_TRUE(r) << diagnostic;
  EXPECT_EQ(r->commits_emitted, 0u);
  EXPECT_EQ(d.refs(), done);
  expectFullSerialization(d);
  // Once moved, a ref deleted by hand is foreign work again.
  ASSERT_TRUE(io::runCaptured(o, 1 << 20));
  auto moved = exportInto(d);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), Error::ForeignRefMoved);
}

// A damaged state costs a full export that writes the records a first
// export writes; a ref moved by hand stops the run with the state as it was.
TEST_F(ExportSession, DamagedStateAndForeignWork) {
  Dest first, d;
  ASSERT_TRUE(exportInto(first));
  ASSERT_TRUE(exportInto(d));
  const std::string refs = d.refs();
  std::string bytes = d.state();
  bytes[bytes.size() / 2] ^= 0x20;
  d.dir.put(".yot-export-state/state", bytes);
  auto r = exportInto(d);
  ASSERT_TRUE(r) << diagnostic;
  EXPECT_EQ(r->commits_emitted, 2u);
  EXPECT_EQ(d.refs(), refs);
  expectFullSerialization(d);
  auto a = git_export_state::parse(first.state());
  auto b = git_export_state::parse(d.state());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->records(), b->records());

  const std::string before = d.state();
  ASSERT_TRUE(d.git_ok({"update-ref", "refs/heads/trunk", "refs/heads/trunk~1"}));
  auto moved = exportInto(d);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), Error::ForeignRefMoved);
  EXPECT_EQ(d.state(), before);
}

// Git operations that answer every command with its words and keep the
// order they were asked in.
struct Recorder final : GitOps {
  std::vector<std::string> calls;
  std::expected<int, OpError> run(const std::vector<std::string>& args, std::string& out,
                                  std::string_view input) override {
    std::string words;
    for (const auto& a : args) words += (words.empty() ? "" : " ") + a;
    calls.push_back(words + (input.empty() ? "" : " <" + std::string(input)));
    out += "out of " + words;
    return static_cast<int>(calls.size());
  }
  std::expected<std::unique_ptr<FastImport>, OpError> startFastImport() override {
    calls.push_back("fast-import");
    return std::unexpected(OpError::CommandFailed);
  }
};

// The command started early answers the session's first run of it, once;
// every other command, that one asked again included, goes to the
// operations attached later.
TEST(ExportEarlyStart, TheEarlyCommandAnswersItsFirstRunOnly) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> asked;
    std::vector<std::string> early_calls, later_calls;
    std::vector<std::string> outs;
  };
  const Case cases[] = {
      {"asked first, then others",
       {{"--version"}, {"-C", "d", "rev-parse"}, {"--version"}},
       {"--version"},
       {"-C d rev-parse", "--version"},
       {"out of --version", "out of -C d rev-parse", "out of --version"}},
      {"never asked for: it still ran, and the others go on",
       {{"-C", "d", "rev-parse"}},
       {"--version"},
       {"-C d rev-parse"},
       {"out of -C d rev-parse"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto early = std::make_unique<Recorder>();
    Recorder* early_seen = early.get();
    Recorder later;
    std::vector<std::string> outs;
    {
      EarlyStart ops(std::move(early), {"--version"});
      ops.attach(later);
      for (const auto& args : c.asked) {
        std::string out;
        auto code = ops.run(args, out);
        ASSERT_TRUE(code);
        outs.push_back(out);
      }
      EXPECT_FALSE(ops.startFastImport());
      EXPECT_EQ(early_seen->calls, c.early_calls);
    }
    std::vector<std::string> want_later = c.later_calls;
    want_later.push_back("fast-import");
    EXPECT_EQ(later.calls, want_later);
    EXPECT_EQ(outs, c.outs);
  }
}

}  // namespace
}  // namespace yot::git::git_export_cli
