// The commit verb: records a check-in from the working tree. Every tracked
// file (or each named one) is read from disk, new content is appended to the
// store, the manifest is composed against the parent and appended, the store
// is synced once, and the checkout moves onto the new check-in.
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/digest.hpp"
#include "base/io.hpp"
#include "base/io_pages.hpp"
#include "commit/compose.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "model/storelog.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/trees/verbs.hpp"
#include "cmd/worktree/verbs.hpp"
#include "cmd/precedent.hpp"
#include "cmd/sync/autosync.hpp"
#include "cmd/sync/verbs.hpp"
#include "commit/ahead.hpp"
#include "commit/beforecommit.hpp"
#include "commit/capture.hpp"
#include "commit/manifest.hpp"
#include "commit/message.hpp"
#include "commit/parent.hpp"
#include "commit/receipt.hpp"
#include "commit/signing.hpp"
#include "commit/submanifest.hpp"
#include "model/repository.hpp"
#include "tracking/prestat.hpp"
#include "workspace/checkout.hpp"
#include "workspace/managed.hpp"

namespace yot::cmd::commit {

// What "yot commit --help" and "yot help commit" print.
extern const std::string_view kCommitHelp = R"yot(usage: yot commit [-m <message> | -M <file> | --editor <prog>] [-n|--dry-run]
                  [--allow-empty] [--user <login>] [--branch <name>] [--close]
                  [--allow-fork] [--no-sync] [--sign] [-q|--quiet]
                  [--no-checks|--no-warnings] [--no-submanifest-advice]
                  [--] [<path>...]

Record a check-in from the working tree. yot has no staging area: every
tracked file is read from disk now. With <path> operands only those files
are committed and the rest are carried forward unchanged. The first
commit starts the branch 'trunk'. Check-ins are named by their full
SHA3-256 hash.

--branch starts a new branch at the new check-in; --close marks it a
closed leaf. History is immutable: a check-in is never rewritten, and a
later one supersedes it.

The comment comes from -m, else the file of -M, else an editor run on the
template .yot-ci-comment at the checkout root (lines starting with '#'
are dropped; an empty comment aborts; after a failed commit the template
is kept for -M). When sub-manifests are on and the pinned partition
parameter has drifted more than 15 percent from the one the cost model
now prefers, one advisory line says so.

options:
  -m, --message <message>   the check-in comment
  -M, --message-file <file> read the comment from a file
      --editor <prog>       compose the comment with this program
  -n, --dry-run             report what would be recorded and stop
      --allow-empty         record a check-in even when no file changed
      --user <login>        the author to record
      --branch <name>       start a new branch at this check-in
      --close               mark the new check-in a closed leaf
      --allow-fork          commit on a check-in that is not a leaf
      --no-sync             no autosync pull before and no push after
      --sign                clear-sign the manifest
  -q, --quiet               no check-in line and no receipt
      --no-checks           skip the content gate and the before-commit check
      --no-warnings         the same as --no-checks
      --no-submanifest-advice
                            no sub-manifest drift advisory
  -h, --help                show this help and exit

exit status:
  0  the check-in was created
  1  nothing to commit, a tracked file is missing, an empty message, an
     existing branch name, or this is not a yot repository
  2  usage error (no message, or an unknown option)

aliases: ci
)yot";

using namespace yot::commit;

namespace {

using cli::Exit;
constexpr std::string_view kPre = "yot commit: ";

struct CommitArgs {
  std::optional<std::string_view> message, message_file, editor, user, branch;
  std::vector<std::string_view> paths;  // the operands, in the order given
  bool dry_run = false, allow_empty = false, close = false, allow_fork = false, no_sync = false;
  bool quiet = false, help = false, no_submanifest_advice = false, sign = false, no_checks = false;
};

struct CommitResult {
  CommitArgs args;
  // The first word that was not accepted, when there was one.
  std::optional<std::string_view> unknown_option;
};

// Options and operands mixed; a value option takes the next word whatever
// it is; a bare "--" ends the options.
CommitResult parseCommitArgs(cli::Args args) {
  CommitResult r;
  CommitArgs& a = r.args;
  const cli::FlagSpec specs[] = {
      {"--help", "-h", &a.help},
      {"--quiet", "-q", &a.quiet},
      {"--message", "-m", &a.message},
      {"--message-file", "-M", &a.message_file},
      {"--editor", std::nullopt, &a.editor},
      {"--dry-run", "-n", &a.dry_run},
      {"--allow-empty", std::nullopt, &a.allow_empty},
      {"--user", std::nullopt, &a.user},
      {"--branch", std::nullopt, &a.branch},
      {"--close", std::nullopt, &a.close},
      {"--allow-fork", std::nullopt, &a.allow_fork},
      {"--no-sync", std::nullopt, &a.no_sync},
      {"--no-submanifest-advice", std::nullopt, &a.no_submanifest_advice},
      {"--sign", std::nullopt, &a.sign},
      {"--no-checks", std::nullopt, &a.no_checks},
      {"--no-warnings", std::nullopt, &a.no_checks},
  };
  cli::Collected c = cli::collectPositionals(args, specs);
  a.paths = std::move(c.paths);
  r.unknown_option = c.unknown_option;
  return r;
}

Exit fail(cli::Writer& err, std::string_view text) {
  err << kPre << text << "\n";
  return Exit::failure;
}

Exit oom(cli::Writer& err) { return fail(err, "out of memory"); }

// A failure of the store (opening, scanning, appending, syncing, records),
// worded by the class of the system's failure behind it when one is known.
Exit storeFail(cli::Writer& err, logstore::Error e, const io::Error& cause = {}) {
  if (e == logstore::Error::Storage) {
    err << kPre << "cannot write the check-in: " << io::phrase(cause) << "\n";
    return Exit::failure;
  }
  return fail(err, "the repository is corrupt");
}

// The check-in exists but the working state could not be written.
Exit notUpdated(cli::Writer& err, const io::Error& cause) {
  err << kPre << "the check-in was recorded but the working state could not be updated: "
      << io::phrase(cause) << "\n";
  return Exit::failure;
}

Exit parentFail(cli::Writer& err, const ParentError& e) {
  switch (e.kind) {
    case ParentError::Kind::storage: return fail(err, "cannot write the check-in: input/output error");
    case ParentError::Kind::unreadable: return fail(err, "the parent check-in is corrupt");
    case ParentError::Kind::defect: break;
  }
  err << kPre << "the parent check-in is corrupt (" << e.detail << ")\n";
  return Exit::failure;
}

Exit captureFail(cli::Writer& err, std::string_view path, const Capture& c) {
  if (std::holds_alternative<Capture::Missing>(c.v)) {
    err << kPre << "cannot commit '" << path
        << "': missing from the working tree (use 'yot rm' to stop tracking it)\n";
  } else if (auto* nr = std::get_if<Capture::NotRegular>(&c.v)) {
    if (nr->symlink)
      err << kPre << "cannot commit '" << path << "': symlink (not versioned in 0.1.0); run 'yot rm " << path
          << "' to stop tracking it\n";
    else
      err << kPre << "cannot commit '" << path << "': not a regular file\n";
  } else if (std::holds_alternative<Capture::IoError>(c.v)) {
    err << kPre << "cannot commit '" << path << "': input/output error\n";
  } else if (auto* tl = std::get_if<Capture::TooLarge>(&c.v)) {
    err << kPre << "cannot commit '" << path << "': " << tl->size << " bytes exceeds the " << kCaptureCap
        << "-byte limit on one file\n"
        << kPre << "that limit is the repository format's artifact size, not a setting\n";
  } else if (auto* cc = std::get_if<Capture::ContentClass>(&c.v)) {
    const std::string_view setting = faultSetting(cc->fault);
    err << kPre << "refusing '" << path << "': it " << faultText(cc->fault) << "\n"
        << kPre << "accept it for good with 'yot settings " << setting << " \"" << path << "\"' (a tracked .yot-settings/"
        << setting << " applies to every clone), or once with --no-checks\n";
  } else {
    return oom(err);
  }
  return Exit::failure;
}

Exit usageText(cli::Writer& out) {
  out << kCommitHelp;
  return Exit::ok;
}

// A commit of a large tree works on a few buffers of many megabytes (the
// manifests, their rebuilt delta bases and the bases' indexes), made and
// let go one after the other. They are taken from the heap, which grows in
// large steps and keeps what is freed until the process ends, rather than
// mapped afresh and faulted in page by page each time. Only speed changes.
//
// The heap's first stretch is grown at once and marked for huge pages: the
// first write to each 4 KiB page of a fresh buffer costs a fault, which on
// a busy machine costs more than copying the page. Freed again, it stays
// the heap's room (under the trim threshold) for the buffers to come.
void keepLargeBuffers() {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
  constexpr size_t kRoom = size_t{192} << 20;
  if (void* room = std::malloc(kRoom)) {
    io::adviseHugePages(room, kRoom);
    std::free(room);
  }
}

// After the check-in is durable: brings the repository cache and the
// sidecars beside it up to the store's new state, the way the next open
// would, so that the next command finds them current: `model`, still open
// from the history rules, is extended by this run's frames (otherwise the
// model is opened afresh over the store). It reads through the run's
// store, whose base memo holds what the run rebuilt, and is handed what
// the run has in hand: the blobs it appended that no parse takes, the new
// manifest parsed (by `parsed`) and the parent's parsed manifests (moved
// out of `parent`, which nothing uses afterwards). It is a cache: every
// failure is silent and changes nothing of the commit's outcome.
void leaveCacheCurrent(int root, logstore::LogStore& log, repository::Repository& model,
                       repoview::Handover& handover, std::string_view raw, std::string_view name,
                       ManifestParseAhead& parsed, std::optional<Parent>& parent, std::string_view parent_name) {
  (void)cmd::ranWithinMemory([&] {
    // A shunned artifact is one the model never reads: it gets no entry.
    const auto charge = [](const artifact::Manifest& m) -> uint64_t {
      return m.arena_state ? m.arena_state->text().size() : 0;
    };
    const auto give = [&](std::string_view key, std::string_view digest, artifact::Manifest&& m) {
      if (digest.empty() || log.shunned(digest) || m.kind != artifact::ArtifactType::manifest) return;
      const uint64_t n = charge(m);
      handover.memo.adopt(key, artifact::ImportedManifest{std::move(m), std::nullopt}, n);
    };
    if (auto im = parsed.take()) give(name, raw, std::move(im->manifest));
    if (parent) {
      if (parent->baseline && parent->manifest.b) {
        const std::string base_name(parent->manifest.b->hash);
        give(base_name, fullNameDigest(base_name).value_or(std::string()), std::move(*parent->baseline));
      }
      give(parent_name, log.hashOf(parent->rid), std::move(parent->manifest));
      parent.reset();
    }
    model.catchUp(root, log, handover);
  });
}

// Everything the pipeline holds until it returns.
struct Run {
  cli::Arena arena;
  std::optional<cli::Root> found;  // a root located here, closed on return
  int root = -1;
  std::string root_abs;
};

Exit pipeline(const CommitArgs& a, cli::Streams& s, const cli::Ambient& amb, const NamedCheckout* named,
              CommitSession& session, Run& run) {
  cli::Writer& err = s.err;

  // The comment, first part.
  CommentSource source = chooseCommentSource(run.arena, err, amb, a.message, a.message_file, a.editor, a.dry_run,
                                             named ? std::optional<int>(named->dir.get()) : std::nullopt);
  if (source.kind == CommentSource::Kind::refused) return source.exit;

  // The author.
  std::optional<std::string_view> author = a.user;
  if (!author && amb.user_env) author = *amb.user_env;
  if (!author) return fail(err, "cannot determine the check-in author; pass --user <login>");

  // Pull before anything is read; the autosync step never stops the commit.
  if (!a.no_sync) sync::autosync(s, "commit", sync::AutosyncOp::pull, amb);

  // The checkout.
  if (named) {
    run.root = named->dir.get();
    run.root_abs = named->abs;
  } else {
    run.found = cli::discoverRoot();
    if (!run.found) return cmd::reportNoCheckout(err);
    run.root = run.found->dir.get();
    run.root_abs = run.found->abs;
  }
  const int root = run.root;
  auto rec = yot::checkout::read(root);
  if (!rec) return cmd::checkoutFail(err, "commit", rec.error());
  if (!rec->has_value()) return fail(err, "cannot read checkout state: .yot-checkout is missing");
  const yot::checkout::CheckoutState ck = **rec;
  if (auto refused = cmd::refuseInterrupted(err, "commit", ck)) return *refused;
  const bool has_parent = !ck.version.empty();
  // The branch the new check-in lands on; without --branch it inherits the
  // parent's, which history may have moved since the record was written
  // (amend --branch), so the model's answer replaces the record's below.
  std::string branch = a.branch ? std::string(*a.branch) : ck.branch.empty() ? "trunk" : ck.branch;
  const bool merge_pending = !ck.merge_parent.empty() || !ck.special_op.empty();

  if (a.branch && !has_parent) return fail(err, "--branch needs a parent check-in; the first commit starts branch 'trunk'");
  if (a.branch && a.branch->empty()) return fail(err, "--branch name must not be empty");

  // Committing every tracked file: their status and the stat cache are
  // taken in the background while the store and the parent are read.
  std::optional<managed::Result<managed::ManagedSet>> read_here;
  yot::tracking::TrackedPreload background;
  if (a.paths.empty())
    background.start(root, true);
  else
    read_here.emplace(managed::ManagedSet::read(root));
  managed::Result<managed::ManagedSet>& tracked = read_here ? *read_here : background.tracked();
  if (!tracked) return cmd::managedFail(err, "commit", tracked.error());
  // The lists the capture of every tracked file fills, made meanwhile.
  CaptureRoom room;
  if (a.paths.empty()) room.start(tracked->paths.size());

  // The checkout file's next generation is created before the store is
  // touched: a root that cannot take it (not writable, full) refuses the
  // commit while nothing is appended, instead of leaving a check-in the
  // checkout does not stand on. Room is set aside for the file as it is
  // plus a longest record.
  std::optional<yot::checkout::PreparedRewrite> next_state;
  if (!a.dry_run) {
    auto prepared = yot::checkout::prepareRewrite(root, yot::checkout::kMaxRecord);
    if (!prepared) {
      err << kPre << "cannot write the working state: " << io::phrase(prepared.error()) << "\n";
      return Exit::failure;
    }
    next_state.emplace(std::move(*prepared));
  }

  // The store, under the appenders' lock until the check-in is durable.
  auto file = storelog::openStoreAppend(root);
  if (!file) return storeFail(err, logstore::Error::Storage, file.error().io);
  auto opened = storelog::openLogForAppend(root, file->storage, 2);
  if (!opened) return storeFail(err, opened.error(), file->storage.lastError());
  logstore::LogStore& log = *opened;
  std::optional<logstore::OwnedConfig> config;
  if (auto c = log.readConfig(); c && *c) config = std::move(**c);
  const logstore::Config* cfg = config ? &config->config : nullptr;

  // The rules that need history. The model stays open: it is extended by
  // this run's check-in once that is durable.
  std::vector<std::string_view> inherited;
  repository::Repository repo;
  if (has_parent) {
    // The model reads through this run's store, so that the check-ins it
    // rebuilds to bring its cache up to date are not rebuilt again below.
    // The bases this run's puts will try are kept wherever a rebuild
    // passes through them: the parent and the newest entries, which the
    // newest check-ins chain through.
    std::optional<logstore::Rid> parent_rid;
    if (auto d = fullNameDigest(ck.version)) parent_rid = log.lookup(*d);
    for (const logstore::Rid r : log.baseCandidates(parent_rid))
      if (!log.isPhantom(r)) log.base_memo.wanted.push_back(log.offsetOf(r));
    if (auto o = repo.openOver(root, log, repocache::LoadMode::full); !o)
      return cmd::repoOpenFail(err, "commit", o.error());
    const auto current = repo.currentCheckoutRid();
    if (!a.branch && current) branch = std::string(repo.branchOf(*current));
    if (!a.branch && !a.allow_fork && current && !repo.state().isLeaf(*current)) {
      auto tip = repo.resolve(branch);
      if (tip) {
        err << kPre << "not the tip of branch '" << branch << "' — check-in " << repo.hashOf(*tip) << " is newer.\n"
            << "run 'yot update' to join it, or commit with --allow-fork to fork deliberately\n";
      } else {
        err << kPre << "the current check-in is no longer the tip of branch '" << branch << "'.\n"
            << "run 'yot update' to join the tip, or commit with --allow-fork to fork deliberately\n";
      }
      return Exit::failure;
    }
    if (a.branch) {
      if (!repo.state().openLeavesOf(*a.branch).empty()) {
        err << kPre << "branch '" << *a.branch
            << "' already exists with an open leaf; commit onto it or choose a new name\n";
        return Exit::failure;
      }
      if (current) {
        const auto tags = repo.state().tagsOf(*current);
        inherited = selectInheritedSyms(run.arena, tags, "sym-" + std::string(*a.branch));
      }
    }
  }

  // What this run appends that the repository cache is then told of.
  repoview::Handover handover;

  // The parent and the base list.
  std::optional<Parent> parent;
  if (has_parent) {
    auto p = loadParent(log, ck.version);
    if (!p) return parentFail(err, p.error());
    parent = std::move(*p);
  }
  // The parent's manifest is the first base the new manifest's put tries:
  // a large one is indexed on a thread from here on, while the files are
  // captured, and the index handed to the store before that put. The
  // manifest's arena keeps the bytes the worker reads.
  BaseIndexAhead parent_index;
  if (parent && !a.dry_run) parent_index.start(parent->rid, parent->manifest.arena_state, parent->storedText());
  const std::span<const artifact::FCard> effective =
      parent ? parent->effective() : std::span<const artifact::FCard>();
  auto base = baseList(root, effective, merge_pending);
  if (!base) {
    if (base.error().kind == ParentError::Kind::storage) return storeFail(err, logstore::Error::Storage);
    return parentFail(err, base.error());
  }
  BlobIndex blobs(log, base->cards);

  // Capture.
  const ContentPolicy policy = buildPolicy(root, amb, cfg, a.no_checks);
  std::vector<std::string> operand_paths;
  if (!a.paths.empty()) {
    auto cwd = cli::currentPathAlloc();
    if (!cwd) return fail(err, "cannot write the check-in: input/output error");
    OperandChoice choice = choosePaths(run.root_abs, *cwd, a.paths, *tracked);
    if (choice.not_tracked) {
      err << kPre << "'" << *choice.not_tracked << "' is not tracked (use 'yot add' first)\n";
      return Exit::failure;
    }
    operand_paths = std::move(choice.paths);
  }
  const std::vector<std::string>& paths = a.paths.empty() ? tracked->paths : operand_paths;
  std::vector<ContentNote> notes;
  StreamedChecksum streamed;
  yot::tracking::StatPreload& preload = background.preload();
  preload.wait();
  std::optional<yot::tracking::TreeStat> loaded = preload.takeCache();
  yot::tracking::TreeStat stat = loaded ? std::move(*loaded) : yot::tracking::TreeStat::load(root);
  CaptureCache capture_cache;
  capture_cache.stat = &stat;
  capture_cache.not_cards = &handover.not_cards;
  // Capturing every tracked file: the files the stat cache vouches for are
  // decided on worker threads, which look up the parent's blobs as well.
  CapturedList got = captureAll(run.arena, root, log, paths, policy, blobs, notes, a.dry_run,
                                a.dry_run ? nullptr : &streamed, capture_cache, &preload,
                                a.paths.empty() ? kVouchMaxWorkers : 0, &room);
  if (got.failed_at) {
    // Every file that cannot be taken is named before the refusal.
    const Exit first = captureFail(err, paths[*got.failed_at], got.failure);
    if (std::holds_alternative<Capture::Oom>(got.failure.v)) return first;
    for (const auto& [at, why] : got.later_failures) captureFail(err, paths[at], why);
    return Exit::failure;
  }
  std::vector<artifact::FCard> captured = std::move(got.cards);
  std::vector<logstore::Rid> captured_rids = std::move(got.rids);  // the blob each captured card names, 0: not known

  // The new list. Tracked paths come sorted; operands may not.
  const auto byName = [](const artifact::FCard& x, const artifact::FCard& y) {
    return artifact::compareBytes(x.filename, y.filename) < 0;
  };
  if (!std::is_sorted(captured.begin(), captured.end(), byName)) {
    std::sort(captured.begin(), captured.end(), byName);
    captured_rids.clear();
  }
  const std::vector<std::string_view> moved = applyRenames(run.arena, captured, tracked->renames);
  auto cone = update::readStoredCone(root);
  if (!cone) return storeFail(err, logstore::Error::Storage);
  // The new list takes over the captured cards; a pending merge still needs
  // their names.
  std::vector<std::string_view> captured_names;
  if (merge_pending) {
    captured_names.reserve(captured.size());
    for (const auto& c : captured) captured_names.push_back(c.filename);
  }
  const compose::ComposeResult next =
      compose::composeFCards({base->cards, {}, *cone ? &**cone : nullptr,
                          a.paths.empty() ? compose::ComposePolicy::snapshot : compose::ComposePolicy::carry_forward},
                         std::move(captured));

  if (next.unchanged && !merge_pending && !a.allow_empty) {
    if (!has_parent) return fail(err, "nothing to commit (no tracked files) — use 'yot add <file>'");
    return fail(err, "nothing to commit (no changes)");
  }

  // Unresolved conflicts of a pending merge.
  if (merge_pending) {
    uint64_t conflicts = 0;
    for (const std::string_view name : captured_names) {
      auto parentDir = io::openParentNoFollow(root, name, false);
      if (!parentDir) {
        err << kPre << "cannot commit '" << name << "': input/output error\n";
        return Exit::failure;
      }
      auto text = io::readRegularAt(parentDir->fd(root), parentDir->leaf, kCaptureCap);
      if (!text) {
        err << kPre << "cannot commit '" << name << "': input/output error\n";
        return Exit::failure;
      }
      if (hasConflictMarker(*text)) {
        err << kPre << "unresolved conflict in " << name << "\n";
        ++conflicts;
      }
    }
    if (conflicts) {
      err << kPre << conflicts << " unresolved conflict(s); resolve and commit, or run 'yot undo'\n";
      return Exit::failure;
    }
  }

  const std::vector<ChangeLine> changes = commitChangeLines(base->cards, next.f);

  if (a.dry_run) {
    for (const auto& l : changes) err << l.word << " " << l.path << "\n";
    err << "(dry run: would record " << static_cast<uint64_t>(changes.size()) << " file(s) on branch " << branch
        << "; nothing was written)\n";
    return Exit::ok;
  }

  // The comment, second part.
  std::string_view comment = source.text;
  if (source.kind != CommentSource::Kind::given) {
    auto edited = composeMessageInEditor(run.arena, root, run.root_abs, err, amb, cfg, a.editor, branch,
                                         has_parent ? std::string_view(ck.version) : std::string_view(), changes);
    if (!edited) return Exit::failure;
    session.comment_file_used = true;
    comment = *edited;
  }

  // Sub-manifest emission: the tree's nodes go in before the manifest that
  // names them. Nodes of unchanged subtrees are in the store already and
  // are not appended again.
  const EmissionDecision decision = submanifestEmission(cfg);
  reportSubmanifestOutOfRange(err, decision.emission);
  const std::optional<uint8_t> tree_k = repository::submanifest::Emission::treeK(decision.emission);
  io::Fd store_dir_fd;
  int store_dir = root;
  if (auto d = yot::checkout::storeDirOf(root); d && d->has_value()) {
    store_dir_fd = std::move(**d);
    store_dir = store_dir_fd.get();
  }
  // The drift advisory after the check-in weighs the new file list on a
  // thread from here on, while the check-in is stored.
  DriftAhead drift_ahead;
  if (tree_k && !a.no_submanifest_advice) drift_ahead.start(store_dir, next.f, *tree_k, decision.settled_cost_shape);
  EmittedTree emitted;
  CanonicalTrees canon;
  std::string parent_raw;
  if (tree_k) {
    canon = CanonicalTrees::load(store_dir);
    std::optional<ParentTree> parent_tree;
    if (parent && parent->hasTree()) {
      parent_raw = log.hashOf(parent->rid);
      parent_tree = ParentTree{parent_raw, parent->manifest.s, parent->effective()};
    }
    auto made = emitTree(log, next.f, *tree_k, parent_tree ? &*parent_tree : nullptr, canon);
    if (!made) return storeFail(err, made.error(), file->storage.lastError());
    emitted = std::move(*made);
  }
  const bool tree = !emitted.s.empty();
  if (tree) {
    if (auto seen = setSeenSubmanifest(log); !seen) return storeFail(err, seen.error(), file->storage.lastError());
  }

  // The manifest.
  std::optional<std::string> r = capture_cache.read_all ? streamed.finalFor(next.f) : std::nullopt;
  if (!r) {
    // Files taken from the stat cache are read back from the store, which
    // holds most of them side by side.
    logstore::LogStore::ReadAheadScope ahead(log, size_t(256) << 10, 4);
    // The new list is the captured cards in their order when it has no
    // others: their blobs are known then.
    auto agg = aggregateChecksum(log, store_dir, next.f,
                                 next.f.size() == captured_rids.size() ? std::span<const logstore::Rid>(captured_rids)
                                                                      : std::span<const logstore::Rid>(),
                                 {}, named ? named->kept : nullptr);
    if (!agg) return parentFail(err, agg.error());
    r = std::move(*agg);
  }
  const FileCards files =
      chooseFileCards(parent ? &*parent : nullptr, next.f, tree, seenDeltaManifest(log));
  if (files.delta) {
    if (auto sd = setSeenDelta(log); !sd) return storeFail(err, sd.error(), file->storage.lastError());
  }
  const std::string stamp = cli::formatWriterTimestampMs(amb.now_epoch, amb.now_ms);
  ManifestCards mc;
  mc.comment = comment;
  mc.timestamp = stamp;
  mc.author = *author;
  if (has_parent) mc.parent = ck.version;
  mc.merge_parent = ck.merge_parent;
  mc.special_op = ck.special_op;
  mc.r = std::move(r);
  if (has_parent) {
    if (a.branch) mc.branch = *a.branch;
  } else {
    mc.branch = branch;
  }
  mc.inherited = inherited;
  mc.close = a.close;
  std::string text =
      composeManifestText(mc, files, emitted.s,
                          parent ? parent->storedText() : std::string_view());

  // The before-commit check sees the finished manifest's working tree; the
  // signed text, when asked for, is what gets named and stored.
  if (runBeforeCommit(root, s.out, err, amb, cfg, a.no_checks) != Exit::ok) return Exit::failure;
  if (const SigningSettings sign = signingSettings(root, amb, cfg); a.sign || sign.clearsign) {
    auto signed_text = signManifest(amb, root, err, sign, text);
    if (!signed_text) return Exit::failure;
    text = std::move(*signed_text);
  }
  const std::string raw = digest::raw(digest::Algo::sha3_256, text);
  const std::string name = digest::toHex(raw);
  parent_index.handTo(log);
  // The manifest is the run's last put: nothing looks for it as a base.
  if (auto put = log.putArtifact(raw, text, parent ? std::optional(parent->rid) : std::nullopt, true); !put)
    return storeFail(err, put.error(), file->storage.lastError());
  // The repository cache takes the stored text parsed: a thread parses it
  // from here on, while the store is synced and the working state written.
  ManifestParseAhead parsed(std::move(text));
  if (auto done = log.commit(); !done) return storeFail(err, done.error(), file->storage.lastError());
  // The tree just recorded is the canonical one at its k: the next commit
  // may edit it.
  if (tree) {
    canon.add(canonicalTreeKey(raw, *tree_k));
    canon.store(store_dir);
  }
  // From here on the check-in exists. The lock is released at once; the
  // store stays open for reading, for the repository cache at the end.
  if (!io::unlock(file->fd.get())) {
    opened = std::unexpected(logstore::Error::Storage);
    *file = logstore::StoreFile{};
  }

  // A commit that concludes a pending merge teaches the remembered
  // resolutions of the paths it changed; only once it exists, so that a
  // run stopped earlier teaches nothing.
  if (merge_pending) {
    std::vector<std::string_view> changed;
    changed.reserve(changes.size());
    for (const auto& l : changes) changed.push_back(l.path);
    precedent::promoteAtCommit(root, changed, err);
  }

  // The working state, in the one rewrite prepared above: the tracked set
  // (when renames were consumed), the checkout record, and the merge
  // overlay dropped.
  yot::checkout::CheckoutState next_ck;
  next_ck.version = name;
  next_ck.branch = branch;
  const std::string record = yot::checkout::encodeCk(next_ck);
  std::string managed_payload;
  std::vector<yot::checkout::SectionUpdate> state_updates{
      {record, yot::checkout::SectionTag::checkout},
      {std::nullopt, yot::checkout::SectionTag::merge_overlay},
      // The check-in makes the state the undo journal would go back from
      // history: an undo past it would drop what was just recorded from
      // the tree, so both slots go with it.
      {std::nullopt, yot::checkout::SectionTag::undo}};
  if (!moved.empty()) {
    for (auto p : moved) tracked->clearRename(p);
    managed_payload = tracked->encode();
    state_updates.push_back({managed_payload, yot::checkout::SectionTag::managed});
  }
  if (!yot::checkout::updateSections(root, state_updates, *next_state)) {
    return notUpdated(err, next_state->cause);
  }
  if (!ck.integrate.empty()) {
    const std::string id = ck.integrate.substr(0, 12);
    auto tags = compose::composeTagCards(run.arena, ck.integrate, {"closed", std::nullopt, artifact::TSign::add, true});
    if (compose::mintControlArtifact(root, amb, tags))
      s.out << "closed " << id << " (integrated)\n";
    else
      err << kPre << "the merged branch was not closed; run 'yot branch close " << id << "'\n";
  }

  stat.persist(root);

  if (!a.quiet) {
    s.out << "check-in " << name << " on " << branch << "\n";
    s.out.flush();
    commitReceipt(err, changes, notes);
  }
  // The log-index sidecar is extended by what this run appended once the
  // frames after it pass a 64th of it, as a reader would: below that the
  // next reader (the push below among them) walks the few new frames,
  // which costs less than rewriting the whole sidecar.
  if (opened && storelog::prefixWorthRewriting(*opened)) {
    s.out.flush();
    io::Fd held;
    storelog::refreshSettingLogIndex(storelog::storeDirOfRoot(root, held).value_or(root), *opened);
  }
  // The push runs after the store lock is released, with the commit's own
  // ambient (so YOT_PASSWORD applies); what it prints goes to stderr.
  if (!a.no_sync) {
    s.out.flush();
    sync::autosync(s, "commit", sync::AutosyncOp::push, amb);
  }
  const std::optional<DriftVerdict> weighed = drift_ahead.take();
  commitSubmanifestAdvice(root, s, next.f, tree_k, tree_k.has_value(), decision.settled_cost_shape,
                          decision.auto_retune, a.no_submanifest_advice, weighed ? &*weighed : nullptr);
  if (opened) {
    // Everything the user is told is out before the cache work.
    s.out.flush();
    err.flush();
    leaveCacheCurrent(root, *opened, repo, handover, raw, name, parsed, parent, ck.version);
  }
  return Exit::ok;
}

}  // namespace

Exit runCommitIn(cli::Args args, cli::Streams& s, const cli::Ambient& ambient, const NamedCheckout* named) {
  const CommitResult parsed = parseCommitArgs(args);
  const CommitArgs& a = parsed.args;
  if (a.help) return usageText(s.out);
  if (parsed.unknown_option) {
    const std::string_view w = *parsed.unknown_option;
    if (w == "--amend" || w == "--force" || w == "-f") {
      s.err << kPre << "'" << w
            << "' is not supported. yot history is immutable — check-ins are never rewritten; record a new "
               "check-in that supersedes the old one.\n"
            << "try 'yot commit --help'\n";
      return Exit::usage;
    }
    return cli::usageError(s.err, "commit", cli::UsageKind::unknown_option, w);
  }
  keepLargeBuffers();
  CommitSession session;
  Run run;
  const Exit rc = pipeline(a, s, ambient, named, session, run);
  if (session.comment_file_used) {
    if (named) {
      settleCommentFile(named->dir.get(), rc, s);
    } else if (run.root >= 0) {
      settleCommentFile(run.root, rc, s);
    } else if (auto found = cli::discoverRoot()) {
      settleCommentFile(found->dir.get(), rc, s);
    }
  }
  return rc;
}

cli::Exit runCommit(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  return runCommitIn(args, s, ambient, nullptr);
}

}  // namespace yot::cmd::commit
