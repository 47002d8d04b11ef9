// The parts of the update verb: its options and the steps of its
// transaction. The verb itself is `runUpdate` (cmd/worktree/verbs.hpp); the
// cone verb and stash goto run it in-process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "model/repository.hpp"
#include "store/logstore.hpp"
#include "workspace/cone.hpp"

namespace yot::cmd::worktree {

// ---- the options ---------------------------------------------------------------

struct UpdateArgs {
  std::optional<std::string_view> checkin;  // the CHECKIN operand
  std::array<std::string_view, cli::kMaxCone> cone_members{};  // --cone= values, in order
  size_t cone_len = 0;
  std::optional<std::string_view> cone_file;  // --cone-file= value
  std::array<std::string_view, cli::kMaxCone> cone_not_members{};  // --cone-not= values, in order
  size_t cone_not_len = 0;
  bool help = false, dense = false, no_sync = false, dry_run = false, latest = false, verbose = false;
};

struct UpdateResult {
  enum class Kind : uint8_t {
    ok, unknown_option, extra_argument, empty_value, too_many_cones, cone_and_dense
  } kind = Kind::ok;
  UpdateArgs args;        // for ok
  std::string_view word;  // the word the fault names (nothing for cone_and_dense)
};

// Scans the words after the verb. Pure; the views point into `args`. The
// first fault wins and "-h"/"--help" anywhere wins over every fault;
// --dense with a --cone= or --cone-not= option is `cone_and_dense`.
UpdateResult parseUpdateArgs(cli::Args args);

// ---- the transaction's parts ---------------------------------------------------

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
cli::Exit coneInitFail(cli::Writer& err, cone::Error e, std::string_view prefix = "yot update: ");

}  // namespace yot::cmd::worktree
