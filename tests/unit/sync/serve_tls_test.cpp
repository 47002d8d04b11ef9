// yot serve behind an nginx TLS front: nginx terminates TLS with a
// certificate of the test's own CA and proxies to `yot serve --fronted`,
// adding the front's token; the client's transport verifies the front.
// Without the token (straight to serve) nothing is answered.
#include <gtest/gtest.h>

#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "peer_harness.hpp"
#include "sync/transport.hpp"
#include "testutil/hex.hpp"

namespace {

namespace io = yot::io;
namespace transport = yot::transport;
namespace testpeer = yot::testpeer;

const std::string kToken = "serve-tls-test-token-0123456789abcdef";

// `yot serve --port 0 --fronted` in `dir`; its port from the listening line.
class Serve {
 public:
  explicit Serve(const std::string& dir) {
    io::SpawnOptions o;
    o.argv = {YOT_BINARY, "serve", "--port", "0", "--fronted"};
    o.cwd = dir;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("YOT_FRONT_TOKEN=" + kToken);
    o.env = env;
    o.pipe_stderr = true;
    auto c = io::spawn(o);
    if (!c) return;
    child_ = std::move(*c);
    std::string err;
    char buf[512];
    while (err.find('\n') == std::string::npos) {
      auto n = io::read(child_.stderrPipe().get(), buf);
      if (!n || *n == 0) return;
      err.append(buf, *n);
    }
    const std::string key = "http://127.0.0.1:";
    if (auto at = err.find(key); at != std::string::npos) port_ = static_cast<uint16_t>(std::stoi(err.substr(at + key.size())));
  }
  ~Serve() { testpeer::stopChild(child_); }
  uint16_t port() const { return port_; }
  // SIGTERM, then the exit status.
  int terminate() {
    ::kill(child_.pid(), SIGTERM);
    auto e = child_.wait();
    child_ = io::Child();
    return e ? *e : -1;
  }

 private:
  io::Child child_;
  uint16_t port_ = 0;
};

TEST(ServeTls, RequestsThroughAnNginxFrontWithTheToken) {
  const auto nginx_program = testpeer::nginxProgram();
  if (!nginx_program) GTEST_SKIP() << "nginx is not installed";
  testpeer::NoProxy no_proxy;
  testpeer::TempDir dir;
  ASSERT_FALSE(testpeer::run(dir.path, {"openssl", "version"}));
  for (const char* ca : {"ca", "otherca"}) {
    auto e = testpeer::makeCa(dir.path, ca);
    ASSERT_FALSE(e) << *e;
  }
  auto e = testpeer::makeCert(dir.path, "front", "ca", "IP:127.0.0.1,DNS:localhost", 2);
  ASSERT_FALSE(e) << *e;
  e = testpeer::run(dir.path, {YOT_BINARY, "init", "repo"});
  ASSERT_FALSE(e) << *e;

  Serve serve((dir.path / "repo").string());
  ASSERT_NE(serve.port(), 0) << "yot serve did not start";
  std::optional<testpeer::Nginx> front;
  uint16_t port = 0;
  for (int attempt = 0; attempt < 3 && !front; ++attempt) {
    port = testpeer::unusedPort();
    front.emplace(*nginx_program, dir.path, std::vector<testpeer::Nginx::Front>{{port, "front"}}, serve.port(),
                  "      proxy_set_header X-Yot-Front-Token " + kToken + ";\n");
    if (!testpeer::waitListening(port, 10000)) front.reset();
  }
  ASSERT_TRUE(front) << "nginx did not start";

  const std::vector<std::string> ca = {"SSL_CERT_FILE=" + (dir.path / "ca.pem").string()};
  const std::vector<std::string> otherca = {"SSL_CERT_FILE=" + (dir.path / "otherca.pem").string()};
  const auto trusted = transport::Trust::fromEnvironment(ca);
  const auto other = transport::Trust::fromEnvironment(otherca);
  const std::string https = "https://localhost:" + std::to_string(port) + "/xfer";
  const std::string direct = "http://127.0.0.1:" + std::to_string(serve.port()) + "/xfer";

  // A clone's first batch and a pull, over the front.
  auto t = transport::Transport::open(https, trusted);
  ASSERT_TRUE(t);
  auto clone = t->exchange("clone 3 1\n");
  ASSERT_TRUE(clone) << int(clone.error());
  EXPECT_NE(clone->find("\nclone_seqno 0\n"), std::string::npos) << *clone;
  const size_t pc_at = clone->find("\npush ");
  ASSERT_NE(pc_at, std::string::npos);
  const std::string pc = clone->substr(clone->find(' ', pc_at + 6) + 1, 40);
  auto pull = t->exchange("pull 0 " + pc + "\n");
  ASSERT_TRUE(pull);
  EXPECT_EQ(pull->find("error"), std::string::npos) << *pull;

  // A push through the front needs no login (the front vouched for it);
  // the next pull hands the file back.
  const std::string text = "pushed over tls\n";
  const std::string name = yot::testutil::sha3hex(text);
  auto pushed = t->exchange("push 0 " + pc + "\nfile " + name + " " + std::to_string(text.size()) + "\n" + text);
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->find("error"), std::string::npos) << *pushed;
  auto back = t->exchange("pull 0 " + pc + "\ngimme " + name + "\n");
  ASSERT_TRUE(back);
  EXPECT_NE(back->find("file " + name + " "), std::string::npos) << *back;

  // The front's certificate must check out; and serve itself, reached
  // without the front's token, answers nothing but 403.
  auto wrong = transport::Transport::open(https, other);
  ASSERT_TRUE(wrong);
  auto refused = wrong->exchange("pull 0 " + pc + "\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), transport::Error::ConnectionFailed);
  auto bare = transport::Transport::open(direct, {});
  ASSERT_TRUE(bare);
  auto forbidden = bare->exchange("pull 0 " + pc + "\n");
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(bare->lastStatus(), std::optional<int>(403));

  const uint16_t ports[] = {port, serve.port()};
  front->stop();
  EXPECT_EQ(serve.terminate(), 0);
  for (uint16_t p : ports) EXPECT_FALSE(testpeer::listening(p)) << p;
}

}  // namespace
