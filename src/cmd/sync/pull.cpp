// The pull verb: fetches from a peer every artifact this repository lacks
// and appends it to the store. The working tree is never touched.
#include "cmd/sync/session.hpp"
#include "cmd/sync/verbs.hpp"

namespace yot::cmd::sync {

// What "yot pull --help" and "yot help pull" print.
extern const std::string_view kPullHelp = R"yot(usage: yot pull [URL] [--user U [--password P]] [-R <path>] [-h|--help]

Fetch from a peer every artifact this repository lacks and append it to
the local store. The working tree is never touched.

Without URL the repository's saved remote ('yot remote') is used. URL
begins http:// or https://. The login comes from --user, else the user
named in URL, else the login saved by an earlier session; its password
from --password, else $YOT_PASSWORD, else a prompt on the terminal. The
password never leaves this machine and is never stored: a session that
logs in with it saves only the derived secret.

options:
      --user U         log in as U (an empty U forces an anonymous session)
      --password P     the password for U; prefer $YOT_PASSWORD or the
                       prompt (a command line is visible to other users)
  -R, --repo <path>    use this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success (also when already in sync)
  1  operational failure (not a repository, unreadable state, a failed
     session, artifacts not obtained) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument), or no URL
     and no saved remote
)yot";

// Runs the session first, then saves the login, persists what arrived and only then judges whether
// the pull was complete. A failure exit from the later checks can therefore follow a pull that did
// write artifacts to the store.
cli::Exit runPull(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  constexpr std::string_view kVerb = "pull";
  auto made = openClient(kVerb, args, kPullHelp, s, ambient);
  if (!made) return made.error();
  ClientSetup& setup = **made;
  // One keeper serves both the session and persistReceived below, so it has to outlive runClient.
  persist::ViewPersist keeper = sessionPersist(setup);

  yot::sync::Client client;
  prepareClient(setup, client, yot::sync::Operation::pull);
  // Set by runClient when it has already printed the failure, so the same error is not reported
  // twice.
  bool reported = false;
  auto run = runClient(setup, client, keeper, s.err, true, reported);
  if (!run) {
    if (!reported) reportRunFailure(setup, s.err, run.error());
    return cli::Exit::failure;
  }
  // These counts are taken when the session has ended but before persistReceived runs, and are
  // held until the verdict below.
  const uint64_t unresolved = client.unresolvedPhantoms(setup.view->store());
  const uint64_t gaps = client.clusterGaps(setup.view->store());
  const uint64_t deferred = client.deferredTrees();

  // The login is saved before what it brought is persisted.
  if (!saveLogin(setup, s.err)) return cli::Exit::failure;
  // Not reached when the login could not be saved.
  auto persisted = persistReceived(setup, s.err, keeper);
  if (!persisted) return cli::Exit::failure;

  const std::string url = shownUrl(setup.url);
  // Gaps alone only warn: control falls through, and the exit status is left to the checks below.
  if (gaps != 0)
    s.err << "yot pull: " << gaps << " artifact" << plural(gaps)
          << " named by held clusters could not be obtained from this peer\n";
  // This returns before the next check, so with 2 unresolved and 1 deferred only the unresolved
  // line is printed.
  if (unresolved != 0) {
    s.err << "yot pull: the peer holds " << unresolved << " artifacts this pull did not obtain\n";
    return cli::Exit::failure;
  }
  // Either count fails the pull, and both are reported first: 2 missing references and 1 deferred
  // check-in give two lines and one failure exit.
  if (persisted->submanifest_gaps != 0 || deferred != 0) {
    if (persisted->submanifest_gaps != 0)
      s.err << "yot pull: " << persisted->submanifest_gaps
            << " sub-manifest references are missing; the check-ins that reference them cannot be enumerated\n";
    if (deferred != 0)
      s.err << "yot pull: " << deferred << " check-ins received this session are deferred until they arrive\n";
    return cli::Exit::failure;
  }
  // Success has two wordings, chosen by what was written and not by the rounds run: 5 artifacts
  // over 2 rounds reports both numbers, while 0 written says already in sync however many rounds
  // it took.
  if (persisted->written != 0) {
    s.out << "pull from " << url << ": received " << persisted->written << " artifact" << plural(persisted->written)
          << " in " << run->rounds << " round" << plural(run->rounds) << "\n";
    reportUvSkipped(s, kVerb, client.uv_skipped);
    return cli::Exit::ok;
  }
  s.out << "pull from " << url << ": already in sync\n";
  return cli::Exit::ok;
}

}  // namespace yot::cmd::sync
