// The sync verb: one session that both uploads and receives, then the
// persist of what it received.
#include "cmd/sync/session.hpp"
#include "cmd/sync/verbs.hpp"

namespace yot::cmd::sync {

// What "yot sync --help" and "yot help sync" print.
extern const std::string_view kSyncHelp = R"yot(usage: yot sync [URL] [--user U [--password P]] [-R <path>] [-h|--help]

Run one session that both uploads to a peer and receives from it, then
store what was received. The working tree is never touched.

Without URL the repository's saved remote ('yot remote') is used. URL
begins http:// or https://. The login comes from --user, else the user
named in URL, else the login saved by an earlier session; its password
from --password, else $YOT_PASSWORD, else a prompt on the terminal. The
password never leaves this machine and is never stored: a session that
logs in with it saves only the derived secret.

options:
      --user U         log in as U (an empty U forces an anonymous session)
      --password P     the password for U
  -R, --repo <path>    use this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success (also when already in sync)
  1  operational failure (not a repository, unreadable state, a failed
     session, an incomplete transfer) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument), or no URL
     and no saved remote
)yot";

cli::Exit runSync(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  constexpr std::string_view kVerb = "sync";
  auto made = openClient(kVerb, args, kSyncHelp, s, ambient);
  if (!made) return made.error();
  // `made` owns the set-up, so this reference, and what is built on it below, is good until the
  // function returns.
  ClientSetup& setup = **made;
  // The persist passes start after what the store held before the
  // session, so what they write is what this session received.
  persist::ViewPersist keeper = sessionPersist(setup);

  yot::sync::Client client;
  prepareClient(setup, client, yot::sync::Operation::sync);
  // Set by `runClient` when a persist or login failure has already written its line; without the
  // check below the user would see two messages for one failure.
  bool reported = false;
  // The false is `login_first`: passes made between rounds do not save the login, which waits for
  // the final persist.
  auto run = runClient(setup, client, keeper, s.err, false, reported);
  if (!run) {
    if (!reported) reportRunFailure(setup, s.err, run.error());
    return cli::Exit::failure;
  }
  // Writes what the passes between rounds left over. It must succeed before the login is saved and
  // before any count is reported.
  auto persisted = persistReceived(setup, s.err, keeper);
  if (!persisted) return cli::Exit::failure;
  // Sync saves the login after what it brought is stored.
  if (!saveLogin(setup, s.err)) return cli::Exit::failure;

  // Checked after persisting and saving the login, so the exit status reports an incomplete
  // transfer while everything that did arrive is kept.
  if (client.submanifests_refused != 0) {
    s.err << "yot sync: " << client.submanifests_refused
          << " artifacts were withheld: Fossil version 2.29 or later required for sub-manifests.\n";
    return cli::Exit::failure;
  }
  if (persisted->submanifest_gaps != 0) {
    s.err << "yot sync: " << persisted->submanifest_gaps
          << " sub-manifest references are missing; some check-ins cannot be enumerated\n";
    return cli::Exit::failure;
  }
  // The saved or given URL is printed only through `shownUrl`, never directly.
  const std::string url = shownUrl(setup.url);
  const uint64_t sent = client.content_sent;
  // `written` covers the whole session, including passes made between rounds, so it can stand
  // beside the sent count.
  const uint64_t received = persisted->written;
  if (sent == 0 && received == 0) {
    s.out << "sync with " << url << ": already in sync\n";
    return cli::Exit::ok;
  }
  // With 3 artifacts uploaded and 5 stored over 2 rounds this prints "sent 3, received 5 in 2
  // rounds".
  s.out << "sync with " << url << ": sent " << sent << ", received " << received << " in " << run->rounds
        << " rounds\n";
  reportUvSkipped(s, kVerb, client.uv_skipped);
  return cli::Exit::ok;
}

}  // namespace yot::cmd::sync
