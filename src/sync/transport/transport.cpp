/*
 * Runs the HTTP side of a session on one curl handle: exchange frames a request and repeats
 * attempt until a reply or an error ends it, deciding itself on redirects and Basic challenges.
 * During attempt the client calls onHeader and onBody, which fill State::reply for exchange to
 * read afterwards. The handle holds that reply's address, so State lives on the heap and stays put
 * when a Transport is moved. Base URL, scheme and Basic credential carry over to the next
 * exchange. After close there is no State.
 */
#include "sync/transport/curl_api.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/io_net.hpp"
#include "base/secret.hpp"
#include "base/textutil.hpp"
#include "sync/transport.hpp"
#include "sync/transport/url.hpp"

namespace yot::transport {
namespace {

// Runs once for all transports and must come before easy_init. If it throws, call_once leaves the
// flag unset, so the next call tries again.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (libcurl::api().global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::bad_alloc();
  });
}

// Standard Base64 with padding, appended to a secret buffer.
void appendBase64(secret::SecretBuffer& out, std::string_view in) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.reserve(out.size() + (in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) |
                       uint32_t(uint8_t(in[i + 2]));
    const char quad[4] = {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63],
                          kDigits[v & 63]};
    out.append(std::string_view(quad, 4));
  }
  // One or two bytes are left over, and the missing bits count as zero. For "M" (0x4D) v is
  // 0x4D0000, the first two digits have the values 19 and 16, and the result is "TQ==".
  if (i < in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    const char quad[4] = {kDigits[v >> 18], kDigits[(v >> 12) & 63],
                          i + 1 < in.size() ? kDigits[(v >> 6) & 63] : '=', '='};
    out.append(std::string_view(quad, 4));
  }
}

// The request header lines of one attempt. Every line is wiped before the
// list goes back, since one of them may carry the Basic credential.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    for (curl_slist* n = head_; n != nullptr; n = n->next)
      if (n->data != nullptr) secret::wipe(n->data, std::strlen(n->data));
    libcurl::api().slist_free_all(head_);
  }
  // `line` must end with a NUL byte.
  void add(const char* line) {
    // The client copies the line, so the caller's buffer may go at once. On failure the old list
    // is untouched and head_ still owns it.
    curl_slist* next = libcurl::api().slist_append(head_, line);
    if (next == nullptr) throw std::bad_alloc();
    head_ = next;
  }
  curl_slist* get() const { return head_; }

 private:
  curl_slist* head_ = nullptr;
};

// What one attempt brought back. The head is that of the last response the
// client read (a 1xx interim response is replaced by the final one).
struct Reply {
  uint64_t limit = kMaxReply;
  bool began = false;  // a byte of the reply has arrived
  int status = 0;
  std::optional<std::string> location;
  std::optional<std::string> content_type;
  std::vector<std::string> www_authenticate;
  uint64_t body_seen = 0;
  std::string body;  // kept for status 200 only
  std::optional<Error> abort;  // why a callback stopped the transfer
};

// The client calls this once for each complete header line. Returning anything but len stops the
// transfer, and abort then tells attempt the reason.
size_t onHeader(char* buf, size_t size, size_t n, void* data) {
  auto& r = *static_cast<Reply*>(data);
  const size_t len = size * n;
  const std::string_view line(buf, len);
  r.began = true;
  // A status line starts a new response, so the location, challenges and body count of an earlier
  // one must not carry over into it; the limit must.
  if (line.starts_with("HTTP/")) {
    const uint64_t limit = r.limit;
    r = Reply{};
    r.limit = limit;
    r.began = true;
    const size_t sp = line.find(' ');
    // Wants three characters after the first space: in "HTTP/1.1 200 OK" the space is at index 8,
    // so the line needs at least 12 bytes. Unless all three are read as a number, status stays 0,
    // which exchange turns into a ProtocolError.
    if (sp != std::string_view::npos && line.size() >= sp + 4) {
      int status = 0;
      const char* p = line.data() + sp + 1;
      if (std::from_chars(p, p + 3, status).ptr == p + 3) r.status = status;
    }
    return len;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;  // the blank line ending the head
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = textutil::trimBlanks(line.substr(colon + 1));
  if (url::equalsNoCase(name, "location")) {
    r.location = std::string(value);
  } else if (url::equalsNoCase(name, "content-type")) {
    r.content_type = std::string(value);
  } else if (url::equalsNoCase(name, "www-authenticate")) {
    r.www_authenticate.emplace_back(value);
  } else if (url::equalsNoCase(name, "content-length")) {
    // A body announced over the limit is refused before a byte of it is
    // read. A length that does not parse is left to the client.
    uint64_t announced = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), announced);
    const bool overflow = ec == std::errc::result_out_of_range;
    if ((ec == std::errc() && end == value.data() + value.size() && announced > r.limit) ||
        overflow) {
      r.abort = Error::ReplyTooLarge;
      return 0;
    }
  }
  return len;
}

// A non-zero result makes the client abort. No abort reason is recorded, so attempt reports
// ConnectionLost or ConnectionFailed.
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return io::stopRequested() ? 1 : 0; }

// body_seen never exceeds limit, so the subtraction cannot wrap: with a limit of 100 and 90 seen,
// 10 more bytes pass and 11 stop the transfer.
size_t onBody(char* buf, size_t size, size_t n, void* data) {
  auto& r = *static_cast<Reply*>(data);
  const size_t len = size * n;
  // Bodies of every status count against the limit; only that of a 200
  // reply is kept.
  if (len > r.limit - r.body_seen) {
    r.abort = Error::ReplyTooLarge;
    return 0;
  }
  r.body_seen += len;
  if (r.status == 200) r.body.append(buf, len);
  return len;
}

// easy_setopt is variadic and converts nothing to the option's type, so T must be the type the
// option reads; hence 1L and the casts to long and curl_off_t at the callers.
template <typename T>
void setopt(CURL* c, CURLoption o, T v) {
  const CURLcode rc = libcurl::api().easy_setopt(c, o, v);
  if (rc == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
}

}  // namespace

struct Transport::State {
  CURL* curl = nullptr;
  url::Parsed base;  // base_url as the client reads it
  sync::Transport scheme = sync::Transport::http;
  std::string login_cookie;
  std::optional<secret::SecretBuffer> basic_auth;  // "Basic " + Base64(USER:PASSWORD)
  std::optional<int> last_status;
  std::string refused_origin;  // where a redirect of a logged-in request led
  // Set when a Basic challenge is answered; attempt sends the credential only while this is set
  // and basic_auth is held.
  bool basic_armed = false;
  bool basic_challenged = false;
  uint64_t reply_limit = kMaxReply;
  curl_slist* resolve = nullptr;
  Reply reply;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // The handle goes first, because it may still refer to the resolve list. Freeing a null list
  // does nothing.
  ~State() {
    basic_auth.reset();
    if (curl != nullptr) libcurl::api().easy_cleanup(curl);
    libcurl::api().slist_free_all(resolve);
  }

  // One request and its reply head (and the body of a 200 reply).
  Result<void> attempt(std::string_view framed, const std::string& cookie_header) {
    reply = Reply{};
    reply.limit = reply_limit;
    HeaderList headers;
    headers.add("Content-Type: application/x-fossil");
    headers.add("Expect:");  // no waiting for a 100 Continue
    if (!cookie_header.empty()) headers.add(cookie_header.c_str());
    if (basic_armed && basic_auth) {
      secret::SecretBuffer line("Authorization: ");
      line.append(basic_auth->view());
      line.push_back('\0');
      headers.add(line.data());
    }
    setopt(curl, CURLOPT_URL, base.without_userinfo.c_str());
    setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // The client reads the body in place without a copy, so framed must live until easy_perform
    // returns. The size is given because the framed bytes may contain NULs.
    setopt(curl, CURLOPT_POSTFIELDS, framed.data());
    setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(framed.size()));
    const CURLcode rc = libcurl::api().easy_perform(curl);
    // The header list is freed on return, so the handle must not keep pointing at it; the same
    // goes for the body, which the caller owns.
    setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    setopt(curl, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    // Comes before the look at rc: a callback that stops the transfer shows up there only as a
    // general write error, which would be reported as ConnectionLost.
    if (reply.abort) return std::unexpected(*reply.abort);
    switch (rc) {
      case CURLE_OK:
        return {};
      case CURLE_OUT_OF_MEMORY:
        throw std::bad_alloc();
      case CURLE_URL_MALFORMAT:
        return std::unexpected(Error::InvalidUrl);
      case CURLE_UNSUPPORTED_PROTOCOL:
        return std::unexpected(Error::UnsupportedScheme);
      default:
        return std::unexpected(reply.began ? Error::ConnectionLost : Error::ConnectionFailed);
    }
  }
};

Transport::Transport(std::unique_ptr<State> s) : s_(std::move(s)) {}
Transport::Transport(Transport&&) noexcept = default;
Transport& Transport::operator=(Transport&&) noexcept = default;
Transport::~Transport() = default;

Result<Transport> Transport::open(std::string_view u, Trust trust) {
  auto scheme = schemeTransport(u);
  if (!scheme) return std::unexpected(scheme.error());
  auto parsed = url::parse(u);
  if (!parsed) return std::unexpected(Error::InvalidUrl);
  globalInit();
  auto s = std::make_unique<State>();
  s->base = std::move(*parsed);
  s->scheme = *scheme;
  s->curl = libcurl::api().easy_init();
  if (s->curl == nullptr) throw std::bad_alloc();
  CURL* c = s->curl;
  setopt(c, CURLOPT_NOSIGNAL, 1L);
  setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // exchange follows redirects itself, so that its checks on scheme and origin come before
  // anything is sent to the target.
  setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (trust.cert_file) setopt(c, CURLOPT_CAINFO, trust.cert_file->c_str());
  if (trust.cert_dir) setopt(c, CURLOPT_CAPATH, trust.cert_dir->c_str());
  setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  setopt(c, CURLOPT_USERAGENT, "yot/" YOT_VERSION);
  setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  setopt(c, CURLOPT_POST, 1L);
  // A caught stop signal (SIGINT, SIGTERM) ends an exchange in progress.
  setopt(c, CURLOPT_NOPROGRESS, 0L);
  setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
  setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
  setopt(c, CURLOPT_HEADERDATA, static_cast<void*>(&s->reply));
  setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
  setopt(c, CURLOPT_WRITEDATA, static_cast<void*>(&s->reply));
  return Transport(std::move(s));
}

void Transport::close() { s_.reset(); }

void Transport::setBasicAuth(std::string_view user, std::string_view password) {
  if (!s_) return;
  secret::SecretBuffer plain;
  plain.reserve(user.size() + 1 + password.size());
  plain.append(user);
  plain.push_back(':');
  plain.append(password);
  secret::SecretBuffer value("Basic ");
  appendBase64(value, plain.view());
  plain.clear();
  s_->basic_auth = std::move(value);
}

void Transport::setLoginCookie(std::string_view value) {
  if (s_) s_->login_cookie.assign(value);
}

Result<std::string> Transport::exchange(std::string_view request, BodyLogin login) {
  if (!s_) return std::unexpected(Error::ConnectionFailed);
  State& s = *s_;
  auto framed = frame(request);
  if (!framed) return std::unexpected(framed.error());
  std::string cookie_header;
  if (!s.login_cookie.empty()) cookie_header = "Cookie: x-f-l-c=" + s.login_cookie;
  const bool carries_login = !s.login_cookie.empty() || login == BodyLogin::present;

  for (unsigned followed = 0; followed < kMaxAttempts; ++followed) {
    if (auto r = s.attempt(*framed, cookie_header); !r) return std::unexpected(r.error());
    const int status = s.reply.status;
    // For these four the POST is sent again with its body. A 303, which asks for a GET, is not
    // followed and ends as a ProtocolError.
    if (status == 301 || status == 302 || status == 307 || status == 308) {
      if (!s.reply.location) return std::unexpected(Error::MissingLocation);
      // The 20th attempt has none after it, so one exchange follows at most 19 redirects.
      if (followed == kMaxAttempts - 1) return std::unexpected(Error::RedirectLimit);
      auto step = resolveRedirect(s.scheme, *s.reply.location);
      if (!step) return std::unexpected(step.error());
      auto next = url::parse(step->base_url);
      if (!next) return std::unexpected(Error::InvalidUrl);
      // A login (cookie or card) answers for this origin only; the Basic
      // credential too, but it may simply be left behind.
      const bool moved = url::origin(*next) != url::origin(s.base);
      // The scheme is part of the origin, so a step from http to https on the same host counts as
      // moved and ends a request that carries a login.
      if (moved && carries_login) {
        s.refused_origin = url::origin(*next);
        return std::unexpected(Error::LoginRedirect);
      }
      if (moved && s.basic_auth) {
        // With the credential gone, a Basic challenge from the new origin ends as a ProtocolError
        // with status 401. Disarming as well makes a credential set later wait for a challenge
        // again.
        s.basic_auth.reset();
        s.basic_armed = false;
      }
      s.base = std::move(*next);
      s.scheme = step->transport;
      continue;
    }
    if (status == 401) {
      std::vector<std::string_view> offered(s.reply.www_authenticate.begin(),
                                            s.reply.www_authenticate.end());
      if (!basicChallenge(offered)) {
        s.last_status = 401;
        return std::unexpected(Error::ProtocolError);
      }
      s.basic_challenged = true;
      // A 401 while the credential is armed means it was sent and refused, so the exchange ends
      // instead of trying it again.
      if (s.basic_auth && !s.basic_armed) {
        // Must come before arming: once basic_armed is set, attempt adds the credential without
        // looking at the URL.
        if (plaintextToRemote(s.base.without_userinfo))
          return std::unexpected(Error::InsecureCredential);
        s.basic_armed = true;
        continue;
      }
      s.last_status = 401;
      return std::unexpected(Error::ProtocolError);
    }
    if (status != 200) {
      s.last_status = status;
      return std::unexpected(Error::ProtocolError);
    }
    std::string body = std::move(s.reply.body);
    s.reply.body = std::string();
    if (!replyOuterCompressed(s.reply.content_type)) return body;
    // The same limit applies twice: onBody held the received bytes to it, and here it bounds the
    // plain size they declare.
    return unframe(body, s.reply_limit);
  }
  // Reached when the last attempt brought a challenge that was just answered. The credential stays
  // armed, so the next exchange sends it from the start.
  return std::unexpected(Error::RedirectLimit);
}

// The view points into State, so it ends with close or with the next redirect followed.
std::string_view Transport::baseUrl() const {
  return s_ ? std::string_view(s_->base.without_userinfo) : std::string_view();
}
sync::Transport Transport::scheme() const { return s_ ? s_->scheme : sync::Transport::http; }
std::optional<int> Transport::lastStatus() const { return s_ ? s_->last_status : std::nullopt; }
bool Transport::basicArmed() const { return s_ && s_->basic_armed; }
bool Transport::basicChallenged() const { return s_ && s_->basic_challenged; }
std::string_view Transport::refusedRedirectOrigin() const {
  return s_ ? std::string_view(s_->refused_origin) : std::string_view();
}
bool Transport::hasBasicAuth() const { return s_ && s_->basic_auth.has_value(); }

void Transport::lowerReplyLimitForTest(uint64_t bytes) {
  // Takes effect with the next attempt, which copies the limit into its reply.
  if (s_) s_->reply_limit = std::min(s_->reply_limit, bytes);
}

void Transport::resolveForTest(std::string_view host, uint16_t port, std::string_view address) {
  if (!s_) return;
  const std::string entry = std::string(host) + ":" + std::to_string(port) + ":" + std::string(address);
  // The entry joins the list the handle may already use. On failure State still owns the old list.
  curl_slist* next = libcurl::api().slist_append(s_->resolve, entry.c_str());
  if (next == nullptr) throw std::bad_alloc();
  s_->resolve = next;
  setopt(s_->curl, CURLOPT_RESOLVE, s_->resolve);
}

}  // namespace yot::transport
