// The client set-up of pull, push and sync: URLs as the verbs read them,
// the options, the saved remote, login resolution with its saved login and
// terminal prompt, and the saving of a login.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "cli/argv.hpp"
#include "cmd/report.hpp"
#include "cmd/sync/client.hpp"
#include "cmd/sync/login.hpp"
#include "cmd/sync/verbs.hpp"
#include "commit/commit_fixture.hpp"
#include "settings/configpatch.hpp"
#include "store/logstore.hpp"
#include "sync/login.hpp"
#include "sync/sync.hpp"

namespace yot {
namespace {

using commit::testing::Capture;
namespace cs = cmd::sync;

TEST(SyncClientUrl, UserAndPasswordOfTheUserInformation) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> user;
    std::string_view shown;
  };
  const Case cases[] = {
      {"https://example.org/repo", std::nullopt, "https://example.org/repo"},
      {"https://alice@example.org/repo", "alice", "https://alice@example.org/repo"},
      {"https://alice:s3cret@example.org/repo", "alice", "https://alice@example.org/repo"},
      {"http://alice:pa:ss@example.org", "alice", "http://alice@example.org"},
      // The last "@" of the authority ends the user information.
      {"https://a@b:pw@host:8080/x@y", "a@b", "https://a@b@host:8080/x@y"},
      {"https://:pw@host/", std::nullopt, "https://@host/"},
      {"https://@host/", std::nullopt, "https://@host/"},
      // An "@" past the authority is part of the path.
      {"https://host/user@path", std::nullopt, "https://host/user@path"},
      {"alice:pw@host", std::nullopt, "alice:pw@host"},
      {"HTTPS://Bob:x@Host", "Bob", "HTTPS://Bob@Host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    EXPECT_EQ(cs::urlUser(c.url), c.user);
    EXPECT_EQ(cs::urlWithoutPassword(c.url), c.shown);
  }
}

TEST(SyncClientUrl, OriginsCompareWithoutUserInformation) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  const Case cases[] = {
      {"https://example.org/a", "https://u:p@example.org/b", true},
      {"https://example.org/a", "https://EXAMPLE.org:443/a", true},
      {"https://example.org/a", "http://example.org/a", false},
      {"https://example.org/a", "https://example.org:8443/a", false},
      {"https://example.org/a", "https://example.org.evil/a", false},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + std::string(c.b));
    auto a = cs::urlOrigin(c.a), b = cs::urlOrigin(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a == *b, c.same);
  }
  EXPECT_FALSE(cs::urlOrigin("not a url"));
}

TEST(SyncClientArgs, PullOptionTable) {
  using K = cs::PullResult::Kind;
  struct Case {
    std::vector<std::string_view> words;
    K kind;
    std::string_view word;
    std::string_view url;
    std::optional<std::string_view> user, password;
    bool help;
  };
  const Case cases[] = {
      {{}, K::ok, "", "", std::nullopt, std::nullopt, false},
      {{"https://h/r"}, K::ok, "", "https://h/r", std::nullopt, std::nullopt, false},
      {{"-h", "a", "b", "--bogus"}, K::extra_argument, "b", "a", std::nullopt, std::nullopt, true},
      {{"--user"}, K::unknown_option, "--user", "", std::nullopt, std::nullopt, false},
      {{"u", "--password"}, K::unknown_option, "--password", "u", std::nullopt, std::nullopt, false},
      {{"a", "b"}, K::extra_argument, "b", "a", std::nullopt, std::nullopt, false},
      {{"--user=me"}, K::unknown_option, "--user=me", "", std::nullopt, std::nullopt, false},
      // The word after --user is its value even when it looks like an option.
      {{"--user", "-h"}, K::ok, "", "", "-h", std::nullopt, false},
      {{"--user", "a", "--user", "b", "--password", "x", "--password", "y"},
       K::ok, "", "", "b", "y", false},
      {{"--user", "", "u"}, K::ok, "", "u", "", std::nullopt, false},
      {{"--", "-x"}, K::ok, "", "-x", std::nullopt, std::nullopt, false},
      {{"-"}, K::ok, "", "-", std::nullopt, std::nullopt, false},
      {{"--bad", "--worse"}, K::unknown_option, "--bad", "", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    auto r = cs::parsePullArgs(c.words);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.word, c.word);
    EXPECT_EQ(r.args.url, c.url);
    EXPECT_EQ(r.args.user, c.user);
    EXPECT_EQ(r.args.password, c.password);
    EXPECT_EQ(r.args.help, c.help);
  }
}

TEST(SyncClientArgs, RemoteOptionTable) {
  using K = cs::RemoteResult::Kind;
  struct Case {
    std::vector<std::string_view> words;
    K kind;
    std::string_view word;
  };
  const Case cases[] = {
      {{}, K::ok, ""},
      {{"https://h/r"}, K::ok, ""},
      {{"--unset"}, K::ok, ""},
      {{"--unset", "https://h"}, K::extra_argument, "https://h"},
      {{"list"}, K::not_a_url, "list"},
      {{"HTTPS://h/r"}, K::not_a_url, "HTTPS://h/r"},
      {{"ftp://h"}, K::not_a_url, "ftp://h"},
      {{"https://a", "https://b"}, K::extra_argument, "https://b"},
      {{"--all"}, K::unknown_option, "--all"},
      {{"--", "--unset"}, K::not_a_url, "--unset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    auto r = cs::parseRemoteArgs(c.words);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.word, c.word);
  }
}

// The program's arguments: a secret is overwritten where it lies, and text
// that is not an argument is never written to.
TEST(SyncClientArgs, ScrubOverwritesOnlyTheProgramsOwnArguments) {
  char a0[] = "yot", a1[] = "--password", a2[] = "hunter2", a3[] = "https://h/";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  cli::registerArgv(4, argv);
  const std::string copy = "hunter2";
  cli::scrubArgument(copy);
  EXPECT_EQ(copy, "hunter2");
  cli::scrubArgument(std::string_view(a2));
  EXPECT_EQ(std::string_view(a2), "       ");
  EXPECT_EQ(std::string_view(a1), "--password");
  EXPECT_EQ(std::string_view(a3), "https://h/");
  cli::registerArgv(0, nullptr);
}

// ---- a repository to resolve logins in ------------------------------------------

struct InDir {
  std::string before = io::currentDirectory().value();
  explicit InDir(const std::string& dir) { EXPECT_EQ(::chdir(dir.c_str()), 0); }
  ~InDir() { EXPECT_EQ(::chdir(before.c_str()), 0); }
};

struct Repo {
  commit::testing::Checkout co;
  std::optional<InDir> in;
  cli::Root root;
  Repo() {
    in.emplace(co.root.path());
    Capture c;
    EXPECT_EQ(cmd::runInit({}, c.s, co.amb), cli::Exit::ok) << c.err;
    root = std::move(*cli::resolveRoot(std::nullopt));
  }
  void patch(const settings::ConfigPatch& p) { ASSERT_TRUE(settings::updateConfig(root.dir.get(), p)); }
  logstore::Config config() {
    auto f = logstore::openStoreFileRead(root.dir.get(), ".yot");
    auto log = logstore::LogStore::openReadOnly(f->storage);
    return (*log->readConfig())->config;
  }
};

// A pseudo-terminal whose far side stands in for the person typing.
struct Pty {
  int master = -1, slave = -1;
  Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  // Everything the terminal echoed so far.
  std::string echoed() {
    std::string out;
    char buf[256];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) break;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  bool echoOn() {
    termios t{};
    ::tcgetattr(slave, &t);
    return (t.c_lflag & ECHO) != 0;
  }
};

const std::string kCode = "5c2a0a7d8b1f4e6a";

std::string secretOf(std::string_view login, std::string_view password) {
  return std::string(sync::deriveSharedSecret(kCode, login, password).view());
}

TEST(SyncLogin, ResolutionTable) {
  Repo repo;
  settings::ConfigPatch p;
  p.project_code = kCode;
  p.remote_url = "https://saved.example/repo";
  p.login = settings::Credential{"alice", std::string(40, 'a')};
  repo.patch(p);

  struct Case {
    std::string name;
    std::string url;
    std::optional<std::string_view> user;
    std::optional<std::string> password;   // --password
    std::optional<std::string> env;        // YOT_PASSWORD
    std::optional<std::string> typed;      // what the terminal gets; none: no terminal
    // Expected: none for anonymous, else the user and its secret.
    std::optional<std::string> login;
    std::string secret;
    bool persist = false;
    bool no_password = false;
    std::string err = {};
    bool prompted = false;
  };
  const std::string saved(40, 'a');
  const Case cases[] = {
      {"saved login for the saved remote", "https://saved.example/repo", std::nullopt, {}, {}, {},
       "alice", saved},
      {"URL user equal to the saved login, same origin", "https://alice:zz@SAVED.example:443/other",
       std::nullopt, {}, {}, {}, "alice", saved},
      {"saved login kept from another origin", "https://other.example/repo", std::nullopt, {}, {}, {},
       std::nullopt, ""},
      {"saved login kept from another port", "https://saved.example:8443/repo", std::nullopt, {}, {}, {},
       std::nullopt, ""},
      {"empty --user is anonymous", "https://saved.example/repo", "", {}, "pw", {}, std::nullopt, ""},
      {"--user and --password", "https://saved.example/repo", "bob", "pw", "env", {}, "bob",
       secretOf("bob", "pw"), true},
      {"--user and YOT_PASSWORD", "https://saved.example/repo", "bob", {}, "env", {}, "bob",
       secretOf("bob", "env"), true},
      {"empty YOT_PASSWORD counts", "https://saved.example/repo", "bob", {}, "", {}, "bob",
       secretOf("bob", ""), true},
      {"--user equal to the saved login", "https://saved.example/repo", "alice", {}, {}, {}, "alice", saved},
      {"--user equal to the saved login of another origin prompts", "https://other.example/",
       "alice", {}, {}, "typed\r\n", "alice", secretOf("alice", "typed"), true, false, "", true},
      {"--user other than the saved login prompts", "https://saved.example/repo", "carol", {}, {},
       "typed\r\n", "carol", secretOf("carol", "typed"), true, false, "", true},
      {"a lone line feed is no password", "https://saved.example/repo", "carol", {}, {}, "\n",
       std::nullopt, "", false, true, "", true},
      {"--user without a terminal", "https://saved.example/repo", "carol", {}, {}, {}, std::nullopt, "",
       false, true},
      {"URL user without a terminal goes on anonymously", "https://dave:inurl@saved.example/repo",
       std::nullopt, {}, {}, {}, std::nullopt, "", false, false,
       "yot: no password for 'dave' from the remote URL (set YOT_PASSWORD or pass --user/--password); "
       "continuing anonymously\n"},
      {"URL user with YOT_PASSWORD; the URL's password unused", "https://dave:inurl@other.example/",
       std::nullopt, {}, "env", {}, "dave", secretOf("dave", "env"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    int terminal = pty.slave;
    int pipefd[2] = {-1, -1};
    std::thread typist;
    if (c.typed) {
      // Typed once echo is off: switching it off discards what was typed
      // before the prompt.
      typist = std::thread([&pty, text = *c.typed] {
        for (int i = 0; i < 500 && pty.echoOn(); ++i) ::usleep(10'000);
        (void)!::write(pty.master, text.data(), text.size());
      });
    } else {
      ASSERT_EQ(::pipe(pipefd), 0);
      terminal = pipefd[0];
    }
    std::optional<secret::SecretBuffer> flag;
    if (c.password) flag.emplace(*c.password);
    const std::optional<std::string> env = c.env;
    cs::LoginInputs in;
    in.url = c.url;
    in.saved_remote = "https://saved.example/repo";
    in.user = c.user;
    in.password = flag ? &*flag : nullptr;
    in.env_password = &env;
    in.project_code = kCode;
    in.terminal = terminal;
    Capture cap;
    auto r = cs::resolvePushCredential(repo.root, cap.we, in);
    cap.flush();
    if (typist.joinable()) typist.join();
    if (pipefd[0] >= 0) {
      ::close(pipefd[0]);
      ::close(pipefd[1]);
    }
    if (c.no_password) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), cs::LoginError::NoPassword);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->has_value(), c.login.has_value());
      if (*r && c.login) {
        EXPECT_EQ((*r)->credential.user, *c.login);
        EXPECT_EQ((*r)->credential.secret_hex.view(), c.secret);
        EXPECT_EQ((*r)->persist, c.persist);
        EXPECT_EQ((*r)->plaintext.has_value(), c.persist);
      }
    }
    if (c.prompted) {
      const std::string login = c.user ? std::string(*c.user) : std::string();
      EXPECT_EQ(cap.err, "Password for " + login + ": \n" + c.err);
      // Nothing typed was echoed, and echo is back on.
      EXPECT_EQ(pty.echoed(), "");
      EXPECT_TRUE(pty.echoOn());
    } else {
      EXPECT_EQ(cap.err, c.err);
    }
  }
}

TEST(SyncLogin, NoPromptWhereEchoStaysOn) {
  // A descriptor that is not a terminal: no prompt is written at all.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "visible\n", 8), 8);
  Capture cap;
  EXPECT_FALSE(cs::readPasswordNoEcho(cap.we, "u", fds[0]));
  cap.flush();
  EXPECT_EQ(cap.err, "");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(SyncLogin, SavingMakesTheStoreOwnerOnlyFirst) {
  Repo repo;
  ASSERT_EQ(::fchmodat(repo.root.dir.get(), ".yot", 0644, 0), 0);
  sync::Credential c;
  c.user = "alice";
  c.secret_hex = sync::deriveSharedSecret(kCode, "alice", "pw");
  ASSERT_TRUE(cs::storePushCredential(repo.root, c));
  auto st = io::statAt(repo.root.dir.get(), ".yot", false);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->mode & 0777, 0600u);
  auto cfg = repo.config();
  EXPECT_EQ(cfg.login_user, "alice");
  EXPECT_EQ(cfg.login_secret_hex, c.secret_hex.view());
  // The store's bytes never hold the password.
  auto bytes = io::readFileAt(repo.root.dir.get(), ".yot", UINT64_MAX, false);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->find("pw\n"), std::string::npos);
  auto saved = cs::storedLogin(repo.root);
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->user, "alice");
}

TEST(SyncLogin, ReportsOfAFailedSave) {
  struct Case {
    cs::SaveFailure f;
    bool fails;
    std::string_view text;
  };
  const Case cases[] = {
      {{cs::SaveError::NotPrivate, io::fromErrno(EPERM)}, false,
       "yot pull: note: the login was not saved: cannot make the repository private ("},
      {{cs::SaveError::Storage, {}}, true, "yot pull: cannot read repository: input/output error\n"},
      {{cs::SaveError::Corrupt, {}}, true, "yot pull: cannot read repository: input/output error\n"},
      {{cs::SaveError::OutOfMemory, {}}, true, "yot pull: out of memory\n"},
  };
  for (const Case& c : cases) {
    Capture cap;
    EXPECT_EQ(cs::reportSaveFailure(cap.we, "pull", c.f), c.fails);
    cap.flush();
    EXPECT_TRUE(cap.err.starts_with(c.text)) << cap.err;
  }
}

TEST(SyncClientRemote, SavedRemoteAndIdentity) {
  Repo repo;
  auto none = cs::resolveRemoteUrl(repo.root, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), cs::RemoteError::NoRemote);
  EXPECT_EQ(cs::resolveRemoteUrl(repo.root, "https://given/").value(), "https://given/");
  settings::ConfigPatch p;
  p.remote_url = "https://saved/";
  repo.patch(p);
  EXPECT_EQ(cs::resolveRemoteUrl(repo.root, "").value(), "https://saved/");
  auto id = cs::repoSyncIdentity(repo.root);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->server_code, sync::sha1HexOf({"yot-servercode/", repo.root.abs}));
  EXPECT_EQ(id->project_code, repo.config().project_code.empty() ? "0000000000000000" : repo.config().project_code);
}

}  // namespace
}  // namespace yot
