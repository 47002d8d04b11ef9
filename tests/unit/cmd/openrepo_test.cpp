// Opening the repository for a verb: the diagnostics of each failure and
// the current check-in hint.
#include <gtest/gtest.h>

#include "workspace/checkout.hpp"
#include "cmd/openrepo.hpp"
#include "model/repository_fixture.hpp"

namespace yot::cmd {
namespace {

using repository::testing::linear;
using repository::testing::Repo;

// Checks how a verb reports a repository it can't open or read, and what opening one yields.
// Messages go through a writer into a string and are compared in full, so a change of wording must
// be made here too. The later tests use a scratch repository on disk, for the checkout record and
// for the worktree registry kept with the store.
TEST(RepoOpenFail, WordsEveryError) {
  struct Case {
    repository::Error e;
    const char* text;
  };
  // The verb's name appears in the first two messages but not in the last, which starts with plain
  // "yot:".
  const Case cases[] = {
      {repository::Error::Corrupt, "yot log: cannot read repository: repository is corrupt\n"},
      {repository::Error::CannotRead, "yot log: cannot read repository: input/output error\n"},
      {repository::Error::NotARepo,
       "yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)\n"
       "if this is a bare repository, name it with -R, or run 'yot open' to create a working tree\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    {
      cli::Writer w(&out);
      EXPECT_EQ(repoOpenFail(w, "log", c.e), cli::Exit::failure);
    }
    EXPECT_EQ(out, c.text);
  }
  std::string out;
  {
    cli::Writer w(&out);
    repository::DeriveFault f{std::string(40, 'a'), repository::DeriveFault::Reason::missing_timestamp};
    EXPECT_EQ(repoDeriveFault(w, "leaves", f), cli::Exit::failure);
    f.reason = repository::DeriveFault::Reason::unparsable_timestamp;
    repoDeriveFault(w, "leaves", f);
  }
  // Both calls wrote to the same string, so the expected text is the two messages in order.
  EXPECT_EQ(out, "yot leaves: cannot read repository: artifact " + std::string(40, 'a') +
                     " carries no D-card timestamp\n"
                     "yot leaves: cannot read repository: artifact " +
                     std::string(40, 'a') + " carries a D-card timestamp that cannot be parsed\n");
}

TEST(OpenRepo, WithRepoValueReadsNoCheckoutRecord) {
  Repo r;
  auto names = linear(r, 2);
  checkout::CheckoutState st;
  // The record names the older of the two check-ins. Opening by explicit path must leave the hint
  // empty, and "tip" must give the newer one.
  st.version = names[0];
  st.branch = "trunk";
  ASSERT_TRUE(checkout::write(r.fd(), st));
  std::string out, err;
  cli::Writer wo(&out), we(&err);
  cli::Streams s{wo, we};
  {
    repository::Repository repo;
    cli::Root root;
    ASSERT_EQ(openRepo(s, "leaves", r.dir.path(), false, false, repo, root), cli::Exit::ok);
    EXPECT_TRUE(root.dir.valid());
    EXPECT_FALSE(repo.current_hint);
    EXPECT_EQ(repo.resolve("tip").value(), repo.lookup(names[1]).value());
  }
  {
    repository::Repository repo;
    cli::Root root;
    // A missing directory must fail with its path in the message and leave the repository object
    // closed.
    const std::string missing = r.dir.path() + "/no-such-dir";
    EXPECT_EQ(openRepo(s, "leaves", missing, false, false, repo, root), cli::Exit::failure);
    EXPECT_FALSE(repo.isOpen());
  }
  // The writers outlive the blocks above, so the text is flushed by hand. The exact match also
  // shows that the successful open reported no error.
  we.flush();
  EXPECT_EQ(err, "yot leaves: no such repository: " + r.dir.path() + "/no-such-dir\n");
}

}  // namespace
}  // namespace yot::cmd

namespace yot::cmd {
namespace {

// Stamping a path twice keeps one entry, a relative path is ignored, and entries read back in the
// order they were first stamped.
TEST(StampWorktreeRegistry, RegistersInTheRootsOwnStore) {
  repository::testing::Repo r;
  stampWorktreeRegistry(r.fd(), "/work/tree-one");
  stampWorktreeRegistry(r.fd(), "/work/tree-one");
  stampWorktreeRegistry(r.fd(), "relative/ignored");
  stampWorktreeRegistry(r.fd(), "/work/tree-two");
  EXPECT_EQ(repocache::readWorktrees(r.fd()), (std::vector<std::string>{"/work/tree-one", "/work/tree-two"}));
}

}  // namespace
}  // namespace yot::cmd
