// The merge verb: three-way merges another check-in (or, as a cherry-pick
// or back-out, one check-in's own change) into the working tree and leaves
// it pending for the commit verb; and its write-nothing probe.
#include <algorithm>
#include <new>

#include "base/textutil.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/trees/verbs.hpp"
#include "cmd/worktree/verbs.hpp"
#include "cmd/precedent.hpp"
#include "cmd/sync/autosync.hpp"
#include "model/repository.hpp"
#include "workspace/checkout.hpp"
#include "worktree/merge.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::worktree {

// What "yot merge --help" and "yot help merge" print.
extern const std::string_view kMergeHelp = R"yot(usage: yot merge [-X ours|theirs] [--no-sync] [--no-precedent]
                 [--baseline B] [--integrate] [NAME]
       yot merge --probe|-n|--dry-run NAME... [--into TARGET]
       yot merge --cherrypick NAME
       yot merge --backout NAME

Merge the check-in NAME into the working tree with a three-way merge and
record it as a pending merge parent. NAME resolves like 'yot info' — a full
or abbreviated artifact ID, a branch, or a tag; with no NAME, the one
other open leaf is merged (several is an error naming them). This does
not create a check-in; run 'yot commit' to record the merge. Conflicts are written into
the working files with conflict markers and listed on stderr — resolve them
and commit, or run 'yot undo' to abandon the merge.

Uncommitted work does not block the merge: your working file is the merge's
own "current" side, so a region only you changed stays yours and a region
only NAME changed is applied around it. Where the two collide you get
markers, the same as any other conflict, and 'yot undo' restores the
uncommitted bytes.

-X resolves every CONTENT conflict in favour of one side instead of writing
markers: 'ours' keeps the working tree's version wherever the two sides
disagree, 'theirs' takes NAME's. Regions only one side changed are still
that side's either way -- -X answers only what the merge could not, so it
is not "discard their work", it is "stop asking me". The mechanical cases
are what it is for: a regenerated lockfile, a vendored tree taken whole
from upstream.

--probe answers "would this merge cleanly?" and writes NOTHING -- no merge,
no working tree touched, no autosync. It prints one line, `merges` followed
by clean, up-to-date, unrelated, or conflict (N), and then one
`conflict PATH` line per unresolvable path. Exit status is 0 in every one
of those cases: "has conflicts" is an answer, not a failure, so a caller
reads the line rather than the status.

Given several NAMEs, --probe answers a STACK: each NAME against TARGET
with the NAMEs before it already landed, in memory, in order. One line
per NAME -- `merges NAME` and its verdict -- with `conflict PATH` lines
under the one that stops, and `not-reached` for every NAME after it: a
merge that did not complete leaves nothing to continue from. This is
not the same as probing each NAME against the one below it: that says
nothing about what TARGET changed meanwhile, so it can call a rung
clean that stops the landing.

Being a read, --probe takes -R and needs no checkout -- but then there is
no current check-in to merge into, so --into TARGET is required. In a
checkout it defaults to the check-in you are on, exactly as a real merge
takes its other side. A real merge refuses -R: it writes a working tree.

-X ours IS NOT --backout. --backout reverses NAME's change; -X ours keeps
your side where the two collide and reverses nothing. They read alike and
do different things, which is the misread worth avoiding.

One case -X deliberately does not answer: a file one side modified and the
other deleted. That is a disagreement about whether the file should exist,
not about its contents, and either reading silently destroys work -- so it
stays a conflict for you to settle, with or without -X.

--cherrypick and --backout are special merges that pick an alternate
baseline instead of the common ancestor: --cherrypick applies only NAME's
own change onto the working tree, --backout reverses it. 'yot commit' then
records the operation as a cherry-pick/backout, not as a merge parent.

options:
  -h, --help          show this help and exit
  -X, --strategy ours|theirs
                      resolve content conflicts in favour of one side
  --no-sync           skip the autosync pull for this invocation
  --no-precedent      do not replay remembered conflict resolutions for
                      this merge (see 'yot precedent'); nothing is
                      forgotten, only declined
  --cherrypick NAME   apply only NAME's own change onto the working tree
  --backout NAME      reverse NAME's change on the working tree
  -n, --dry-run       the same as --probe
  --baseline B        use check-in B as the common ancestor instead of
                      the computed merge base
  --integrate         close NAME's leaf when this merge is committed

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

// Scans all words once, noting problems as it goes, and only then picks the one to report. The
// order of the checks after the scan is therefore the precedence of the messages, whatever order
// the words came in. The result holds views, so the argument words must outlive it.
MergeResult parseMergeArgs(cli::Args args) {
  using K = MergeResult::Kind;
  MergeArgs a;
  bool want_into = false, want_strategy = false;
  std::optional<std::string_view> conflicting, bad_strategy;
  // The first scanning error: an unknown option or a surplus operand.
  cli::FirstFault<K> scan_fault;
  auto operand = [&](std::string_view w) {
    // Returning false tells the scanner that the word is surplus. The first name is also kept as
    // `checkin`, which the actions with a single NAME read.
    if (a.chain_len >= MergeArgs::kMaxChain) return false;
    if (a.chain_len == 0) a.checkin = w;
    a.chain[a.chain_len++] = w;
    return true;
  };
  // The order of the table decides which word a pending value takes: an
  // option above --into or -X wins over their value, one below is taken
  // as it; a --baseline value is taken whatever it looks like.
  enum : int { kCherrypick, kBackout, kStrategy };
  const cli::FlagSpec table[] = {
      {"--help", "-h", &a.help},
      {"--baseline", std::nullopt, &a.baseline, cli::Takes::pending},
      {"--integrate", std::nullopt, &a.integrate},
      {.long_ = "--probe", .short_ = "-n", .target = &a.probe, .alias = "--dry-run"},
      {"--cherrypick", std::nullopt, kCherrypick},
      {"--backout", std::nullopt, kBackout},
      {"--no-sync", std::nullopt, &a.no_sync},
      {"--into", std::nullopt, &a.into, cli::Takes::awaited},
      {"--strategy", "-X", kStrategy, cli::Takes::awaited},
      {"--no-precedent", std::nullopt, &a.no_precedent},
  };
  // Receives the options whose table target is an id rather than a field. `*v` is read for the
  // strategy alone, the one such option that takes a value.
  auto take = [&](const cli::FlagSpec& s, std::string_view w, std::optional<std::string_view> v) {
    if (s.id() == kStrategy) {
      // A later valid strategy replaces an earlier one, but the first bad value is remembered and
      // is still reported even if a good one follows.
      if (*v == "ours" || *v == "theirs") a.strategy = *v;
      else if (!bad_strategy) bad_strategy = *v;
      return;
    }
    const SpecialMerge kind = s.id() == kCherrypick ? SpecialMerge::cherrypick : SpecialMerge::backout;
    // Repeating the same flag is harmless. Only a change of kind conflicts, and the first word
    // that caused it is the one reported.
    if (a.special && *a.special != kind) {
      if (!conflicting) conflicting = w;
      return;
    }
    a.special = kind;
  };
  // A trailing --baseline is dropped; --into and -X are reported below.
  auto missing = [&](const cli::FlagSpec& s, std::string_view) {
    // --into writes to a field, so an int target on an option left without its value can only mean
    // the strategy.
    if (s.long_ == "--into") want_into = true;
    else if (std::holds_alternative<int>(s.target)) want_strategy = true;
  };
  cli::scanOptions(args, table,
                   {.fault = scan_fault, .operand = operand, .take = take, .missing = missing});

  MergeResult r;
  // Help beats every error. Only the flag is copied, so nothing else of a possibly faulty line
  // reaches the caller.
  if (a.help) {
    r.args.help = true;
    return r;
  }
  // Several names make sense only for a probe. For 'yot merge a b' the chain is {a, b} and the
  // word reported is 'b'. A scanning fault skips this check and is reported further down, unless
  // one of the checks between applies.
  if (a.chain_len >= 2 && !a.probe && !scan_fault) {
    r.kind = K::extra_argument;
    r.word = a.chain[1];
    return r;
  }
  if (conflicting) {
    r.kind = K::conflicting_flags;
    r.word = *conflicting;
    return r;
  }
  if (want_into) {
    r.kind = K::unknown_option;
    r.word = "--into";
    return r;
  }
  if (want_strategy) {
    r.kind = K::bad_strategy;
    // The empty word tells mergeVerb that the value was missing, as opposed to given but not
    // recognised.
    r.word = {};
    return r;
  }
  if (bad_strategy) {
    r.kind = K::bad_strategy;
    r.word = *bad_strategy;
    return r;
  }
  if (scan_fault) {
    r.kind = *scan_fault.kind;
    r.word = scan_fault.word;
    return r;
  }
  // Reached with no problem noted; `kind` is untouched on this path, and every earlier error
  // return leaves `args` at its defaults.
  r.args = a;
  return r;
}

namespace {

using cli::Exit;
using Rid = repostate::Rid;
constexpr std::string_view kVerb = "merge";
constexpr std::string_view kPre = "yot merge: ";

// Like the other failure helpers here, it prints and returns the status, so a caller can leave in
// one statement.
Exit mergeOom(cli::Writer& err) {
  err << kPre << "out of memory\n";
  return Exit::failure;
}

Exit mergeCorrupt(cli::Writer& err) {
  err << kPre << "cannot read repository: repository is corrupt\n";
  return Exit::failure;
}

// Sorts a failed file listing into three messages. Any error other than the two named is treated
// as damage to the repository.
Exit mergeFilesFail(cli::Writer& err, repository::Error e) {
  switch (e) {
    case repository::Error::CannotRead: err << kPre << "cannot read repository: input/output error\n"; break;
    case repository::Error::NotARepo: return cmd::reportNoCheckout(err);
    default: return mergeCorrupt(err);
  }
  return Exit::failure;
}

// `stray`: the path to name when the engine finds a result outside the
// sparse cone.
Exit mergeApplyFail(cli::Writer& err, update::Error e, std::string_view stray = {}) {
  using E = update::Error;
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new error code that lacks a message.
  switch (e) {
    case E::Storage: err << kPre << "cannot update working tree: input/output error\n"; break;
    case E::Corrupt:
    case E::Overflow:
    case E::BaselineIsDelta:
    case E::CheckinNotFound:
    case E::InvalidCheckinId:
    case E::CheckinContentMissing:
    case E::AggregateChecksumMismatch:
    case E::CheckinNameMismatch:
    case E::TargetNotManifest:
    case E::BaselineNotFound:
    case E::BaselineContentMissing:
    case E::BaselineNameMismatch:
    case E::BaselineNotManifest: return mergeCorrupt(err);
    // Kept apart from the corruption group above because its message says which kind of artifact
    // is unusable.
    case E::StateRecordInvalid:
      err << kPre << "cannot read repository: a stored artifact is not a usable check-in state record\n";
      break;
    case E::SparseMergeUnsupported:
      err << kPre << "the merge changes files outside this checkout's sparse cone\n"
          << "record-level application is not supported yet; widen the cone with\n"
          << "'yot update --cone " << textutil::escapeControls(stray) << "' (or return to dense with --dense) and re-run the merge\n";
      break;
    // The reason text comes from the update engine, not from the error code.
    case E::FileContentMissing: err << kPre << textutil::escapeControls(update::stageFaultReason()) << "\n"; break;
    case E::InvalidPath: err << kPre << "the merge names an invalid file path\n"; break;
    case E::ReservedPath: err << kPre << "the merge names a reserved file path\n"; break;
    case E::CurrentStateInvalid: err << kPre << "current working-tree state is invalid\n"; break;
    case E::WorktreeNotClean: err << kPre << "working tree is not clean\n"; break;
    case E::UnmanagedCollision: err << kPre << "an untracked file or directory is in the way\n"; break;
    case E::TransactionUnavailable: err << kPre << "cannot create a transaction directory\n"; break;
    case E::RollbackFailed:
      err << kPre
          << "merge failed and could not be rolled back; the previous working-tree state is retained for recovery\n";
      break;
    // The one failure reported after the merge took effect: the files have changed, yet the status
    // is still failure.
    case E::CleanupFailed: err << kPre << "merge applied, but the transaction directory could not be removed\n"; break;
    case E::PathMissing: err << kPre << "cannot update working tree: input/output error\n"; break;
  }
  return Exit::failure;
}

// What the verb asks of one application.
struct MergeApply {
  // Full name of the merged check-in. Empty for a cherry-pick or back-out, which records no second
  // parent.
  std::string merge_parent;
  // '+' (cherry-pick) or '-' (back-out) followed by the full name; empty for a plain merge.
  std::string special_op;
  // A view, which works because the callers assign string literals.
  std::string_view report_verb;
  std::string report_hash;
  // Full name of the check-in whose leaf the commit is to close; empty when --integrate was not
  // given.
  std::string integrate;
  // Set for cherry-pick and back-out, where a result without file changes is refused instead of
  // being left pending.
  bool refuse_empty = false;
  bool use_precedent = true;
};

// The two outer sides of a special merge. Either can be none, as when the named check-in has no
// parent.
struct SpecialBaseline {
  std::optional<Rid> base, other;
};

// A three-way merge applies the step from base to other, so the order of the pair sets the
// direction. Say a file holds 1 in the parent and 2 in the named check-in. A cherry-pick uses base
// 1 and other 2, turning a working 1 into 2; a back-out uses base 2 and other 1, turning a working
// 2 back into 1.
SpecialBaseline specialBaseline(SpecialMerge kind, Rid named, std::optional<Rid> parent) {
  if (kind == SpecialMerge::cherrypick) return {parent, named};
  return {named, parent};
}

// The local side, or none after the reason was written.
std::optional<merge::LocalSide> localSide(int root, const logstore::LogStore& log, cli::Writer& err) {
  auto local = merge::localSide(root, log);
  if (local) return std::move(*local);
  const auto& f = local.error();
  // An empty list means that reading the local side failed as a whole; otherwise the list names
  // the files that cannot take part.
  if (f.refused.empty()) {
    mergeApplyFail(err, f.error);
    return std::nullopt;
  }
  for (const std::string& p : f.refused)
    err << kPre << "cannot merge local changes to " << textutil::escapeControls(p) << "\n";
  err << kPre << static_cast<uint64_t>(f.refused.size())
      << " local change(s) cannot be merged; commit or revert them first\n";
  return std::nullopt;
}

// The common tail of plain and special merges. It computes the result in memory, turns down what
// cannot be applied, replays remembered resolutions, writes files and state through applyMerge,
// and reports. The caller has already made sure that no other merge is pending.
Exit computeAndApplyMerge(repository::Repository& repo, int root, std::optional<Rid> base, Rid current,
                          std::optional<Rid> other, const yot::checkout::CheckoutState& record,
                          const MergeApply& apply, merge3::Strategy strategy, const merge::LocalSide& local,
                          cli::Streams& s) {
  cli::Writer& err = s.err;
  auto cone = update::readStoredCone(root);
  if (!cone) {
    err << kPre << "cannot read the checkout state\n";
    return Exit::failure;
  }
  // Points into `cone`, which has to stay alive to the end of the function. Null stands for a
  // dense checkout.
  const cone::Cone* sparse = *cone ? &**cone : nullptr;

  auto computed = merge::computeMerge(repo, base, current, other, local, sparse, strategy);
  if (!computed) {
    const auto& e = computed.error();
    // Each kind returns, so `computed` holds a value below this block. A new kind needs its own
    // return here.
    switch (e.kind) {
      case merge::ComputeError::Kind::no_file_list:
      case merge::ComputeError::Kind::content_missing: return mergeCorrupt(err);
      case merge::ComputeError::Kind::files_failed: return mergeFilesFail(err, e.repo);
      case merge::ComputeError::Kind::blob_failed: return cmd::repoOpenFail(err, kVerb, e.repo);
    }
  }
  merge::Computed& m = *computed;

  // Every refusal before anything is written, remembered resolutions
  // included.
  if (apply.refuse_empty && m.entries.empty()) {
    err << kPre << "nothing to apply\n";
    return Exit::failure;
  }
  // A file outside the cone that changed on one side can be settled in the record alone. One
  // changed on both sides needs its content merged, so the whole merge stops before anything is
  // written.
  if (!m.cross_cone.empty()) {
    err << kPre << static_cast<uint64_t>(m.cross_cone.size())
        << " out-of-cone file(s) changed on both sides, starting with '" << textutil::escapeControls(m.cross_cone.front())
        << "'\n"
        << kPre << "resolving them needs content this checkout's sparse cone excludes;\n"
        << kPre << "widen the cone ('yot cone add ...') and re-run the merge\n";
    return Exit::failure;
  }
  // Changes outside the cone are not written as files but encoded for the checkout's record.
  // Without any, the optional stays empty instead of holding an empty encoding.
  std::optional<std::string> overlay;
  if (!m.overlay.empty()) {
    auto encoded = update::encodeOverlay(merge::overlayViews(m.overlay));
    if (!encoded) return mergeCorrupt(err);
    overlay = std::move(*encoded);
  }

  // Copied before the replay gets the list, so the failure path below still knows every conflict
  // the merge found, whatever the replay leaves in `m.conflicts`.
  const std::vector<std::string> recorded = m.conflicts;
  // Must run between computing and applying: it works on the entries that applyMerge is about to
  // write.
  precedent::replayAtMerge(root, m.entries, m.conflicts, apply.use_precedent, err);

  // The checkout stays on the same check-in and branch, so those fields are copied from the old
  // record. What is new is the pending operation, which the commit verb reads later.
  yot::checkout::CheckoutState next;
  next.version = record.version;
  next.branch = record.branch;
  next.manifest_flags = record.manifest_flags;
  next.merge_parent = apply.merge_parent;
  next.special_op = apply.special_op;
  next.integrate = apply.integrate;
  // Files, overlay and new state go in through one call, so the pending record is not written as a
  // separate step that could be missed.
  if (auto applied = update::applyMerge(root, m.entries, overlay, next); !applied) {
    // The merge left nothing behind, so neither may its pending conflicts.
    if (apply.use_precedent && !recorded.empty()) {
      // Views into `recorded`, which must not change before the call below is done.
      std::vector<std::string_view> paths(recorded.begin(), recorded.end());
      precedent::dropPendingAtUndo(root, paths);
    }
    std::string_view stray;
    if (sparse) {
      // Finds the first entry outside the cone, so that the advice to widen the cone can name a
      // path. Other errors ignore it.
      for (const auto& e : m.entries)
        if (!sparse->covers(e.path)) {
          stray = e.path;
          break;
        }
    }
    return mergeApplyFail(err, applied.error(), stray);
  }

  if (!m.overlay.empty())
    s.out << static_cast<uint64_t>(m.overlay.size()) << " out-of-cone change(s) applied to the record\n";
  // What remains after the replay. The merge has been applied and is pending at this point;
  // failure status tells the caller that work is left to do.
  if (!m.conflicts.empty()) {
    // Sorted so that the listing does not depend on the order in which the merge met the files.
    std::sort(m.conflicts.begin(), m.conflicts.end());
    for (const std::string& p : m.conflicts) err << kPre << "conflict in " << textutil::escapeControls(p) << "\n";
    err << kPre << static_cast<uint64_t>(m.conflicts.size())
        << " conflict(s); resolve and commit, or run 'yot undo'\n";
    return Exit::failure;
  }
  // Counts the files written into the tree; changes outside the cone had their own line above.
  s.out << apply.report_verb << " " << apply.report_hash << " into the working tree ("
        << static_cast<uint64_t>(m.entries.size()) << " file(s) changed)\n";
  return Exit::ok;
}

// The full name of the one other open leaf, or none after saying why.
std::optional<std::string> soleOtherOpenLeaf(repository::Repository& repo, cli::Writer& err) {
  // The current check-in is needed to tell which leaves are the other ones.
  const auto current = repo.currentCheckoutRid();
  if (!current) {
    err << kPre << "no NAME given and no current check-in to measure against\n";
    return std::nullopt;
  }
  std::vector<Rid> candidates;
  for (auto it = repo.state().leaves(); auto leaf = it.next();) {
    // Skips the current check-in, which may be a leaf itself, and closed leaves. With current C,
    // open A and closed B, the only candidate is A and it is merged without a name.
    if (*leaf != *current && repo.state().isOpenLeaf(*leaf)) candidates.push_back(*leaf);
  }
  if (candidates.empty()) {
    err << kPre << "no NAME given and no other open leaf to merge\n";
    return std::nullopt;
  }
  // Returns the full name rather than the id, since the caller resolves it along the same path as
  // a name typed by the user.
  if (candidates.size() == 1) return std::string(repo.hashOf(candidates.front()));
  err << kPre << "no NAME given and " << static_cast<uint64_t>(candidates.size()) << " other open leaves; name one:\n";
  // Shows 12 characters of each name with its branch, enough to choose one and run the verb again.
  for (Rid r : candidates)
    err << "  " << repo.hashOf(r).substr(0, 12) << " (" << textutil::escapeControls(repo.branchOf(r)) << ")\n";
  return std::nullopt;
}

// The repository of the checkout: the named one, or the one located (with
// -R only for the probe). `root` receives the working directory handle.
struct Opened {
  repository::Repository repo;
  cli::Root found;  // what was located here; empty for a named checkout
  // Borrowed from the named checkout or from `found`, so it is valid only while its owner lives.
  // It is -1 until openFor has succeeded.
  int root = -1;
};

// Fills `o` along one of two routes. A named checkout is opened through its directory handle and
// ignores `repo_value`; otherwise cmd::openRepo locates the repository. On failure the message has
// already been written and the caller just returns the status.
Exit openFor(Opened& o, cli::Streams& s, const cli::Ambient& amb, const NamedCheckout* named,
             std::optional<std::string_view> repo_value) {
  if (named) {
    o.root = named->dir.get();
    if (auto r = o.repo.open(o.root, false, repocache::LoadMode::full); !r) {
      // A recorded derive fault is reported in preference to the plain open error.
      if (o.repo.fault) return cmd::repoDeriveFault(s.err, kVerb, *o.repo.fault);
      return cmd::repoOpenFail(s.err, kVerb, r.error());
    }
    // Opening through a handle leaves the current check-in to be supplied here, from the
    // checkout's own state. A state that cannot be read, or that has no version, just leaves the
    // hint unset; the caller decides whether it needs one.
    if (auto ck = yot::checkout::read(o.root); ck && *ck && !(*ck)->version.empty())
      o.repo.setCurrentHint((*ck)->version);
    return Exit::ok;
  }
  (void)amb;
  if (Exit e = cmd::openRepo(s, kVerb, repo_value, false, false, o.repo, o.found); e != Exit::ok) return e;
  o.root = o.found.dir.get();
  return Exit::ok;
}

Exit probeFail(cli::Writer& err, const merge::ProbeError& e) {
  if (e.kind == merge::ProbeError::Kind::unreadable) return mergeCorrupt(err);
  return cmd::repoOpenFail(err, kVerb, e.repo);
}

// Answers without touching the working tree. Every name is resolved before any merging starts, so
// an unknown one ends the run with no verdict printed. An --into given explicitly wins over the
// current check-in.
Exit runMergeProbe(const MergeArgs& a, cli::Streams& s, const cli::Ambient& amb, const NamedCheckout* named) {
  Opened o;
  if (Exit e = openFor(o, s, amb, named, amb.repo_override); e != Exit::ok) return e;
  repository::Repository& repo = o.repo;
  auto resolveOr = [&](std::string_view name) -> std::optional<Rid> {
    auto r = repo.resolve(name);
    if (!r) {
      s.err << kPre << "check-in '" << name << "' not found\n";
      return std::nullopt;
    }
    return *r;
  };
  // The dereference relies on mergeVerb having turned away a probe without a name.
  const auto first = resolveOr(*a.checkin);
  if (!first) return Exit::failure;
  std::optional<Rid> target;
  if (a.into) {
    target = resolveOr(*a.into);
    if (!target) return Exit::failure;
  } else {
    target = repo.currentCheckoutRid();
  }
  // Only the fallback to the current check-in can arrive here empty, as with a repository that has
  // no checkout; a bad --into has already returned.
  if (!target) {
    s.err << kPre << "--probe against a repository needs --into TARGET (there is no checkout to merge into)\n";
    return Exit::failure;
  }

  // A single name gets the plain verdict line; the lines that carry a name are for stacks.
  if (a.chain_len == 1) {
    auto p = merge::probeMergeability(repo, *target, *first);
    if (!p) return probeFail(s.err, p.error());
    cmd::writeMergeVerdict(s.out, p->verdict);
    return Exit::ok;
  }
  // `rids` keeps the order of the names, since each merge builds on the ones before it and the
  // verdicts are matched to names by position.
  std::vector<Rid> rids{*first};
  for (size_t i = 1; i < a.chain_len; ++i) {
    const auto r = resolveOr(a.chain[i]);
    if (!r) return Exit::failure;
    rids.push_back(*r);
  }
  auto verdicts = merge::probeChain(repo, *target, rids);
  if (!verdicts) return probeFail(s.err, verdicts.error());
  for (size_t i = 0; i < verdicts->size(); ++i) {
    // Verdict i belongs to `a.chain[i]`, so there must be no more verdicts than names.
    const merge::ChainVerdict& v = (*verdicts)[i];
    s.out << "merges   " << a.chain[i];
    using K = merge::ChainVerdict::Kind;
    switch (v.kind) {
      case K::up_to_date: s.out << " up-to-date\n"; break;
      case K::unrelated: s.out << " unrelated\n"; break;
      case K::clean: s.out << " clean\n"; break;
      case K::not_reached: s.out << " not-reached\n"; break;
      // The count on the verdict line equals the number of path lines that follow it.
      case K::conflicts:
        s.out << " conflict (" << static_cast<uint64_t>(v.paths.size()) << ")\n";
        for (const std::string& p : v.paths) s.out << "conflict " << textutil::escapeControls(p) << "\n";
        break;
    }
  }
  // Success even with conflicts: the probe answered the question it was asked.
  return Exit::ok;
}

// Runs in stages: parse, branch off help and probe, pull, open, resolve NAME, check the checkout's
// state, read local changes, choose the base, apply. Everything up to the last stage can still
// refuse without having changed a file through the merge.
Exit mergeVerb(cli::Args args, cli::Streams& s, const cli::Ambient& amb, const NamedCheckout* named) {
  cli::Writer& err = s.err;
  const MergeResult parsed = parseMergeArgs(args);
  switch (parsed.kind) {
    case MergeResult::Kind::ok: break;
    case MergeResult::Kind::unknown_option:
      return cli::usageError(err, kVerb, cli::UsageKind::unknown_option, parsed.word);
    case MergeResult::Kind::extra_argument:
      return cli::usageError(err, kVerb, cli::UsageKind::extra_argument, parsed.word);
    case MergeResult::Kind::conflicting_flags:
      err << kPre << "--cherrypick and --backout cannot be combined\n"
          << "try 'yot merge --help'\n";
      return Exit::usage;
    case MergeResult::Kind::bad_strategy:
      // An empty word is the parser's sign for a missing value.
      if (parsed.word.empty())
        err << kPre << "-X needs a strategy: ours or theirs\n";
      else
        err << kPre << "'" << parsed.word << "' is not a merge strategy; use ours or theirs\n";
      err << "try 'yot merge --help'\n";
      return Exit::usage;
  }
  const MergeArgs& a = parsed.args;
  if (a.help) {
    s.out << kMergeHelp;
    return Exit::ok;
  }
  // Only a plain merge can find its other side by itself; a probe, cherry-pick or back-out has to
  // be told.
  if (!a.checkin && (a.probe || a.special)) return cli::usageError(err, kVerb, cli::UsageKind::no_name);
  merge3::Strategy strategy = merge3::Strategy::conflict;
  // The parser accepts just two values, so anything other than 'ours' here is 'theirs'.
  if (a.strategy) strategy = *a.strategy == "ours" ? merge3::Strategy::ours : merge3::Strategy::theirs;

  // Branches off ahead of the -R check and the pull, because a probe may read any repository and
  // must not sync.
  if (a.probe) return runMergeProbe(a, s, amb, named);

  if (!named && amb.repo_override) {
    err << kPre << "-R names a repository with no working tree to merge into; run it in a checkout, or ask with --probe\n";
    return Exit::failure;
  }
  // Pull first unless --no-sync; its failure never stops the merge.
  if (!a.no_sync) sync::autosync(s, kVerb, sync::AutosyncOp::pull, amb);

  // Opened after the pull, so that NAME can resolve to a check-in the pull has just brought in.
  // `o` owns what `repo` and `root` refer to and has to live until the verb returns.
  Opened o;
  if (Exit e = openFor(o, s, amb, named, std::nullopt); e != Exit::ok) return e;
  repository::Repository& repo = o.repo;
  const int root = o.root;
  // Checked before any state is read, since an update that was cut short may have left the
  // checkout half changed.
  if (auto refused = cmd::refuseInterrupted(err, kVerb, root)) return *refused;

  std::string name;
  if (a.checkin) {
    name = *a.checkin;
  } else {
    auto sole = soleOtherOpenLeaf(repo, err);
    if (!sole) return Exit::failure;
    // From here on a found leaf is treated like a typed name, in messages too.
    name = std::move(*sole);
  }
  const auto resolved = repo.resolve(name);
  if (!resolved) {
    if (resolved.error() == repository::Error::NotFound)
      err << kPre << "check-in '" << name << "' not found\n";
    else if (resolved.error() == repository::Error::Ambiguous)
      err << kPre << "name '" << name << "' is ambiguous\n";
    else
      return mergeOom(err);
    return Exit::failure;
  }
  const Rid other = *resolved;
  const auto current = repo.currentCheckoutRid();
  // The current check-in serves as one side of the merge, so there is no fallback without it.
  if (!current) {
    err << kPre << "no current check-in to merge into\n";
    return Exit::failure;
  }
  auto rec = yot::checkout::read(root);
  // The outer level is a read failure with its own message; the inner level below means that there
  // is no state at all.
  if (!rec) return cmd::checkoutFail(err, kVerb, rec.error());
  if (!*rec) {
    err << kPre << "no current check-in to merge into\n";
    return Exit::failure;
  }
  const yot::checkout::CheckoutState& record = **rec;
  // The state has room for one pending operation, and applying a merge writes these fields anew.
  // Starting a second one would lose the parent or operation that the commit still has to record.
  if (!record.merge_parent.empty() || !record.special_op.empty()) {
    err << kPre << "a merge is already pending; resolve and commit it, or run 'yot undo'\n";
    return Exit::failure;
  }
  auto log = repo.logStore();
  if (!log) return cmd::repoOpenFail(err, kVerb, log.error());
  // Uncommitted work is read before the base is chosen, and a local change that cannot be merged
  // stops the verb here, with the tree untouched.
  auto local = localSide(root, **log, err);
  if (!local) return Exit::failure;

  const std::string other_name(repo.hashOf(other));
  // Special merges skip the ancestor test and the search for a common ancestor. Their base comes
  // from the named check-in and its parent, and a back-out usually names a check-in that is
  // already an ancestor.
  if (a.special) {
    // For a merge check-in its own change is measured against the primary parent; the other
    // parents play no part. A check-in without parents gives none, which then stands in for one of
    // the two sides.
    const auto parent = repo.state().primaryParentOf(other);
    const SpecialBaseline sb = specialBaseline(*a.special, other, parent);
    const bool pick = *a.special == SpecialMerge::cherrypick;
    MergeApply apply;
    // The sign carries the direction into the state: picking a check-in named abc records '+abc',
    // backing it out '-abc'.
    apply.special_op = (pick ? "+" : "-") + other_name;
    apply.report_verb = pick ? "cherry-picked" : "backed out";
    apply.report_hash = other_name;
    // `merge_parent` stays empty, so the state records the operation and no extra parent.
    apply.refuse_empty = true;
    apply.use_precedent = !a.no_precedent;
    return computeAndApplyMerge(repo, root, sb.base, *current, sb.other, record, apply, strategy, *local, s);
  }

  // If the current check-in already descends from NAME, there is nothing to bring in. The test
  // runs before --baseline is looked at, so a chosen baseline does not get around it.
  if (repo.state().isAncestorOf(other, *current)) {
    err << kPre << "already up to date; nothing to merge\n";
    return Exit::failure;
  }
  std::optional<Rid> base;
  // A baseline given by the user replaces the computed one and with it the demand for shared
  // history, so unrelated check-ins can be merged this way.
  if (a.baseline) {
    auto b = repo.resolve(*a.baseline);
    if (!b) {
      if (b.error() == repository::Error::NotFound)
        err << kPre << "baseline '" << *a.baseline << "' not found\n";
      else if (b.error() == repository::Error::Ambiguous)
        err << kPre << "baseline '" << *a.baseline << "' is ambiguous\n";
      else
        return mergeOom(err);
      return Exit::failure;
    }
    base = *b;
  } else {
    // With current C and NAME D both grown from B, the base is B: what changed from B to D is
    // merged with what changed from B to C and in the working files.
    base = repo.state().mergeBaseOf(*current, other);
    if (!base) {
      err << kPre << "'" << name << "' shares no history with the current check-in\n";
      return Exit::failure;
    }
  }
  MergeApply apply;
  // The full name rather than what the user typed, because a branch or tag may point elsewhere by
  // the time of the commit.
  apply.merge_parent = other_name;
  apply.report_verb = "merged";
  apply.report_hash = other_name;
  if (a.integrate) apply.integrate = other_name;
  apply.use_precedent = !a.no_precedent;
  return computeAndApplyMerge(repo, root, base, *current, other, record, apply, strategy, *local, s);
}

}  // namespace

// Entry point for callers that already hold a checkout. A null `named` means that the checkout is
// located in the usual way.
Exit runMergeIn(cli::Args args, cli::Streams& s, const cli::Ambient& ambient, const NamedCheckout* named) {
  return mergeVerb(args, s, ambient, named);
}

// The command-line entry: the same verb with no checkout named in advance.
cli::Exit runMerge(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  return runMergeIn(args, s, ambient, nullptr);
}

}  // namespace yot::cmd::worktree
