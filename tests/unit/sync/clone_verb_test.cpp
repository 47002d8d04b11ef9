// The clone verb run in this process against a real `yot serve` and a
// scripted peer: a write that fails anywhere in the clone (a full disk)
// removes what the clone made, and the same clone then succeeds; an
// artifact whose bytes do not match its name fails the clone the same way;
// the remote a clone saves; open's failures while it fills the tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "cmd/sync/verbs.hpp"
#include "commit/commit_fixture.hpp"
#include "peer_harness.hpp"

namespace yot {
namespace {

namespace fs = std::filesystem;
using commit::testing::Capture;

io::Captured run(const fs::path& dir, std::vector<std::string> args) { return testpeer::runYot(dir, std::move(args)); }

// A verb in this process, from `cwd`.
struct InProcess {
  cli::Exit rc = cli::Exit::ok;
  std::string out, err;
};
using Verb = cli::Exit (*)(cli::Args, cli::Streams&, const cli::Ambient&);
InProcess verbIn(Verb verb, const fs::path& cwd, std::vector<std::string_view> args) {
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  Capture c;
  cli::Ambient amb;
  InProcess r;
  r.rc = verb(args, c.s, amb);
  c.flush();
  fs::current_path(before);
  r.out = c.out;
  r.err = c.err;
  return r;
}
InProcess cloneIn(const fs::path& cwd, std::vector<std::string_view> args) {
  return verbIn(cmd::sync::runClone, cwd, std::move(args));
}

// Nothing of a failed clone stays: DIR is gone.
bool gone(const fs::path& dir) { return !fs::exists(fs::symlink_status(dir)); }

TEST(CloneVerb, AFailedWriteAnywhereRemovesThePartialClone) {
  testpeer::NoProxy no_proxy;
  testpeer::TempDir tmp;
  const fs::path server = tmp.path / "server";
  fs::create_directories(server);
  ASSERT_EQ(run(server, {"init", "-q"}).ending.status, 0);
  for (const char* name : {"a.txt", "b.txt"}) {
    std::ofstream(server / name) << name << "\n";
    ASSERT_EQ(run(server, {"add", name}).ending.status, 0);
    ASSERT_EQ(run(server, {"commit", "-q", "--no-sync", "--user", "alice", "-m", name}).ending.status, 0);
  }
  io::SpawnOptions so;
  so.argv = {YOT_BINARY, "serve", "--port", "0"};
  so.cwd = server.string();
  testpeer::Listener serve(so, "listening on http://127.0.0.1:", true);
  ASSERT_NE(serve.port(), 0) << serve.seen();
  const std::string url = "http://127.0.0.1:" + std::to_string(serve.port()) + "/repo";

  // The writes of a whole clone, counted.
  io::injectMutationFault(0);
  auto whole = cloneIn(tmp.path, {url, "counted", "--no-open"});
  const uint64_t writes = io::mutationCount();
  ASSERT_EQ(whole.rc, cli::Exit::ok) << whole.err;
  ASSERT_GT(writes, 4u);

  // Each of them failing with a full disk: up to the store's durable
  // commit the clone fails and what it made is gone, also when init's own
  // writes failed; after it only derived caches are written, whose failure
  // leaves a complete clone. Either way the same clone then succeeds.
  bool saw_persist_words = false;
  uint64_t failed = 0;
  for (uint64_t at = 1; at <= writes; ++at) {
    SCOPED_TRACE("write " + std::to_string(at));
    const fs::path dir = tmp.path / "c";
    io::injectMutationFault(at, false, ENOSPC);
    auto r = cloneIn(tmp.path, {url, "c", "--no-open"});
    io::injectMutationFault(0);
    if (r.rc == cli::Exit::ok) {
      EXPECT_NE(r.out.find("cloned 4 artifacts into c"), std::string::npos);
      EXPECT_GT(at, failed) << "a failure after a success";
      fs::remove_all(dir);
    } else {
      ++failed;
      EXPECT_EQ(r.rc, cli::Exit::failure);
      EXPECT_TRUE(gone(dir)) << r.err;
      if (r.err.find(": cannot write the cloned repository: no space left on device") != std::string::npos)
        saw_persist_words = true;
    }
    auto again = cloneIn(tmp.path, {url, "c", "--no-open"});
    ASSERT_EQ(again.rc, cli::Exit::ok) << again.err;
    fs::remove_all(dir);
  }
  EXPECT_GT(failed, 8u);
  EXPECT_TRUE(saw_persist_words);
}

TEST(CloneVerb, AnArtifactThatDoesNotMatchItsNameFailsTheClone) {
  testpeer::NoProxy no_proxy;
  testpeer::TempDir tmp;
  testpeer::ScriptedPeer peer;
  ASSERT_TRUE(peer.ok());
  // One round: a file card whose bytes are not those its name promises.
  const std::string bytes = "not what the name says\n";
  const std::string name(64, 'a');
  ASSERT_TRUE(peer.script("bad", {"file " + name + " " + std::to_string(bytes.size()) + "\n" + bytes +
                                  "clone_seqno 0\n"}));
  auto r = cloneIn(tmp.path, {peer.base() + "/rounds/bad", "bad", "--no-open"});
  EXPECT_EQ(r.rc, cli::Exit::failure);
  EXPECT_TRUE(gone(tmp.path / "bad")) << r.err;
  EXPECT_NE(r.err.find("the peer sent a malformed artifact name"), std::string::npos) << r.err;
}

// Every write of an open failing in turn, once and from there on: each
// failure of the tree's transaction is told in its words after the line
// naming the check-in, and an open that failed before it committed leaves
// the tree unopened, so that the same open then succeeds.
TEST(OpenVerb, MaterialisationFailuresInTheirWords) {
  testpeer::TempDir tmp;
  const fs::path origin = tmp.path / "origin";
  fs::create_directories(origin / "d" / "e");
  ASSERT_EQ(run(origin, {"init", "-q"}).ending.status, 0);
  std::ofstream(origin / "f.txt") << "one\n";
  std::ofstream(origin / "d" / "g.txt") << "two\n";
  std::ofstream(origin / "d" / "e" / "h.txt") << "three\n";
  ASSERT_EQ(run(origin, {"add", "f.txt", "d"}).ending.status, 0);
  ASSERT_EQ(run(origin, {"commit", "-q", "--no-sync", "--user", "alice", "-m", "files"}).ending.status, 0);
  // A fresh checkout holding the origin's store, not yet opened.
  const fs::path fresh = tmp.path / "fresh";
  fs::create_directories(fresh);
  ASSERT_EQ(run(fresh, {"init", "-q"}).ending.status, 0);
  fs::copy_file(origin / ".yot", fresh / ".yot", fs::copy_options::overwrite_existing);
  const fs::path tree = tmp.path / "tree";
  auto prepare = [&] {
    fs::remove_all(tree);
    fs::copy(fresh, tree, fs::copy_options::recursive);
  };

  prepare();
  io::injectMutationFault(0);
  const InProcess whole = verbIn(cmd::sync::runOpen, tree, {});
  const uint64_t writes = io::mutationCount();
  ASSERT_EQ(whole.rc, cli::Exit::ok) << whole.err;
  ASSERT_TRUE(whole.out.starts_with("opened ")) << whole.out;
  const std::string name = whole.out.substr(7, 64);
  const std::string head = "yot open: materializing check-in " + name + " on trunk\n";

  const std::set<std::string> known = {
      "cannot update working tree: input/output error",
      "open failed and could not be rolled back; the previous working-tree state is retained for recovery",
      "open committed, but the transaction directory could not be removed",
  };
  std::set<std::string> seen;
  for (const bool sticky : {false, true}) {
    for (uint64_t at = 1; at <= writes; ++at) {
      SCOPED_TRACE((sticky ? "from write " : "write ") + std::to_string(at));
      prepare();
      io::injectMutationFault(at, sticky);
      const InProcess r = verbIn(cmd::sync::runOpen, tree, {});
      io::injectMutationFault(0);
      if (r.rc == cli::Exit::ok) continue;
      EXPECT_EQ(r.rc, cli::Exit::failure);
      ASSERT_TRUE(r.err.starts_with(head)) << r.err;
      const std::string text = r.err.substr(head.size() + 10, r.err.size() - head.size() - 11);
      EXPECT_TRUE(known.contains(text)) << r.err;
      seen.insert(text);
      if (text.starts_with("open failed")) continue;
      if (text.starts_with("open committed")) {
        // The tree is open: a second open is refused.
        const InProcess again = verbIn(cmd::sync::runOpen, tree, {});
        EXPECT_NE(again.err.find("this working tree is already open at check-in '" + name + "'"), std::string::npos)
            << again.err;
        continue;
      }
      // Nothing was opened: the same open now fills the tree.
      const InProcess again = verbIn(cmd::sync::runOpen, tree, {});
      EXPECT_EQ(again.rc, cli::Exit::ok) << again.err;
      EXPECT_EQ(again.out, whole.out);
    }
  }
  EXPECT_EQ(seen, known);
}

TEST(CloneVerb, TheRemoteItSaves) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> saved;
  } cases[] = {
      {"https://alice:pw@host:0443/a/b?q=1#frag", "https://alice@host:443/a/b?q=1"},
      {"http://host", "http://host/"},
      {"http://host:8080", "http://host:8080/"},
      {"http://[::1]:81/x", "http://[::1]:81/x"},
      {"HTTP://Host/%7Euser", "HTTP://Host/%7Euser"},
      {"http://a@b@host/p", "http://a@b@host/p"},
      {"no scheme", std::nullopt},
      {"1http://host/", std::nullopt},
      {"http://host:8x/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    EXPECT_EQ(cmd::sync::canonicalRemoteUrl(c.url), c.saved);
  }
}

}  // namespace
}  // namespace yot
