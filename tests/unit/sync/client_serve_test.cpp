// Real sessions through the client library against `yot serve --port 0`,
// over HTTP and over HTTPS through an nginx front, with a recording proxy
// (tests/tools/syncproxy.py) before the server: clone, pull, push and sync
// run to their end and are persisted; both stores then hold the same
// names, every request and reply the proxy saw reads cleanly with the
// independent reader (tests/tools/synccheck.py), and the sessions that move
// nothing or one check-in take the rounds they must.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "model/repostate.hpp"
#include "store/logstore.hpp"
#include "sync/client.hpp"
#include "sync/cluster_load.hpp"
#include "sync/logindex_store.hpp"
#include "sync/persist.hpp"
#include "sync/sync_driver.hpp"
#include "sync/transport.hpp"
#include "client_fixture.hpp"
#include "peer_harness.hpp"

namespace yot::sync {
namespace {

namespace fs = std::filesystem;
using synctest::heldNames;
using testpeer::Listener;

// Runs the program in `dir`; its captured result.
io::Captured yot(const fs::path& dir, std::vector<std::string> args) { return testpeer::runYot(dir, std::move(args)); }

// The store view of the repository in `dir`, with its file.
struct View {
  io::Fd dir;
  std::optional<logstore::StoreFile> file;
  std::unique_ptr<logindex::LogIndexStore> view;
  explicit View(const fs::path& path) {
    dir = std::move(io::openAt(io::cwd, path.string(), io::directory).value());
    file.emplace(logstore::openStoreFileRead(dir.get(), ".yot").value());
    view = logindex::LogIndexStore::openFromFile(file->fd.get(), file->storage.end()).value();
  }
  std::set<std::string> names() { return heldNames(view->store()); }
};

struct Session {
  std::expected<sync_driver::RunStats, sync_driver::Failure> stats;
  std::string peer_error;
  std::string peer_project_code;
};

// Where a session goes, and as whom.
struct Peer {
  std::string url;
  transport::Trust trust;
  std::string project_code = "0000000000000000";
  std::optional<std::pair<std::string, std::string>> login;  // user, password
};

// One session of `op` from the repository in `dir` (a clone into an empty
// store there), persisted.
Session runSession(Operation op, const fs::path& dir, const Peer& peer) {
  const std::string& url = peer.url;
  const transport::Trust& trust = peer.trust;
  auto t = transport::Transport::open(url, trust);
  EXPECT_TRUE(t.has_value());
  sync_driver::HttpRounds rounds(*t);
  Client c;
  synctest::identify(c, op, "0123456789abcdef0123456789abcdef01234567", peer.project_code);
  c.version = {22900, std::nullopt};
  if (peer.login) {
    c.credential = Credential{peer.login->first,
                              deriveSharedSecret(peer.project_code, peer.login->first, peer.login->second)};
  }
  if (op == Operation::clone) {
    repostate::MemStore session;
    auto dirfd = io::openAt(io::cwd, dir.string(), io::directory).value();
    auto out = logstore::openStoreFileAppend(dirfd.get(), ".yot", true).value();
    auto log = logstore::LogStore::open(out.storage, 2).value();
    auto pass = persist::PersistPass::init(log, session, nullptr, &session, 0, nullptr).value();
    const sync_driver::RoundDrain drain = [&]() -> std::expected<void, sync_driver::DrainError> {
      if (!pass.drainNew()) return std::unexpected(sync_driver::DrainError::Storage);
      return {};
    };
    Session s{sync_driver::runSyncProgress(c, session, rounds, sync_driver::kMaxStalledRounds, {}, drain), {}, {}};
    EXPECT_TRUE(pass.finish().has_value());
    EXPECT_TRUE(log.commit().has_value());
    s.peer_error = c.peerErrorText();
    s.peer_project_code = c.peerProjectCode().value_or("");
    return s;
  }
  View v(dir);
  c.shun = &v.view->shun;
  c.hash_policy = v.view->hash_policy;
  auto index = clusterload::loadClusterIndex(v.dir.get(), *v.view);
  c.clustered = &index.clustered;
  c.seedClusterPhantoms(v.view->store(), index.missing);
  Session s{sync_driver::runSyncProgress(c, v.view->store(), rounds), std::string(c.peerErrorText()),
            std::string(c.peerProjectCode().value_or(""))};
  if (s.stats) {
    EXPECT_TRUE(persist::persistStore(v.dir.get(), v.view->store(), nullptr, v.view->logRids()));
  }
  return s;
}

void commitFile(const fs::path& dir, const std::string& name, const std::string& text) {
  std::ofstream(dir / name) << text;
  auto a = yot(dir, {"add", name});
  ASSERT_TRUE(a.ending.exited && a.ending.status == 0) << a.err;
  auto c = yot(dir, {"commit", "-m", "add " + name, "--user", "tester"});
  ASSERT_TRUE(c.ending.exited && c.ending.status == 0) << c.err;
}

// The exchanges the proxy has recorded in `rec`.
size_t recordedExchanges(const fs::path& rec) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(rec)) n += e.path().extension() == ".req";
  return n;
}

// Every request and reply the proxy recorded reads cleanly; how many.
size_t checkRecorded(const fs::path& rec) {
  io::SpawnOptions o;
  o.argv = {"python3", std::string(YOT_FIXTURES) + "/../tools/synccheck.py", "--recorded", rec.string()};
  auto r = io::runCaptured(o, 1 << 20).value();
  EXPECT_TRUE(r.ending.exited && r.ending.status == 0) << r.out << r.err;
  return std::count(r.out.begin(), r.out.end(), '\n');
}

// The environment of this process with `extra` ("NAME=value") added.
std::vector<std::string> environWith(std::initializer_list<std::string> extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra);
  return env;
}

std::unique_ptr<Listener> startServe(const fs::path& dir, std::vector<std::string> args,
                                     std::initializer_list<std::string> env) {
  io::SpawnOptions so;
  so.argv = {YOT_BINARY, "serve", "--port", "0"};
  so.argv.insert(so.argv.end(), args.begin(), args.end());
  so.cwd = dir.string();
  so.env = environWith(env);
  return std::make_unique<Listener>(so, "listening on http://127.0.0.1:", true);
}

std::unique_ptr<Listener> startRecorder(uint16_t upstream, const fs::path& rec) {
  io::SpawnOptions po;
  po.argv = {"python3", std::string(YOT_FIXTURES) + "/../tools/syncproxy.py", "127.0.0.1",
             std::to_string(upstream), rec.string()};
  return std::make_unique<Listener>(po, "port ", false);
}

TEST(ClientServe, SessionsAgainstYotServeOverHttpAndHttps) {
  testpeer::NoProxy no_proxy;
  testpeer::TempDir tmp;
  const fs::path server = tmp.path / "server", client = tmp.path / "client", clone = tmp.path / "clone",
                 rec = tmp.path / "rec", rec_tls = tmp.path / "rec-tls";
  for (const auto& d : {server, client, clone, rec, rec_tls}) fs::create_directories(d);
  for (const auto& d : {server, client}) {
    auto r = yot(d, {"init"});
    ASSERT_TRUE(r.ending.exited && r.ending.status == 0) << r.err;
  }
  commitFile(server, "a.txt", "alpha\n");
  commitFile(server, "b.txt", "beta\n");

  Peer peer;
  {
    // Over HTTP, to a server that takes pushes signed by alice.
    auto serve = startServe(server, {"--user", "alice"}, {"YOT_PASSWORD=hunter2"});
    if (serve->port() == 0 && serve->seen().find("not available") != std::string::npos)
      GTEST_SKIP() << "the serve verb is not built";
    ASSERT_NE(serve->port(), 0) << serve->seen();
    auto proxy = startRecorder(serve->port(), rec);
    ASSERT_NE(proxy->port(), 0);
    peer.url = "http://127.0.0.1:" + std::to_string(proxy->port()) + "/xfer";

    // Clone, then a pull that has nothing to move: one round.
    auto s = runSession(Operation::clone, clone, peer);
    ASSERT_TRUE(s.stats) << static_cast<int>(s.stats.error().error) << " " << s.peer_error;
    EXPECT_EQ(View(clone).names(), View(server).names());
    ASSERT_FALSE(s.peer_project_code.empty());
    peer.project_code = s.peer_project_code;
    size_t seen = recordedExchanges(rec);
    s = runSession(Operation::pull, clone, peer);
    ASSERT_TRUE(s.stats);
    EXPECT_EQ(s.stats->rounds, 1u);
    EXPECT_EQ(recordedExchanges(rec), seen + 1);

    // The checkout pulls everything; one more check-in on the server comes
    // in at most two rounds.
    s = runSession(Operation::pull, client, peer);
    ASSERT_TRUE(s.stats);
    EXPECT_EQ(View(client).names(), View(server).names());
    commitFile(server, "c.txt", "gamma\n");
    seen = recordedExchanges(rec);
    s = runSession(Operation::pull, client, peer);
    ASSERT_TRUE(s.stats);
    EXPECT_LE(s.stats->rounds, 2u);
    EXPECT_EQ(recordedExchanges(rec), seen + s.stats->rounds);
    EXPECT_EQ(View(client).names(), View(server).names());

    // Unsigned, a push is refused with the server's words.
    commitFile(client, "d.txt", "delta\n");
    s = runSession(Operation::push, client, peer);
    ASSERT_FALSE(s.stats);
    EXPECT_EQ(s.stats.error().error, sync_driver::Error::FatalProtocolError);
    EXPECT_EQ(s.peer_error, "not authorized");

    // Signed by alice: one check-in in at most two rounds, then nothing
    // more in one; then a sync with news on both sides.
    peer.login = {"alice", "hunter2"};
    s = runSession(Operation::push, client, peer);
    ASSERT_TRUE(s.stats) << s.peer_error;
    EXPECT_LE(s.stats->rounds, 2u);
    EXPECT_EQ(View(client).names(), View(server).names());
    s = runSession(Operation::push, client, peer);
    ASSERT_TRUE(s.stats);
    EXPECT_EQ(s.stats->rounds, 1u);
    commitFile(client, "e.txt", "epsilon\n");
    commitFile(server, "f.txt", "phi\n");
    s = runSession(Operation::sync, client, peer);
    ASSERT_TRUE(s.stats) << s.peer_error;
    EXPECT_EQ(View(client).names(), View(server).names());
    checkRecorded(rec);
  }

  // Over HTTPS: nginx terminates TLS with the test's CA and hands the
  // requests, with the front's token, to a recording proxy before a
  // fronted server, which takes pushes without a login.
  const auto nginx_program = testpeer::nginxProgram();
  if (!nginx_program) GTEST_SKIP() << "nginx is not installed";
  const std::string token = "0123456789abcdef0123456789abcdef-token";
  auto serve = startServe(server, {"--fronted"}, {"YOT_FRONT_TOKEN=" + token});
  ASSERT_NE(serve->port(), 0) << serve->seen();
  auto proxy = startRecorder(serve->port(), rec_tls);
  ASSERT_NE(proxy->port(), 0);
  ASSERT_FALSE(testpeer::makeCa(tmp.path, "ca"));
  ASSERT_FALSE(testpeer::makeCert(tmp.path, "front", "ca", "IP:127.0.0.1,DNS:localhost", 2));
  ASSERT_FALSE(testpeer::makeCert(tmp.path, "elsewhere", "ca", "DNS:other.example", 3));
  std::optional<testpeer::Nginx> front;
  uint16_t good = 0;
  for (int attempt = 0; attempt < 3 && !front; ++attempt) {
    good = testpeer::unusedPort();
    front.emplace(*nginx_program, tmp.path,
                  std::vector<testpeer::Nginx::Front>{{good, "front"}, {testpeer::unusedPort(), "elsewhere"}},
                  proxy->port(),
                  "      proxy_set_header X-Yot-Front-Token " + token + ";\n");
    if (!testpeer::waitListening(good, 10000)) front.reset();
  }
  ASSERT_TRUE(front) << "nginx did not start";
  Peer tls;
  tls.url = "https://127.0.0.1:" + std::to_string(good) + "/xfer";
  tls.trust.cert_file = (tmp.path / "ca.pem").string();
  tls.project_code = peer.project_code;
  const fs::path clone2 = tmp.path / "clone2";
  fs::create_directories(clone2);
  auto s = runSession(Operation::clone, clone2, tls);
  ASSERT_TRUE(s.stats) << static_cast<int>(s.stats.error().error);
  EXPECT_EQ(View(clone2).names(), View(server).names());
  s = runSession(Operation::pull, client, tls);
  ASSERT_TRUE(s.stats);
  EXPECT_EQ(s.stats->rounds, 1u);
  commitFile(client, "g.txt", "gimel\n");
  s = runSession(Operation::push, client, tls);
  ASSERT_TRUE(s.stats) << s.peer_error;
  EXPECT_LE(s.stats->rounds, 2u);
  commitFile(client, "h.txt", "he\n");
  commitFile(server, "i.txt", "iota\n");
  s = runSession(Operation::sync, client, tls);
  ASSERT_TRUE(s.stats) << s.peer_error;
  EXPECT_EQ(View(client).names(), View(server).names());
  checkRecorded(rec_tls);
}

}  // namespace
}  // namespace yot::sync
