/*
 * Signs requests with a secret derived from project code, user and password, and puts the
 * resulting login either in a card or in a cookie value. loginTransport chooses between the two
 * from the identity, the operation and the peer's build. Both forms then take the same path:
 * computeNonce hashes the covered bytes, computeSignature hashes that nonce with the secret, and a
 * writer lays out the three fields. They differ in what is covered: the body alone, or the whole
 * request.
 */
#include "sync/login.hpp"

#include <array>

#include "base/digest.hpp"
#include "sync/sync.hpp"

namespace yot::sync {
namespace {

// SHA-1 of the parts as 40 hex digits into a wiped buffer.
secret::SecretBuffer sha1HexSecret(std::initializer_list<std::string_view> parts) {
  digest::Hasher h(digest::Algo::sha1);
  for (auto p : parts) h.update(p);
  std::array<unsigned char, 20> raw;
  h.finalRawInto(raw);
  std::array<char, 40> hex;
  for (size_t i = 0; i < raw.size(); ++i) {
    hex[2 * i] = digest::hexDigit(raw[i] >> 4);
    hex[2 * i + 1] = digest::hexDigit(raw[i]);
  }
  secret::SecretBuffer out(std::string_view(hex.data(), hex.size()));
  // The raw digest and its hex digits are as secret as the result, so both stack copies are wiped
  // once the buffer is filled.
  secret::wipe(raw.data(), raw.size());
  secret::wipe(hex.data(), hex.size());
  return out;
}

bool keptInForm(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

secret::SecretBuffer deriveSharedSecret(std::string_view project_code, std::string_view login,
                                        std::string_view password) {
  return sha1HexSecret({project_code, "/", login, "/", password});
}

Credential credentialFromPending(const PendingLogin& pending, std::string_view project_code) {
  return Credential{pending.user, deriveSharedSecret(project_code, pending.user, pending.password.view())};
}

Identity Identity::fromLoginName(const Credential* credential) {
  if (credential == nullptr || credential->user == "nobody" || credential->user == "anonymous") return {};
  // The name is a view into the credential, which must outlive the identity.
  return Identity{std::string_view(credential->user)};
}

bool peerGatedForCookie(const Peer& peer) {
  if (!peer.datetime || peer.version < kCookiePeerVersion) return false;
  const DateTime& d = *peer.datetime;
  // The time counts only on the cookie date itself: a build of 20250727 at 110500 passes, one at
  // 110499 does not, and a later date passes at any time.
  return d.date > kCookiePeerDate || (d.date == kCookiePeerDate && d.time > kCookiePeerTime);
}

LoginTransport loginTransport(const Identity& identity, const Peer& peer, Operation operation, ClientState state) {
  if (identity.anonymous()) return LoginTransport::none;
  if (operation == Operation::clone && state == ClientState::clone_round0) return LoginTransport::none;
  return peerGatedForCookie(peer) ? LoginTransport::cookie : LoginTransport::body;
}

std::string computeNonce(std::string_view bytes) { return sha1HexOf({bytes}); }

std::string computeSignature(std::string_view nonce, std::string_view secret_hex) {
  return sha1HexOf({nonce, secret_hex});
}

void writeLogin(std::string& buf, const LoginCard& card) {
  buf.append("login ").append(card.user).append(" ").append(card.nonce).append(" ").append(card.signature);
  buf.push_back('\n');
}

Result<size_t> writeCookieLogin(const LoginCard& card, std::span<char> buffer) {
  size_t n = 0;
  bool full = false;
  const auto put = [&](char c, size_t room) {
    // Once a byte has been refused, full stays set and later bytes are refused too, so the output
    // never has a gap.
    if (full || n >= room) {
      full = true;
      return;
    }
    buffer[n++] = c;
  };
  const size_t user_room = std::min(kCookieUserRoom, buffer.size());
  for (char c : std::string_view("login+")) put(c, user_room);
  for (char ch : card.user) {
    const auto c = static_cast<unsigned char>(ch);
    if (keptInForm(c)) {
      put(ch, user_room);
    } else if (c == ' ') {
      put('+', user_room);
    } else {
      // The three bytes of an escape go in whole or not at all.
      if (n + 3 > user_room) full = true;
      // A byte 0xE9 becomes %E9, the high half first.
      put('%', user_room);
      put("0123456789ABCDEF"[c >> 4], user_room);
      put("0123456789ABCDEF"[c & 15], user_room);
    }
    if (full) return std::unexpected(Error::RequestTooLarge);
  }
  // The user part ended within its room, so in a buffer of kCookieBufferSize the 82 bytes for two
  // separators and two 40-digit digests are still free. A smaller buffer may run full here, which
  // the check after the loops reports.
  put('+', buffer.size());
  for (char c : card.nonce) put(c, buffer.size());
  put('+', buffer.size());
  for (char c : card.signature) put(c, buffer.size());
  if (full) return std::unexpected(Error::RequestTooLarge);
  return n;
}

Result<void> appendBodyLogin(std::string& request, const Credential& credential, std::string_view body) {
  if (body.size() > kMaxLoginBody) return std::unexpected(Error::RequestTooLarge);
  const std::string nonce = computeNonce(body);
  // The nonce covers exactly the bytes appended after the card, so the body must not change once
  // it is signed.
  const std::string signature = computeSignature(nonce, credential.secret_hex.view());
  writeLogin(request, LoginCard{credential.user, nonce, signature});
  request.append(body);
  return {};
}

Result<size_t> cookieLoginFor(const Credential& credential, std::string_view request, std::span<char> buffer) {
  const std::string nonce = computeNonce(request);
  const std::string signature = computeSignature(nonce, credential.secret_hex.view());
  return writeCookieLogin(LoginCard{credential.user, nonce, signature}, buffer);
}

}  // namespace yot::sync
