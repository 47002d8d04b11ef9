// The one-connection HTTP server of the serve verb: it accepts one
// connection at a time on a loopback listener, reads exactly one request
// from it, hands the body to a responder, writes one reply and closes the
// connection. Every phase that waits on the peer is held to a deadline on
// the monotonic clock, over non-blocking sockets, so a slow or silent peer
// cannot hold the server.
//
// Who may talk to it: without a front, only requests whose Host names this
// machine's loopback (so a web page cannot reach it through DNS rebinding);
// with a front, only requests that carry the front's token, compared in
// constant time. Either refusal is a 403 with no body, and nothing more of
// the request is read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yot::serve {

// Why an answer could not be given; each has its HTTP status.
enum class AnswerError : uint8_t {
  OutOfMemory,       // 500
  RequestMalformed,  // 400
  RequestTooLarge,   // 413
  ResponseTooLarge,  // 500
  ServerStorage,     // 500
};
std::string_view nameOf(AnswerError e);
int statusOf(AnswerError e);

struct XferReply {
  std::string body;
  std::string_view content_type;  // a static media-type text
};

// One request as the responder sees it; the views live until it returns.
struct Request {
  std::string_view body;
  std::optional<std::string_view> cookie;   // the x-f-l-c value
  std::optional<std::string_view> protect;  // X-Yot-Protect, only from a front
  bool compressed = false;                  // the body is in the compressed container
};

class Responder {
 public:
  virtual ~Responder() = default;
  virtual std::expected<XferReply, AnswerError> answer(const Request& request) = 0;
  // Run after every connection, when no request is in progress.
  virtual void maintain() {}
};

// The shape of the server.
struct Options {
  bool fronted = false;
  std::string front_token;  // under `fronted`: what X-Yot-Front-Token must say
  int64_t read_timeout_ms = 5'000;
};

// ---- limits ----------------------------------------------------------------------

inline constexpr size_t kMaxHead = 65'536;
inline constexpr uint64_t kMaxBody = 536'870'912;
inline constexpr size_t kMaxCookie = 65'535;
inline constexpr size_t kMaxProtect = 4'096;
inline constexpr size_t kMinFrontToken = 32;

// ---- the request head --------------------------------------------------------------

struct Head {
  std::string_view method;
  std::string_view target;
  std::vector<std::pair<std::string_view, std::string_view>> headers;  // values trimmed
};
// The head of a request: the request line and the header lines up to the
// empty line, views into `bytes` (which holds the head without the empty
// line). None when it does not read as HTTP/1.x.
std::optional<Head> parseHead(std::string_view bytes);

enum class Disposition : uint8_t { ok, method_not_allowed, unsupported_media_type };
// POST with a media type a request may carry, or the refusal.
Disposition classifyXfer(const Head& head);
// The value of the piece named exactly "x-f-l-c" of a Cookie header value.
std::optional<std::string_view> extractCookie(std::string_view value);
// A Host value naming this machine's loopback: "localhost", an address
// 127.x.y.z or "[::1]", each with or without a port.
bool loopbackHost(std::string_view host);

// The write deadline of a reply of `len` bytes: 5 s and one more second per
// 256 KiB.
uint64_t writeDeadlineNs(uint64_t len);

// ---- serving -----------------------------------------------------------------------

enum class ServeError : uint8_t { Accept };

// Serves one accepted (non-blocking) connection to its end; never fails.
void serveConnection(int fd, Responder& responder, const Options& options);
// Accepts and serves connections one at a time until a stop signal has been
// caught; the connection in progress is finished first.
std::expected<void, ServeError> serve(int listener, Responder& responder, const Options& options);

}  // namespace yot::serve
