#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "store/container.hpp"
#include "sync/transport.hpp"

namespace {

namespace transport = yot::transport;
using transport::Error;
using yot::sync::Transport;

TEST(TransportUrl, SchemeTransport) {
  struct Case {
    const char* url;
    std::optional<Transport> want;
    Error err = Error::InvalidUrl;
  };
  const Case cases[] = {
      {"http://example.com/repo", Transport::http},
      {"https://example.com/repo", Transport::https},
      {"HTTP://example.com", Transport::http},
      {"HtTpS://example.com:8443/x?y=1", Transport::https},
      {"http://127.0.0.1:8080", Transport::http},
      {"http://[::1]:8080/", Transport::http},
      {"http://user:pw@example.com/", Transport::http},
      {"ssh://example.com/repo", std::nullopt, Error::UnsupportedScheme},
      {"file:///tmp/repo", std::nullopt, Error::UnsupportedScheme},
      {"ftp://example.com/", std::nullopt, Error::UnsupportedScheme},
      {"git+ssh://example.com/", std::nullopt, Error::UnsupportedScheme},
      {"example.com/repo", std::nullopt},   // no scheme at all
      {"/xfer", std::nullopt},              // a path only
      {"://example.com", std::nullopt},     // empty scheme
      {"1http://example.com", std::nullopt},  // must start with a letter
      {"ht_tp://example.com", std::nullopt},  // bad scheme character
      {"http://exa mple.com/", std::nullopt},  // does not parse
      {"http://", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = transport::schemeTransport(c.url);
    if (c.want) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.err);
    }
  }
}

TEST(TransportUrl, HostOf) {
  struct Case {
    const char* url;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"http://example.com/repo", "example.com"},
      {"https://Example.COM:8443/x", "Example.COM"},
      {"http://user:pw@host.example/x", "host.example"},
      {"http://a@b@host.example/x", "host.example"},  // user information up to the last "@"
      {"http://[::1]:8080/x", "[::1]"},
      {"http://127.0.0.1", "127.0.0.1"},
      {"http://h?q=1", "h"},
      {"http://h#frag", "h"},
      {"http:///path", std::nullopt},
      {"http:path", std::nullopt},
      {"no scheme here", std::nullopt},
      {"/just/a/path", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto h = transport::hostOf(c.url);
    ASSERT_EQ(h.has_value(), c.want.has_value());
    if (h) {
      EXPECT_EQ(*h, *c.want);
    }
  }
}

TEST(TransportUrl, LoopbackAndPlaintextToRemote) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case hosts[] = {
      {"localhost", true},   {"LocalHost", true},     {"::1", true},
      {"[::1]", true},       {"127.0.0.1", true},     {"127.255.255.255", true},
      {"127.1.2.3", true},   {"127.0.0.256", false},  {"127.0.1", false},
      {"127.1", false},      {"127.0.0.1.5", false},  {"127.0.0.", false},
      {"127..0.1", false},   {"127.0.0.-1", false},   {"127.0.0.1a", false},
      {"128.0.0.1", false},  {"localhost.", false},   {"example.com", false},
      {"[::2]", false},      {"", false},
  };
  for (const auto& c : hosts) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(transport::isLoopbackHost(c.host), c.loopback);
  }
  struct UrlCase {
    const char* url;
    bool remote;
  };
  const UrlCase urls[] = {
      {"http://example.com/repo", true},
      {"http://localhost:8080/", false},
      {"HTTP://LOCALHOST/", false},
      {"http://127.0.0.1:80/x", false},
      {"http://[::1]:8080/", false},
      {"http://127.0.0.300/", true},
      {"http://127.1/", true},
      {"http://user:pw@127.0.0.1/", false},
      // Read two ways: up to the last "@" the host is loopback, but a
      // parser that stops at the first one may see another host.
      {"http://127.0.0.1@evil.example/", true},
      {"http:///path", true},  // no host counts as remote
      {"https://example.com/", false},
      {"ssh://example.com/", false},
      {"example.com", false},
  };
  for (const auto& c : urls) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(transport::plaintextToRemote(c.url), c.remote);
  }
}

TEST(TransportUrl, StripRedirectXfer) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"http://h/repo/xfer", "http://h/repo"},
      {"http://h/repo/xfer/xfer", "http://h/repo"},
      {"http://h/xfer", "http://h"},
      {"http://h:8080/xfer", "http://h:8080"},
      {"http://xfer", "http://xfer"},        // no path: nothing removed
      {"http://h/xfer", "http://h"},
      {"http://h/repo/xferx", "http://h/repo/xferx"},
      {"http://h/repo/myxfer", "http://h/repo/myxfer"},
      {"http://h/xfer?x=/xfer", "http://h/xfer?x="},  // the text ends in /xfer
      {"/repo/xfer", "/repo"},                 // without "://" all is path
      {"/xfer/xfer", ""},
      {"xfer", "xfer"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(yot::sync::stripRedirectXfer(c.in), c.out);
  }
}

TEST(TransportUrl, ResolveRedirect) {
  struct Case {
    Transport current;
    const char* location;
    std::optional<std::string> url;
    Transport scheme = Transport::http;
    Error err = Error::InvalidUrl;
  };
  const Case cases[] = {
      {Transport::http, "http://h/repo/xfer", "http://h/repo", Transport::http},
      {Transport::http, "https://h/repo", "https://h/repo", Transport::https},
      {Transport::https, "https://h/xfer/xfer", "https://h", Transport::https},
      {Transport::https, "http://h/repo", std::nullopt, Transport::http, Error::InsecureRedirect},
      {Transport::https, "HTTP://h/repo", std::nullopt, Transport::http, Error::InsecureRedirect},
      {Transport::http, "/repo", std::nullopt},
      {Transport::http, "//h/repo", std::nullopt},
      {Transport::http, "ftp://h/repo", std::nullopt, Transport::http, Error::UnsupportedScheme},
      {Transport::ssh, "http://h/", std::nullopt, Transport::http, Error::RedirectNotAllowed},
      {Transport::file, "http://h/", std::nullopt, Transport::http, Error::RedirectNotAllowed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto r = transport::resolveRedirect(c.current, c.location);
    if (c.url) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->base_url, *c.url);
      EXPECT_EQ(r->transport, c.scheme);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.err);
    }
  }
}

TEST(TransportUrl, MediaAndChallenge) {
  struct Case {
    std::optional<std::string> type;
    bool compressed;
  };
  const Case media[] = {
      {std::nullopt, true},
      {"application/x-fossil", true},
      {"Application/X-Fossil; charset=x", true},
      {"application/x-fossil-debug", false},
      {" \tapplication/x-fossil-uncompressed \t", false},
      {"APPLICATION/X-FOSSIL-UNCOMPRESSED;q=1", false},
      {"application/x-fossil-uncompressedx", true},
      {"text/html", true},
      {"", true},
  };
  for (const auto& c : media) {
    SCOPED_TRACE(c.type.value_or("(none)"));
    EXPECT_EQ(transport::replyOuterCompressed(c.type), c.compressed);
  }
  using V = std::vector<std::string_view>;
  EXPECT_TRUE(transport::basicChallenge(V{"Basic realm=\"x\""}));
  EXPECT_TRUE(transport::basicChallenge(V{"  bASIC"}));
  EXPECT_TRUE(transport::basicChallenge(V{"Digest realm=\"x\"", "Basic realm=\"x\""}));
  EXPECT_FALSE(transport::basicChallenge(V{"Digest realm=\"x\""}));
  EXPECT_FALSE(transport::basicChallenge(V{"Basi"}));
  EXPECT_FALSE(transport::basicChallenge(V{}));
}

TEST(TransportUrl, FrameAndUnframe) {
  const std::string text = "pull 1234 5678\n# round 1\n";
  auto framed = transport::frame(text);
  ASSERT_TRUE(framed);
  EXPECT_EQ(*framed, *yot::container::encode(text));
  EXPECT_EQ(*transport::unframe(*framed), text);
  EXPECT_EQ(transport::unframe("abc").error(), Error::ReplyTruncated);
  EXPECT_EQ(transport::unframe(std::string("\0\0\0\x10", 4) + "not zlib at all").error(),
            Error::ReplyMalformed);
  std::string over = *framed;
  over[0] = '\x20';  // declares 512 MiB and more
  EXPECT_EQ(transport::unframe(over).error(), Error::ReplyTooLarge);
  EXPECT_EQ(transport::unframe(*framed, text.size() - 1).error(), Error::ReplyTooLarge);
}

TEST(TransportUrl, TrustFromEnvironment) {
  const std::vector<std::string> env = {"HOME=/root", "SSL_CERT_FILE=/tmp/ca.pem",
                                        "SSL_CERT_DIR=", "SSL_CERT_FILEX=/nope"};
  auto t = transport::Trust::fromEnvironment(env);
  EXPECT_EQ(t.cert_file, std::optional<std::string>("/tmp/ca.pem"));
  EXPECT_FALSE(t.cert_dir);
  auto none = transport::Trust::fromEnvironment({});
  EXPECT_FALSE(none.cert_file);
}

}  // namespace
