// The HTTP side of the serve verb: the head, the vetting of a request, the
// phases of one connection with their deadlines, and the accept loop.
#include <cstring>
#include <new>

#include "base/io_net.hpp"
#include "base/secret.hpp"
#include "sync/media.hpp"
#include "sync/serve.hpp"

namespace yot::serve {

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kStatusWriteMs = 5'000;
// After the reply, what the peer still sends is read and dropped for this
// long (or up to this much), so that closing with unread input does not
// reset the connection before the peer has read the reply.
constexpr int64_t kLingerMs = 1'000;
constexpr size_t kLingerBytes = 1 << 20;

int64_t nowNs() {
  const io::Timespec t = io::monotonic();
  return t.sec * 1'000'000'000 + t.nsec;
}

struct Deadline {
  // A point on the monotonic clock, not a duration, so repeated waits against one Deadline share a
  // single allowance.
  int64_t at_ns;
  static Deadline in(int64_t ns) { return {nowNs() + ns}; }
  int64_t leftMs() const {
    const int64_t left = at_ns - nowNs();
    // Rounds up, because callers read 0 as expired: with 1 ns left, (1 + 999,999) / 1,000,000
    // gives 1.
    return left <= 0 ? 0 : (left + kNsPerMs - 1) / kNsPerMs;
  }
};

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= ' ' || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  return true;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    default: return "Internal Server Error";
  }
}

// Writes all of `bytes` before the deadline; false when it passed or the
// connection broke.
bool sendAll(int fd, std::string_view bytes, const Deadline& d) {
  while (!bytes.empty()) {
    auto n = io::sendSome(fd, bytes);
    if (n) {
      bytes.remove_prefix(*n);
      continue;
    }
    if (n.error().kind != io::ErrorKind::would_block) return false;
    const int64_t left = d.leftMs();
    if (left == 0 || io::waitFor(fd, true, left, false) != io::Wake::ready) return false;
  }
  return true;
}

// A reply with `status`, no body, not kept alive.
void respondStatus(int fd, int status) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
  head += reasonPhrase(status);
  head += "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)sendAll(fd, head, Deadline::in(kStatusWriteMs * kNsPerMs));
}

// Ends the sending side first, then drains input until the peer closes, the time runs out or the
// byte limit is reached. The descriptor stays open for `serve` to close.
void lingerClose(int fd) {
  if (!io::shutdownWrite(fd)) return;
  const Deadline d = Deadline::in(kLingerMs * kNsPerMs);
  char sink[16384];
  size_t dropped = 0;
  // The clock is looked at only when no input is ready, so this cap is what stops a peer that
  // sends without pause.
  while (dropped < kLingerBytes) {
    auto n = io::receiveSome(fd, sink);
    if (n) {
      if (*n == 0) return;
      dropped += *n;
      continue;
    }
    if (n.error().kind != io::ErrorKind::would_block) return;
    const int64_t left = d.leftMs();
    if (left == 0 || io::waitFor(fd, false, left, false) != io::Wake::ready) return;
  }
}

// The end of the head in `buf`: the index just past the empty line, and the
// length of the head without it. None until it has arrived.
std::optional<std::pair<size_t, size_t>> headEnd(std::string_view buf, size_t from) {
  // Takes bare and CRLF line ends. In `A\r\n\r\n` the newline at index 2 gives {5, 3}: the body
  // starts at 5, and the head keeps its last line end.
  for (size_t i = from; i < buf.size(); ++i) {
    if (buf[i] != '\n') continue;
    if (i + 1 < buf.size() && buf[i + 1] == '\n') return std::pair{i + 2, i + 1};
    if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') return std::pair{i + 3, i + 1};
  }
  return std::nullopt;
}

// Content-Length as decimal digits, at most the body limit plus one.
std::optional<uint64_t> parseLength(std::string_view v) {
  // Nineteen digits reach at most 9,999,999,999,999,999,999, which fits in 64 bits, so the sum
  // cannot wrap. The body limit is applied by `readPhase`, not here; `loopbackHost` uses this
  // parser for ports and address parts too.
  if (v.empty() || v.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// The state of one connection.
struct Exchange {
  int fd;
  Responder& responder;
  const Options& options;
  // Set once before the first read and shared by head and body, so bytes that trickle in do not
  // extend it.
  Deadline read_deadline;
  std::string in;  // what has been received: the head, then the body
  std::optional<Head> head;
  std::string body;
  std::optional<std::string> cookie;   // copied: the head goes before the answer
  std::optional<std::string> protect;
  bool compressed = false;
  bool have_request = false;
};

enum class Fill : uint8_t { more, closed, timeout, failed };

// Receives once more into `x.in`, waiting until the read deadline.
Fill receiveMore(Exchange& x, size_t room) {
  for (;;) {
    const size_t at = x.in.size();
    // Grown to give the socket room to write into, then cut back to what arrived, so `in` keeps no
    // filler bytes even when the wait fails.
    x.in.resize(at + room);
    auto n = io::receiveSome(x.fd, std::span<char>(x.in.data() + at, room));
    if (n) {
      x.in.resize(at + *n);
      return *n == 0 ? Fill::closed : Fill::more;
    }
    x.in.resize(at);
    if (n.error().kind != io::ErrorKind::would_block) return Fill::failed;
    const int64_t left = x.read_deadline.leftMs();
    if (left == 0 || io::waitFor(x.fd, false, left, false) != io::Wake::ready) return Fill::timeout;
  }
}

bool frontTokenMatches(const Head& head, std::string_view token) {
  std::optional<std::string_view> sent;
  for (const auto& [name, value] : head.headers) {
    if (!sameNoCase(name, "X-Yot-Front-Token")) continue;
    if (sent) return false;  // two tokens: neither is trusted
    sent = value;
  }
  // A configured token shorter than `kMinFrontToken` refuses every request, so an empty setting
  // cannot be matched by an empty header.
  if (!sent || token.size() < kMinFrontToken) return false;
  return sent->size() == token.size() && secret::equalConstantTime(*sent, token);
}

bool hostAllowed(const Head& head) {
  std::optional<std::string_view> host;
  for (const auto& [name, value] : head.headers) {
    if (!sameNoCase(name, "Host")) continue;
    if (host) return false;
    host = value;
  }
  return host && loopbackHost(*host);
}

// Reads and vets one request; either sets `have_request` or has answered
// (or dropped) the connection itself.
void readPhase(Exchange& x) {
  size_t scanned = 0;
  std::optional<std::pair<size_t, size_t>> end;
  // The search resumes two bytes back because the empty line may be split between reads: if 100
  // bytes end in `\n\r`, it restarts at index 98 and matches once the last `\n` arrives.
  while (!(end = headEnd(x.in, scanned > 2 ? scanned - 2 : 0))) {
    scanned = x.in.size();
    // A head that fills the limit without ending is dropped with no reply. Stopping here also
    // keeps the room passed below above zero; a read of zero bytes would look like a closed peer.
    if (x.in.size() >= kMaxHead) return;
    if (receiveMore(x, kMaxHead - x.in.size()) != Fill::more) return;
  }
  if (end->first > kMaxHead) return;
  x.head = parseHead(std::string_view(x.in).substr(0, end->second));
  if (!x.head) return;
  const Head& head = *x.head;

  // This gate comes before the other headers are interpreted, so a refused caller gets 403 even
  // when its method, type or length is wrong as well.
  if (x.options.fronted ? !frontTokenMatches(head, x.options.front_token) : !hostAllowed(head))
    return respondStatus(x.fd, 403);

  std::optional<std::string_view> length_value;
  bool chunked = false, continue_expected = false;
  for (const auto& [name, value] : head.headers) {
    if (sameNoCase(name, "Cookie")) {
      if (auto c = extractCookie(value); c && c->size() <= kMaxCookie) x.cookie = std::string(*c);
    } else if (sameNoCase(name, "X-Yot-Protect")) {
      // Without a front the header is ignored, not refused.
      if (!x.options.fronted) continue;
      if (value.size() > kMaxProtect) return respondStatus(x.fd, 431);
      x.protect = std::string(value);
    } else if (sameNoCase(name, "Content-Length")) {
      // Repeated lengths must agree as text, so `5` and `05` conflict although their values are
      // equal.
      if (length_value && *length_value != value) return respondStatus(x.fd, 400);
      length_value = value;
    } else if (sameNoCase(name, "Transfer-Encoding")) {
      chunked = true;
    } else if (sameNoCase(name, "Expect")) {
      if (!sameNoCase(value, "100-continue")) return respondStatus(x.fd, 417);
      continue_expected = true;
    }
  }
  switch (classifyXfer(head)) {
    case Disposition::method_not_allowed: return respondStatus(x.fd, 405);
    case Disposition::unsupported_media_type: return respondStatus(x.fd, 415);
    case Disposition::ok: break;
  }
  for (const auto& [name, value] : head.headers)
    if (sameNoCase(name, "Content-Type")) x.compressed = sync::outer_compressed(*sync::parseMediaType(value));

  // The body is read only by its declared length, and only when that is
  // within the limit: nothing of a longer one is read.
  if (chunked || !length_value) return respondStatus(x.fd, 411);
  const auto length = parseLength(*length_value);
  if (!length) return respondStatus(x.fd, 400);
  // The limit itself is allowed: 536,870,912 passes and 536,870,913 gets 413.
  if (*length > kMaxBody) return respondStatus(x.fd, 413);
  // The peer may hold its body back until this interim reply comes, so it has to go out before the
  // first body read. It gets what is left of the read time.
  if (continue_expected &&
      !sendAll(x.fd, "HTTP/1.1 100 Continue\r\n\r\n", Deadline::in(x.read_deadline.leftMs() * kNsPerMs)))
    return;

  try {
    // Bytes that came along with the head are the start of the body. Ten of them under a declared
    // length of 4 are cut to 4, and the read loop is then skipped.
    x.body.assign(std::string_view(x.in).substr(end->first));
    if (x.body.size() > *length) x.body.resize(*length);
    // Ends the life of the views in `x.head` and `length_value`, so neither may be used from here
    // on; cookie and protect were copied for this reason.
    x.in.clear();
    x.in.shrink_to_fit();
    // At most 1 MiB is set aside on the strength of the declared length; beyond that, memory grows
    // as bytes arrive.
    x.body.reserve(std::min<uint64_t>(*length, uint64_t{1} << 20));
    while (x.body.size() < *length) {
      // `receiveMore` appends to `x.in`, so the body takes its place for the call and is swapped
      // back after it. `want` stops at the declared length: with 70,000 bytes left it is 65,536
      // and, if all of those arrive, 4,464 next.
      x.in.swap(x.body);
      const size_t want = std::min<uint64_t>(*length - x.in.size(), 65'536);
      const Fill f = receiveMore(x, want);
      x.in.swap(x.body);
      if (f != Fill::more) return;  // a broken or silent peer gets no reply
    }
  } catch (const std::bad_alloc&) {
    x.body.clear();
    x.body.shrink_to_fit();
    return respondStatus(x.fd, 500);
  }
  x.have_request = true;
}

// The answer, written before its deadline.
void answerAndWrite(Exchange& x) {
  std::expected<XferReply, AnswerError> reply = std::unexpected(AnswerError::OutOfMemory);
  try {
    Request r{x.body, x.cookie ? std::optional<std::string_view>(*x.cookie) : std::nullopt,
              x.protect ? std::optional<std::string_view>(*x.protect) : std::nullopt, x.compressed};
    reply = x.responder.answer(r);
  } catch (const std::bad_alloc&) {
    reply = std::unexpected(AnswerError::OutOfMemory);
  }
  // The reply has a body of its own, so the request's, which can be 512 MiB, is released before a
  // write that may take long.
  x.body.clear();
  x.body.shrink_to_fit();
  if (!reply) return respondStatus(x.fd, statusOf(reply.error()));
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: ";
  head += reply->content_type;
  head += "\r\nContent-Length: " + std::to_string(reply->body.size()) + "\r\nConnection: close\r\n\r\n";
  const Deadline d = Deadline::in(static_cast<int64_t>(writeDeadlineNs(reply->body.size())));
  if (sendAll(x.fd, head, d)) (void)sendAll(x.fd, reply->body, d);
}

}  // namespace

std::string_view nameOf(AnswerError e) {
  switch (e) {
    case AnswerError::OutOfMemory: return "OutOfMemory";
    case AnswerError::RequestMalformed: return "RequestMalformed";
    case AnswerError::RequestTooLarge: return "RequestTooLarge";
    case AnswerError::ResponseTooLarge: return "ResponseTooLarge";
    case AnswerError::ServerStorage: return "ServerStorage";
  }
  return "ServerStorage";
}

int statusOf(AnswerError e) {
  switch (e) {
    case AnswerError::RequestMalformed: return 400;
    case AnswerError::RequestTooLarge: return 413;
    default: return 500;
  }
}

std::optional<Head> parseHead(std::string_view bytes) {
  Head h;
  size_t pos = 0;
  bool first = true;
  // The caller's slice ends with the last header's line end, so the loop stops there without
  // meeting an empty line; one found earlier is refused.
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    if (nl == std::string_view::npos) nl = bytes.size();
    std::string_view line = bytes.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      const size_t a = line.find(' ');
      const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
      if (b == std::string_view::npos) return std::nullopt;
      h.method = line.substr(0, a);
      h.target = line.substr(a + 1, b - a - 1);
      // Takes everything after the second space, so `POST /a b HTTP/1.1` yields `b HTTP/1.1` and
      // is refused.
      const std::string_view version = line.substr(b + 1);
      if (!isToken(h.method) || h.target.empty() || h.target.find(' ') != std::string_view::npos ||
          (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return std::nullopt;
      continue;
    }
    // A folded line continues a header in a form no client of ours sends.
    if (line.empty() || blank(line.front())) return std::nullopt;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return std::nullopt;
    h.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  if (first) return std::nullopt;
  return h;
}

Disposition classifyXfer(const Head& head) {
  if (head.method != "POST") return Disposition::method_not_allowed;
  std::optional<sync::MediaType> media;
  bool seen = false;
  for (const auto& [name, value] : head.headers) {
    if (!sameNoCase(name, "Content-Type")) continue;
    seen = true;
    media = sync::parseMediaType(value);
  }
  if (!seen || !media || !sync::props(*media).valid_request_type) return Disposition::unsupported_media_type;
  return Disposition::ok;
}

std::optional<std::string_view> extractCookie(std::string_view value) {
  constexpr std::string_view kName = "x-f-l-c";
  while (!value.empty()) {
    const size_t semi = value.find(';');
    const std::string_view piece = trim(value.substr(0, semi));
    value = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
    const size_t eq = piece.find('=');
    // The name is matched with its case, and only the first `=` splits: `a=1; x-f-l-c=b=c` gives
    // `b=c`.
    if (eq != std::string_view::npos && piece.substr(0, eq) == kName) return piece.substr(eq + 1);
  }
  return std::nullopt;
}

bool loopbackHost(std::string_view host) {
  std::string_view name = host;
  if (name.starts_with('[')) {
    const size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    // For `[::1]:8080` this is `:8080`, and the digits after the colon must parse. The address is
    // compared as text, so longer spellings of it are refused.
    const std::string_view rest = name.substr(close + 1);
    name = name.substr(0, close + 1);
    if (!rest.empty() && !(rest.front() == ':' && parseLength(rest.substr(1)))) return false;
    return name == "[::1]";
  }
  if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
    if (!parseLength(name.substr(colon + 1))) return false;
    name = name.substr(0, colon);
  }
  if (sameNoCase(name, "localhost")) return true;
  // 127.x.y.z, each part a decimal number up to 255.
  if (!name.starts_with("127.")) return false;
  int parts = 0;
  while (!name.empty()) {
    const size_t dot = name.find('.');
    const std::string_view part = name.substr(0, dot);
    const auto v = part.size() <= 3 ? parseLength(part) : std::nullopt;
    if (!v || *v > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    name = name.substr(dot + 1);
    if (name.empty()) return false;
  }
  return parts == 4;
}

uint64_t writeDeadlineNs(uint64_t len) {
  // A reply of 1 MiB gets 5 + 4 = 9 s. The product is taken in 128 bits because it would pass 64
  // bits from about 18.4 GB on.
  return 5'000'000'000ULL + static_cast<uint64_t>((static_cast<unsigned __int128>(len) * 1'000'000'000ULL) / 262'144);
}

void serveConnection(int fd, Responder& responder, const Options& options) {
  Exchange x{fd, responder, options, Deadline::in(options.read_timeout_ms * kNsPerMs), {}, {}, {}, {}, {},
             false, false};
  try {
    readPhase(x);
  } catch (const std::bad_alloc&) {
    // Memory ran out outside the body phase, which has its own handler and answers 500; here the
    // connection ends without a reply or a linger.
    return;
  }
  if (x.have_request) answerAndWrite(x);
  lingerClose(fd);
}

std::expected<void, ServeError> serve(int listener, Responder& responder, const Options& options) {
  for (;;) {
    // Waits without a time limit, and a stop signal is a normal end, not an error.
    if (io::waitFor(listener, false, -1, true) == io::Wake::stop) return {};
    auto conn = io::acceptConnection(listener);
    if (!conn) {
      // The connection can be gone between the wake and the accept, so this goes back to waiting;
      // other accept errors end the server.
      if (conn.error().kind == io::ErrorKind::would_block) continue;
      return std::unexpected(ServeError::Accept);
    }
    serveConnection(conn->get(), responder, options);
    (void)conn->close();
    // Runs after the close, so the peer does not wait for upkeep.
    responder.maintain();
    if (io::stopRequested()) return {};
  }
}

}  // namespace yot::serve
