// The HTTP and HTTPS transport of a sync session: it frames each request in
// the body container, POSTs it to the repository URL, follows redirects and
// answers a Basic challenge itself, and brings back the plain reply.
//
// One Transport owns one HTTP client handle for the whole session, so that
// the rounds reuse one kept-alive connection where the server allows it.
// The peer's certificate and host name are always verified. Every byte of
// a reply is untrusted: the limits hold before memory is taken.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace yot::sync {

// What carries a session to its peer. Only http and https are ever made.
enum class Transport : uint8_t { http = 0, https = 1, ssh = 2, file = 3 };

// `location` without its trailing "/xfer" path segments, removed again and
// again while one ends the path. With "://" the path starts at the first
// "/" after it (no such "/": nothing is removed); without it, all is path.
std::string_view stripRedirectXfer(std::string_view location);

}  // namespace yot::sync

namespace yot::transport {

enum class Error : uint8_t {
  InvalidUrl,          // no valid scheme, or the rest does not parse as a URL
  UnsupportedScheme,   // a scheme other than http and https
  RequestTooLarge,     // the request cannot be framed
  ConnectionFailed,    // connecting or sending failed, or nothing came back
  ConnectionLost,      // the connection broke after the reply began
  MissingLocation,     // a redirect status without a Location header
  RedirectLimit,       // too many redirects and answered challenges in one exchange
  RedirectNotAllowed,  // a redirect while the scheme is neither http nor https
  InsecureRedirect,    // a redirect from https to http
  InsecureCredential,  // a Basic challenge over plain http to a remote host
  LoginRedirect,       // a redirect to another origin of a request that carries a login
  ProtocolError,       // a status other than 200 that ends the exchange (see lastStatus)
  ReplyTooLarge,       // a reply body, or the plaintext it declares, over the limit
  ReplyTruncated,      // a compressed reply shorter than its 4-byte header
  ReplyMalformed,      // a compressed reply whose zlib stream is corrupt
};

template <typename T>
using Result = std::expected<T, Error>;

// The largest reply body, and the largest plain reply a body container may
// declare: 512 MiB.
inline constexpr uint64_t kMaxReply = uint64_t{512} << 20;
// Attempts of one exchange: every redirect followed and every challenge
// answered starts another.
inline constexpr unsigned kMaxAttempts = 20;

// The scheme of a URL: the text before the first ":" (a letter, then
// letters, digits, "+", "-" or "."), compared without regard to case; the
// whole must parse as a URL.
Result<sync::Transport> schemeTransport(std::string_view url);

// The host part of a URL as written (an IPv6 address keeps its brackets);
// absent when the URL has no valid scheme or no host.
std::optional<std::string_view> hostOf(std::string_view url);

// "localhost" in any case, "::1", "[::1]", or four dot-separated decimals
// of 0 to 255 of which the first is 127.
bool isLoopbackHost(std::string_view host);

// Whether what goes to `url` travels unencrypted to another machine: true
// for an http URL unless its host is a loopback host (an http URL without a
// host counts as remote); false for https and for text without a scheme.
bool plaintextToRemote(std::string_view url);

// Whether a reply with this Content-Type travels in the body container:
// yes when there is none or it names none of the sync media types,
// otherwise as the media type says.
bool replyOuterCompressed(std::optional<std::string_view> content_type);

// Whether one of the WWW-Authenticate values of a 401 reply offers Basic:
// after leading spaces, at least five bytes starting with "Basic" in any
// case.
bool basicChallenge(std::span<const std::string_view> www_authenticate);

// The body container around a request, and the plain reply inside one
// (declaring at most `limit` bytes).
Result<std::string> frame(std::string_view request);
Result<std::string> unframe(std::string_view reply, uint64_t limit = kMaxReply);

// Where a redirect leads: the location with its "/xfer" segments removed
// and its scheme. Fails with RedirectNotAllowed when `current` is neither
// http nor https, with the errors of `schemeTransport` for the location,
// and with InsecureRedirect from https to http.
struct RedirectStep {
  std::string base_url;
  sync::Transport transport;
};
Result<RedirectStep> resolveRedirect(sync::Transport current, std::string_view location);

// Where the certificates that vouch for an https peer come from: the
// system's store, replaced by a file or a directory when one is named.
struct Trust {
  std::optional<std::string> cert_file;
  std::optional<std::string> cert_dir;
  // From SSL_CERT_FILE and SSL_CERT_DIR of an environment given as
  // "NAME=value" texts; an empty value names nothing.
  static Trust fromEnvironment(std::span<const std::string> environ);
};

// Whether the request handed to an exchange carries a login card in its
// body (the login cookie is known to the transport itself).
enum class BodyLogin : bool { absent, present };

class Transport {
 public:
  // Checks the URL (`schemeTransport`) and keeps it as the base URL. User
  // information written in the URL is dropped: it never reaches the peer.
  static Result<Transport> open(std::string_view url, Trust trust = {});

  Transport(Transport&&) noexcept;
  Transport& operator=(Transport&&) noexcept;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  ~Transport();

  // Wipes the Basic credential and shuts the client and its connections
  // down. The transport is then closed for good (also done on destruction).
  void close();

  // Holds "Basic " and the Base64 of USER:PASSWORD, in place of any earlier
  // credential, without arming it: it is sent only after a Basic challenge.
  void setBasicAuth(std::string_view user, std::string_view password);

  // The login cookie of the next exchanges; an empty value means none.
  void setLoginCookie(std::string_view value);

  // One round trip: the plain reply to `request`. `login` tells whether the
  // request carries a login card, which (like a login cookie) is never
  // taken to another origin by a redirect.
  Result<std::string> exchange(std::string_view request, BodyLogin login = BodyLogin::absent);

  // The URL requests go to now: the one opened, or the last redirect target.
  std::string_view baseUrl() const;
  sync::Transport scheme() const;
  // The status of the last reply that ended an exchange with ProtocolError.
  std::optional<int> lastStatus() const;
  // The Basic credential is sent with every request from now on.
  bool basicArmed() const;
  // The peer has answered 401 with a Basic challenge at least once.
  bool basicChallenged() const;
  // "scheme://host:port" of the redirect target that ended an exchange with
  // LoginRedirect; empty before that.
  std::string_view refusedRedirectOrigin() const;
  // A Basic credential is held (redirects to another origin drop it).
  bool hasBasicAuth() const;

  // For tests only: a lower limit of reply bodies and declared plain
  // replies, and a fixed address for a host name and port, so that a name
  // that is not a loopback name can be served from loopback.
  void lowerReplyLimitForTest(uint64_t bytes);
  void resolveForTest(std::string_view host, uint16_t port, std::string_view address);

 private:
  struct State;
  explicit Transport(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace yot::transport
