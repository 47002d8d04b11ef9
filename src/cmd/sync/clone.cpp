// The clone verb: copies a served repository into a new directory, then
// starts `yot open` there to give it a working tree.
//
// A clone never writes over anything: DIR must be missing or an empty
// directory. Whatever fails after the new repository was made (the session,
// the persist, the configuration, a stop signal) removes what the clone made
// again, so that the same clone can simply be run again; only a complete
// store that lacks sub-manifests stays, and so does a store whose open
// failed.
#include "cmd/sync/verbs.hpp"

#include <new>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "base/io_net.hpp"
#include "base/textutil.hpp"
#include "base/diagcounters.hpp"
#include "cli/argv.hpp"
#include "cli/cone_options.hpp"
#include "cli/locate.hpp"
#include "cmd/report.hpp"
#include "cmd/sync/client.hpp"
#include "cmd/sync/login.hpp"
#include "cmd/sync/session.hpp"
#include "cmd/sync/texts.hpp"
#include "cmd/worktree/update_verb.hpp"
#include "model/repocache.hpp"
#include "model/repository.hpp"
#include "settings/configpatch.hpp"
#include "store/logstore.hpp"
#include "sync/cards.hpp"
#include "sync/cluster_load.hpp"
#include "sync/persist.hpp"
#include "sync/sparse.hpp"
#include "sync/sync.hpp"
#include "sync/sync_driver.hpp"
#include "sync/transport.hpp"
#include "workspace/cone.hpp"

namespace yot::cmd::sync {

// What "yot clone --help" and "yot help clone" print.
extern const std::string_view kCloneHelp = R"yot(usage: yot clone URL [DIR] [--user U [--password P]] [--no-open] [--once]
                 [--cone=PATH] [--cone-not=PATH] [--cone-file=FILE]
                 [-h|--help]

Copy the repository that a peer serves at URL (http:// or https://) into
the new directory DIR (default: a name derived from URL), then run
'yot open' there to give it a working tree. The peer's project code,
sub-manifest settings and shun list are adopted, and URL is saved as the
default remote.

With --cone members the result is a sparse store: only what the cone
needs is kept, the rest stays as phantoms fetched on demand when the
cone widens ('yot help sparse').

options:
      --user U         log in as U (default: the user named in URL, else
                       anonymous)
      --password P     U's password (default: $YOT_PASSWORD, else a prompt)
      --no-open        do not run 'yot open' afterwards
      --once           do not save URL as the default remote
      --cone=PATH      a cone member; repeatable, at most 255
      --cone-not=PATH  a cone exclusion; repeatable, at most 255
      --cone-file=FILE more members and exclusions, one per line
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (DIR already holds a repository, an unreachable
     peer, a failed session) — the diagnostic on stderr names it
  2  usage error (an unknown option, unexpected argument, no URL, or no
     DIR and none derivable from URL)
)yot";

// ---- the options of clone --------------------------------------------------------

namespace {

// The target directory a clone derives from its URL, or nothing.
std::optional<std::string_view> dirFromUrl(std::string_view url) {
  if (auto p = url.find("://"); p != std::string_view::npos) url = url.substr(p + 3);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  auto slash = url.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto comp = url.substr(slash + 1);
  if (comp.size() >= 7 && comp.ends_with(".fossil")) comp.remove_suffix(7);
  if (comp.empty() || comp == "." || comp == ".." ||
      comp.find_first_of("?#") != std::string_view::npos)
    return std::nullopt;
  return comp;
}

}  // namespace

CloneResult parseCloneArgs(cli::Args args) {
  using K = CloneResult::Kind;
  CloneResult res;
  CloneArgs& a = res.args;
  cli::ConeScan<CloneResult> scan;
  bool help = false, no_open = false;
  unsigned n_operands = 0;
  auto operand = [&](std::string_view w) {
    if (n_operands == 0)
      a.url = w;
    else if (n_operands == 1)
      a.dir = w;
    ++n_operands;
    return n_operands <= 2;
  };
  const cli::FlagSpec table[] = {
      {"--help", "-h", &help},
      {"--once", std::nullopt, &a.once},
      {"--no-open", std::nullopt, &no_open},
      {"--user", std::nullopt, &a.user},
      {"--password", std::nullopt, &a.password},
      cli::kConeOptions[0],
      cli::kConeOptions[1],
      cli::kConeOptions[2],
  };
  cli::scanOptions(args, table,
                   {.fault = scan.fault,
                    .operand = operand,
                    .take = [&](const cli::FlagSpec& s, std::string_view, std::optional<std::string_view> v) {
                      scan.take(s.id(), *v, a);
                    }});
  if (no_open) a.open = false;
  if (auto d = scan.decided(help)) return *d;
  if (n_operands == 0) {
    CloneResult f;
    f.kind = K::no_url;
    return f;
  }
  if (n_operands == 1) {
    auto d = dirFromUrl(a.url);
    if (!d) {
      CloneResult f;
      f.kind = K::no_dir;
      return f;
    }
    a.dir = *d;
  }
  return res;
}

// ---- the canonical remote --------------------------------------------------------

std::optional<std::string> canonicalRemoteUrl(std::string_view url) {
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(url[0])) return std::nullopt;
  for (char c : url.substr(1, colon - 1))
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  std::string out(url.substr(0, colon));
  out += "://";
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      out.append(info.substr(0, info.find(':')));
      out += '@';
      authority.remove_prefix(at + 1);
    }
    // A port follows the last ":" outside an IPv6 literal's brackets.
    std::string_view host = authority, port;
    const size_t bracket = authority.rfind(']');
    if (auto c = authority.rfind(':'); c != std::string_view::npos && (bracket == std::string_view::npos || c > bracket)) {
      host = authority.substr(0, c);
      port = authority.substr(c + 1);
    }
    for (char c : port)
      if (!isDigit(c)) return std::nullopt;
    out.append(host);
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    if (!port.empty()) {
      out += ':';
      out.append(port);
    }
  }
  const size_t qpos = std::min(rest.find_first_of("?#"), rest.size());
  std::string_view path = rest.substr(0, qpos);
  out.append(path.empty() ? std::string_view("/") : path);
  rest.remove_prefix(qpos);
  if (rest.starts_with('?')) out.append(rest.substr(0, rest.find('#')));
  return out;
}

// ---- the verb --------------------------------------------------------------------

namespace {

using cli::Exit;
constexpr std::string_view kVerb = "clone";
constexpr std::string_view kPre = "yot clone: ";

// What the clone made on disk: DIR itself (and the missing directories
// above it) when it was missing, else the entries init put into the empty
// DIR. `discard` removes it; a clone that is kept `keep`s it.
class Made {
 public:
  // Before init: notes the first component of `dir` that does not exist.
  void note(std::string_view dir) {
    dir_ = std::string(dir);
    size_t pos = dir_.starts_with('/') ? 1 : 0;
    for (;;) {
      const size_t slash = dir_.find('/', pos);
      const std::string prefix = dir_.substr(0, slash);
      if (!prefix.empty() && !io::statAt(io::cwd, prefix, false)) {
        top_ = prefix;
        return;
      }
      if (slash == std::string::npos) return;
      pos = slash + 1;
    }
  }
  void arm() { armed_ = true; }
  void keep() { armed_ = false; }
  bool armed() const { return armed_; }
  void discard() {
    if (!armed_) return;
    armed_ = false;
    if (top_) {
      (void)io::removeTreeAt(io::cwd, *top_);
      return;
    }
    auto d = io::openAt(io::cwd, dir_, io::directory | io::no_follow);
    if (!d) return;
    auto names = io::listDir(d->get());
    if (!names) return;
    for (const auto& n : *names) (void)io::removeTreeAt(d->get(), n);
  }
  ~Made() { discard(); }

 private:
  std::string dir_;
  std::optional<std::string> top_;
  bool armed_ = false;
};

// Everything one clone holds until the verb returns, released in reverse
// order; the transport wipes its credential when it closes.
struct Run {
  Made made;
  cli::Arena arena;
  std::string dir;
  std::array<std::string_view, cli::kMaxCone> members{}, exclusions{};
  size_t n_members = 0, n_exclusions = 0;
  bool open = true;
  std::optional<transport::Transport> transport;
  ~Run() {
    if (transport) transport->close();
  }
};

Exit storageFail(cli::Writer& err, const Run& run, std::string_view phrase, const io::Error* cause = nullptr) {
  if (cause && cause->code != 0)
    err << "yot: cannot initialize repository at " << run.dir << ": " << phrase << ": " << io::phrase(*cause) << "\n";
  else
    cmd::renderStorage(err, run.dir, phrase);
  return Exit::failure;
}

constexpr std::string_view kWriteFailed = "cannot write the cloned repository";
constexpr std::string_view kMalformed = "the peer sent a malformed artifact name";

Exit interrupted(cli::Writer& err) {
  err << kPre << "interrupted; the partial clone was removed\n";
  return Exit::failure;
}

// "N WORDs", the word singular for 1.
std::string counted(uint64_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + std::string(plural(n));
}

// The session's failure, in the clone's words.
Exit sessionFail(cli::Streams& s, const Run& run, const yot::sync::Client& client, std::string_view url,
                 const sync_driver::Failure& f, const io::Error& store_cause) {
  if (io::stopRequested()) return interrupted(s.err);
  switch (f.error) {
    case sync_driver::Error::Storage: return storageFail(s.err, run, kWriteFailed, &store_cause);
    case sync_driver::Error::Corrupt: return storageFail(s.err, run, kMalformed);
    case sync_driver::Error::FatalProtocolError:
      if (!client.peerErrorText().empty()) {
        s.err << kPre << "the peer refused: " << shownPeerText(client.peerErrorText()) << "\n";
        return Exit::failure;
      }
      break;
    default: break;
  }
  syncRunFail(s.err, kVerb, url, sessionFailureOf(f), run.transport->lastStatus(), basicStateOf(*run.transport),
              true, run.transport->refusedRedirectOrigin());
  return Exit::failure;
}

// The checks of DIR before anything is contacted or made: missing, or an
// empty directory, or one holding a repository (which init refuses, and
// which nothing may then touch). None when DIR is refused (its line
// written); otherwise whether DIR holds a repository.
std::optional<bool> checkDir(cli::Writer& err, std::string_view dir) {
  auto st = io::statAt(io::cwd, std::string(dir), false);
  if (!st) return false;
  if (st->isDirectory()) {
    auto d = io::openAt(io::cwd, std::string(dir), io::directory | io::no_follow);
    auto names = d ? io::listDir(d->get()) : io::Result<std::vector<std::string>>(std::unexpected(d.error()));
    if (names && names->empty()) return false;
    if (names && io::statAt(d->get(), ".yot", false)) return true;
  }
  err << kPre << "'" << textutil::escapeControls(dir) << "' exists and is not an empty directory\n";
  return std::nullopt;
}

// Steps up to and including the caches; the open is `autoOpen`.
Exit cloneObserved(cli::Args args, cli::Streams& s, const cli::Ambient& amb, Run& run) {
  using K = CloneResult::Kind;
  cli::Writer& err = s.err;

  // 1. Options.
  const CloneResult parsed = parseCloneArgs(args);
  if (parsed.args.help) {
    s.out << kCloneHelp;
    return Exit::ok;
  }
  switch (parsed.kind) {
    case K::ok: break;
    case K::unknown_option: return cli::usageError(err, kVerb, cli::UsageKind::unknown_option, parsed.word);
    case K::extra_argument: return cli::usageError(err, kVerb, cli::UsageKind::extra_argument, parsed.word);
    case K::no_url: return cli::usageError(err, kVerb, cli::UsageKind::no_url);
    case K::no_dir: return cli::usageError(err, kVerb, cli::UsageKind::no_dir);
    case K::empty_value: return cli::usageError(err, kVerb, cli::UsageKind::empty_value, parsed.word);
    case K::too_many_cones: return cli::usageError(err, kVerb, cli::UsageKind::too_many_cones, parsed.word);
  }
  const CloneArgs& a = parsed.args;
  run.dir = std::string(a.dir);
  run.open = a.open;

  // 2. The login: --user, else the URL's user; its password from
  // --password, YOT_PASSWORD or the terminal.
  std::optional<secret::SecretBuffer> password;
  if (a.password) {
    password.emplace(*a.password);
    cli::scrubArgument(*a.password);
  }
  std::optional<std::string_view> user = a.user ? a.user : urlUser(a.url);
  if (user && user->empty()) user.reset();
  if (user) {
    for (char c : *user)
      if (yot::sync::isFossilWhitespace(c)) {
        err << kPre << "--user must not contain whitespace\n";
        return Exit::usage;
      }
    if (!password && amb.push_password) password.emplace(*amb.push_password);
    if (!password) password = readPasswordNoEcho(err, *user, 0);
    if (!password) {
      if (a.user) {
        err << kPre << "no password for '" << *user
            << "' (give --password, set YOT_PASSWORD, or run on a terminal)\n";
        return Exit::failure;
      }
      err << kPre << "no password for '" << *user
          << "' from the URL (set YOT_PASSWORD or pass --user/--password); cloning anonymously\n";
      user.reset();
    }
  }

  // A clone never writes over anything.
  const std::optional<bool> holds_repository = checkDir(err, a.dir);
  if (!holds_repository) return Exit::failure;

  // 3. The transport; nothing exists on disk yet.
  auto t = transport::Transport::open(a.url, transport::Trust::fromEnvironment(amb.environ));
  if (!t) {
    syncOpenFail(err, kVerb, a.url, t.error());
    return Exit::failure;
  }
  run.transport.emplace(std::move(*t));
  notePlaintext(err, kVerb, a.url);
  if (user) run.transport->setBasicAuth(*user, password->view());
  err.flush();

  // 4. The repository, made by init. From here on a failure removes what
  // the clone made (also what a failed init left), and a stop signal ends
  // the session; a repository already in DIR is init's to refuse, and
  // stays untouched.
  run.made.note(a.dir);
  if (!*holds_repository) run.made.arm();
  {
    const std::string_view init_args[] = {"-q", "--", a.dir};
    if (const Exit e = cmd::runInit(init_args, s, amb); e != Exit::ok) return e;
  }
  (void)io::catchStopSignals();

  // 5. The session's set-up: its store, the server code, the progress
  // line, the cone, the new store open for appending.
  // Optional so that it can go once its artifacts are in the store.
  std::optional<repostate::MemStore> session;
  session.emplace();
  std::string abs = std::string(a.dir);
  if (auto cwd = cli::currentPathAlloc()) abs = cli::lexicalAbsolute(*cwd, a.dir);
  const std::string server_code = yot::sync::sha1HexOf({"yot-servercode/", abs});
  std::optional<CloneProgress> progress;
  if (io::isTerminal(2)) progress.emplace(err);

  run.members = a.cone_members;
  run.exclusions = a.cone_not_members;
  run.n_members = a.cone_len;
  run.n_exclusions = a.cone_not_len;
  if (a.cone_file) {
    auto lens = cli::appendConeFile(run.arena, *a.cone_file, run.members, run.n_members, run.exclusions,
                                    run.n_exclusions);
    if (!lens) {
      err << kPre << "cannot read --cone-file '" << textutil::escapeControls(*a.cone_file)
          << "' (or it overflows the 255-member cap)\n";
      return Exit::failure;
    }
    run.n_members = lens->members;
    run.n_exclusions = lens->not_members;
  }
  const std::span<const std::string_view> members(run.members.data(), run.n_members);
  const std::span<const std::string_view> exclusions(run.exclusions.data(), run.n_exclusions);
  const bool cone_clone = run.n_members + run.n_exclusions > 0;
  std::optional<cone::Cone> cone;
  if (cone_clone) {
    auto made = cone::Cone::init(members, exclusions);
    if (!made) return worktree::coneInitFail(err, made.error(), kPre);
    cone.emplace(std::move(*made));
  }

  auto dir = io::openAt(io::cwd, run.dir, io::directory);
  if (!dir) return storageFail(err, run, "cannot reopen the clone target directory");
  auto file = logstore::openStoreFileAppend(dir->get(), ".yot", false);
  if (!file) return storageFail(err, run, kWriteFailed, &file.error());
  auto log = logstore::LogStore::open(file->storage, 2);
  if (!log) {
    if (log.error() == logstore::Error::Storage) return storageFail(err, run, kWriteFailed, &file->storage.lastError());
    return storageFail(err, run, kMalformed);
  }
  std::vector<std::string> clusters;
  std::optional<persist::PersistPass> pass;
  if (!cone_clone) {
    auto p = persist::PersistPass::init(*log, *session, nullptr, &*session, 0, &clusters);
    if (!p) {
      if (p.error() == persist::Error::Storage) return storageFail(err, run, kWriteFailed, &file->storage.lastError());
      return storageFail(err, run, "the cloned repository config is unreadable");
    }
    pass.emplace(std::move(*p));
  }

  // 6. The exchange: the first round anonymous, the login from the second
  // on, every round of a full clone written into the store as it ends.
  yot::sync::Client client;
  client.operation = yot::sync::Operation::clone;
  client.state = yot::sync::ClientState::clone_round0;
  client.clone_seqno = 1;
  client.self_servercode = server_code;
  client.version = ownVersion();
  client.config_group = "/shun";
  for (auto m : members) client.cone_members.emplace_back(m);
  for (auto m : exclusions) client.cone_not_members.emplace_back(m);
  if (user) client.pending_login = yot::sync::PendingLogin{std::string(*user), secret::SecretBuffer(password->view())};
  password.reset();

  sync_driver::HttpRounds rounds(*run.transport);
  sync_driver::RoundSink sink;
  if (progress) sink = [&](const sync_driver::RoundInfo& info) { progress->emit(info.round, info.total_received); };
  sync_driver::RoundDrain drain;
  if (pass)
    drain = [&]() -> std::expected<void, sync_driver::DrainError> {
      if (io::stopRequested()) return std::unexpected(sync_driver::DrainError::Storage);
      if (auto r = pass->drainNew(); !r)
        return std::unexpected(r.error() == persist::Error::Corrupt ? sync_driver::DrainError::Corrupt
                                                                    : sync_driver::DrainError::Storage);
      return {};
    };
  auto ran = sync_driver::runSyncProgress(client, *session, rounds, sync_driver::kMaxStalledRounds, sink, drain);
  if (progress) progress->finishLine();
  if (!ran) return sessionFail(s, run, client, a.url, ran.error(), file->storage.lastError());
  if (io::stopRequested()) return interrupted(err);
  yot::sync::sync_rounds = ran->rounds;
  yot::sync::sync_sent_bytes = ran->sent_bytes;
  yot::sync::sync_received_bytes = ran->received_bytes;
  if (io::isTerminal(2))
    err << "clone exchange: " << ran->rounds << " rounds, " << ran->received_bytes << " protocol bytes received, "
        << ran->sent_bytes << " sent\n";

  // 7. Persist what is left (a full clone) or what the cone keeps.
  persist::Result<persist::PersistSummary> summary = std::unexpected(persist::Error::Storage);
  if (pass) {
    if (auto r = pass->drainNew(); !r)
      summary = std::unexpected(r.error());
    else
      summary = pass->finish();
  } else {
    const auto keep = yot::sparse::classifyKeepRids(*session, *cone);
    summary = persist::persistStoreOpen(*log, *session, &keep.keep, 0, &clusters);
  }
  if (!summary) {
    if (summary.error() == persist::Error::Corrupt) return storageFail(err, run, kMalformed);
    return storageFail(err, run, kWriteFailed, &file->storage.lastError());
  }
  // Everything received is in the store now: the pass's plaintext cache
  // and the session store's table of names go before the caches are
  // derived, which is when a clone holds the most.
  pass.reset();
  session.reset();

  // 8. The configuration: remote, login, project code, sub-manifest
  // settings, then the shun rows; one commit makes them durable.
  settings::ConfigPatch patch;
  const std::optional<std::string> remote = canonicalRemoteUrl(a.url);
  if (!a.once && remote) patch.remote_url = *remote;
  if (client.credential) {
    // The store is owner-only before a login is written into it.
    if (auto priv = makeStorePrivate(file->fd.get()); !priv)
      (void)reportSaveFailure(err, kVerb, SaveFailure{SaveError::NotPrivate, priv.error()});
    else
      patch.login = settings::Credential{client.credential->user, std::string(client.credential->secret_hex.view())};
  }
  if (auto code = client.peerProjectCode()) patch.project_code = std::string(*code);
  const yot::sync::SubmanifestConfig& sm = client.peerSubmanifestConfig();
  if (sm.enable) patch.enable_submanifests = *sm.enable;
  if (sm.k) patch.submanifest_k = *sm.k;
  if (sm.auto_retune) patch.submanifest_auto_retune = *sm.auto_retune;
  if (patch.any()) {
    auto r = settings::updateConfigOpen(*log, patch);
    if (patch.login) secret::wipe(patch.login->secret_hex.data(), patch.login->secret_hex.size());
    if (!r) {
      if (r.error() == settings::PatchError::Corrupt)
        return storageFail(err, run, "the cloned repository config is unreadable");
      return storageFail(err, run, kWriteFailed, &file->storage.lastError());
    }
  }
  // Rows that did not read in the session are skipped as unreadable too.
  uint64_t adopted = 0, skipped = client.peer_shun_unread;
  for (const auto& row : client.peer_shun) {
    const bool named = digest::isHex(row.hash, {digest::HexCase::either, digest::kNameLengths});
    auto bin = named ? digest::fromHex(row.hash) : std::nullopt;
    if (bin && log->putShun(*bin, row.epoch, row.reason))
      ++adopted;
    else
      ++skipped;
  }
  if (adopted + skipped != 0) {
    s.out << "adopted " << counted(adopted, "shun row") << " from the origin";
    if (skipped != 0) s.out << "; " << skipped << " unreadable and skipped";
    s.out << "\n";
  }
  if (auto c = log->commit(); !c) return storageFail(err, run, kWriteFailed, &file->storage.lastError());
  if (io::stopRequested()) return interrupted(err);
  clusterload::refreshClusterSidecar(dir->get(), *log, clusters, true);

  // 9. The caches, the cone, the report.
  const uint64_t n = summary->written;
  s.out << "clone from " << (remote ? textutil::escapeControls(*remote) : shownUrl(a.url)) << ": transferred "
        << counted(n, "artifact") << " in " << counted(ran->rounds, "round") << "; deriving caches\n";
  repository::Repository::warmCacheFromLog(dir->get(), *log);
  const std::string shown_dir = textutil::escapeControls(a.dir);
  if (cone) {
    repocache::writeStoreCone(dir->get(), &*cone);
    s.out << "cloned " << n << " artifacts into " << shown_dir << " in " << ran->rounds << " rounds ("
          << summary->elided << " elided by the cone)\n";
  } else {
    s.out << "cloned " << counted(n, "artifact") << " into " << shown_dir << " in " << counted(ran->rounds, "round")
          << "\n";
  }
  if (auto code = client.peerProjectCode()) s.out << "project-code: " << shownPeerText(*code) << "\n";
  reportUvSkipped(s, kVerb, client.uv_skipped);
  // From here on the store is complete and stays.
  run.made.keep();
  if (summary->submanifest_gaps != 0) {
    err << kPre << summary->submanifest_gaps
        << " sub-manifest references are missing; the cloned repository cannot enumerate every check-in\n";
    return Exit::failure;
  }
  return Exit::ok;
}

// 10. `yot open` in DIR, as a child of the running executable, with the
// member and exclusion lists the clone used.
Exit autoOpen(Run& run, cli::Streams& s) {
  s.out.flush();
  s.err.flush();
  auto exe = io::selfExecutable();
  if (!exe) {
    s.err << kPre << "cloned, but cannot locate yot to open the working tree; run 'yot open' inside the directory\n";
    return Exit::failure;
  }
  io::SpawnOptions o;
  o.argv = {*exe, "open"};
  for (size_t i = 0; i < run.n_members; ++i) o.argv.push_back("--cone=" + std::string(run.members[i]));
  for (size_t i = 0; i < run.n_exclusions; ++i) o.argv.push_back("--cone-not=" + std::string(run.exclusions[i]));
  o.cwd = run.dir;
  auto child = io::spawn(o);
  if (!child) {
    s.err << kPre << "cloned, but 'yot open' could not be started; run it inside '"
          << textutil::escapeControls(run.dir) << "'\n";
    return Exit::failure;
  }
  auto ended = child->waitEnding();
  return ended && ended->exited && ended->status == 0 ? Exit::ok : Exit::failure;
}

}  // namespace

cli::Exit runClone(cli::Args args, cli::Streams& s, const cli::Ambient& amb) {
  Run run;
  const Exit e = [&] {
    try {
      return cloneObserved(args, s, amb, run);
    } catch (const std::bad_alloc&) {
      run.made.discard();
      s.err << kPre << "out of memory\n";
      return Exit::failure;
    }
  }();
  run.made.discard();
  // Help leaves no DIR behind and opens nothing.
  if (e != Exit::ok || !run.open || run.dir.empty()) return e;
  return autoOpen(run, s);
}

}  // namespace yot::cmd::sync
