// The client set-up of pull, push and sync, the session and the persist.
#include "cmd/sync/session.hpp"

#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "base/diagcounters.hpp"
#include "cli/argv.hpp"
#include "cmd/report.hpp"
#include "model/repocache.hpp"
#include "model/storelog.hpp"
#include "sync/cards.hpp"
#include "sync/cluster_load.hpp"
#include "sync/persist.hpp"

namespace yot::cmd::sync {

namespace {

// What this client announces of itself: the version from which a peer may
// send it sub-manifest-bearing artifacts, as the server announces.
const yot::sync::VersionInfo kOwnVersion{22'800, yot::sync::DateTime{20'260'715, 0}};

// Returns the failure status so that a caller can report and leave in one expression, as in
// stop(oom(s.err, verb)).
cli::Exit fail(cli::Writer& err, std::string_view verb, std::string_view words) {
  err << "yot " << verb << ": " << words << "\n";
  return cli::Exit::failure;
}

cli::Exit oom(cli::Writer& err, std::string_view verb) { return fail(err, verb, "out of memory"); }
cli::Exit unreadable(cli::Writer& err, std::string_view verb) {
  return fail(err, verb, "cannot read repository: input/output error");
}

// Why the store's view could not be read.
enum class ViewFault : uint8_t { unreadable, out_of_memory };

cli::Exit reportViewFault(cli::Writer& err, std::string_view verb, ViewFault f) {
  return f == ViewFault::out_of_memory ? oom(err, verb) : unreadable(err, verb);
}

// The session's view of the store, read without a lock, with what it must
// refuse and the cluster index. Writes nothing to the streams and touches
// only the view's fields of `c` (`file`, `view`, `cone`, `classification`,
// `elided`, `index`), so that it may run beside the transport's opening.
std::expected<void, ViewFault> readStoreView(ClientSetup& c) {
  // The try covers the whole body because this may be the entry function of a thread, where an
  // escaping exception would end the process. Running out of memory becomes a ViewFault for the
  // joining thread to report.
  try {
    auto file = storelog::openStoreRead(c.root.dir.get(), c.root.store_at);
    if (!file) return std::unexpected(ViewFault::unreadable);
    // The file is moved into the setup before the view is opened from its descriptor, so the
    // descriptor stays open beyond this function. The end offset passed below is the one this open
    // found.
    c.file.emplace(std::move(*file));
    io::Fd held;
    // If the store directory cannot be resolved, the root directory stands in for it. held is
    // local, so store_dir must not be kept past this function.
    const int store_dir =
        storelog::storeDirOfRoot(c.root.dir.get(), held, c.root.store_at).value_or(c.root.dir.get());
    auto view = logindex::LogIndexStore::openFromFileIndexed(c.file->fd.get(), c.file->storage.end(),
                                                             repocache::tryMapLogIndex(store_dir));
    if (!view) return std::unexpected(ViewFault::unreadable);
    c.view = std::move(*view);
    c.cone = repocache::readStoreCone(store_dir);
    // Without a cone, classification and elided stay empty, and prepareClient then sets neither
    // cone lists nor elided on the client. With one, classification has to come first, since
    // elided is built from it.
    if (c.cone) {
      c.classification.emplace(yot::sparse::classifyKeepRids(c.view->store(), *c.cone));
      c.elided.emplace(*c.classification, c.view->store());
    }
    c.index = clusterload::loadClusterIndex(store_dir, *c.view);
    // This comes last because the classification and the cluster index above are both computed
    // from the view.
    c.view->releaseTransient();
  } catch (const std::bad_alloc&) {
    return std::unexpected(ViewFault::out_of_memory);
  }
  return {};
}

// The session's own copy of the resolved login.
void copyCredential(const ClientSetup& setup, yot::sync::Client& client) {
  // No credential leaves the client anonymous. Otherwise the secret is duplicated rather than
  // moved, because saveLogin still needs the setup's own copy, possibly after the session has
  // ended.
  if (!setup.credential) return;
  yot::sync::Credential copy;
  copy.user = setup.credential->credential.user;
  copy.secret_hex.append(setup.credential->credential.secret_hex.view());
  client.credential = std::move(copy);
}

// A session's counters, for the process-wide sync statistics.
void recordStats(const sync_driver::RunStats& r) {
  yot::sync::sync_rounds = r.rounds;
  yot::sync::sync_sent_bytes = r.sent_bytes;
  yot::sync::sync_received_bytes = r.received_bytes;
}

// A corrupt result has two meanings, told apart by the fault: damage in the local repository, or a
// received artifact that did not verify. Other errors are described by the fault's underlying
// cause.
void reportPersistFailure(ClientSetup& setup, cli::Writer& err, persist::Error e, const persist::PersistFault& fault) {
  if (e == persist::Error::Corrupt)
    fail(err, setup.verb,
         fault.local_corrupt ? "cannot read repository: repository is corrupt" : "a received artifact failed verification");
  else
    err << "yot " << setup.verb << ": cannot write repository: " << reasonOf(fault.cause) << "\n";
}

}  // namespace

// The progress line is ended first, so that later output starts on a fresh line even when the
// command leaves early. The login is dropped before the connection is closed.
ClientSetup::~ClientSetup() {
  if (progress) progress->finishLine();
  credential.reset();
  if (transport) transport->close();
}

// An empty result means the caller should go on; a value is the status to exit with, its output
// already written. Help is tested before faults, so "--bogus --help" prints the help and returns
// ok.
std::optional<cli::Exit> checkClientArgs(std::string_view verb, const PullResult& parsed, std::string_view help,
                                         cli::Streams& s) {
  if (parsed.args.help) {
    s.out << help;
    return cli::Exit::ok;
  }
  switch (parsed.kind) {
    case PullResult::Kind::ok: break;
    case PullResult::Kind::unknown_option:
      return cli::usageError(s.err, verb, cli::UsageKind::unknown_option, parsed.word);
    case PullResult::Kind::extra_argument:
      return cli::usageError(s.err, verb, cli::UsageKind::extra_argument, parsed.word);
  }
  // Fossil's protocol separates the fields of a card with spaces, so a name such as "a b" is
  // refused here. An empty name has no characters to fail on and passes, which keeps the anonymous
  // form of --user working.
  if (parsed.args.user) {
    for (char c : *parsed.args.user)
      if (yot::sync::isFossilWhitespace(c)) {
        s.err << "yot " << verb << ": --user must not contain whitespace\n";
        return cli::Exit::usage;
      }
  }
  return std::nullopt;
}

// The copy must be made before the argument is scrubbed, and afterwards callers must use the
// returned buffer instead of args.password. An empty password that was given still yields a
// buffer, so it stays distinct from no --password.
std::optional<secret::SecretBuffer> takePassword(const PullArgs& args) {
  if (!args.password) return std::nullopt;
  std::optional<secret::SecretBuffer> out(std::in_place, *args.password);
  cli::scrubArgument(*args.password);
  return out;
}

// Failures are reported to s.err before returning, so the caller just passes the status on. The
// root comes first because everything else reads from it; the login comes near the end because it
// needs the final URL and the project code.
std::expected<std::unique_ptr<ClientSetup>, cli::Exit> setUpClient(std::string_view verb, const PullArgs& args,
                                                                   const secret::SecretBuffer* password,
                                                                   cli::Streams& s, const cli::Ambient& amb,
                                                                   bool store_view) {
  auto stop = [](cli::Exit e) { return std::unexpected(e); };
  // The setup lives on the heap so that its address stays fixed: the reader thread writes through
  // a reference to it, and prepareClient later hands out pointers to its members. Returning it
  // moves the unique_ptr, not the object.
  auto setup = std::make_unique<ClientSetup>();
  ClientSetup& c = *setup;
  c.verb = verb;

  std::optional<cli::Root> root;
  try {
    root = cli::resolveRoot(amb.repo());
  } catch (const std::bad_alloc&) {
    return stop(oom(s.err, verb));
  }
  if (!root) return stop(reportNoRoot(s.err, verb, amb.repo()));
  c.root = std::move(*root);

  // Reading the configuration and opening the transport (which loads the
  // HTTP client library) take a while: the store's view is read on a
  // thread of its own meanwhile (they share nothing). A failure of the
  // view is reported after those of the other two, as when they run one
  // after the other; a thread that cannot be started leaves the read to
  // this one.
  std::optional<std::expected<void, ViewFault>> viewed;
  // Declared after setup and viewed so that it is destroyed before them. On an early return below,
  // the jthread destructor joins the reader, which therefore cannot write into objects that are
  // already gone.
  std::jthread reader;
  if (store_view) {
    try {
      // c.root has to be complete by now, as the reader uses it. Until the join, this thread must
      // keep away from viewed and from the fields readStoreView fills.
      reader = std::jthread([&c, &viewed] { viewed = readStoreView(c); });
    } catch (const std::system_error&) {
    }
  }

  // The remote, the identity and the saved login come from one read of the
  // configuration record.
  StoreConfigRead config(c.root);

  // An empty args.url selects the saved remote. Having neither is a usage error, unlike the other
  // two faults, which are operational failures.
  auto url = resolveRemoteUrl(config, args.url);
  if (!url) {
    switch (url.error()) {
      case RemoteError::OutOfMemory: return stop(oom(s.err, verb));
      case RemoteError::Storage: return stop(unreadable(s.err, verb));
      case RemoteError::NoRemote: noRemoteError(s.err, verb); return stop(cli::Exit::usage);
    }
  }
  c.url = std::move(*url);

  auto t = transport::Transport::open(c.url, transport::Trust::fromEnvironment(amb.environ));
  if (!t) {
    syncOpenFail(s.err, verb, c.url, t.error());
    return stop(cli::Exit::failure);
  }
  c.transport.emplace(std::move(*t));
  notePlaintext(s.err, verb, c.url);
  // Notes show before a session that may take long, not after its report.
  s.err.flush();

  if (store_view) {
    // The reader is not joinable if it was never started, and the read then happens here. Either
    // way viewed holds a value afterwards, and the join makes the thread's writes visible, so
    // dereferencing it is sound.
    if (reader.joinable()) {
      reader.join();
    } else {
      viewed = readStoreView(c);
    }
    if (!*viewed) return stop(reportViewFault(s.err, verb, viewed->error()));
  }

  auto id = repoSyncIdentity(c.root, config);
  if (!id) return stop(id.error() == IdentityError::OutOfMemory ? oom(s.err, verb) : unreadable(s.err, verb));
  c.identity = std::move(*id);

  // Asked for separately because c.url may have come from the command line. The login lookup
  // receives both, and an absent or unreadable saved remote becomes an empty string instead of an
  // error.
  const std::string saved_remote = resolveRemoteUrl(config, "").value_or(std::string());
  LoginInputs in;
  in.url = c.url;
  in.saved_remote = saved_remote;
  in.user = args.user;
  in.password = password;
  in.env_password = &amb.push_password;
  in.project_code = c.identity.project_code;
  // Descriptor 0 is standard input, the terminal a password prompt would use.
  in.terminal = 0;
  in.config = &config;
  auto cred = resolvePushCredential(c.root, s.err, in);
  if (!cred) {
    switch (cred.error()) {
      case LoginError::OutOfMemory: return stop(oom(s.err, verb));
      case LoginError::Storage: return stop(unreadable(s.err, verb));
      case LoginError::NoPassword:
        if (verb == "pull")
          s.err << "yot pull: no password for '" << *args.user
                << "' (give --password, set YOT_PASSWORD, or run on a terminal)\n";
        else
          s.err << "yot " << verb << ": no password supplied for --user\n";
        return stop(cli::Exit::failure);
    }
  }
  // This may be empty without being an error: the session is then anonymous, and the later steps
  // test for it.
  c.credential = std::move(*cred);
  s.err.flush();

  // Descriptor 2 is standard error. When it is redirected, progress stays empty and no progress
  // lines end up in the log.
  if (io::isTerminal(2)) c.progress.emplace(s.err);
  // HTTP Basic authentication needs the password itself, which cannot be recovered from the
  // derived secret, so it is set up just when the credential still carries the plaintext.
  if (c.credential && c.credential->plaintext) {
    try {
      c.transport->setBasicAuth(c.credential->credential.user, c.credential->plaintext->view());
    } catch (const std::bad_alloc&) {
      return stop(oom(s.err, verb));
    }
  }
  return setup;
}

std::expected<std::unique_ptr<ClientSetup>, cli::Exit> openClient(std::string_view verb, cli::Args args,
                                                                  std::string_view help, cli::Streams& s,
                                                                  const cli::Ambient& amb) {
  const PullResult parsed = parsePullArgs(args);
  if (auto done = checkClientArgs(verb, parsed, help, s)) return std::unexpected(*done);
  // The buffer is a local that outlives the call, so the pointer handed on stays valid throughout.
  // A null pointer says that --password was not given, which differs from pointing at an empty
  // buffer.
  const std::optional<secret::SecretBuffer> password = takePassword(parsed.args);
  return setUpClient(verb, parsed.args, password ? &*password : nullptr, s, amb);
}

// Needs a setup whose store view was read, since setup.view is dereferenced unconditionally. The
// client keeps pointers into the setup (shun, elided, clustered), so the setup must outlive it and
// those members must not be replaced while it runs.
void prepareClient(ClientSetup& setup, yot::sync::Client& client, yot::sync::Operation op) {
  client.operation = op;
  client.state = yot::sync::ClientState::exchange;
  client.self_servercode = setup.identity.server_code;
  client.project_code = setup.identity.project_code;
  copyCredential(setup, client);
  if (setup.cone) {
    client.cone_members = setup.cone->members;
    client.cone_not_members = setup.cone->not_members;
  }
  client.version = kOwnVersion;
  client.hash_policy = setup.view->hash_policy;
  client.shun = &setup.view->shun;
  if (setup.elided) client.elided = &*setup.elided;
  client.clustered = &setup.index.clustered;
  client.submanifests_enabled = setup.identity.enable_submanifests;
  client.seen_submanifest = setup.identity.seen_submanifest;
  // A push asks for nothing, so it gets neither the missing clusters to request nor a limit on
  // reply size.
  if (op == yot::sync::Operation::pull || op == yot::sync::Operation::sync) {
    client.seedClusterPhantoms(setup.view->store(), setup.index.missing);
    // Replies of a quarter of the persist budget: what a pull holds stays
    // near the budget however much the peer has.
    client.receive_batch_bytes = persist::kSessionBudgetBytes / 4;
  }
}

namespace {

// The session with the progress line and `drain` between rounds.
std::expected<sync_driver::RunStats, sync_driver::Failure> runRounds(ClientSetup& setup, yot::sync::Client& client,
                                                                     const sync_driver::RoundDrain& drain) {
  sync_driver::HttpRounds rounds(*setup.transport);
  // Without a progress line the sink stays empty, and the driver is handed an empty callback.
  sync_driver::RoundSink sink;
  if (setup.progress)
    sink = [&](const sync_driver::RoundInfo& info) { setup.progress->emit(info.round, info.total_received); };
  auto r = sync_driver::runSyncProgress(client, setup.view->store(), rounds, sync_driver::kMaxStalledRounds, sink,
                                        drain);
  // Ended on success and failure alike, before the caller prints its report or error, which would
  // otherwise continue the progress line.
  if (setup.progress) setup.progress->finishLine();
  // A failed session leaves the process-wide counters as they were.
  if (r) recordStats(*r);
  return r;
}

}  // namespace

// Needs the identity and the transport but not setup.view, so it also works with a setup made
// without the store view. The exchange runs against an empty in-memory store, and the rows wanted
// arrive through the client's configuration request.
std::expected<sync_driver::RunStats, sync_driver::Failure> runConfigClient(ClientSetup& setup,
                                                                           yot::sync::Client& client,
                                                                           std::string_view group) {
  client.operation = yot::sync::Operation::pull;
  client.state = yot::sync::ClientState::exchange;
  client.self_servercode = setup.identity.server_code;
  client.project_code = setup.identity.project_code;
  copyCredential(setup, client);
  client.version = kOwnVersion;
  client.request_config = true;
  client.config_group = std::string(group);
  // The rows come in the reply to the request that asked for them; what
  // else that reply names is not wanted, so the session ends there rather
  // than going on to fetch it into a store that is thrown away.
  repostate::MemStore scratch;
  // The driver calls this between rounds. Setting the state to terminated there ends the session
  // after the first reply, while returning success keeps that ending from counting as a failure.
  auto once = [&]() -> std::expected<void, sync_driver::DrainError> {
    client.state = yot::sync::ClientState::terminated;
    return {};
  };
  sync_driver::HttpRounds rounds(*setup.transport);
  auto r = sync_driver::runSyncProgress(client, scratch, rounds, sync_driver::kMaxStalledRounds, {}, once);
  if (r) recordStats(*r);
  return r;
}

std::expected<sync_driver::RunStats, sync_driver::Failure> runClient(ClientSetup& setup,
                                                                     yot::sync::Client& client) {
  return runRounds(setup, client, {});
}

// Persists what has arrived while the session is still running, so that a long transfer need not
// be held whole in memory. reported tells the caller that the cause of a failure was already
// printed, so that it is not described a second time.
std::expected<sync_driver::RunStats, sync_driver::Failure> runClient(ClientSetup& setup,
                                                                     yot::sync::Client& client,
                                                                     persist::ViewPersist& persist,
                                                                     cli::Writer& err, bool login_first,
                                                                     bool& reported) {
  reported = false;
  const sync_driver::RoundDrain drain = [&]() -> std::expected<void, sync_driver::DrainError> {
    // Most of the cost lies in a persist step, so a round that has not made one due returns at
    // once.
    if (!persist.due()) return {};
    if (setup.progress) setup.progress->finishLine();
    // With login_first the login is stored before any received artifact is. Repeating this on
    // later drains costs nothing, because saveLogin returns early once login_saved is set.
    if (login_first && !saveLogin(setup, err)) {
      reported = true;
      return std::unexpected(sync_driver::DrainError::Storage);
    }
    persist::PersistFault fault;
    if (auto r = persist.step(&fault); !r) {
      reportPersistFailure(setup, err, r.error(), fault);
      reported = true;
      // The driver knows just two drain faults, so whatever is not corruption is passed on as a
      // storage error. The precise cause was printed above.
      return std::unexpected(r.error() == persist::Error::Corrupt ? sync_driver::DrainError::Corrupt
                                                                  : sync_driver::DrainError::Storage);
    }
    return {};
  };
  return runRounds(setup, client, drain);
}

// The result is given the setup's view and a pointer to its cone, so it must not outlive the
// setup. A null cone stands for a full, unfiltered store.
persist::ViewPersist sessionPersist(ClientSetup& setup) {
  return persist::ViewPersist(setup.root.dir.get(), setup.root.store_at, *setup.view,
                              setup.cone ? &*setup.cone : nullptr);
}

const yot::sync::VersionInfo& ownVersion() { return kOwnVersion; }

SessionFailure sessionFailureOf(const sync_driver::Failure& f) {
  SessionFailure sf;
  switch (f.error) {
    case sync_driver::Error::FatalProtocolError: sf.kind = SessionError::FatalProtocolError; break;
    case sync_driver::Error::RoundLimitExceeded: sf.kind = SessionError::RoundLimitExceeded; break;
    // A request that is too large has no session error of its own and is folded into Transport,
    // with the detail kept in the transport field.
    case sync_driver::Error::RequestTooLarge:
      sf.kind = SessionError::Transport;
      sf.transport = transport::Error::RequestTooLarge;
      break;
    case sync_driver::Error::Transport:
      sf.kind = SessionError::Transport;
      // A transport failure that carries no detail is shown as a failed connection.
      sf.transport = f.transport.value_or(transport::Error::ConnectionFailed);
      break;
    case sync_driver::Error::Corrupt: sf.kind = SessionError::Corrupt; break;
    case sync_driver::Error::Storage: sf.kind = SessionError::Storage; break;
  }
  return sf;
}

// Reads the last status and the refused redirect from the transport, so it must be called while
// the setup still holds it.
void reportRunFailure(ClientSetup& setup, cli::Writer& err, const sync_driver::Failure& f) {
  const SessionFailure sf = sessionFailureOf(f);
  syncRunFail(err, setup.verb, setup.url, sf, setup.transport->lastStatus(), basicStateOf(*setup.transport), false,
              setup.transport->refusedRedirectOrigin());
}

// True means the command may go on, which includes having nothing to save and having saved
// already. login_saved is set after a successful store, so a failed attempt can be repeated by a
// later call.
bool saveLogin(ClientSetup& setup, cli::Writer& err) {
  if (!setup.credential || !setup.credential->persist || setup.login_saved) return true;
  auto r = storePushCredential(setup.root, setup.credential->credential);
  if (r) {
    setup.login_saved = true;
    return true;
  }
  // reportSaveFailure decides whether the error is serious enough to stop the command; its answer
  // is negated because here true means go on.
  return !reportSaveFailure(err, setup.verb, r.error());
}

// Writes the whole session's result in one go, for callers that did not persist between rounds. An
// empty return means the failure has already been reported.
std::optional<Persisted> persistReceived(ClientSetup& setup, cli::Writer& err, uint64_t start_after) {
  std::optional<yot::sparse::SparseClassification> keep;
  try {
    // Classified afresh instead of reusing setup.classification, which was computed before the
    // session and knows nothing of the artifacts received since. Without a cone, a null keep list
    // is passed and nothing is filtered.
    if (setup.cone) keep.emplace(yot::sparse::classifyKeepRids(setup.view->store(), *setup.cone));
  } catch (const std::bad_alloc&) {
    oom(err, setup.verb);
    return std::nullopt;
  }
  persist::PersistFault fault;
  auto r = persist::persistStoreWithConfig(setup.root.dir.get(), setup.view->store(), keep ? &keep->keep : nullptr,
                                           start_after, nullptr, &fault);
  if (r) return Persisted{r->written, r->submanifest_gaps};
  reportPersistFailure(setup, err, r.error(), fault);
  return std::nullopt;
}

// Completes a persist that the drain may already have advanced between rounds, so it must be given
// the same object as runClient. The counts are read from its running total, not from this last
// step alone.
std::optional<Persisted> persistReceived(ClientSetup& setup, cli::Writer& err, persist::ViewPersist& persist) {
  persist::PersistFault fault;
  try {
    if (auto r = persist.finish(&fault); !r) {
      reportPersistFailure(setup, err, r.error(), fault);
      return std::nullopt;
    }
  } catch (const std::bad_alloc&) {
    oom(err, setup.verb);
    return std::nullopt;
  }
  return Persisted{persist.total.written, persist.total.submanifest_gaps};
}

}  // namespace yot::cmd::sync
