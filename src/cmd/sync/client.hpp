// What pull, push and sync share before and around a client session: the
// URL's parts as the verbs read them, the saved remote, the options of the
// three verbs and the sync identity of the local repository.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "store/logstore.hpp"

namespace yot::cmd::sync {

// ---- URLs as the verbs read them ---------------------------------------------

// The login named in a URL's user information: after the first "://" the
// authority runs to the first "/" (or the end); when it holds "@", the user
// information is what comes before its last "@", and the user is that up
// to its first ":". None for an empty user, no "@" or no "://".
std::optional<std::string_view> urlUser(std::string_view url);

// The URL with a password in its user information left out: the user name
// and the "@" stay, the ":" and the password go. Every URL a verb prints or
// saves passes through here.
std::string urlWithoutPassword(std::string_view url);

// "scheme://host:port" of a URL after its user information is removed
// (scheme and host in lower case, the scheme's default port filled in);
// none when the URL does not parse.
std::optional<std::string> urlOrigin(std::string_view url);

// ---- the configuration record ------------------------------------------------------

// The newest configuration record of a root's store, read the first time it
// is asked for and kept: the saved remote, the sync identity and the saved
// login of one set-up come from one read of the store. The login secret in
// it is wiped when it goes.
class StoreConfigRead {
 public:
  explicit StoreConfigRead(const cli::Root& root) : root_(&root) {}
  ~StoreConfigRead();
  StoreConfigRead(const StoreConfigRead&) = delete;
  StoreConfigRead& operator=(const StoreConfigRead&) = delete;

  // The record, nullptr when the store holds none; none when the store
  // could not be opened or read. Throws std::bad_alloc.
  std::optional<logstore::Config*> get();

 private:
  const cli::Root* root_;
  bool read_ = false;
  bool failed_ = false;
  std::optional<logstore::OwnedConfig> config_;
};

// ---- the saved remote ------------------------------------------------------------

inline constexpr size_t kMaxRemote = 255;

enum class RemoteError : uint8_t { OutOfMemory, Storage, NoRemote };

// A non-empty `url` as it stands; otherwise the `remote_url` of the newest
// configuration record of the root's store, when it is 1 to 255 bytes long.
std::expected<std::string, RemoteError> resolveRemoteUrl(const cli::Root& root, std::string_view url);
// The same through a record read once.
std::expected<std::string, RemoteError> resolveRemoteUrl(StoreConfigRead& config, std::string_view url);

// ---- the options of pull, push and sync -------------------------------------------

struct PullArgs {
  std::string_view url;
  std::optional<std::string_view> user;
  std::optional<std::string_view> password;
  bool help = false;
};

struct PullResult {
  enum class Kind : uint8_t { ok, unknown_option, extra_argument } kind = Kind::ok;
  PullArgs args;
  std::string_view word;
};

// Words left to right: "--" makes every later word an operand; "-h" and
// "--help" ask for help; "--user" and "--password" take the next word,
// whatever it is (the last value given wins; as the last word, an unknown
// option naming it); any other word of two or more bytes beginning with
// "-" is an unknown option; the first other word is the URL, a second an
// extra argument. The first fault is kept; help is recorded in every case.
PullResult parsePullArgs(cli::Args args);

// The empty string for 1, else "s".
inline std::string_view plural(uint64_t n) { return n == 1 ? "" : "s"; }

// ---- the sync identity --------------------------------------------------------------

struct RepoSyncIdentity {
  std::string project_code;  // 1 to 64 bytes; "0000000000000000" when the record has none
  bool seen_submanifest = false;
  bool enable_submanifests = false;
  std::string server_code;  // 40 lower-case hexadecimal digits
};

enum class IdentityError : uint8_t { OutOfMemory, Storage };

// Reads the newest configuration record of the root's store (no record:
// the defaults above) and derives the server code from the root's path.
std::expected<RepoSyncIdentity, IdentityError> repoSyncIdentity(const cli::Root& root);
// The same through a record read once.
std::expected<RepoSyncIdentity, IdentityError> repoSyncIdentity(const cli::Root& root, StoreConfigRead& config);

}  // namespace yot::cmd::sync
