// The login check of a sync request: at most one login, by card or by
// cookie, signed with the server's credential when it has one. Users and
// signatures are compared in constant time, and a refusal never says which
// part failed.
#include <array>

#include "base/secret.hpp"
#include "sync/server.hpp"
#include "sync/sync.hpp"

namespace yot::sync {

namespace {

// Decides whether a scanned request may go on: no value lets it through, and every refusal is the
// same Unauthorized. authFault first settles pushes to a read-only server and the number of
// logins, then follows one of three paths: cookie, login card or no login. The cookie is split and
// decoded before its digests are compared, and with a credential set both login paths end in
// signedBy. Server and scan are only read.
constexpr size_t kMaxCookieValue = 65'534;

bool isSha1Hex(std::string_view s) { return s.size() == 40 && artifact::validateName(s); }

bool sameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && secret::equalConstantTime(a, b);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hex digits of either case stand for that byte.
std::optional<std::string> pctDecodeField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      out.push_back(field[i]);
      continue;
    }
    // Both digits must lie inside the field: a trailing "%4" has i + 2 equal to the size and fails
    // the whole decode.
    if (i + 2 >= field.size()) return std::nullopt;
    const int hi = hexValue(field[i + 1]);
    const int lo = hexValue(field[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2B" gives 2 * 16 + 11 = 43, the byte '+'.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool hasSeparator(std::string_view s) {
  for (char c : s)
    if (isFossilWhitespace(c) || c == '\n') return true;
  return false;
}

bool signedBy(const Credential& cred, std::string_view user, std::string_view nonce, std::string_view signature) {
  const std::string expected = sha1HexOf({nonce, cred.secret_hex.view()});
  // Both checks run whatever the first one gives.
  const bool user_ok = sameSecret(user, cred.user);
  const bool sig_ok = sameSecret(signature, expected);
  return user_ok && sig_ok;
}

bool cookieAccepted(const Server& server, std::string_view value, std::string_view message) {
  if (value.empty() || value.size() > kMaxCookieValue) return false;
  std::array<std::string_view, 4> fields;
  size_t n = 0;
  size_t start = 0;
  // Runs one step past the end so that the last field is closed too. Splitting comes before
  // decoding, so a '+' within the user name has to arrive as "%2B".
  for (size_t i = 0; i <= value.size(); ++i) {
    if (i == value.size() || value[i] == '+') {
      // A fifth field, even an empty one after a trailing '+', is refused before it could be
      // written past the array.
      if (n == fields.size()) return false;
      fields[n++] = value.substr(start, i - start);
      start = i + 1;
    }
  }
  if (n != 4 || fields[0] != "login") return false;
  auto user = pctDecodeField(fields[1]);
  // Tested on the decoded name, so that a newline sent as "%0A" is caught.
  if (!user || user->empty() || hasSeparator(*user)) return false;
  if (!isSha1Hex(fields[2]) || !isSha1Hex(fields[3])) return false;
  // With no credential to compare against, a well-formed cookie is enough.
  if (!server.credential) return true;
  const std::string whole = sha1HexOf({message});
  // The cookie's nonce must be the digest of the whole message, which ties the cookie to this one
  // body.
  const bool nonce_ok = sameSecret(fields[2], whole);
  const bool signed_ok = signedBy(*server.credential, *user, fields[2], fields[3]);
  return nonce_ok && signed_ok;
}

}  // namespace

std::optional<RespondFault> authFault(const Server& server, const RequestScan& scan, std::string_view message,
                                      std::optional<std::string_view> cookie) {
  if (server.read_only && !scan.files.empty()) return Unauthorized{};
  const size_t logins = scan.login_count + (cookie ? 1 : 0);
  if (logins > 1) return Unauthorized{};
  if (cookie) {
    if (!cookieAccepted(server, *cookie, message)) return Unauthorized{};
    return std::nullopt;
  }
  if (scan.login) {
    if (!server.credential) return std::nullopt;
    // The card's nonce is computed here from the message from login_body_start on, so a signature
    // made over other content does not match.
    const std::string nonce = computeNonce(message.substr(scan.login_body_start));
    if (!signedBy(*server.credential, scan.login->user, nonce, scan.login->signature)) return Unauthorized{};
    return std::nullopt;
  }
  // Without a login, a server with a credential still answers requests that push no files.
  if (server.credential && !scan.files.empty()) return Unauthorized{};
  return std::nullopt;
}

}  // namespace yot::sync
