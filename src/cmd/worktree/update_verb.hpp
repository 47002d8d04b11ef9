// The parts of the update verb. The verb itself is `runUpdate`
// (cmd/checkout.hpp); the cone verb and stash goto run it in-process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "model/repository.hpp"
#include "store/logstore.hpp"
#include "workspace/cone.hpp"

namespace yot::cmd::worktree {

// The settings the transaction needs, each empty when unset or unreadable.
struct ProjectPolicy {
  std::string manifest;
  std::string empty_dirs;
};

// The manifest and empty-dirs settings in force for the checkout, with the
// configuration record's values (none: no record) as the repository tier.
// Never fails.
ProjectPolicy projectPolicy(int root_dir, const cli::Ambient& ambient, const logstore::Config* config);

// The target's full name: a name of exactly 40 or 64 lower-case hexadecimal
// digits as it stands, any other name resolved as a check-in name. Nothing
// after the diagnostic was written.
std::optional<std::string> updateResolveTarget(repository::Repository& repo, std::string_view name,
                                               cli::Streams& s);

// The saved remote of the checkout's store: its URL when 1 to 255 bytes
// long; nothing on any failure on the way.
std::optional<std::string> updateResolveRemote(int root_dir);

// Fetches what the store's sparse cone elides from the saved remote: the
// store's cone becomes `cone` (none: removed), then the pull runs. True
// when the pull succeeded and the transaction should be tried again; on
// any other outcome the store's cone is as it was.
bool updateDemandFetch(int root_dir, cli::Streams& s, const cone::Cone* cone);

// The diagnostic of a store that cannot be reopened after a fetch; failure.
cli::Exit updateLogFail(cli::Writer& err, logstore::Error e);

// The diagnostic of a cone `cone::Cone::init` refused; failure.
cli::Exit coneInitFail(cli::Writer& err, cone::Error e);

}  // namespace yot::cmd::worktree
