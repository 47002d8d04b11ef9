// The open verb: fills the working tree of a checkout that has no current
// check-in yet, makes the current directory a detached tree of a store
// (--store), and fetches what a sparse store left out before it opens.
#include "cmd/sync/verbs.hpp"

#include <new>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "base/textutil.hpp"
#include "cli/cone_options.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/report.hpp"
#include "cmd/sync/client.hpp"
#include "cmd/worktree/update_verb.hpp"
#include "model/repocache.hpp"
#include "model/repository.hpp"
#include "model/storelog.hpp"
#include "settings/resolve.hpp"
#include "store/logstore.hpp"
#include "text/truth.hpp"
#include "workspace/checkout.hpp"
#include "workspace/cone.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::sync {

// What "yot open --help" and "yot help open" print.
extern const std::string_view kOpenHelp = R"yot(usage: yot open [CHECKIN | URL] [--store=PATH] [--manifest[=LETTERS]]
                [--cone=PATH] [--cone-not=PATH] [--cone-file=FILE]
                [-h|--help]

Fill the working tree of a checkout that has no check-in yet (a fresh
clone or init) with the files of CHECKIN, by default the tip of the
repository's main branch. Run it inside the checkout directory. A
checkout already open at a check-in is refused: use 'yot update'.

Given a URL (http:// or https://), open is 'yot clone' with the same
arguments. With --store=PATH it first makes this directory a detached
working tree of the repository at PATH (the directory holding '.yot',
or the '.yot' file itself), or re-points an open tree at a store that
has moved. On a sparse store, content left out by the store's cone is
fetched from the saved remote and the open retried once.

options:
      --store=PATH     make this directory a working tree of that store
      --manifest       write 'manifest' and 'manifest.uuid'
      --manifest=LETTERS
                       any of r (manifest), u (manifest.uuid) and
                       t (manifest.tags), or on/off; default: the
                       manifest setting
      --cone=PATH      a cone member; repeatable, at most 255
      --cone-not=PATH  a cone exclusion; repeatable, at most 255
      --cone-file=FILE more members and exclusions, one per line
  -h, --help           show this help and exit

exit status:
  0  the working tree was filled (or the branch has no check-in yet)
  1  operational failure (not a repository, already open, content the
     store does not hold) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

// ---- the options of open ---------------------------------------------------------

OpenResult parseOpenArgs(cli::Args args) {
  using K = OpenResult::Kind;
  // `a` refers into `res`, so the callbacks below fill the result that is returned when nothing
  // went wrong.
  OpenResult res;
  OpenArgs& a = res.args;
  cli::ConeScan<OpenResult> scan;
  // Faults are collected by the scan, not returned on the spot; scan.decided weighs them against a
  // help request at the end.
  auto& fault = scan.fault;
  bool help = false;
  unsigned n_operands = 0;
  auto operand = [&](std::string_view w) {
    // The first operand sees 0 and is taken as the check-in; the second sees 1 and is refused.
    if (n_operands++ != 0) return false;
    a.checkin = w;
    return true;
  };
  // These numbers tie a table entry's target to its case in `take`; the cone options bring ids of
  // their own, which land in the default case.
  enum : int { kManifest, kStore };
  const cli::FlagSpec table[] = {
      {"--help", "-h", &help},
      {.long_ = "--manifest", .target = kManifest, .takes = cli::Takes::bare_or_joined, .once = true},
      {.long_ = "--store", .target = kStore, .takes = cli::Takes::joined, .once = true},
      cli::kConeOptions[0],
      cli::kConeOptions[1],
      cli::kConeOptions[2],
  };
  auto take = [&](const cli::FlagSpec& s, std::string_view, std::optional<std::string_view> v) {
    switch (s.id()) {
      case kManifest:
        // Only --manifest may come without a value, so this is the one case that has to test `v`;
        // --store takes a joined value and dereferences it directly. The words for off and on are
        // tried before the letters. Off is stored as "-", which differs from leaving the field
        // empty: an empty field falls back to the manifest setting in step 11.
        if (!v)
          a.manifest = "ru";
        else if (v->empty())
          fault(K::empty_value, "--manifest");
        else if (truth::isFalse(*v))
          a.manifest = "-";
        else if (truth::isTruth(*v))
          a.manifest = "ru";
        else if (auto c = truth::canonicalManifest(*v))
          a.manifest = *c;
        else
          fault(K::bad_manifest, *v);
        break;
      case kStore:
        if (v->empty())
          fault(K::empty_value, "--store");
        else
          a.store = *v;
        break;
      default: scan.take(s.id(), *v, a);
    }
  };
  cli::scanOptions(args, table, {.fault = fault, .operand = operand, .take = take});
  // Help or a fault replaces the collected arguments, so a caller that sees neither can rely on
  // `res` being complete.
  if (auto d = scan.decided(help)) return *d;
  return res;
}

// ---- the verb --------------------------------------------------------------------

namespace {

using cli::Exit;
constexpr std::string_view kVerb = "open";
constexpr std::string_view kPre = "yot open: ";

// Returns the failure status so that refusals can be written as one return statement.
Exit openDiag(cli::Writer& err, std::string_view text) {
  err << kPre << text << "\n";
  return Exit::failure;
}

// An artifact name of even length from 2 to 64 hexadecimal digits (either
// case), decoded; none for anything else.
std::optional<std::string> openDecodeName(std::string_view text) {
  return digest::fromHex(text, {digest::HexCase::either, digest::HexLengths::evenBetween(2, 64)});
}

// Translates the parser's kinds into those of the shared usage reporter. `ok` is listed for
// completeness, since openAttempt calls this only for a fault.
Exit usageFault(cli::Writer& err, const OpenResult& r) {
  using K = OpenResult::Kind;
  cli::UsageKind kind = cli::UsageKind::unknown_option;
  switch (r.kind) {
    case K::ok: return Exit::ok;
    case K::unknown_option: kind = cli::UsageKind::unknown_option; break;
    case K::extra_argument: kind = cli::UsageKind::extra_argument; break;
    case K::repeated_option: kind = cli::UsageKind::repeated_option; break;
    case K::empty_value: kind = cli::UsageKind::empty_value; break;
    case K::bad_manifest: kind = cli::UsageKind::bad_manifest; break;
    case K::too_many_cones: kind = cli::UsageKind::too_many_cones; break;
  }
  return cli::usageError(err, kVerb, kind, r.word);
}

// The line of a failed materialisation.
Exit openApplyFail(cli::Writer& err, update::Error e) {
  using E = update::Error;
  std::string_view text;
  // Owns the text of the one message built at run time. It must live as long as `text`, which is
  // only a view, and so stands outside the switch.
  std::string reason;
  switch (e) {
    case E::Storage: text = "cannot update working tree: input/output error"; break;
    case E::Corrupt: text = "cannot read repository: repository is corrupt"; break;
    case E::BaselineIsDelta: text = "cannot read repository: the check-in baseline is not fully resolvable"; break;
    case E::CheckinNotFound: text = "cannot read repository: the resolved check-in is not present"; break;
    case E::FileContentMissing:
      // The explanation comes from the update code, not from the error value, so ask for it before
      // another update operation runs.
      reason = update::stageFaultReason();
      text = reason;
      break;
    case E::InvalidCheckinId:
      text = "cannot read repository: the resolved check-in ID is not a valid artifact name";
      break;
    case E::CheckinContentMissing: text = "cannot read repository: check-in content is missing"; break;
    case E::AggregateChecksumMismatch: text = "the check-in's R checksum disagrees with its content"; break;
    case E::CheckinNameMismatch: text = "cannot read repository: check-in content does not match its name"; break;
    case E::TargetNotManifest: text = "cannot read repository: the check-in is not a valid manifest"; break;
    case E::BaselineNotFound: text = "cannot read repository: the check-in baseline is not found"; break;
    case E::BaselineContentMissing: text = "cannot read repository: the check-in baseline content is missing"; break;
    case E::BaselineNameMismatch:
      text = "cannot read repository: the check-in baseline content does not match its name";
      break;
    case E::BaselineNotManifest: text = "cannot read repository: the check-in baseline is not a valid manifest"; break;
    case E::StateRecordInvalid:
      text = "cannot read repository: a stored artifact is not a usable check-in state record";
      break;
    case E::InvalidPath:
    case E::PathMissing: text = "the check-in names an invalid file path"; break;
    case E::ReservedPath: text = "the check-in names a reserved file path"; break;
    // Two causes share one line here, as in several other cases: the message names what the user
    // can act on, not the exact enumerator.
    case E::CurrentStateInvalid:
    case E::Overflow: text = "current working-tree state is invalid"; break;
    case E::WorktreeNotClean:
    case E::SparseMergeUnsupported: text = "working tree is not clean"; break;
    case E::UnmanagedCollision: text = "an untracked file or directory is in the way"; break;
    case E::TransactionUnavailable: text = "cannot create a transaction directory"; break;
    case E::RollbackFailed:
      text = "open failed and could not be rolled back; the previous working-tree state is retained for recovery";
      break;
    // The one case where the check-in is in place although the verb fails: only the cleanup went
    // wrong.
    case E::CleanupFailed: text = "open committed, but the transaction directory could not be removed"; break;
  }
  return openDiag(err, text);
}

// The explanation of a check-in whose file content the store never held.
Exit openForeignCheckin(cli::Writer& err, std::string_view name, std::string_view branch, uint64_t missing,
                        std::string_view first) {
  // Branch and file names come from repository content, so control characters are escaped before
  // they can reach the terminal.
  err << kPre << "the tip of '" << textutil::escapeControls(branch) << "' is check-in " << name
      << ", whose file content this repository does not hold\n"
      << kPre << missing << " file(s) are missing, starting with '" << textutil::escapeControls(first) << "'\n"
      << kPre << "this happens when a repository stores artifacts that parse as check-ins of\n"
      << kPre << "ANOTHER repository -- imported mirror metadata is the common source -- so they\n"
      << kPre << "join the branch as check-ins whose blobs were never here. The working tree was\n"
      << kPre << "not modified. 'yot leaves' shows the branch's check-ins; 'yot update <check-in>'\n"
      << kPre << "materializes a specific one.\n";
  return Exit::failure;
}

// `go_on` means a new record was written and the open should fill the tree, `finished` that an
// existing tree was re-pointed and nothing is left to do, and `failed` that the message is already
// out.
enum class Bootstrap : uint8_t { go_on, finished, failed };

// --store=PATH, in the current directory only: a new detached tree, or an
// open tree pointed at a store that moved.
Bootstrap bootstrapDetached(cli::Streams& s, std::string_view store_arg) {
  cli::Writer& err = s.err;
  auto failed = [&](std::string_view text) {
    openDiag(err, text);
    return Bootstrap::failed;
  };
  // A directory that has its own store must not become a detached tree of another one, so this is
  // checked before anything is written.
  if (io::statAt(io::cwd, ".yot", false))
    return failed("this directory holds the repository itself; --store points a DETACHED tree elsewhere");
  auto here = io::openAt(io::cwd, ".", io::directory);
  if (!here) return failed("cannot write the checkout state");
  // Chooses between the two halves of this function: without a record a new tree is made, with one
  // the existing tree is re-pointed.
  const bool has_checkout = io::statAt(here->get(), std::string(checkout::kFileName), false).has_value();

  // Accepts the store file as well as its directory: "/srv/r/.yot" has 11 characters, and dropping
  // the last 5 leaves "/srv/r". The bare ".yot" and "/.yot" have their own cases, because the
  // first has no slash and the second would shrink to an empty path.
  std::string path(store_arg);
  if (path == ".yot")
    path = ".";
  else if (path == "/.yot")
    path = "/";
  else if (path.ends_with("/.yot"))
    path.resize(path.size() - 5);
  // `shown` is for messages only; the unescaped `path` is what gets opened.
  const std::string shown = textutil::escapeControls(path);
  auto dir = io::openAt(io::cwd, path, io::directory);
  if (!dir) return failed("no directory at '" + shown + "'");
  if (!io::statAt(dir->get(), ".yot", false)) return failed("no repository ('.yot') under '" + shown + "'");
  // The record gets the absolute path, because a relative one would depend on the directory a
  // later command runs in. Paths over 4096 bytes are refused.
  auto abs = io::directoryPath(dir->get());
  if (!abs || abs->size() > 4096) return failed("cannot resolve '" + shown + "'");

  // The new record has a branch but no check-in, which is the state the later steps of openAttempt
  // require before they fill a tree.
  if (!has_checkout) {
    checkout::CheckoutState fresh;
    fresh.branch = "trunk";
    if (!checkout::writeFresh(here->get(), fresh)) return failed("cannot write the checkout state");
    // If the store location cannot be added, the record just written is removed. Left behind, it
    // would make the next attempt see an existing checkout and take the re-pointing path.
    if (!checkout::updateSections(here->get(), {{std::string_view(*abs), checkout::SectionTag::store_location}})) {
      (void)io::unlinkAt(here->get(), std::string(checkout::kFileName));
      return failed("cannot write the checkout state");
    }
    return Bootstrap::go_on;
  }

  auto rec = checkout::read(here->get());
  if (!rec) return failed("cannot read the checkout state");
  // A tree that stands on a check-in may only move to a store containing it; otherwise its record
  // would name something the new store cannot supply.
  if (*rec && !(*rec)->version.empty()) {
    const std::string& version = (*rec)->version;
    auto bin = digest::fromHex(version, {digest::HexCase::either, digest::kNameLengths});
    if (!bin) return failed("the checkout state is corrupt");
    auto file = logstore::openStoreFileRead(dir->get(), ".yot");
    if (!file) return failed("cannot read the repository under '" + shown + "'");
    auto log = logstore::LogStore::openReadOnly(file->storage);
    if (!log) return failed("cannot read the repository under '" + shown + "'");
    auto rid = log->lookup(*bin);
    // A phantom counts as absent: knowing the check-in's name is not enough to serve the tree.
    if (!rid || log->isPhantom(*rid))
      return failed("the repository under '" + shown + "' does not contain this tree's check-in '" + version +
                    "'; refusing to re-point at a different repository");
  }
  // Passes just the store location; the recorded check-in stays as it was, and no working file is
  // written here.
  if (!checkout::updateSections(here->get(), {{std::string_view(*abs), checkout::SectionTag::store_location}}))
    return failed("cannot write the checkout state");
  s.out << "checkout now points at '" << textutil::escapeControls(*abs) << "'\n";
  return Bootstrap::finished;
}

// Runs the steps in order, with the checks that can refuse placed before the one that fills the
// tree. `allow_fetch` is true on the first call and false on the retry after a pull.
Exit openAttempt(cli::Args args, cli::Streams& s, const cli::Ambient& amb, bool allow_fetch) {
  cli::Writer& err = s.err;
  // 1. Options.
  const OpenResult parsed = parseOpenArgs(args);
  // Answered before a repository is looked for, so help also works outside a checkout.
  if (parsed.args.help) {
    s.out << kOpenHelp;
    return Exit::ok;
  }
  if (parsed.kind != OpenResult::Kind::ok) return usageFault(err, parsed);
  const OpenArgs& a = parsed.args;

  // 2. A detached tree.
  if (a.store) {
    // Has to run before openRepo, which needs the new record to find a store kept in another
    // directory.
    switch (bootstrapDetached(s, *a.store)) {
      case Bootstrap::go_on: break;
      case Bootstrap::finished: return Exit::ok;
      case Bootstrap::failed: return Exit::failure;
    }
  }

  // 3. The repository and the checkout record.
  repository::Repository repo;
  cli::Root root;
  if (cmd::openRepo(s, kVerb, std::nullopt, false, false, repo, root) != Exit::ok) return Exit::failure;
  const int root_dir = root.dir.get();
  // There are three outcomes: an error, no record, or a record. No record, or one with an empty
  // version, counts as not open yet and goes on.
  auto rec = checkout::read(root_dir);
  if (!rec)
    return openDiag(err, rec.error() == checkout::Error::Storage ? "cannot read the checkout state: input/output error"
                                                                 : "the checkout state is corrupt");

  // 4. Only a tree without a current check-in.
  if (*rec && !(*rec)->version.empty())
    return openDiag(err, "this working tree is already open at check-in '" + (*rec)->version +
                             "'; use 'yot update' to change check-ins");

  // 5. The target.
  repostate::Rid rid = 0;
  if (a.checkin) {
    // Ambiguity gets its own message because a longer name can solve it; other errors are reported
    // as not found.
    auto r = repo.resolve(*a.checkin);
    if (!r) {
      const std::string shown = textutil::escapeControls(*a.checkin);
      if (r.error() == repository::Error::Ambiguous) return openDiag(err, "name '" + shown + "' is ambiguous");
      return openDiag(err, "check-in '" + shown + "' not found");
    }
    rid = *r;
  } else {
    // Without CHECKIN the target is the tip of the main branch. If that branch has no check-in, an
    // empty tree is already right, and the verb ends with success.
    const std::string branch = repo.mainBranch();
    auto r = repo.state().resolveName(branch);
    if (!r) {
      s.out << "open: no check-in on '" << textutil::escapeControls(branch)
            << "' yet; the working tree is already in its correct (empty) state\n";
      return Exit::ok;
    }
    rid = *r;
  }
  const std::string name(repo.hashOf(rid));
  // Taken from the target itself, so after an explicit CHECKIN it may differ from the main branch.
  const std::string branch(repo.branchOf(rid));

  // 6. The store log.
  auto log = repo.logStore();
  // The repository opened a moment ago, so a corrupt log at this point gets a message saying just
  // that; the remaining errors use the shared report.
  if (!log) {
    if (log.error() == repository::Error::Corrupt)
      return openDiag(err, "the repository derived cleanly but its log will not reopen for reading: corrupt");
    return cmd::repoOpenFail(err, kVerb, log.error());
  }

  // 7. The open's own cone.
  cli::Arena arena;
  // Copies, because `parsed` is const and the cone file appends to the same lists. `arena` stands
  // outside the `if` below so that whatever appendConeFile keeps there lasts as long as the views.
  std::array<std::string_view, cli::kMaxCone> members = a.cone_members, exclusions = a.cone_not_members;
  size_t n_members = a.cone_len, n_exclusions = a.cone_not_len;
  if (a.cone_file) {
    auto lens = cli::appendConeFile(arena, *a.cone_file, members, n_members, exclusions, n_exclusions);
    if (!lens)
      return openDiag(err, "cannot read --cone-file '" + textutil::escapeControls(*a.cone_file) +
                               "' (or it overflows the 255-member cap)");
    // The new lengths cover both the options and the file; keeping the old ones would ignore the
    // lines just read.
    n_members = lens->members;
    n_exclusions = lens->not_members;
  }
  std::optional<cone::Cone> cone;
  // A single exclusion is enough for a cone: 0 members and 1 exclusion give 1. With neither,
  // `cone` stays empty and no restriction is requested.
  if (n_members + n_exclusions > 0) {
    auto made = cone::Cone::init(std::span<const std::string_view>(members.data(), n_members),
                                 std::span<const std::string_view>(exclusions.data(), n_exclusions));
    if (!made) return worktree::coneInitFail(err, made.error(), kPre);
    cone.emplace(std::move(*made));
  }

  // 8. Which files' content the store lacks: elided by its cone, or
  // missing.
  io::Fd held;
  // A detached tree keeps its store elsewhere, so the cone must be looked up there; the tree's
  // root is the fallback. `held` is declared out here because it owns the descriptor that
  // `store_dir` may refer to.
  const int store_dir = storelog::storeDirOfRoot(root_dir, held).value_or(root_dir);
  const std::optional<cone::Cone> store_cone = repocache::readStoreCone(store_dir);
  uint64_t n_missing = 0, n_elided = 0;
  std::string first_missing, first_elided;
  bool elided_in_cone = false;
  // A file list that cannot be read is not reported here. The counts stay at zero and the open
  // goes on to step 11, which has its own errors for unreadable check-ins.
  if (auto list = repo.files(rid); list && *list) {
    auto walk = (*list)->iterator();
    while (auto card = walk.next()) {
      // A card without a hash names no content, so there is nothing to look for.
      if (!card->hash) continue;
      auto bin = openDecodeName(*card->hash);
      // Content that is present needs no attention, and a name that cannot be decoded is left out
      // of both counts.
      if (!bin || (*log)->lookup(*bin)) continue;
      // Sorts each absent file by cause. With a store cone covering `src` alone, an absent `doc/a`
      // is elided and can be fetched, while an absent `src/b` counts as missing and stops the
      // open. Without a store cone every absent file is missing.
      if (store_cone && !store_cone->covers(card->filename)) {
        if (n_elided++ == 0) first_elided = std::string(card->filename);
        // Notes whether the open's own cone asks for an elided file. If none is wanted, the fetch
        // in step 10 is skipped.
        if (cone && cone->covers(card->filename)) elided_in_cone = true;
      } else if (n_missing++ == 0) {
        first_missing = std::string(card->filename);
      }
    }
  }

  // 9. Content the store never held.
  if (n_missing != 0) return openForeignCheckin(err, name, branch, n_missing, first_missing);

  // 10. Content the store's cone left out: fetched once from the saved
  // remote, unless the open's own cone needs none of it.
  if (n_elided != 0 && (!cone || elided_in_cone)) {
    std::optional<std::string> remote;
    if (allow_fetch) remote = worktree::updateResolveRemote(root_dir);
    // Reached without a remote, and also on the retry, where `allow_fetch` keeps one from being
    // looked up.
    if (!remote) {
      err << kPre << n_elided << " file(s) of this check-in are elided by the store's sparse cone, starting with '"
          << textutil::escapeControls(first_elided) << "'\n"
          << kPre << "no saved remote to fetch them from; open inside the cone\n"
          << kPre << "('yot open --cone=...'), set a remote ('yot remote URL'), or re-clone\n";
      return Exit::failure;
    }
    err << kPre << n_elided << " file(s) are elided by the store's sparse cone; fetching from the saved remote\n";
    // The store's cone is widened for the pull and put back when the pull
    // does not succeed: a store must never claim content it lacks.
    repocache::writeStoreCone(store_dir, cone ? &*cone : nullptr);
    // Brings the note out before the pull starts writing its own lines.
    err.flush();
    // The empty argument list leaves the pull to its defaults, hence the saved remote.
    const Exit pulled = runPull({}, s, amb);
    if (pulled != Exit::ok) {
      // Restores the cone read in step 8, or clears it if there was none, and passes on the pull's
      // own status.
      repocache::writeStoreCone(store_dir, store_cone ? &*store_cone : nullptr);
      return pulled;
    }
    // Starts over with the same arguments, because the repository opened above does not know the
    // new content. Passing false limits the recursion to one level.
    return openAttempt(args, s, amb, false);
  }

  // 11. Materialise.
  auto config = (*log)->readConfig();
  // Points into `config`, which must therefore stay alive to the end. A record that is absent or
  // unreadable gives null, and the settings below are resolved without it.
  const logstore::Config* cfg = config && *config ? &(*config)->config : nullptr;
  // The option wins over the setting. Without it the setting is resolved for the target check-in,
  // not for the still empty tree.
  const update::ManifestOpt manifest =
      a.manifest ? update::ManifestOpt::set(std::string(*a.manifest))
                 : update::ManifestOpt::inheritOr(
                       settings::checkinSetting(repo, rid, amb, cfg, settings::Setting::manifest).value);
  // Moves the cone out, so `cone` must not be used below this line.
  const update::SparseOpt sparse = cone ? update::SparseOpt::set(std::move(cone)) : update::SparseOpt::inherit();
  auto moved = update::applyCheckinWith(root_dir, **log, name, manifest, sparse, &repo, nullptr);
  if (!moved) {
    // Names the check-in and branch first, since the messages of openApplyFail mention neither.
    err << kPre << "materializing check-in " << name << " on " << textutil::escapeControls(branch) << "\n";
    return openApplyFail(err, moved.error());
  }
  // Comes after the check-in is in place, so a failed open does not leave extra directories
  // behind.
  update::ensureEmptyDirs(root_dir, settings::localSetting(root_dir, amb, cfg, settings::Setting::empty_dirs).value,
                          err);
  // Reached only on success, so a tree that was not filled is not stamped.
  cmd::stampWorktreeRegistry(root_dir, root.abs);
  s.out << "opened " << name << " on " << textutil::escapeControls(branch) << "\n";
  return Exit::ok;
}

}  // namespace

cli::Exit runOpen(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  for (std::string_view w : args) {
    if (w.empty() || w.starts_with('-')) continue;
    if (w.starts_with("http://") || w.starts_with("https://")) return runClone(args, s, ambient);
    break;
  }
  return openAttempt(args, s, ambient, true);
}

}  // namespace yot::cmd::sync
