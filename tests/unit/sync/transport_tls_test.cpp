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

std::optional<std::string> nginxProgram() {
  const char* path = std::getenv("PATH");
  std::string search = path ? path : "";
  search += ":/usr/sbin:/usr/local/sbin:/sbin";
  return io::findOnPath("nginx", search);
}

// Runs a command in `dir`; its standard error when it fails.
std::optional<std::string> run(const fs::path& dir, std::vector<std::string> argv) {
  io::SpawnOptions o;
  o.argv = std::move(argv);
  o.cwd = dir.string();
  auto r = io::runCaptured(o, 1 << 20);
  if (!r) return "could not start " + o.argv[0];
  if (!r->ending.exited || r->ending.status != 0) return o.argv[0] + ": " + r->err;
  return std::nullopt;
}

// A CA, and certificates it signs, with EC keys (quick to make).
std::optional<std::string> makeCa(const fs::path& dir, const std::string& name) {
  return run(dir, {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", name + ".key", "-out",
                   name + ".pem", "-days", "2", "-subj", "/CN=yot test " + name});
}

std::optional<std::string> makeCert(const fs::path& dir, const std::string& name,
                                    const std::string& ca, const std::string& san, int serial) {
  std::ofstream(dir / (name + ".ext")) << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
  if (auto e = run(dir, {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj",
                         "/CN=" + name}))
    return e;
  return run(dir, {"openssl", "x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey",
                   ca + ".key", "-set_serial", std::to_string(serial), "-days", "2", "-out",
                   name + ".pem", "-extfile", name + ".ext"});
}

// nginx in the foreground, one process, everything it writes inside `dir`:
// a TLS front on `good` (certificate for 127.0.0.1 and localhost) and one
// on `wrong` (certificate for another name), both before the peer.
class Nginx {
 public:
  Nginx(const std::string& program, const fs::path& dir, uint16_t good, uint16_t wrong,
        uint16_t peer) {
    const std::string d = dir.string();
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "logs");
    std::ofstream conf(dir / "nginx.conf");
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log " << d << "/logs/error.log info;\n"
         << "events { worker_connections 64; }\nhttp {\n  access_log off;\n";
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      conf << "  " << t << "_temp_path " << d << "/tmp/" << t << ";\n";
    const auto server = [&](uint16_t port, const std::string& cert) {
      conf << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n"
           << "    ssl_certificate " << d << "/" << cert << ".pem;\n"
           << "    ssl_certificate_key " << d << "/" << cert << ".key;\n"
           << "    location / {\n      proxy_pass http://127.0.0.1:" << peer << ";\n"
           << "      proxy_redirect off;\n      proxy_http_version 1.1;\n"
           << "      proxy_set_header Host $http_host;\n"
           << "      proxy_set_header X-Forwarded-Proto https;\n    }\n  }\n";
    };
    server(good, "front");
    server(wrong, "elsewhere");
    conf << "}\n";
    conf.close();
    io::SpawnOptions o;
    o.argv = {program, "-p", d, "-c", d + "/nginx.conf", "-e", d + "/logs/early.log"};
    o.cwd = d;
    if (auto c = io::spawn(o)) child_ = std::move(*c);
  }
  ~Nginx() { stop(); }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  pid_t pid() const { return child_.pid(); }
  void stop() {
    testpeer::stopChild(child_);
    child_ = io::Child();
  }

 private:
  io::Child child_;
};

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
