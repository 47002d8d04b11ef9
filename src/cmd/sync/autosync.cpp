// The autosync step of commit, update and merge.
#include "cmd/sync/autosync.hpp"

#include "cli/locate.hpp"
#include "cmd/settings/verbs.hpp"
#include "cmd/sync/client.hpp"
#include "cmd/sync/verbs.hpp"
#include "settings/resolve.hpp"

namespace yot::cmd::sync {

void autosync(cli::Streams& s, std::string_view label, AutosyncOp op, const cli::Ambient& amb) {
  std::optional<cli::Root> root = cli::discoverRoot();
  if (!root) return;
  if (op == AutosyncOp::pull) cmd::settings::noteVersionedIgnored(root->dir.get(), s.err, yot::settings::Setting::autosync);

  // The setting through its tiers: "off" anywhere it is in effect stops
  // both directions, "pullonly" stops the push.
  auto setting = yot::settings::resolveSetting(root->dir.get(), amb, yot::settings::Setting::autosync);
  if (!setting) return;
  if (setting->value == "off") return;
  if (op == AutosyncOp::push && setting->value == "pullonly") return;

  auto url = resolveRemoteUrl(*root, "");
  if (!url) return;
  root.reset();

  // The verb runs on the checkout of the working directory, and the pull
  // with no login but the saved one.
  cli::Ambient run = amb;
  run.repo_override.reset();
  if (op == AutosyncOp::pull) {
    run.push_password.reset();
    run.user_env.reset();
  }
  cli::Streams both{s.err, s.err};
  const cli::Exit e = op == AutosyncOp::pull ? runPull({}, both, run) : runPush({}, both, run);
  if (e != cli::Exit::ok)
    s.err << "yot " << label << ": autosync " << (op == AutosyncOp::pull ? "pull" : "push")
          << " failed; continuing locally\n";
  s.err.flush();
}

}  // namespace yot::cmd::sync
