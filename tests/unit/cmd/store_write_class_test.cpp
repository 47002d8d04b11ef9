// The verbs that append to the store, other than commit, on a full disk: at
// every write that fails the message names the class of the failure, the
// store is as before, and the next run of the same verb works.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.hpp"
#include "cmd/history/verbs.hpp"
#include "cmd/report.hpp"
#include "cmd/settings/verbs.hpp"
#include "commit/commit_fixture.hpp"
#include "store/logstore.hpp"
#include "workspace/checkout.hpp"

namespace yot {
namespace {

using commit::testing::Capture;
using testutil::ScratchDir;

// Runs in `dir` for one scope: the verbs find their checkout from there.
struct InDir {
  std::string before = io::currentDirectory().value();
  explicit InDir(const std::string& dir) { EXPECT_EQ(::chdir(dir.c_str()), 0); }
  ~InDir() { EXPECT_EQ(::chdir(before.c_str()), 0); }
};

using Verb = cli::Exit (*)(cli::Args, cli::Streams&, const cli::Ambient&);

struct Case {
  const char* name;
  Verb run;
  std::vector<std::string> args;  // "@" stands for the check-in
  std::string_view failed;        // how the failure line starts
};

// The names of the artifacts the store holds, in frame order.
std::vector<std::string> stored(const ScratchDir& root) {
  auto f = logstore::openStoreFileRead(root.fd(), ".yot");
  EXPECT_TRUE(f);
  if (!f) return {};
  auto log = logstore::LogStore::openReadOnly(f->storage);
  EXPECT_TRUE(log);
  if (!log) return {};
  std::vector<std::string> names;
  for (size_t rid = 1; rid <= log->entryCount(); ++rid) names.push_back(digest::toHex(log->hashOf(rid)));
  return names;
}

TEST(StoreWriteFullDisk, EveryVerbNamesTheClassAndLeavesTheStore) {
  const Case cases[] = {
      {"tag", cmd::history::runTag, {"add", "release", "@"}, "yot tag: cannot write the tag: "},
      {"amend", cmd::worktree::runAmend, {"@", "--comment", "better words"},
       "yot amend: cannot write the amendment: "},
      {"branch", cmd::history::runBranch, {"close", "trunk"}, "yot branch: cannot write the control artifact: "},
      {"settings", cmd::settings::runSettings, {"editor", "vi"}, "yot settings: cannot write "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    commit::testing::Checkout co;
    InDir here(co.root.path());
    {
      Capture c;
      ASSERT_EQ(cmd::runInit({}, c.s, co.amb), cli::Exit::ok) << c.err;
      ASSERT_EQ(co.commit(c, {"-m", "root", "--allow-empty"}), cli::Exit::ok) << c.err;
    }
    const std::string checkin = co.current();
    std::vector<std::string> words;
    for (const std::string& a : k.args) words.push_back(a == "@" ? checkin : a);
    const std::vector<std::string_view> args(words.begin(), words.end());
    const std::string store = co.root.get(".yot");
    const std::vector<std::string> before = stored(co.root);

    // A single failed write, and a disk that stays full: under the latter
    // nothing can be undone on the file itself, so only the message and the
    // next run are looked at.
    for (const bool sticky : {false, true}) {
      SCOPED_TRACE(sticky ? "stays full" : "one write");
      bool named = false;
      for (uint64_t n = 1;; ++n) {
        ASSERT_LT(n, 400u);
        co.root.put(".yot", store);
        Capture c;
        io::injectMutationFault(n, sticky, ENOSPC);
        const cli::Exit rc = k.run(args, c.s, co.amb);
        const uint64_t count = io::mutationCount();
        io::injectMutationFault(0);
        c.flush();
        if (rc == cli::Exit::ok) {
          if (count < n) break;  // no write failed: every one has been tried
          continue;              // only a disposable cache write failed
        }
        SCOPED_TRACE(n);
        EXPECT_TRUE(c.err.starts_with(k.failed)) << c.err;
        EXPECT_TRUE(c.err.ends_with(": no space left on device\n")) << c.err;
        named = true;
        if (!sticky) {
          EXPECT_EQ(co.root.get(".yot"), store);
          EXPECT_EQ(stored(co.root), before);
        }
        Capture again;
        EXPECT_EQ(k.run(args, again.s, co.amb), cli::Exit::ok) << again.err;
        const std::string after = co.root.get(".yot");
        EXPECT_TRUE(after.size() > store.size() && after.starts_with(store));
      }
      EXPECT_TRUE(named) << "no write of the verb failed";
    }
  }
}

}  // namespace
}  // namespace yot
