// The transport against a real HTTP peer: one table of exchanges, each
// checked for its result and for what the peer received.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "peer_harness.hpp"
#include "sync/transport.hpp"

namespace {

namespace transport = yot::transport;
namespace testpeer = yot::testpeer;
using nlohmann::json;
using transport::BodyLogin;
using transport::Error;

using namespace std::string_literals;
const std::string kRequest = "pull 0123 4567\n# round 1\n\x01\xff\x00 binary\n"s;

std::string hex(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}
const std::string kCookie = "login+alice+0123456789012345678901234567890123456789+abcd";
// "Basic " and the Base64 of "alice:pa ss:w0rd".
const std::string kBasic = "Basic YWxpY2U6cGEgc3M6dzByZA==";

std::optional<std::string> header(const json& record, std::string_view name) {
  for (const auto& h : record["headers"]) {
    std::string n = h[0];
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return h[1].get<std::string>();
  }
  return std::nullopt;
}

struct Case {
  std::string name;
  std::string url;
  bool basic = false;               // setBasicAuth("alice", "pa ss:w0rd")
  bool cookie = false;              // setLoginCookie(kCookie)
  BodyLogin login = BodyLogin::absent;
  uint64_t limit = 0;               // a lowered reply limit; 0 keeps the real one
  std::optional<std::string> resolve = {};  // a host name served from 127.0.0.1
  // Either the reply (kRequest echoed when empty) or an error.
  std::optional<Error> err = {};
  std::string reply = {};
  std::optional<int> last_status = {};
  bool armed = false;
  bool challenged = false;
  bool holds_basic = false;         // the credential is still held afterwards
  size_t requests = 1;              // what the first peer received
  size_t requests2 = 0;             // what the second peer received
  size_t auth_sent = 0;             // requests carrying the Basic credential
  std::function<void(const json& log, const json& log2, const transport::Transport& t)> check = {};
};

class TransportPeer : public ::testing::Test {
 protected:
  testpeer::NoProxy no_proxy;
};

TEST_F(TransportPeer, ExchangesAgainstAScriptedPeer) {
  testpeer::ScriptedPeer peer, peer2;
  ASSERT_TRUE(peer.ok() && peer2.ok()) << "the scripted peer did not start";
  const std::string a = peer.base();
  const std::string b = peer2.base();
  const std::string p = std::to_string(peer.port());
  const std::string local = "http://localhost:" + p;
  const uint16_t dead = testpeer::unusedPort();
  const auto loc = [](int code, const std::string& target) {
    return "/loc/" + std::to_string(code) + "/" + testpeer::escaped(target);
  };
  // The paths the peer saw, "" for one not looked at.
  const auto paths = [](std::vector<std::string> want) {
    return [want](const json& log, const json&, const transport::Transport&) {
      ASSERT_EQ(log.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i)
        if (!want[i].empty()) {
          EXPECT_EQ(log[i]["path"], want[i]) << i;
        }
    };
  };

  std::vector<Case> cases = {
      {.name = "plain exchange", .url = a + "/ok/repo",
       .check = [&](const json& log, const json&, const transport::Transport&) {
         const json& r = log[0];
         EXPECT_TRUE(std::string(r["raw_head"]).starts_with("POST /ok/repo HTTP/1.1"));
         EXPECT_EQ(header(r, "Content-Type"), "application/x-fossil");
         EXPECT_FALSE(header(r, "Expect"));
         EXPECT_FALSE(header(r, "Cookie"));
       }},
      {.name = "media x-fossil", .url = a + "/media/fossil"},
      {.name = "media in mixed case with a parameter", .url = a + "/media/mixedcase"},
      {.name = "media debug", .url = a + "/media/debug"},
      {.name = "media uncompressed", .url = a + "/media/uncompressed"},
      {.name = "no media type", .url = a + "/media/none"},
      {.name = "another media type", .url = a + "/media/html"},
      {.name = "19 redirects", .url = a + "/hops/19", .requests = 20,
       .check = [](const json& log, const json&, const transport::Transport& t) {
         // All hops over the one kept-alive connection.
         for (const auto& r : log) EXPECT_EQ(r["client_port"], log[0]["client_port"]);
         EXPECT_TRUE(t.baseUrl().ends_with("/hops/0"));
       }},
      {.name = "20 redirects", .url = a + "/hops/20", .err = Error::RedirectLimit, .requests = 20},
      {.name = "two /xfer segments", .url = a + loc(302, a + "/ok/repo/xfer/xfer"), .requests = 2,
       .check = paths({"", "/ok/repo"})},
      {.name = "host and one /xfer", .url = a + loc(301, a + "/xfer"), .requests = 2,
       .check = paths({"", "/"})},
      {.name = "307 and 308", .url = a + loc(307, a + loc(308, a + "/ok/x")), .requests = 3},
      {.name = "location without scheme", .url = a + loc(302, "/ok/repo"), .err = Error::InvalidUrl},
      {.name = "location of another scheme", .url = a + loc(302, "ftp://127.0.0.1/x"),
       .err = Error::UnsupportedScheme},
      {.name = "missing location", .url = a + "/noloc", .err = Error::MissingLocation},
      {.name = "anonymous redirect to another origin", .url = a + loc(302, local + "/ok/y"),
       .requests = 2,
       .check = [&](const json&, const json&, const transport::Transport& t) {
         EXPECT_EQ(t.baseUrl(), local + "/ok/y");
       }},
      {.name = "cookie kept on the same origin", .url = a + loc(302, a + "/ok/z"), .cookie = true,
       .requests = 2},
      {.name = "cookie and another host", .url = a + loc(302, local + "/ok/y"), .cookie = true,
       .err = Error::LoginRedirect,
       .check = [&](const json&, const json&, const transport::Transport& t) {
         EXPECT_TRUE(t.baseUrl().starts_with(a));
       }},
      {.name = "login card and another port", .url = a + loc(302, b + "/ok"),
       .login = BodyLogin::present, .err = Error::LoginRedirect},
      {.name = "basic on 127.0.0.1", .url = a + "/basic", .basic = true, .armed = true,
       .challenged = true, .holds_basic = true, .requests = 2, .auth_sent = 1},
      {.name = "basic on localhost", .url = local + "/basic", .basic = true, .armed = true,
       .challenged = true, .holds_basic = true, .requests = 2, .auth_sent = 1},
      {.name = "basic in clear to a remote host", .url = "http://remote.example:" + p + "/basic",
       .basic = true, .resolve = "remote.example", .err = Error::InsecureCredential,
       .challenged = true, .holds_basic = true},
      {.name = "basic challenge without a credential", .url = a + "/basic",
       .err = Error::ProtocolError, .last_status = 401, .challenged = true},
      {.name = "401 without a challenge", .url = a + "/always401/none", .basic = true,
       .err = Error::ProtocolError, .last_status = 401, .holds_basic = true},
      {.name = "401 with a digest challenge", .url = a + "/always401/digest", .basic = true,
       .err = Error::ProtocolError, .last_status = 401, .holds_basic = true},
      {.name = "a second 401", .url = a + "/always401/basic", .basic = true,
       .err = Error::ProtocolError, .last_status = 401, .armed = true, .challenged = true,
       .holds_basic = true, .requests = 2, .auth_sent = 1},
      {.name = "port change drops basic", .url = a + "/basic-then/" + testpeer::escaped(b + "/basic"),
       .basic = true, .err = Error::ProtocolError, .last_status = 401, .challenged = true,
       .requests = 2, .requests2 = 1, .auth_sent = 1},
      {.name = "404", .url = a + "/status/404", .err = Error::ProtocolError, .last_status = 404},
      {.name = "500", .url = a + "/status/500", .err = Error::ProtocolError, .last_status = 500},
      {.name = "length over the limit", .url = a + "/biglength", .err = Error::ReplyTooLarge},
      {.name = "endless body", .url = a + "/endless", .limit = 4u << 20, .err = Error::ReplyTooLarge},
      {.name = "body cut half-way", .url = a + "/cut/length", .err = Error::ConnectionLost},
      {.name = "chunked body cut", .url = a + "/cut/chunked", .err = Error::ConnectionLost},
      {.name = "closed without a reply", .url = a + "/close", .err = Error::ConnectionFailed},
      {.name = "nothing listening", .url = "http://127.0.0.1:" + std::to_string(dead) + "/ok",
       .err = Error::ConnectionFailed, .requests = 0},
      {.name = "garbage container", .url = a + "/body/00000010" + "6e6f74207a6c6962",
       .err = Error::ReplyMalformed},
      {.name = "container cut in its header", .url = a + "/body/0000", .err = Error::ReplyTruncated},
      {.name = "container declaring over the limit", .url = a + "/bomb/1048577/10",
       .limit = 1u << 20, .err = Error::ReplyTooLarge},
      {.name = "container inflating past its header", .url = a + "/bomb/1000/4000000",
       .limit = 1u << 20, .err = Error::ReplyTooLarge},
      {.name = "container declaring more than it holds", .url = a + "/bomb/1048576/10",
       .limit = 1u << 20, .reply = std::string(10, '\0')},
      {.name = "password in the URL", .url = "http://alice:s3cr3t@127.0.0.1:" + p + "/basic",
       .err = Error::ProtocolError, .last_status = 401, .challenged = true,
       .check = [](const json& log, const json&, const transport::Transport& t) {
         const std::string head = log[0]["raw_head"];
         EXPECT_EQ(head.find("s3cr3t"), std::string::npos);
         EXPECT_EQ(head.find("YWxpY2U6czNjcjN0"), std::string::npos);  // Base64 of alice:s3cr3t
         EXPECT_EQ(head.find("alice"), std::string::npos);
         EXPECT_EQ(std::string(t.baseUrl()).find("s3cr3t"), std::string::npos);
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.clear();
    peer2.clear();
    auto t = transport::Transport::open(c.url);
    ASSERT_TRUE(t) << c.url;
    if (c.basic) t->setBasicAuth("alice", "pa ss:w0rd");
    if (c.cookie) t->setLoginCookie(kCookie);
    if (c.limit != 0) t->lowerReplyLimitForTest(c.limit);
    if (c.resolve) t->resolveForTest(*c.resolve, peer.port(), "127.0.0.1");
    auto r = t->exchange(kRequest, c.login);
    if (c.err) {
      ASSERT_FALSE(r) << "got a reply";
      EXPECT_EQ(r.error(), *c.err);
    } else {
      ASSERT_TRUE(r) << "error " << int(r.error());
      EXPECT_EQ(*r, c.reply.empty() ? kRequest : c.reply);
    }
    EXPECT_EQ(t->lastStatus(), c.last_status);
    EXPECT_EQ(t->basicArmed(), c.armed);
    EXPECT_EQ(t->basicChallenged(), c.challenged);
    EXPECT_EQ(t->hasBasicAuth(), c.holds_basic);
    const json log = peer.log();
    const json log2 = peer2.log();
    EXPECT_EQ(log.size(), c.requests);
    EXPECT_EQ(log2.size(), c.requests2);
    // What every request carried: the framed request, the media type, the
    // cookie exactly when one was set, the credential only where counted.
    size_t auth = 0;
    for (const json* l : {&log, &log2}) {
      for (const auto& rec : *l) {
        EXPECT_EQ(rec["body_plain"], hex(kRequest));
        EXPECT_EQ(header(rec, "Content-Type"), "application/x-fossil");
        if (c.cookie) {
          EXPECT_EQ(header(rec, "Cookie"), "x-f-l-c=" + kCookie);
        } else {
          EXPECT_FALSE(header(rec, "Cookie"));
        }
        if (auto h = header(rec, "Authorization")) {
          EXPECT_EQ(*h, kBasic);
          ++auth;
        }
      }
    }
    EXPECT_EQ(auth, c.auth_sent);
    if (c.check && !::testing::Test::HasFatalFailure()) c.check(log, log2, *t);
  }

  // The rounds of a session share one connection, and both peers are gone
  // once stopped.
  {
    peer.clear();
    auto t = transport::Transport::open(a + "/ok/repo");
    ASSERT_TRUE(t);
    for (int round = 0; round < 3; ++round) ASSERT_TRUE(t->exchange(kRequest));
    const json log = peer.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1]["client_port"], log[0]["client_port"]);
    EXPECT_EQ(log[2]["client_port"], log[0]["client_port"]);
  }
  const uint16_t ports[] = {peer.port(), peer2.port()};
  peer.stop();
  peer2.stop();
  for (uint16_t port : ports) EXPECT_FALSE(testpeer::listening(port)) << port;
}

}  // namespace
