// The before-commit check: tiers and consent, the child's output passed on
// in order, the output limit, failures, and the commands of a store that
// belongs to someone else.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/io.hpp"
#include "commit/beforecommit.hpp"
#include "settings/settings.hpp"
#include "workspace/checkout_testutil.hpp"

namespace yot::commit {
namespace {

using testutil::ScratchDir;

// One run of the before-commit check: a scratch root, a controlled environment and captured
// output. The settings stay with the object, so a test can change cfg between runs, and the
// captured text piles up until it is cleared.
struct Check {
  ScratchDir root;
  cli::Ambient amb;
  std::string out_s, err_s;
  // The writers keep pointers to the two strings, which are declared first so that they outlive
  // them.
  cli::Writer out{&out_s}, err{&err_s};
  logstore::Config cfg;
  Check() {
    // A fixed PATH lets the shell commands find their tools, and a home that does not exist keeps
    // the settings of whoever runs the test out of the result.
    amb.environ = {"PATH=/usr/bin:/bin", "HOME=/nonexistent-home"};
    root.put(".yot", "store");  // owned by the user running the test
  }
  cli::Exit run(bool no_checks = false, bool with_cfg = true) {
    // A null configuration stands for a store that has no configuration record.
    auto rc = runBeforeCommit(root.fd(), out, err, amb, with_cfg ? &cfg : nullptr, no_checks);
    // Both writers are flushed before returning, so the strings are complete when a test compares
    // them.
    out.flush();
    err.flush();
    return rc;
  }
  void declare(std::string_view text) {
    // Making the directory fails when it is already there; the stat then accepts it, so a test may
    // declare more than once.
    ASSERT_TRUE(io::mkdirAt(root.fd(), ".yot-settings", 0755) ||
                io::statAt(root.fd(), ".yot-settings", false));
    root.put(".yot-settings/before-commit", text);
  }
};

TEST(BeforeCommit, NoCheckPasses) {
  Check c;
  EXPECT_EQ(c.run(), cli::Exit::ok);
  EXPECT_EQ(c.run(false, false), cli::Exit::ok);
  EXPECT_EQ(c.out_s + c.err_s, "");
}

TEST(BeforeCommit, RepositoryCommandRunsInTheRootWithItsOutputInOrder) {
  Check c;
  c.amb.environ.push_back("YOT_PASSWORD=secret");
  // The files are named relatively, so finding them under the root also shows where the command
  // ran.
  c.cfg.before_commit = "echo err1 >&2; echo out1; pwd > ran; env > envdump; echo out2";
  EXPECT_EQ(c.run(), cli::Exit::ok);
  EXPECT_EQ(c.out_s, "out1\nout2\n");
  EXPECT_EQ(c.err_s, "err1\n");
  auto real = io::directoryPath(c.root.fd());
  ASSERT_TRUE(real);
  EXPECT_EQ(c.root.get("ran"), *real + "\n");
  EXPECT_EQ(c.root.get("envdump").find("YOT_PASSWORD"), std::string::npos);
}

TEST(BeforeCommit, FailuresRefuseTheCommit) {
  struct Case {
    const char* command;
    const char* out;
    const char* err;
  };
  // A plain non-zero exit, a death by signal, and output of 8388609 bytes, one more than the limit
  // of 8388608. The last command exits with 0, so only its output can refuse it, and none of that
  // output is passed on.
  const Case cases[] = {
      {"echo checking; echo bad >&2; exit 1", "checking\n",
       "bad\nyot commit: before-commit failed; nothing was committed\n"},
      {"kill -9 $$", "", "yot commit: before-commit failed; nothing was committed\n"},
      {"head -c 8388609 /dev/zero; exit 0", "",
       "yot commit: before-commit could not be run: head -c 8388609 /dev/zero; exit 0\n"},
  };
  for (const auto& k : cases) {
    Check c;
    c.cfg.before_commit = k.command;
    EXPECT_EQ(c.run(), cli::Exit::failure) << k.command;
    EXPECT_EQ(c.out_s, k.out) << k.command;
    EXPECT_EQ(c.err_s, k.err) << k.command;
  }
  // Exactly the limit is still passed on.
  Check c;
  c.cfg.before_commit = "head -c 8388608 /dev/zero";
  EXPECT_EQ(c.run(), cli::Exit::ok);
  EXPECT_EQ(c.out_s.size(), kCheckOutputLimit);
}

TEST(BeforeCommit, SkippedWithNoChecks) {
  Check c;
  c.cfg.before_commit = "touch ran";
  EXPECT_EQ(c.run(true), cli::Exit::ok);
  EXPECT_EQ(c.err_s, "yot commit: --no-checks: SKIPPING before-commit: touch ran\n");
  EXPECT_FALSE(c.root.exists("ran"));
}

TEST(BeforeCommit, VersionedDeclarationNeedsConsentToItsText) {
  Check c;
  // The comment line and the outer blanks are dropped, leaving "touch ran": the text shown to the
  // user and the text whose hash counts as consent.
  c.declare("# a comment line\n  touch ran  \n");
  EXPECT_EQ(c.run(), cli::Exit::failure);
  EXPECT_EQ(c.err_s,
            "yot commit: this repository ships a before-commit check that has not been accepted "
            "here:\n"
            "  touch ran\n"
            "read it, then run 'yot trust --yes' to accept it (or 'yot commit --no-checks' to skip "
            "once)\n");
  EXPECT_FALSE(c.root.exists("ran"));

  c.err_s.clear();
  // A recorded hash of some other text is reported as a changed check, not as one never accepted.
  c.cfg.before_commit_trust = settings::declarationHash("touch other");
  EXPECT_EQ(c.run(), cli::Exit::failure);
  EXPECT_EQ(c.err_s,
            "yot commit: the before-commit check CHANGED since you accepted it:\n"
            "  touch ran\n"
            "re-read it, then run 'yot trust --yes' to accept the new text\n");

  c.err_s.clear();
  c.cfg.before_commit_trust = settings::declarationHash("touch ran");
  EXPECT_EQ(c.run(), cli::Exit::ok);
  EXPECT_TRUE(c.root.exists("ran"));
  EXPECT_EQ(c.err_s, "");

  // Without a configuration record there is no consent.
  EXPECT_EQ(c.run(false, false), cli::Exit::failure);
}

TEST(BeforeCommit, CommandsOfAStoreOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the store away";
  Check c;
  ASSERT_EQ(::chown((c.root.path() + "/.yot").c_str(), 54321, 54321), 0);
  const char* refusal =
      "yot commit: not running the before-commit check configured in a repository owned by "
      "another user (54321); set it in your global settings\n";
  c.cfg.before_commit = "touch ran";
  EXPECT_EQ(c.run(), cli::Exit::failure);
  EXPECT_EQ(c.err_s, refusal);
  // A consent recorded there is no consent of this user either.
  c.err_s.clear();
  // With the repository's own command gone, the versioned declaration is the one that decides.
  c.cfg.before_commit.clear();
  c.declare("touch ran\n");
  // This hash matches the declared text and would be enough in a store of one's own, so the
  // refusal comes from the owner alone.
  c.cfg.before_commit_trust = settings::declarationHash("touch ran");
  EXPECT_EQ(c.run(), cli::Exit::failure);
  EXPECT_EQ(c.err_s, refusal);
  EXPECT_FALSE(c.root.exists("ran"));
}

}  // namespace
}  // namespace yot::commit
