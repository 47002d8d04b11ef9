// URLs as the HTTP client reads them: the transport asks the client's own
// parser what a URL means, so that what it decides (which origin, whether
// user information is there) is what the client will act on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace yot::transport::url {

struct Parsed {
  std::string scheme;  // lower case
  std::string host;    // lower case, an IPv6 address in brackets; empty when none
  std::string port;    // given or the scheme's default
  // The URL for the client: as given when it holds no user information,
  // otherwise the client's own spelling of it without user, password and
  // login options.
  std::string without_userinfo;
};

// Parses with the client's parser. `any_scheme` accepts schemes the client
// does not speak. None when the text does not parse (or holds a NUL).
std::optional<Parsed> parse(std::string_view text, bool any_scheme = false);

// Whether two texts are equal when ASCII letters are compared without case.
bool equalsNoCase(std::string_view a, std::string_view b);

// "scheme://host:port" of a parsed URL: what a redirect may not change
// under a login, and what a Basic credential is bound to.
std::string origin(const Parsed& p);

}  // namespace yot::transport::url
