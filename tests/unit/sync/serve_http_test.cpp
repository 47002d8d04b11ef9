// The pure pieces of the serve verb's HTTP side: the head, the vetting of
// a request, the cookie, the Host names taken for loopback, the write
// deadline.
#include <gtest/gtest.h>

#include "sync/serve.hpp"

namespace yot::serve {
namespace {

// Drives the request-vetting functions with literal strings and numbers, so no socket or running
// server is involved. A head goes through parseHead, and a head that reads is passed on to
// classifyXfer, which judges its method and content type; the other functions are called on their
// own. The tests share no state.
TEST(ServeHttp, HeadsAndTheirDisposition) {
  struct Case {
    std::string_view head;
    std::optional<Disposition> want;  // none: the head does not read
  };
  const Case cases[] = {
      {"POST /xfer HTTP/1.1\r\nContent-Type: application/x-fossil", Disposition::ok},
      {"POST / HTTP/1.0\nContent-Type:application/x-fossil-debug", Disposition::ok},
      {"POST /x HTTP/1.1\r\ncontent-type: Application/X-Fossil; charset=x", Disposition::ok},
      {"GET /xfer HTTP/1.1\r\nContent-Type: application/x-fossil", Disposition::method_not_allowed},
      {"post /xfer HTTP/1.1\r\nContent-Type: application/x-fossil", Disposition::method_not_allowed},
      {"POST /xfer HTTP/1.1\r\nContent-Type: application/x-fossil-uncompressed",
       Disposition::unsupported_media_type},
      {"POST /xfer HTTP/1.1\r\nContent-Type: text/plain", Disposition::unsupported_media_type},
      {"POST /xfer HTTP/1.1", Disposition::unsupported_media_type},
      {"POST /xfer HTTP/2\r\nContent-Type: application/x-fossil", std::nullopt},
      {"POST /xfer\r\nContent-Type: application/x-fossil", std::nullopt},
      {"POST /xfer HTTP/1.1\r\nContent-Type application/x-fossil", std::nullopt},
      {"POST /xfer HTTP/1.1\r\nContent-Type: a\r\n folded", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    auto h = parseHead(c.head);
    // Agreement is asserted first because the body below dereferences c.want: once both sides
    // match, a head that reads has an expected disposition.
    ASSERT_EQ(h.has_value(), c.want.has_value());
    if (h) {
      EXPECT_EQ(classifyXfer(*h), *c.want);
    }
  }
}

TEST(ServeHttp, CookiePiecesAndLoopbackHosts) {
  EXPECT_EQ(extractCookie("a=b; x-f-l-c=V"), std::optional<std::string_view>("V"));
  // The value runs to the semicolon, so a second equals sign stays in it while the space before
  // the semicolon is dropped; of two cookies with this name the first wins.
  EXPECT_EQ(extractCookie("\tx-f-l-c=V=W ;x-f-l-c=other"), std::optional<std::string_view>("V=W"));
  EXPECT_EQ(extractCookie("X-F-L-C=V"), std::nullopt);
  EXPECT_EQ(extractCookie("x-f-l-cc=V; x-f-l-c"), std::nullopt);
  for (std::string_view h : {"localhost", "LocalHost:8080", "127.0.0.1", "127.255.0.9:1", "[::1]", "[::1]:80"})
    EXPECT_TRUE(loopbackHost(h)) << h;
  // A colon needs a numeric port after it, and an IPv4 host needs four decimal parts.
  for (std::string_view h : {"", "evil.example", "localhost.evil.example", "127.0.0", "127.0.0.256", "127.0.0.1.",
                             "128.0.0.1", "[::2]", "[::1", "localhost:", "localhost:x", "127.1", "0x7f.0.0.1"})
    EXPECT_FALSE(loopbackHost(h)) << h;
}

TEST(ServeHttp, WriteDeadlineGrowsOneSecondPer256KiB) {
  EXPECT_EQ(writeDeadlineNs(0), 5'000'000'000u);
  EXPECT_EQ(writeDeadlineNs(262'144), 6'000'000'000u);
  EXPECT_EQ(writeDeadlineNs(1 << 20), 9'000'000'000u);
  // Half of 256 KiB adds half a second, so the time is not rounded to whole seconds.
  EXPECT_EQ(writeDeadlineNs(131'072), 5'500'000'000u);
}

}  // namespace
}  // namespace yot::serve
