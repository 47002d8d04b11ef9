// Which login a client session uses, where its secret comes from, and the
// login saved after a session that worked.
//
// The login comes from --user, else the user named in the URL, else the
// saved login; its password from --password, else YOT_PASSWORD, else a
// prompt on the terminal with echo off. The password never leaves this
// machine and is never stored: the session signs with the SHA-1 of the
// project code, the login and the password, and only that secret is
// saved. A saved login answers only for the origin (scheme, host, port) of
// the saved remote; a session to any other URL runs as if none were saved,
// so that no other host is handed a secret to attack.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.hpp"
#include "cli/cli.hpp"
#include "cmd/sync/client.hpp"
#include "sync/login.hpp"

namespace yot::cmd::sync {

inline constexpr size_t kMaxLoginUser = 255;
inline constexpr size_t kMaxTypedPassword = 1024;

// A copy of the valid saved login: a user of 1 to 255 bytes and a secret of
// exactly 40 bytes.
struct StoredLogin {
  std::string user;
  secret::SecretBuffer secret_hex;
};

enum class LoginError : uint8_t { OutOfMemory, Storage, NoPassword };

// The valid saved login of the root's store, or none.
std::expected<std::optional<StoredLogin>, LoginError> storedLogin(const cli::Root& root);
// The same from a record read once (which wipes its secret when it goes).
std::expected<std::optional<StoredLogin>, LoginError> storedLogin(StoreConfigRead& config);

// The typed answer to "Password for LOGIN: " on `err`, read once (at most
// 1024 bytes) from `in` with echo off, one trailing line feed and then one
// carriage return removed. None without a prompt when `in` is not a
// terminal or its echo cannot be switched off; none for end of input, a
// failed read or an empty answer.
std::optional<secret::SecretBuffer> readPasswordNoEcho(cli::Writer& err, std::string_view login, int in = 0);

struct ResolvedCredential {
  yot::sync::Credential credential;
  // The password, when the secret was derived in this run; the login is
  // then saved after a session that worked (`persist`).
  std::optional<secret::SecretBuffer> plaintext;
  bool persist = false;
};

// What the resolution reads beside the saved login.
struct LoginInputs {
  std::string_view url;          // the session's URL
  std::string_view saved_remote;  // the saved remote, empty when none
  std::optional<std::string_view> user;       // --user
  const secret::SecretBuffer* password = nullptr;  // --password, copied out of the argument list
  const std::optional<std::string>* env_password = nullptr;  // YOT_PASSWORD
  std::string_view project_code;
  int terminal = 0;  // where the prompt reads
  StoreConfigRead* config = nullptr;  // the saved login read through it when given
};

// The login of a session, none for an anonymous one. A URL login without a
// password anywhere writes the "continuing anonymously" line on `err`.
std::expected<std::optional<ResolvedCredential>, LoginError> resolvePushCredential(
    const cli::Root& root, cli::Writer& err, const LoginInputs& in);

// Makes the open store file `fd` owner-only (its mode without group and
// other bits), for a writer about to append a secret; the caller holds the
// store lock, so no reader the mode keeps out sees what follows.
std::expected<void, io::Error> makeStorePrivate(int fd);

enum class SaveError : uint8_t { Corrupt, OutOfMemory, Storage, NotPrivate };

struct SaveFailure {
  SaveError kind = SaveError::Storage;
  io::Error cause{};  // for NotPrivate: why the store could not be made owner-only
};

// Saves the login in a new configuration record. Under the store lock the
// store file is made owner-only first (its mode without group and other
// bits); when that fails, nothing is saved (NotPrivate).
std::expected<void, SaveFailure> storePushCredential(const cli::Root& root, const yot::sync::Credential& c);

// The lines of a failed save, after the verb's prefix: NotPrivate is a note
// and leaves the verb's status alone (false); the others fail it (true).
bool reportSaveFailure(cli::Writer& err, std::string_view verb, const SaveFailure& f);

}  // namespace yot::cmd::sync
