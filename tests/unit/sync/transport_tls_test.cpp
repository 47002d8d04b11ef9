// The transport over https: nginx terminates TLS on loopback with
// certificates this test makes, and hands the requests to the scripted
// peer. The peer's certificate and host name must check out, or nothing is
// sent.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "peer_harness.hpp"
#include "sync/transport.hpp"

namespace {

namespace fs = std::filesystem;
namespace io = yot::io;
namespace transport = yot::transport;
namespace testpeer = yot::testpeer;
using transport::Error;

const std::string kRequest = "pull 89ab cdef\n# over tls\n";

using testpeer::makeCa;
using testpeer::makeCert;
using testpeer::Nginx;
using testpeer::nginxProgram;

TEST(TransportTls, HttpsThroughAnNginxFront) {
  const auto nginx_program = nginxProgram();
  if (!nginx_program) GTEST_SKIP() << "nginx is not installed";
  testpeer::NoProxy no_proxy;
  testpeer::TempDir dir;
  for (const char* ca : {"ca", "otherca"}) {
    auto e = makeCa(dir.path, ca);
    ASSERT_FALSE(e) << *e;
  }
  {
    auto e = makeCert(dir.path, "front", "ca", "IP:127.0.0.1,DNS:localhost", 2);
    ASSERT_FALSE(e) << *e;
    e = makeCert(dir.path, "elsewhere", "ca", "DNS:other.example", 3);
    ASSERT_FALSE(e) << *e;
  }
  testpeer::ScriptedPeer peer;
  ASSERT_TRUE(peer.ok()) << "the scripted peer did not start";

  // Two free ports for the fronts; tried again should another process
  // take one in between.
  std::optional<Nginx> front;
  uint16_t good = 0, wrong = 0;
  for (int attempt = 0; attempt < 3 && !front; ++attempt) {
    good = testpeer::unusedPort();
    wrong = testpeer::unusedPort();
    front.emplace(*nginx_program, dir.path, good, wrong, peer.port());
    if (!testpeer::waitListening(good, 10000) || !testpeer::waitListening(wrong, 2000))
      front.reset();
  }
  ASSERT_TRUE(front) << "nginx did not start";

  const std::string ca = "SSL_CERT_FILE=" + (dir.path / "ca.pem").string();
  const std::string otherca = "SSL_CERT_FILE=" + (dir.path / "otherca.pem").string();
  const std::string g = std::to_string(good);
  const std::string plain_back = "http://127.0.0.1:" + std::to_string(peer.port()) + "/ok";

  struct Case {
    std::string name;
    std::string url;
    std::vector<std::string> env;
    bool basic = false;
    std::optional<Error> err = {};
    size_t requests = 1;
    size_t auth_sent = 0;
  };
  const Case cases[] = {
      {"trusted, by address", "https://127.0.0.1:" + g + "/ok/tls", {ca}},
      {"trusted, by name", "https://localhost:" + g + "/ok/tls", {ca}},
      {"certificate from another CA", "https://127.0.0.1:" + g + "/ok/tls", {otherca},
       false, Error::ConnectionFailed, 0},
      {"only the system's store", "https://127.0.0.1:" + g + "/ok/tls", {},
       false, Error::ConnectionFailed, 0},
      {"certificate for another name", "https://127.0.0.1:" + std::to_string(wrong) + "/ok/tls",
       {ca}, false, Error::ConnectionFailed, 0},
      {"https to http", "https://127.0.0.1:" + g + "/loc/302/" + testpeer::escaped(plain_back), {ca},
       false, Error::InsecureRedirect, 1},
      {"https to https", "https://localhost:" + g + "/hops/2", {ca}, false, {}, 3},
      {"basic over https", "https://localhost:" + g + "/basic", {ca}, true, {}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.clear();
    auto t = transport::Transport::open(c.url, transport::Trust::fromEnvironment(c.env));
    ASSERT_TRUE(t);
    if (c.basic) t->setBasicAuth("alice", "secret");
    auto r = t->exchange(kRequest);
    if (c.err) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.err);
    } else {
      ASSERT_TRUE(r) << "error " << int(r.error());
      EXPECT_EQ(*r, kRequest);
    }
    const auto log = peer.log();
    EXPECT_EQ(log.size(), c.requests);
    size_t auth = 0;
    for (const auto& rec : log)
      for (const auto& h : rec["headers"])
        if (h[0] == "Authorization") ++auth;
    EXPECT_EQ(auth, c.auth_sent);
  }

  const uint16_t ports[] = {good, wrong, peer.port()};
  front->stop();
  peer.stop();
  for (uint16_t port : ports) EXPECT_FALSE(testpeer::listening(port)) << port;
}

}  // namespace
