/*
 * Decides whether a commit may go ahead by running a configured shell command and judging how it
 * ended. The command passes several gates in order before anything is spawned: it must be set, not
 * skipped, accepted, and not come from a store with a foreign owner. The consent compared there
 * comes from the caller's configuration, while a separate reader fetches the same field from the
 * store on disk.
 */
#include "commit/beforecommit.hpp"

#include "base/io.hpp"
#include "base/textutil.hpp"
#include "model/storelog.hpp"
#include "commit/ownership.hpp"
#include "settings/resolve.hpp"
#include "settings/settings.hpp"

namespace yot::commit {

cli::Exit runBeforeCommit(int root_dir, cli::Writer& out, cli::Writer& err, const cli::Ambient& amb,
                          const logstore::Config* cfg, bool no_checks) {
  auto r = settings::localSetting(root_dir, amb, cfg, settings::Setting::before_commit);
  if (r.value.empty()) return cli::Exit::ok;
  const std::string& command = r.value;
  // What the messages show: control bytes escaped, so that a terminal shows
  // the command that runs.
  const std::string shown = textutil::escapeControlsKeepingLines(command);
  // Skipping comes before the consent check, so an unaccepted command does not block a commit that
  // will not run it.
  if (no_checks) {
    err << "yot commit: --no-checks: SKIPPING before-commit: " << shown << "\n";
    return cli::Exit::ok;
  }
  const std::string_view consent = cfg ? std::string_view(cfg->before_commit_trust) : std::string_view();
  switch (settings::trustVerdict(command, r.source, consent)) {
    case settings::TrustVerdict::untrusted:
      err << "yot commit: this repository ships a before-commit check that has not been accepted "
             "here:\n  "
          << shown
          << "\nread it, then run 'yot trust --yes' to accept it (or 'yot commit --no-checks' to "
             "skip once)\n";
      return cli::Exit::failure;
    case settings::TrustVerdict::changed:
      err << "yot commit: the before-commit check CHANGED since you accepted it:\n  " << shown
          << "\nre-read it, then run 'yot trust --yes' to accept the new text\n";
      return cli::Exit::failure;
    case settings::TrustVerdict::trusted:
    case settings::TrustVerdict::self_authored:
    case settings::TrustVerdict::none: break;
  }
  // A command stored in the repository's configuration, and a consent
  // recorded there, were written by whoever owns the store.
  if (r.source == settings::Source::repository || r.source == settings::Source::versioned) {
    // This follows the verdict, so even an accepted command is refused when an owner is reported.
    if (auto owner = foreignStoreOwner(root_dir)) {
      reportForeignCommand(err, "before-commit check", *owner);
      return cli::Exit::failure;
    }
  }

  io::SpawnOptions opts;
  // The shell gets the raw command as one argument and parses it itself; the escaped `shown` is
  // only for messages.
  opts.argv = {"/bin/sh", "-c", command};
  opts.env = cli::childEnvironment(amb);
  opts.cwd_fd = root_dir;
  out.flush();
  err.flush();
  auto ran = io::runCaptured(std::move(opts), kCheckOutputLimit);
  // Too much output refuses the commit even if the command succeeded, and none of that output is
  // printed.
  if (!ran || ran->out_over_limit) {
    err << "yot commit: before-commit could not be run: " << shown << "\n";
    return cli::Exit::failure;
  }
  // Output is passed on before the status is judged, so a failing check's own messages still reach
  // the user.
  if (!ran->out.empty()) out << ran->out;
  if (!ran->err.empty()) err << ran->err;
  // Only a normal exit with status 0 passes; a check ended by a signal is refused like one that
  // exits with 1.
  if (!ran->ending.exited || ran->ending.status != 0) {
    err << "yot commit: before-commit failed; nothing was committed\n";
    return cli::Exit::failure;
  }
  return cli::Exit::ok;
}

std::string trustRecord(int root_dir) {
  auto opened = storelog::openStoreLogForRead(root_dir);
  if (!opened) return {};
  auto cfg = (*opened)->log->readConfig();
  // The first test catches a failed read, the second a store without a record. Both return the
  // same empty string as a record holding no consent, so callers cannot tell them apart.
  if (!cfg || !*cfg) return {};
  return (*cfg)->config.before_commit_trust;
}

}  // namespace yot::commit
