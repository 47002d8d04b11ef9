// The push verb: uploads to a peer every artifact the peer lacks. Nothing
// local changes but a saved login: what the session learns is discarded
// with the store view.
#include "cmd/sync/session.hpp"
#include "cmd/sync/verbs.hpp"

namespace yot::cmd::sync {

// What "yot push --help" and "yot help push" print.
extern const std::string_view kPushHelp = R"yot(usage: yot push [URL] [--user U [--password P]] [-R <path>] [-h|--help]

Upload to a peer every artifact the peer lacks. Nothing on the local
side changes except a saved login.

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
     session, artifacts withheld from the peer) — the diagnostic names it
  2  usage error (an unknown option or unexpected argument), or no URL
     and no saved remote
)yot";

cli::Exit runPush(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  constexpr std::string_view kVerb = "push";
  auto made = openClient(kVerb, args, kPushHelp, s, ambient);
  if (!made) return made.error();
  ClientSetup& setup = **made;

  yot::sync::Client client;
  prepareClient(setup, client, yot::sync::Operation::push);
  auto run = runClient(setup, client);
  if (!run) {
    // A peer that refused in its own words is quoted; one that gave none
    // falls back to the session's failure line.
    const std::string_view text = client.peerErrorText();
    if (run.error().error == sync_driver::Error::FatalProtocolError && !text.empty())
      s.err << "yot push: the peer refused: " << shownPeerText(text) << "\n";
    else
      reportRunFailure(setup, s.err, run.error());
    return cli::Exit::failure;
  }
  if (!saveLogin(setup, s.err)) return cli::Exit::failure;

  if (client.submanifests_refused != 0) {
    s.err << "yot push: " << client.submanifests_refused
          << " artifacts were withheld: Fossil version 2.29 or later required for sub-manifests.\n";
    return cli::Exit::failure;
  }
  const std::string url = shownUrl(setup.url);
  if (client.content_sent != 0) {
    s.out << "push to " << url << ": sent " << client.content_sent << " artifact" << plural(client.content_sent)
          << " in " << run->rounds << " round" << plural(run->rounds) << "\n";
    reportUvSkipped(s, kVerb, client.uv_skipped);
    return cli::Exit::ok;
  }
  s.out << "push to " << url << ": already in sync\n";
  return cli::Exit::ok;
}

}  // namespace yot::cmd::sync
