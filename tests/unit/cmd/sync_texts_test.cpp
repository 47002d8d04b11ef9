// The words of client sessions: one table of failures as a real transport
// meets them against the scripted peer, the texts no transport produces,
// the plaintext note, and the round progress line.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cmd/sync/texts.hpp"
#include "commit/commit_fixture.hpp"
#include "sync/peer_harness.hpp"
#include "sync/transport.hpp"

namespace yot {
namespace {

using commit::testing::Capture;
namespace cs = cmd::sync;
namespace testpeer = yot::testpeer;

// One exchange against the scripted peer, and the line a pull prints for
// how it failed.
TEST(SyncTexts, TransportFailuresAsAPullWordsThem) {
  testpeer::NoProxy no_proxy;
  testpeer::ScriptedPeer peer;
  ASSERT_TRUE(peer.ok());
  const std::string base = peer.base();
  const std::string hostport = base.substr(7);
  struct Case {
    std::string path;
    std::string line;
    bool basic = false;           // a password at hand (Basic armed on a challenge)
    bool login = false;           // the request carries a login card
    uint64_t limit = 0;
    std::string user = {};        // user information written into the URL
  };
  const Case cases[] = {
      {"/status/404", "the peer answered HTTP 404 (Not Found)"},
      {"/status/423", "the peer answered HTTP 423 (Locked)"},
      {"/status/599", "the peer answered HTTP 599 (unrecognized)"},
      {"/always401/none", "the peer answered HTTP 401 (Unauthorized) without saying how to log in"},
      {"/always401/digest", "the peer answered HTTP 401 (Unauthorized) without saying how to log in"},
      {"/always401/basic",
       "the peer wants a login (HTTP 401): give --user and --password, or set YOT_PASSWORD"},
      {"/always401/basic", "the peer refused the login (HTTP 401)", true},
      {"/hops/30", "too many HTTP redirects"},
      {"/noloc", "the peer sent a redirect with no location"},
      {"/loc/302/" + testpeer::escaped("ftp://127.0.0.1/x"), "a redirect named an unsupported URL scheme"},
      {"/loc/302/" + testpeer::escaped("/ok/repo"), "a redirect target was not a valid URL"},
      {"/loc/302/" + testpeer::escaped("http://localhost:1/ok"), "the peer redirected a logged-in request to "
                                                  "http://localhost:1; not following it (name that URL "
                                                  "yourself)",
       false, true},
      {"/biglength", "the peer's reply exceeded the size limit"},
      {"/bomb/600000000/16", "the peer's reply exceeded the size limit"},
      {"/body/0000", "the peer sent a malformed reply"},
      {"/body/000000106e6f74207a6c6962", "the peer sent a malformed reply"},
      {"/cut/length", "the connection to " + base + "/cut/length was lost before the reply was complete"},
      {"/close", "cannot connect to " + base + "/close"},
      // The URL is shown without its password wherever it is named.
      {"/close", "cannot connect to http://me@" + hostport + "/close", false, false, 0, "me:hunter2@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = "http://" + c.user + hostport + c.path;
    auto t = transport::Transport::open(url);
    ASSERT_TRUE(t);
    if (c.basic) t->setBasicAuth("alice", "pw");
    auto r = t->exchange("pull x y\n", c.login ? transport::BodyLogin::present : transport::BodyLogin::absent);
    ASSERT_FALSE(r);
    Capture cap;
    cs::syncRunFail(cap.we, "pull", url, {cs::SessionError::Transport, r.error()}, t->lastStatus(),
                    cs::basicStateOf(*t), false, t->refusedRedirectOrigin());
    cap.flush();
    EXPECT_EQ(cap.err, "yot pull: " + c.line + "\n");
    EXPECT_EQ(cap.err.find("hunter2"), std::string::npos);
  }
}

TEST(SyncTexts, InsecureCredentialOverPlainHttp) {
  // A Basic challenge answered over plain http to a host that is not this
  // machine: the name is served from loopback.
  testpeer::NoProxy no_proxy;
  testpeer::ScriptedPeer peer;
  ASSERT_TRUE(peer.ok());
  const std::string url = "HTTP://u:secret@remote.example:" + std::to_string(peer.port()) + "/always401/basic";
  auto t = transport::Transport::open(url);
  ASSERT_TRUE(t);
  t->resolveForTest("remote.example", peer.port(), "127.0.0.1");
  t->setBasicAuth("u", "secret");
  auto r = t->exchange("pull x y\n");
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error(), transport::Error::InsecureCredential);
  Capture cap;
  cs::syncRunFail(cap.we, "push", url, {cs::SessionError::Transport, r.error()}, t->lastStatus(),
                  cs::basicStateOf(*t));
  cap.flush();
  const std::string rest = "u@remote.example:" + std::to_string(peer.port()) + "/always401/basic";
  EXPECT_EQ(cap.err, "yot push: refusing to send credentials over unencrypted http://" + rest +
                         "; use https://" + rest + "\n");
}

TEST(SyncTexts, FailuresNoTransportProduces) {
  using E = transport::Error;
  using S = cs::SessionError;
  struct Case {
    cs::SessionFailure f;
    std::optional<int> status;
    bool clone;
    std::string_view line;
  };
  const Case cases[] = {
      {{S::RoundLimitExceeded}, {}, false, "the peer kept the exchange open without transferring anything"},
      {{S::FatalProtocolError}, {}, false, "the peer sent a fatal protocol error"},
      {{S::Corrupt}, {}, false, "a received artifact failed verification"},
      {{S::Storage}, {}, false, "cannot read repository: input/output error"},
      {{S::Storage}, {}, true, "cannot write the cloned repository"},
      {{S::OutOfMemory}, {}, false, "out of memory"},
      {{S::Transport, E::ProtocolError}, {}, false, "the peer answered with an unexpected HTTP status"},
      {{S::Transport, E::RequestTooLarge}, {}, false, "the sync request exceeded the transport limit"},
      {{S::Transport, E::InsecureRedirect}, {}, false, "the peer redirected HTTPS to plaintext HTTP"},
      {{S::Transport, E::RedirectNotAllowed}, {}, false, "the peer redirected on a transport that forbids it"},
      {{S::Transport, E::ReplyTruncated}, {}, false, "the peer sent a malformed reply"},
  };
  for (const Case& c : cases) {
    Capture cap;
    cs::syncRunFail(cap.we, "sync", "https://h/", c.f, c.status, cs::BasicState::none, c.clone);
    cap.flush();
    EXPECT_EQ(cap.err, "yot sync: " + std::string(c.line) + "\n");
  }
}

TEST(SyncTexts, OpenFailures) {
  struct Case {
    std::string url;
    std::string line;
  };
  const Case cases[] = {
      {"ftp://h/r", "yot pull: unsupported URL scheme in 'ftp://h/r' (use http or https)\n"},
      {"ssh://u:pw@h/r", "yot pull: unsupported URL scheme in 'ssh://u@h/r' (use http or https)\n"},
      {"not a url", "yot pull: 'not a url' is not a valid URL\n"},
  };
  for (const Case& c : cases) {
    auto t = transport::Transport::open(c.url);
    ASSERT_FALSE(t);
    Capture cap;
    cs::syncOpenFail(cap.we, "pull", c.url, t.error());
    cap.flush();
    EXPECT_EQ(cap.err, c.line);
  }
}

TEST(SyncTexts, NotesAndWarnings) {
  struct Case {
    std::string url;
    bool note;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/r", false}, {"http://127.9.9.9/r", false}, {"http://localhost/r", false},
      {"http://LOCALHOST:1/r", false},    {"http://[::1]:80/r", false},  {"https://example.org/r", false},
      {"http://example.org/r", true},     {"http://128.0.0.1/r", true},  {"ftp://example.org/", false},
  };
  for (const Case& c : cases) {
    Capture cap;
    cs::notePlaintext(cap.we, "pull", c.url);
    cap.flush();
    EXPECT_EQ(cap.err, c.note ? "yot pull: note: " + c.url +
                                    " is unencrypted http; what this exchange carries is readable in transit\n"
                              : "")
        << c.url;
  }
  Capture cap;
  cs::notePlaintext(cap.we, "pull", "http://u:pw@example.org/r");
  cs::noRemoteError(cap.we, "push");
  cs::reportUvSkipped(cap.s, "pull", 0);
  cs::reportUvSkipped(cap.s, "pull", 3);
  cap.flush();
  EXPECT_EQ(cap.err,
            "yot pull: note: http://u@example.org/r is unencrypted http; what this exchange carries is "
            "readable in transit\n"
            "yot push: no repository URL given and no saved remote\n"
            "set one with 'yot remote URL', or pass the URL explicitly\n"
            "yot pull: 3 unversioned file(s) not transferred (unsupported)\n");
  EXPECT_EQ(cap.out, "");
}

TEST(SyncTexts, PeerTextIsShownEscaped) {
  EXPECT_EQ(cs::shownPeerText("no \x1b[2Jway\r\n"), cs::shownPeerText("no \x1b[2Jway\r\n"));
  const std::string shown = cs::shownPeerText("no \x1b[2Jway\r\n");
  for (char c : shown) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << shown;
  EXPECT_EQ(cs::shownPeerText("plain words"), "plain words");
}

TEST(SyncTexts, ProgressLine) {
  Capture cap;
  {
    cs::CloneProgress p(cap.we);
    p.finishLine();  // nothing open: nothing written
    p.emit(1, 100);
    p.emit(2, 250);
    p.emit(3, 4096);
    p.finishLine();
    p.finishLine();
  }
  cap.flush();
  EXPECT_EQ(cap.err, "\rround 1: 100 bytes received\rround 2: 250 bytes received\rround 3: 4096 bytes received\n");
  Capture quiet;
  { cs::CloneProgress p(quiet.we); }
  quiet.flush();
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace yot
