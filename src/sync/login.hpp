// The sync login: a client proves who it is inside the request without
// sending its password. Both sides derive a shared secret from the project
// code, the login name and the password; a login carries the user, a nonce
// (the SHA-1 of what it covers) and a signature (the SHA-1 of the nonce and
// the secret). It travels as a card in front of the request body, or, for
// peers new enough, as the value of the cookie "x-f-l-c" covering the whole
// request.
//
// The password and the shared secret live only in wiped buffers; nothing
// here prints or logs them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.hpp"
#include "sync/cards.hpp"
#include "sync/session.hpp"

namespace yot::sync {

// A login ready to sign: the user and the shared secret as 40 lower-case hex
// digits. The password is never kept.
struct Credential {
  std::string user;
  secret::SecretBuffer secret_hex;
};

// A login whose secret waits for the peer's project code (a clone learns it
// in its first round).
struct PendingLogin {
  std::string user;
  secret::SecretBuffer password;
};

inline constexpr size_t kCookieBufferSize = 65'535;
// Most bytes the cookie value may use up to the end of the user name: the
// rest of the buffer holds two separators and the two digests.
inline constexpr size_t kCookieUserRoom = kCookieBufferSize - 82;
inline constexpr size_t kMaxLoginBody = kMaxMessage;

// Peers that take the login in the cookie: version 22700 or later, with a
// build date and time (YYYYMMDD, HHMMSS as announced) after these.
inline constexpr uint32_t kCookiePeerVersion = 22'700;
inline constexpr uint32_t kCookiePeerDate = 20'250'727;
inline constexpr uint32_t kCookiePeerTime = 110'499;

// SHA-1 hex of PROJECT_CODE "/" LOGIN "/" PASSWORD.
secret::SecretBuffer deriveSharedSecret(std::string_view project_code, std::string_view login,
                                        std::string_view password);

// The credential of a pending login once the project code is known.
Credential credentialFromPending(const PendingLogin& pending, std::string_view project_code);

// Anonymous for no credential and for the users "nobody" and "anonymous"
// (exactly so); named otherwise.
struct Identity {
  std::optional<std::string_view> name;
  static Identity fromLoginName(const Credential* credential);
  bool anonymous() const { return !name.has_value(); }
};

enum class LoginTransport : uint8_t { none = 0, body = 1, cookie = 2 };

// The peer announced a build date, a version of at least 22700, and a build
// later than the cookie date and time.
bool peerGatedForCookie(const Peer& peer);

// Where the login of the request being built travels: none for an anonymous
// identity and for the first round of a clone; else the cookie when the peer
// is gated for it, the body otherwise.
LoginTransport loginTransport(const Identity& identity, const Peer& peer, Operation operation, ClientState state);

// 40 hex digits: SHA-1 of the bytes the login covers.
std::string computeNonce(std::string_view bytes);
// 40 hex digits: SHA-1 of the nonce digits followed by the secret digits.
std::string computeSignature(std::string_view nonce, std::string_view secret_hex);

// Appends login USER NONCE SIGNATURE (the user as it stands).
void writeLogin(std::string& buf, const LoginCard& card);

// The cookie value of a login card, form-encoded ("login+USER+NONCE+SIG",
// the user with A-Z a-z 0-9 - . _ ~ kept, a space as "+", every other byte
// as "%" and two upper-case hex digits), written into `buffer`; returns its
// length. RequestTooLarge as soon as a byte would not fit, where the user
// name may use the buffer only up to kCookieUserRoom.
Result<size_t> writeCookieLogin(const LoginCard& card, std::span<char> buffer);

// A body login: the login card over `body` (at most kMaxLoginBody bytes,
// else RequestTooLarge), then the body, appended to `request`.
Result<void> appendBodyLogin(std::string& request, const Credential& credential, std::string_view body);

// A cookie login over the whole request, written into `buffer` as by
// writeCookieLogin.
Result<size_t> cookieLoginFor(const Credential& credential, std::string_view request, std::span<char> buffer);

}  // namespace yot::sync
