// The update verb: moves the working tree of a checkout to another check-in,
// carrying local edits across, and prints what the move did.
#include "model/storelog.hpp"
#include "cmd/worktree/update_verb.hpp"

#include <new>

#include "artifact/artifact.hpp"
#include "cli/cli.hpp"
#include "cli/cone_options.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/trees/verbs.hpp"
#include "cmd/worktree/verbs.hpp"
#include "cmd/sync/autosync.hpp"
#include "cmd/sync/verbs.hpp"
#include "cmd/worktree/carry.hpp"
#include "cmd/worktree/move.hpp"
#include "cmd/worktree/update_receipt.hpp"
#include "model/repocache.hpp"
#include "settings/resolve.hpp"
#include "workspace/checkout.hpp"
#include "worktree/plan_cache.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::worktree {

// What "yot update --help" and "yot help update" print.
extern const std::string_view kUpdateHelp = R"yot(usage: yot update [-n|--dry-run] [-v|--verbose] [--no-sync] [--cone=PATH]
                  [--cone-not=PATH] [--cone-file=FILE] [--dense]
                  [--latest] [CHECKIN]

Materialize CHECKIN in the working tree. CHECKIN resolves like 'yot info'
— a full or abbreviated artifact ID, a branch, or a tag. With no
CHECKIN (or with --latest) update moves to the current branch's most
recent check-in, as Fossil's bare 'update' does. With autosync on and a
saved remote, update pulls first so CHECKIN resolves against the
freshest history.

The receipt goes to stderr, so stdout stays clean for scripts: one line
per file that moves (UPDATE, ADD, REMOVE; MERGE for a carried local
edit, CONFLICT where the merge could not decide), then the check-in you
left and the one you are on, its branch and comment, a count of changes,
and the reminder that 'yot undo' can take you back. -n prints the same
receipt and changes nothing; -v lists unchanged files too.

Uncommitted work is carried across the move, not refused: every managed
file is three-way merged (the check-in you are on, your working file,
CHECKIN), so moving to a branch tip that advanced under you leaves your
edits in place on top of it and the next commit is an ordinary child of
that tip. Conflicts are written into the working files with markers and
listed on stderr; update then exits 1 so a script notices. A file you
changed that CHECKIN deletes or changes the type of cannot be merged
either way — update names it and refuses, changing nothing.

To discard local changes instead of carrying them, run 'yot revert' first.

options:
  --cone=PATH   materialize and track only PATH's subtree (repeatable);
                replaces the checkout's stored sparse cone
  --cone-not=PATH  exclude PATH's subtree from an enclosing --cone
                member (repeatable); the most specific member decides
  --cone-file=FILE  read cone members from FILE, one per line
                ('#' comments and blank lines are skipped; a '!'
                prefix marks an exclusion)
  --dense       drop the stored cone and rematerialize everything
  --no-sync     skip the autosync pull for this invocation
  -n, --dry-run print the receipt; write nothing
  --latest      update to the current branch's most recent check-in
  -v, --verbose list unchanged files in the receipt as well
  -h, --help    show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)

aliases: co, checkout
)yot";

UpdateResult parseUpdateArgs(cli::Args args) {
  using K = UpdateResult::Kind;
  UpdateResult res;
  UpdateArgs& a = res.args;
  cli::ConeScan<UpdateResult> scan;
  const cli::FlagSpec table[] = {
      {"--help", "-h", &a.help},
      {"--dense", std::nullopt, &a.dense},
      {"--no-sync", std::nullopt, &a.no_sync},
      {"--dry-run", "-n", &a.dry_run},
      {"--latest", std::nullopt, &a.latest},
      {"--verbose", "-v", &a.verbose},
      cli::kConeOptions[0],
      cli::kConeOptions[1],
      cli::kConeOptions[2],
  };
  cli::scanOptions(args, table,
                   {.fault = scan.fault,
                    .operand =
                        [&](std::string_view w) {
                          if (a.checkin) return false;
                          a.checkin = w;
                          return true;
                        },
                    .take = [&](const cli::FlagSpec& s, std::string_view, std::optional<std::string_view> v) {
                      scan.take(s.id(), *v, a);
                    }});
  if (auto d = scan.decided(a.help)) return *d;
  if (a.dense && (a.cone_len > 0 || a.cone_not_len > 0)) {
    UpdateResult f;
    f.kind = K::cone_and_dense;
    return f;
  }
  return res;
}

namespace {

using cli::Exit;
constexpr std::string_view kVerb = "update";
constexpr std::string_view kPre = "yot update: ";

Exit usageFault(cli::Writer& err, const UpdateResult& r) {
  using K = UpdateResult::Kind;
  switch (r.kind) {
    case K::ok: break;
    case K::unknown_option: return cli::usageError(err, kVerb, cli::UsageKind::unknown_option, r.word);
    case K::extra_argument: return cli::usageError(err, kVerb, cli::UsageKind::extra_argument, r.word);
    case K::empty_value: return cli::usageError(err, kVerb, cli::UsageKind::empty_value, r.word);
    case K::too_many_cones: return cli::usageError(err, kVerb, cli::UsageKind::too_many_cones, r.word);
    case K::cone_and_dense: return cli::usageError(err, kVerb, cli::UsageKind::cone_and_dense);
  }
  return Exit::usage;
}

// The cone the update's result will have: the one given, or for `inherit`
// the checkout's stored cone (kept in `stored`); none for a dense result. A
// stored cone that cannot be read fails the move itself, before any carry.
const cone::Cone* resultCone(const update::SparseOpt& sparse, int root, std::optional<cone::Cone>& stored) {
  if (sparse.kind == update::SparseOpt::Kind::set) return sparse.cone ? &*sparse.cone : nullptr;
  if (auto c = update::readStoredCone(root); c && *c) stored = std::move(*c);
  return stored ? &*stored : nullptr;
}

// Everything one run holds until it returns, released in reverse order.
struct Run {
  cli::Arena arena;
  std::optional<cli::Root> found;
  cli::Root opened;  // closed after the repository is released
  repository::Repository repo;
};

// The move after a demand fetch: over a freshly opened log, without the
// history model in the transaction, with a fresh carry policy.
Exit retryAfterFetch(Run& run, int root, std::string_view target, const update::ManifestOpt& manifest,
                     const update::SparseOpt& sparse, const ProjectPolicy& policy, const Receipt& receipt,
                     cli::Streams& s) {
  auto file = storelog::openStoreRead(root);
  if (!file) {
    s.err << kPre << "cannot reopen the repository after fetching\n";
    return Exit::failure;
  }
  auto log = logstore::LogStore::openReadOnly(file->storage);
  if (!log) return updateLogFail(s.err, log.error());
  // The policy reads the sides of a carried file through a model that sees
  // what the fetch brought; the one opened before it, when that fails.
  repository::Repository fresh;
  repository::Repository* model = &run.repo;
  if (fresh.open(root, false, repocache::LoadMode::full)) {
    if (auto ck = yot::checkout::read(root); ck && *ck && !(*ck)->version.empty()) fresh.setCurrentHint((*ck)->version);
    model = &fresh;
  }
  std::optional<cone::Cone> stored;
  CarryPolicy carry(*model, target, s, root, resultCone(sparse, root, stored));
  auto moved = update::applyCheckinWith(root, *log, target, manifest, sparse, nullptr, &carry);
  if (!moved) {
    if (carry.refused) return Exit::failure;
    return updateApplyFail(s.err, target, moved.error());
  }
  cmd::stampWorktreeRegistry(root, run.found->abs);
  update::ensureEmptyDirs(root, policy.empty_dirs, s.err);
  receipt.print(s.err, *model, carry.merged, carry.conflicts, false);
  return carry.report(s.out, s.err);
}

Exit update(cli::Args args, cli::Streams& s, const cli::Ambient& amb, Run& run) {
  cli::Writer& err = s.err;
  // Parse the options; --help answers at once.
  const UpdateResult parsed = parseUpdateArgs(args);
  if (parsed.kind == UpdateResult::Kind::ok && parsed.args.help) {
    s.out << kUpdateHelp;
    return Exit::ok;
  }
  if (parsed.kind != UpdateResult::Kind::ok) return usageFault(err, parsed);
  const UpdateArgs& a = parsed.args;
  if (a.latest && a.checkin) return cli::usageError(err, kVerb, cli::UsageKind::extra_argument, *a.checkin);

  // Pull first (autosync) unless --no-sync; its failure never stops the
  // update.
  if (!a.no_sync) sync::autosync(s, kVerb, sync::AutosyncOp::pull, amb);

  // Find the checkout and read its record; --latest needs a branch.
  run.found = cli::discoverRoot();
  if (!run.found) return cmd::reportNoCheckout(err);
  const int root = run.found->dir.get();
  const bool to_tip = !a.checkin || a.latest;
  auto rec = yot::checkout::read(root);
  const yot::checkout::CheckoutState* record = rec && *rec ? &**rec : nullptr;
  if (record) {
    if (auto refused = cmd::refuseInterrupted(err, kVerb, *record)) return *refused;
    // Moving would drop the pending merge's other parent from the record
    // with the merged content left in the tree as local edits.
    if (!record->merge_parent.empty() || !record->special_op.empty()) {
      err << kPre << "a merge is pending; commit it, or 'yot undo' it, first\n";
      return Exit::failure;
    }
  }
  if (to_tip && (!record || record->branch.empty())) {
    err << kPre << "--latest needs a checkout on a branch\n";
    return Exit::failure;
  }
  const std::string current = record ? record->version : std::string();

  // Open the repository and resolve the target check-in.
  if (cmd::openRepo(s, kVerb, std::nullopt, false, false, run.repo, run.opened) != Exit::ok) return Exit::failure;
  repository::Repository& repo = run.repo;
  const std::string name = to_tip ? record->branch : std::string(*a.checkin);
  const auto resolved = updateResolveTarget(repo, name, s);
  if (!resolved) return Exit::failure;
  const std::string& target = *resolved;

  // Work out the receipt; a dry run prints it and ends there. The target's
  // whole plan, read once, serves the receipt and the move; when it cannot
  // be made, the receipt reads the lists as the history model has them and
  // the move reports the fault.
  // The check-in left is read the same way, over the baseline the target's
  // read already holds when the two share one.
  auto log = repo.logStore();
  std::optional<update::Plan> whole, left;
  if (log) {
    // Plans the store's cache kept from an earlier checked read serve
    // again; the others are read and then kept.
    update::PlanBaselineMemo memo;
    const int store_dir = repo.rootDir();
    if (auto p = update::keptOrBuiltPlan(store_dir, **log, target, &memo)) whole = std::move(*p);
    if (whole && !current.empty() && current != target) {
      if (auto p = update::keptOrBuiltPlan(store_dir, **log, current, &memo)) left = std::move(*p);
    }
  }
  const Receipt receipt = whole ? updateReceiptTo(repo, current, left ? &*left : nullptr, *whole, target, a.verbose)
                                : updateReceipt(repo, current, target, a.verbose);
  if (a.dry_run) {
    receipt.print(err, repo, {}, {}, true);
    return Exit::ok;
  }

  // The store the move reads its content from.
  if (!log) {
    err << kPre << "cannot read repository: input/output error\n";
    return Exit::failure;
  }

  // Build the cone of the result from --cone, --cone-not, --cone-file and
  // --dense.
  std::array<std::string_view, cli::kMaxCone> members = a.cone_members, exclusions = a.cone_not_members;
  size_t n_members = a.cone_len, n_exclusions = a.cone_not_len;
  if (a.cone_file) {
    auto lens = cli::appendConeFile(run.arena, *a.cone_file, members, n_members, exclusions, n_exclusions);
    if (!lens) {
      err << kPre << "cannot read --cone-file '" << *a.cone_file << "' (or it overflows the 255-member cap)\n";
      return Exit::failure;
    }
    n_members = lens->members;
    n_exclusions = lens->not_members;
  }
  update::SparseOpt sparse = update::SparseOpt::inherit();
  if (a.dense) {
    sparse = update::SparseOpt::set(std::nullopt);
  } else if (n_members + n_exclusions > 0) {
    auto made = cone::Cone::init(std::span<const std::string_view>(members.data(), n_members),
                                 std::span<const std::string_view>(exclusions.data(), n_exclusions));
    if (!made) return coneInitFail(err, made.error());
    sparse = update::SparseOpt::set(std::move(*made));
  }

  // Read the manifest and empty-dirs settings in force.
  auto config = (*log)->readConfig();
  const logstore::Config* cfg = config && *config ? &(*config)->config : nullptr;
  const ProjectPolicy policy = projectPolicy(root, amb, cfg);
  const update::ManifestOpt manifest = update::ManifestOpt::inheritOr(policy.manifest);

  // Move the tree, with local edits handed to the carry policy.
  std::optional<cone::Cone> stored;
  CarryPolicy carry(repo, target, s, root, resultCone(sparse, root, stored));
  auto moved = update::applyCheckinWith(root, **log, target, manifest, sparse, &repo, &carry, &whole,
                                        update::HeldPlan{current, &left});
  left.reset();

  // On success, record the checkout in the store's worktree registry,
  // create the empty directories and print the receipt.
  if (moved) {
    cmd::stampWorktreeRegistry(root, run.found->abs);
    update::ensureEmptyDirs(root, policy.empty_dirs, err);
    receipt.print(err, repo, carry.merged, carry.conflicts, false);
    return carry.report(s.out, err);
  }

  // On failure: a refusal is already explained; content a sparse store
  // elides is fetched once.
  if (carry.refused) return Exit::failure;
  if (moved.error() == update::Error::FileContentMissing) {
    io::Fd held;
    if (repocache::readStoreCone(storelog::storeDirOfRoot(root, held).value_or(root))) {
      const cone::Cone* wanted =
          sparse.kind == update::SparseOpt::Kind::set && sparse.cone ? &*sparse.cone : nullptr;
      if (updateDemandFetch(root, s, wanted))
        return retryAfterFetch(run, root, target, manifest, sparse, policy, receipt, s);
    }
  }
  return updateApplyFail(err, target, moved.error());
}

}  // namespace

cli::Exit coneInitFail(cli::Writer& err, cone::Error e, std::string_view prefix) {
  switch (e) {
    case cone::Error::InvalidMember:
      err << prefix << "invalid --cone member: members are repository-relative paths using '/', with no '.', "
             "'..', or empty components\n";
      break;
    case cone::Error::ReservedMember: err << prefix << "a --cone member names a reserved control path\n"; break;
    case cone::Error::Bounds:
      err << prefix << "--cone needs between 1 and 255 members (exclusions included), at least one inclusion\n";
      break;
    case cone::Error::DeadExclusion: err << prefix << "a --cone-not member no --cone member covers is a dead rule\n"; break;
    case cone::Error::Contradiction: err << prefix << "one path given as both --cone and --cone-not\n"; break;
  }
  return Exit::failure;
}

cli::Exit updateLogFail(cli::Writer& err, logstore::Error e) {
  err << kPre << "cannot read repository: " << cmd::reasonOf(e) << "\n";
  return Exit::failure;
}

ProjectPolicy projectPolicy(int root_dir, const cli::Ambient& ambient, const logstore::Config* config) {
  ProjectPolicy p;
  for (auto [setting, out] : {std::pair{yot::settings::Setting::manifest, &p.manifest},
                              std::pair{yot::settings::Setting::empty_dirs, &p.empty_dirs}}) {
    const bool ran = cmd::ranWithinMemory([&] {
      std::optional<std::string> stored;
      if (config) stored = yot::settings::configValue(*config, setting);
      *out = yot::settings::resolveSettingWith(root_dir, ambient, setting, stored).value;
    });
    if (!ran) out->clear();
  }
  return p;
}

std::optional<std::string> updateResolveTarget(repository::Repository& repo, std::string_view name,
                                               cli::Streams& s) {
  if (artifact::validateName(name)) return std::string(name);
  const auto rid = repo.resolve(name);
  if (rid) return std::string(repo.hashOf(*rid));
  if (rid.error() == repository::Error::NotFound)
    s.err << kPre << "check-in '" << name << "' not found\n";
  else
    s.err << kPre << "name '" << name << "' is ambiguous\n";
  return std::nullopt;
}

std::optional<std::string> updateResolveRemote(int root_dir) {
  auto file = storelog::openStoreRead(root_dir);
  if (!file) return std::nullopt;
  auto log = logstore::LogStore::openReadOnly(file->storage);
  if (!log) return std::nullopt;
  auto config = log->readConfig();
  if (!config || !*config) return std::nullopt;
  const std::string& url = (*config)->config.remote_url;
  if (url.empty() || url.size() > 255) return std::nullopt;
  return url;
}

bool updateDemandFetch(int root_dir, cli::Streams& s, const cone::Cone* cone) {
  if (!updateResolveRemote(root_dir)) {
    s.err << kPre << "content is elided by the store's sparse cone and no remote is saved\n"
          << kPre << "set one with 'yot remote URL', or re-clone with a wider --cone\n";
    return false;
  }
  s.err << kPre << "content is elided by the store's sparse cone; fetching from the saved remote\n";
  // The store's cone is widened for the pull and put back when the pull
  // does not succeed: a store must never claim content it lacks.
  io::Fd held;
  const int store_dir = storelog::storeDirOfRoot(root_dir, held).value_or(root_dir);
  const std::optional<cone::Cone> before = repocache::readStoreCone(store_dir);
  repocache::writeStoreCone(store_dir, cone);
  const cli::Ambient empty;
  const bool pulled = sync::runPull({}, s, empty) == Exit::ok;
  if (!pulled) repocache::writeStoreCone(store_dir, before ? &*before : nullptr);
  return pulled;
}

cli::Exit runUpdate(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  Run run;
  return update(args, s, ambient, run);
}

}  // namespace yot::cmd::worktree
