// The client set-up that pull, push and sync share, step for step: the
// root, the URL or the saved remote, the transport and the plaintext note,
// the session's view of the store with what it must refuse, the cluster
// index, the sync identity, the login, the progress line and HTTP Basic;
// then the session itself and the persist of what it received.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "cli/cli.hpp"
#include "cmd/sync/client.hpp"
#include "cmd/sync/login.hpp"
#include "cmd/sync/texts.hpp"
#include "model/clusterindex.hpp"
#include "store/logstore.hpp"
#include "sync/client.hpp"
#include "sync/logindex_store.hpp"
#include "sync/reposets.hpp"
#include "sync/sparse.hpp"
#include "sync/sync_driver.hpp"
#include "sync/transport.hpp"
#include "sync/view_persist.hpp"
#include "workspace/cone.hpp"

namespace yot::cmd::sync {

// Everything the set-up made, released in reverse order when it goes: the
// progress line is ended, the password wiped, the transport closed, the
// root closed last.
struct ClientSetup {
  std::string_view verb;
  cli::Root root;
  std::string url;  // as given or saved; shown only through `shownUrl`
  std::optional<transport::Transport> transport;
  std::optional<logstore::StoreFile> file;
  std::unique_ptr<logindex::LogIndexStore> view;
  std::optional<cone::Cone> cone;
  std::optional<yot::sparse::SparseClassification> classification;
  std::optional<reposets::RepoElidedSet> elided;
  clusterindex::Resolved index;
  RepoSyncIdentity identity;
  std::optional<ResolvedCredential> credential;
  std::optional<CloneProgress> progress;
  bool login_saved = false;

  ~ClientSetup();
};

// Runs steps 2 to 13 of the set-up for `verb` after its options were
// parsed (`args`, with any --password already copied into `password` and
// wiped from the argument list). A failure has written its lines; its exit
// status is returned.
// Without `store_view` (a configuration-only session) the store's view, its
// cone and its cluster index are not read: `view` stays empty.
std::expected<std::unique_ptr<ClientSetup>, cli::Exit> setUpClient(std::string_view verb, const PullArgs& args,
                                                                   const secret::SecretBuffer* password,
                                                                   cli::Streams& s, const cli::Ambient& amb,
                                                                   bool store_view = true);

// The options' checks every client verb makes before the set-up: help,
// usage errors, a user with white space. None to go on.
std::optional<cli::Exit> checkClientArgs(std::string_view verb, const PullResult& parsed, std::string_view help,
                                         cli::Streams& s);

// --password copied into a secret buffer, and its word in the program's
// argument list overwritten.
std::optional<secret::SecretBuffer> takePassword(const PullArgs& args);

// What pull, push and sync start with: their options parsed and checked,
// --password taken out of the argument list, and the set-up run. The
// password is wiped when this returns (the set-up has made the credential).
// An exit status when the verb ends here (help, a usage error, a failed
// set-up, its lines written).
std::expected<std::unique_ptr<ClientSetup>, cli::Exit> openClient(std::string_view verb, cli::Args args,
                                                                  std::string_view help, cli::Streams& s,
                                                                  const cli::Ambient& amb);

// The client of `op` over the set-up's view and identity.
void prepareClient(ClientSetup& setup, yot::sync::Client& client, yot::sync::Operation op);

// The session, with the progress line when there is one; its counters go
// to the process-wide sync statistics.
std::expected<sync_driver::RunStats, sync_driver::Failure> runClient(ClientSetup& setup,
                                                                     yot::sync::Client& client);

// A configuration-only session asking for `group` ("/shun" or "/user"):
// a pull over an empty store of its own, ended after the reply that
// answers the request, so that nothing but the configuration rows comes
// (they are in `client.peer_shun` and `client.peer_users`).
std::expected<sync_driver::RunStats, sync_driver::Failure> runConfigClient(ClientSetup& setup,
                                                                           yot::sync::Client& client,
                                                                           std::string_view group);

// The session of a pull or sync, persisting through `persist` between
// rounds once it holds more than the budget. With `login_first` the login
// is saved before the first such pass. A failure of either has written its
// line and sets `reported`.
std::expected<sync_driver::RunStats, sync_driver::Failure> runClient(ClientSetup& setup,
                                                                     yot::sync::Client& client,
                                                                     persist::ViewPersist& persist,
                                                                     cli::Writer& err, bool login_first,
                                                                     bool& reported);

// The persisting of a pull's or sync's session over the set-up's view.
persist::ViewPersist sessionPersist(ClientSetup& setup);

// What this client announces of itself.
const yot::sync::VersionInfo& ownVersion();

// A failure of the round loop in the words of the session texts.
SessionFailure sessionFailureOf(const sync_driver::Failure& f);

// The failure line of a session.
void reportRunFailure(ClientSetup& setup, cli::Writer& err, const sync_driver::Failure& f);

// The login saved after a session that worked, when it was derived in this
// run. False when the verb must fail (its line written).
bool saveLogin(ClientSetup& setup, cli::Writer& err);

// What a persist wrote; false when it failed (its line written).
struct Persisted {
  uint64_t written = 0;
  uint64_t submanifest_gaps = 0;
};
std::optional<Persisted> persistReceived(ClientSetup& setup, cli::Writer& err, uint64_t start_after);
// The last pass of a session that persists as it goes: what it has not
// written yet; the count is the session's whole.
std::optional<Persisted> persistReceived(ClientSetup& setup, cli::Writer& err, persist::ViewPersist& persist);

}  // namespace yot::cmd::sync
