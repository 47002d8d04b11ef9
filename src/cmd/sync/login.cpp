// Which login a client session uses, and the saved login.
#include "cmd/sync/login.hpp"

#include <new>

#include "cmd/report.hpp"
#include "cmd/sync/client.hpp"
#include "model/storelog.hpp"
#include "settings/configpatch.hpp"

namespace yot::cmd::sync {

// The reader lives only for this call, so the result must be a copy. Its construction is inside
// the try as well, because it may allocate.
std::expected<std::optional<StoredLogin>, LoginError> storedLogin(const cli::Root& root) {
  try {
    StoreConfigRead config(root);
    return storedLogin(config);
  } catch (const std::bad_alloc&) {
    return std::unexpected(LoginError::OutOfMemory);
  }
}

std::expected<std::optional<StoredLogin>, LoginError> storedLogin(StoreConfigRead& config) {
  try {
    auto read = config.get();
    if (!read) return std::unexpected(LoginError::Storage);
    // A store without a configuration record is no error; it just has no saved login.
    if (!*read) return std::optional<StoredLogin>();
    const logstore::Config& c = **read;
    std::optional<StoredLogin> out;
    // 40 is the length of a SHA-1 in hexadecimal, 20 bytes at two digits each. A record that fails
    // these tests is treated as no login at all, not as an error.
    if (c.login_secret_hex.size() == 40 && !c.login_user.empty() && c.login_user.size() <= kMaxLoginUser) {
      out.emplace();
      out->user = c.login_user;
      out->secret_hex.append(c.login_secret_hex);
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(LoginError::OutOfMemory);
  }
}

std::optional<secret::SecretBuffer> readPasswordNoEcho(cli::Writer& err, std::string_view login, int in) {
  // Echo goes off before the prompt shows: where it cannot, there is no
  // prompt, so a typed password is never shown on the screen.
  auto quiet = io::EchoOff::engage(in);
  if (!quiet) return std::nullopt;
  err << "Password for " << login << ": ";
  err.flush();
  char buf[kMaxTypedPassword];
  auto n = io::read(in, buf);
  std::optional<secret::SecretBuffer> answer;
  if (n && *n > 0) {
    // A typed "abc" followed by carriage return and line feed arrives as 5 bytes and becomes
    // "abc". The order matters: the carriage return is at the end only once the line feed is gone.
    std::string_view typed(buf, *n);
    if (typed.ends_with('\n')) typed.remove_suffix(1);
    if (typed.ends_with('\r')) typed.remove_suffix(1);
    if (!typed.empty()) answer.emplace(typed);
  }
  // The answer holds its own copy by now, so the stack buffer can be cleared whether or not the
  // read succeeded.
  secret::wipe(buf, sizeof buf);
  quiet.reset();
  // The user's Enter was not echoed, so the line break is written here.
  err << "\n";
  err.flush();
  return answer;
}

namespace {

// Both passwords and prompts end here. `persist` marks the login as new, in contrast to fromSaved,
// which leaves it false because that login is already stored.
ResolvedCredential derived(std::string_view project_code, std::string_view login, std::string_view password) {
  ResolvedCredential r;
  r.credential.user = std::string(login);
  r.credential.secret_hex = yot::sync::deriveSharedSecret(project_code, login, password);
  r.plaintext.emplace(password);
  r.persist = true;
  return r;
}

ResolvedCredential fromSaved(StoredLogin&& saved) {
  ResolvedCredential r;
  r.credential.user = std::move(saved.user);
  r.credential.secret_hex = std::move(saved.secret_hex);
  return r;
}

// Whether the saved login may answer for `url`: only for the origin of the
// saved remote.
bool savedLoginApplies(const LoginInputs& in) {
  if (in.saved_remote.empty()) return false;
  auto here = urlOrigin(in.url);
  auto saved = urlOrigin(in.saved_remote);
  // Both URLs must yield an origin; one that cannot be parsed matches nothing, not even an
  // identical string.
  return here && saved && *here == *saved;
}

}  // namespace

std::expected<std::optional<ResolvedCredential>, LoginError> resolvePushCredential(
    const cli::Root& root, cli::Writer& err, const LoginInputs& in) {
  using Out = std::optional<ResolvedCredential>;
  try {
    const bool from_flag = in.user.has_value();
    std::optional<std::string_view> login = from_flag ? in.user : urlUser(in.url);
    // A lambda, so that the store is read only when the saved login is really needed; a password
    // from the option or the environment settles the matter without it.
    auto saved = [&]() -> std::expected<std::optional<StoredLogin>, LoginError> {
      if (!savedLoginApplies(in)) return std::optional<StoredLogin>();
      return in.config ? storedLogin(*in.config) : storedLogin(root);
    };
    if (!login) {
      auto s = saved();
      if (!s) return std::unexpected(s.error());
      if (!*s) return Out();
      return Out(fromSaved(std::move(**s)));
    }
    // An explicitly empty name asks for an anonymous session, even where a saved login would
    // apply.
    if (login->empty()) return Out();
    if (in.password) return Out(derived(in.project_code, *login, in.password->view()));
    // Two levels: the pointer may be null and the optional may be empty. A variable that is set
    // but empty still counts as a password.
    if (in.env_password && *in.env_password) return Out(derived(in.project_code, *login, **in.env_password));
    {
      auto s = saved();
      if (!s) return std::unexpected(s.error());
      // The saved secret was derived with its own login name, so it is of no use for a different
      // one.
      if (*s && (*s)->user == *login) return Out(fromSaved(std::move(**s)));
    }
    if (auto typed = readPasswordNoEcho(err, *login, in.terminal))
      return Out(derived(in.project_code, *login, typed->view()));
    // A name given by option must not silently become an anonymous session; a name that merely
    // sits in the URL may, with a note.
    if (from_flag) return std::unexpected(LoginError::NoPassword);
    err << "yot: no password for '" << *login
        << "' from the remote URL (set YOT_PASSWORD or pass --user/--password); continuing anonymously\n";
    return Out();
  } catch (const std::bad_alloc&) {
    return std::unexpected(LoginError::OutOfMemory);
  }
}

std::expected<void, io::Error> makeStorePrivate(int fd) {
  auto st = io::fstat(fd);
  if (!st) return std::unexpected(st.error());
  // 0644 & 077 is 044, so the mode becomes 0644 & 07700 = 0600. A file already at 0600 is not
  // touched.
  if ((st->mode & 077) != 0)
    if (auto r = io::chmodFd(fd, st->mode & 07700); !r) return std::unexpected(r.error());
  return {};
}

std::expected<void, SaveFailure> storePushCredential(const cli::Root& root, const yot::sync::Credential& c) {
  auto fail = [](SaveError k, io::Error cause = {}) { return std::unexpected(SaveFailure{k, cause}); };
  try {
    auto file = storelog::openStoreAppend(root.dir.get(), root.store_at);
    if (!file) return fail(SaveError::Storage);
    // Owner-only before the secret is written, under the lock every
    // appender takes: a reader the mode keeps out never sees the record.
    if (auto r = makeStorePrivate(file->fd.get()); !r) return fail(SaveError::NotPrivate, r.error());
    auto log = storelog::openLogForAppend(root.dir.get(), file->storage, 0, root.store_at);
    // Opening the log distinguishes only storage trouble; whatever else goes wrong is reported as
    // corruption.
    if (!log) return fail(log.error() == logstore::Error::Storage ? SaveError::Storage : SaveError::Corrupt);
    settings::ConfigPatch patch;
    patch.login = settings::Credential{c.user, std::string(c.secret_hex.view())};
    auto r = settings::updateConfigOpen(*log, patch);
    // The patch holds a plain string copy of the secret, which would not clear itself. It is wiped
    // before the result is looked at, so a refused update clears it too.
    secret::wipe(patch.login->secret_hex.data(), patch.login->secret_hex.size());
    if (!r) return fail(r.error() == settings::PatchError::Corrupt ? SaveError::Corrupt : SaveError::Storage);
    return {};
  } catch (const std::bad_alloc&) {
    return fail(SaveError::OutOfMemory);
  }
}

// The result says whether the verb must fail. NotPrivate returns false because the session itself
// worked and only the saving was given up.
bool reportSaveFailure(cli::Writer& err, std::string_view verb, const SaveFailure& f) {
  switch (f.kind) {
    case SaveError::NotPrivate:
      err << "yot " << verb << ": note: the login was not saved: cannot make the repository private ("
          << io::phrase(f.cause) << ")\n";
      return false;
    case SaveError::OutOfMemory: stateOom(err, verb); return true;
    case SaveError::Corrupt:
    case SaveError::Storage: break;
  }
  err << "yot " << verb << ": cannot read repository: input/output error\n";
  return true;
}

}  // namespace yot::cmd::sync
