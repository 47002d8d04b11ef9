/*
 * Reads URLs for the HTTP transport and settles what follows from them: which transport to use,
 * whether plain text would go to another host, and where a redirect may lead. Scheme checks first
 * cut the scheme out of the text, then url::parse has libcurl read the same text, so a usable URL
 * passes both readings. The rest packs and unpacks message bodies, inspects reply headers and
 * takes certificate settings from the environment. Bad input comes back as an empty optional or an
 * Error.
 */
#include "sync/transport/url.hpp"

#include "sync/transport/curl_api.hpp"

#include <charconv>
#include <cstring>
#include <new>

#include "base/secret.hpp"
#include "store/container.hpp"
#include "sync/media.hpp"
#include "sync/transport.hpp"

namespace yot::transport {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The scheme text of a URL (before the first ":"), when it is a valid one.
std::optional<std::string_view> schemeText(std::string_view url) {
  const size_t colon = url.find(':');
  // A colon at index 0 leaves an empty scheme; refusing it here keeps s[0] below in bounds.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view s = url.substr(0, colon);
  if (!isAlpha(s[0])) return std::nullopt;
  for (char c : s)
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return s;
}

// Owns a URL handle of the client.
struct UrlHandle {
  // This initializer runs before the constructor body, which tests its result. When the
  // constructor throws, the destructor does not run, so url_cleanup never gets a null handle.
  CURLU* h = libcurl::api().url();
  UrlHandle() {
    if (h == nullptr) throw std::bad_alloc();
  }
  ~UrlHandle() { libcurl::api().url_cleanup(h); }
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  // Whether a part is there, without keeping a copy of it: the client's
  // copy is wiped before it goes back (it may be a password).
  bool has(CURLUPart part) const {
    char* v = nullptr;
    const CURLUcode rc = libcurl::api().url_get(h, part, &v, 0);
    if (rc == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
    // The pointer is tested before rc, so a string handed out along with an error would still be
    // wiped and freed.
    if (v == nullptr) return false;
    secret::wipe(v, std::strlen(v));
    libcurl::api().free(v);
    return rc == CURLUE_OK;
  }
  // One part, when present.
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* v = nullptr;
    const CURLUcode rc = libcurl::api().url_get(h, part, &v, flags);
    if (rc == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
    if (rc != CURLUE_OK || v == nullptr) return std::nullopt;
    std::string out(v);
    libcurl::api().free(v);
    return out;
  }
};

}  // namespace

namespace url {

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<Parsed> parse(std::string_view text, bool any_scheme) {
  // libcurl reads a C string and would stop at the NUL, judging only the front of the text while
  // the caller holds all of it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  UrlHandle u;
  // The text may hold a password: its NUL-terminated copy is wiped.
  secret::SecretBuffer z(text);
  z.push_back('\0');
  const CURLUcode rc = libcurl::api().url_set(u.h, CURLUPART_URL, z.data(), any_scheme ? CURLU_NON_SUPPORT_SCHEME : 0);
  if (rc == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
  if (rc != CURLUE_OK) return std::nullopt;
  auto scheme = u.get(CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  Parsed p;
  p.scheme = lowered(*scheme);
  p.host = lowered(u.get(CURLUPART_HOST).value_or(""));
  p.port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  if (u.has(CURLUPART_USER) || u.has(CURLUPART_PASSWORD) || u.has(CURLUPART_OPTIONS)) {
    // A null value removes the part from the handle, so the URL read back below is spelled without
    // it. Scheme, host and port were already taken above.
    for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS})
      if (libcurl::api().url_set(u.h, part, nullptr, 0) == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
    auto bare = u.get(CURLUPART_URL);
    if (!bare) return std::nullopt;
    p.without_userinfo = std::move(*bare);
  } else {
    p.without_userinfo.assign(text);
  }
  return p;
}

std::string origin(const Parsed& p) { return p.scheme + "://" + p.host + ":" + p.port; }

}  // namespace url

using url::equalsNoCase;

Result<sync::Transport> schemeTransport(std::string_view u) {
  auto s = schemeText(u);
  if (!s) return std::unexpected(Error::InvalidUrl);
  const bool http = equalsNoCase(*s, "http");
  const bool https = equalsNoCase(*s, "https");
  if (!url::parse(u, !(http || https))) return std::unexpected(Error::InvalidUrl);
  if (http) return sync::Transport::http;
  if (https) return sync::Transport::https;
  return std::unexpected(Error::UnsupportedScheme);
}

std::optional<std::string_view> hostOf(std::string_view u) {
  auto s = schemeText(u);
  if (!s) return std::nullopt;
  std::string_view rest = u.substr(s->size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host;
  // An IPv6 address holds colons itself, so it is cut at its bracket: "[::1]:80" gives "[::1]",
  // where a cut at the first colon would leave "[".
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return host;
}

bool isLoopbackHost(std::string_view host) {
  if (equalsNoCase(host, "localhost") || host == "::1" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  while (true) {
    const size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    // At most three digits means at most 999, so the conversion below cannot overflow. An empty
    // part also refuses a trailing dot, as in "127.0.0.".
    if (part.empty() || part.size() > 3) return false;
    for (char c : part)
      if (!isDigit(c)) return false;
    unsigned v = 0;
    std::from_chars(part.data(), part.data() + part.size(), v);
    if (v > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  // Short forms are not accepted: "127.1" has two parts and counts as not loopback.
  return parts == 4;
}

bool plaintextToRemote(std::string_view u) {
  auto s = schemeText(u);
  // Only http can answer true here. From this point on doubt counts as remote: a missing host or a
  // failed parse also gives true.
  if (!s || !equalsNoCase(*s, "http")) return false;
  auto host = hostOf(u);
  if (!host || !isLoopbackHost(*host)) return true;
  // The host as written is a loopback host; so must be the one the client
  // would connect to, or the text is read two ways and counts as remote.
  auto parsed = url::parse(u);
  return !parsed || !isLoopbackHost(parsed->host);
}

bool replyOuterCompressed(std::optional<std::string_view> content_type) {
  // A reply without a media type this program knows is taken as compressed.
  if (!content_type) return true;
  const std::optional<sync::MediaType> m = sync::parseMediaType(*content_type);
  return !m || sync::outer_compressed(*m);
}

bool basicChallenge(std::span<const std::string_view> www_authenticate) {
  for (std::string_view v : www_authenticate) {
    while (v.starts_with(' ')) v.remove_prefix(1);
    if (v.size() >= 5 && equalsNoCase(v.substr(0, 5), "basic")) return true;
  }
  return false;
}

Result<std::string> frame(std::string_view request) {
  auto c = container::encode(request);
  if (!c) return std::unexpected(Error::RequestTooLarge);
  return std::move(*c);
}

Result<std::string> unframe(std::string_view reply, uint64_t limit) {
  auto plain = container::decode(reply, limit);
  if (plain) return std::move(*plain);
  // Both size errors become one reply error. There is no default label, so a container error not
  // listed ends as ReplyMalformed below.
  switch (plain.error()) {
    case container::Error::TruncatedHeader:
      return std::unexpected(Error::ReplyTruncated);
    case container::Error::OutputTooLarge:
    case container::Error::InputTooLarge:
      return std::unexpected(Error::ReplyTooLarge);
    case container::Error::InvalidStream:
      break;
  }
  return std::unexpected(Error::ReplyMalformed);
}

Result<RedirectStep> resolveRedirect(sync::Transport current, std::string_view location) {
  if (current != sync::Transport::http && current != sync::Transport::https)
    return std::unexpected(Error::RedirectNotAllowed);
  const std::string_view target = sync::stripRedirectXfer(location);
  // The target must be absolute: "/other" has no scheme and fails as InvalidUrl.
  auto next = schemeTransport(target);
  if (!next) return std::unexpected(next.error());
  // Only the step down from https to http is refused; http to https passes.
  if (current == sync::Transport::https && *next == sync::Transport::http)
    return std::unexpected(Error::InsecureRedirect);
  return RedirectStep{std::string(target), *next};
}

Trust Trust::fromEnvironment(std::span<const std::string> environ) {
  Trust t;
  const auto value = [&](std::string_view name) -> std::optional<std::string> {
    for (std::string_view e : environ) {
      // The size test keeps e[name.size()] in bounds, and the "=" test keeps a longer name with
      // the same beginning from matching.
      if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=') {
        std::string_view v = e.substr(name.size() + 1);
        // The first entry with the name decides, and an empty value counts as unset.
        if (v.empty()) return std::nullopt;
        return std::string(v);
      }
    }
    return std::nullopt;
  };
  t.cert_file = value("SSL_CERT_FILE");
  t.cert_dir = value("SSL_CERT_DIR");
  return t;
}

}  // namespace yot::transport

namespace yot::sync {

std::string_view stripRedirectXfer(std::string_view location) {
  size_t path_start = 0;
  if (const size_t sep = location.find("://"); sep != std::string_view::npos) {
    path_start = location.find('/', sep + 3);
    if (path_start == std::string_view::npos) return location;
  }
  constexpr std::string_view kXfer = "/xfer";
  while (location.size() >= path_start + kXfer.size() && location.ends_with(kXfer))
    location.remove_suffix(kXfer.size());
  return location;
}

}  // namespace yot::sync
