// The purge verb: removes leaf check-ins, and what only they hold, from
// the local store, burying everything removed in the graveyard first so
// that undo can put it back. Every read-modify-write of the graveyard holds
// the rewrite lock, so that two purges, or a purge and an undo, never lose
// each other's events.
#include "cmd/purge.hpp"

#include <new>
#include <vector>

#include "base/digest.hpp"
#include "base/io_owner.hpp"
#include "base/textutil.hpp"
#include "cli/usage.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/report.hpp"
#include "cmd/sync/guarded.hpp"
#include "maintenance/graveyard.hpp"
#include "maintenance/pack.hpp"
#include "maintenance/purge.hpp"
#include "maintenance/rewrite.hpp"
#include "model/storelog.hpp"
#include "store/logstore.hpp"

namespace yot::cmd::purge {

// What "yot purge --help" and "yot help purge" print.
extern const std::string_view kPurgeHelp = R"yot(usage: yot purge checkins [--dry-run] [--explain] [--reason TEXT] [--force]
                          [--no-cache] CHECKIN...
       yot purge list
       yot purge undo ID
       yot purge obliterate [--force] ID...

Remove leaf check-ins, and the bytes only they introduced, from the local
store, recoverably: everything removed is first copied into the
graveyard, from which 'purge undo' restores it. A purge is local and is
not a takedown: a peer that holds the content keeps it, and a later sync
fetches it back ('yot shun' is for content that must never return).

Only leaves can be purged (a child named together with its parent is
accepted), never the check-in the working tree is on, and nothing while a
retained artifact still names something that would go. Without --force
purge prints what would go, removes nothing and exits 1. It never
prompts.

actions:
  checkins    remove the named check-ins, with the blobs no retained
              artifact references and the tags that name only them
  list        one line per graveyard event: ID WHEN COUNT BYTES REASON
              (alias: ls)
  undo        restore the artifacts of event ID
  obliterate  discard the named events for good (needs --force)

options:
      --dry-run        checkins: print the plan and exit 0; change nothing
      --explain        checkins: also list every artifact the plan removes
      --reason TEXT    checkins: a note recorded in the graveyard event
      --force          checkins: actually remove; obliterate: discard
      --no-cache       checkins: bypass every derived sidecar and
                       re-derive history from the full log
  -h, --help           show this help and exit

exit status:
  0  success (the plan shown with --dry-run, the graveyard listed, or a
     purge, undo or obliterate completed)
  1  refused (no --force, or a check-in that cannot be purged), another
     rewrite in progress, the repository changed, or not a repository
  2  usage error
)yot";

}  // namespace yot::cmd::purge

namespace yot::cli {

enum class PurgeSub : uint8_t { checkins = 0, list = 1, undo = 2, obliterate = 3 };

// These are views into the argument words, which must therefore outlive them. `sub` stays empty
// until the first plain word is read, which is how the parser tells an action from a name.
struct PurgeArgs {
  std::vector<std::string_view> names;
  std::optional<std::string_view> reason;
  std::optional<PurgeSub> sub;
  bool dry_run = false, explain = false, force = false, no_cache = false, help = false;
};

struct PurgeResult {
  PurgeArgs args;
  std::optional<UsageFault> fault;
};

// The 65th name is reported as an extra argument.
inline constexpr size_t kMaxPurgeNames = 64;

// Reads all the words even after a fault, because a later --help must still win: `yot purge bogus
// --help` yields both a fault and the help flag, and runPurge then prints the help. The checks
// that need the whole command line come after the loop.
PurgeResult parsePurgeArgs(Args args) {
  PurgeResult r;
  PurgeArgs& a = r.args;
  auto fault = [&](UsageKind k, std::string_view w) {
    if (!r.fault) r.fault = UsageFault{k, w};
  };
  // The first plain word picks the action and each one after it is a name. In `undo 3`, `undo`
  // sets `sub` and returns, and `3` then goes to `names`.
  auto word = [&](std::string_view w) {
    if (!a.sub) {
      if (w == "checkins") a.sub = PurgeSub::checkins;
      else if (w == "list" || w == "ls") a.sub = PurgeSub::list;
      else if (w == "undo") a.sub = PurgeSub::undo;
      else if (w == "obliterate") a.sub = PurgeSub::obliterate;
      else {
        fault(UsageKind::bad_subcommand, w);
        a.sub = PurgeSub::checkins;  // later words are names
      }
      return;
    }
    if (a.names.size() == kMaxPurgeNames) {
      fault(UsageKind::extra_argument, w);
      return;
    }
    a.names.push_back(w);
  };
  // After `--` a word starting with a dash is plain too, but the first plain word is still the
  // action: `-- undo 3` means the same as `undo 3`.
  bool words_only = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if (words_only) {
      word(w);
    } else if (w == "--") {
      words_only = true;
    } else if (w == "-h" || w == "--help") {
      a.help = true;
    } else if (w == "--dry-run") {
      a.dry_run = true;
    } else if (w == "--explain") {
      a.explain = true;
    } else if (w == "--force") {
      a.force = true;
    } else if (w == "--no-cache") {
      a.no_cache = true;
    } else if (w == "--reason") {
      // The next word is taken as the text whatever it looks like, so `--reason --force` records
      // `--force` and leaves `force` unset.
      if (i + 1 < args.size()) a.reason = args[++i];
      else fault(UsageKind::unknown_option, w);
    } else if (w.size() >= 2 && w[0] == '-') {
      fault(UsageKind::unknown_option, w);
    } else {
      word(w);
    }
  }
  if (a.help || r.fault) return r;
  // A result with neither fault nor help is consistent: `sub` is set, --reason goes only with
  // checkins, list has no names and the others have at least one. The actions build on this, for
  // instance when runPurge reads `*a.sub`.
  if (!a.sub) fault(UsageKind::bad_subcommand, "");
  else if (a.reason && *a.sub != PurgeSub::checkins) fault(UsageKind::option_not_for_subcommand, "--reason");
  else if (*a.sub == PurgeSub::list && !a.names.empty()) fault(UsageKind::extra_argument, a.names[0]);
  else if (*a.sub != PurgeSub::list && a.names.empty()) fault(UsageKind::no_name, "");
  return r;
}

}  // namespace yot::cli

namespace yot::cmd::purge {

namespace {

constexpr std::string_view kPrefix = "yot purge: ";

void counted(cli::Writer& w, uint64_t n, std::string_view noun) { w << n << ' ' << noun << (n == 1 ? "" : "s"); }

cli::Exit oom(cli::Writer& err) {
  err << kPrefix << "out of memory\n";
  return cli::Exit::failure;
}
cli::Exit readFail(cli::Writer& err) {
  err << kPrefix << "this repository could not be read\n";
  return cli::Exit::failure;
}
cli::Exit writeFail(cli::Writer& err) {
  err << kPrefix << "this repository could not be written\n";
  return cli::Exit::failure;
}
cli::Exit graveFail(cli::Writer& err, graveyard::Error e) {
  err << kPrefix << "the graveyard could not be read or written (" << graveyard::errorName(e) << ")\n";
  return cli::Exit::failure;
}
cli::Exit planFail(cli::Writer& err, std::string_view what) {
  err << kPrefix << "the plan could not be computed (" << what << ")\n";
  return cli::Exit::failure;
}
std::string_view planErrorName(::yot::purge::Error e) {
  switch (e) {
    case ::yot::purge::Error::OutOfMemory: return "OutOfMemory";
    case ::yot::purge::Error::Corrupt: return "Corrupt";
    case ::yot::purge::Error::PlanIncomplete: break;
  }
  return "PlanIncomplete";
}

// The rewrite lock, or the line that says why not; `nothing` ends "...;
// nothing was removed" (or restored, discarded).
std::optional<rewrite::RewriteLock> lockOrSay(cli::Writer& err, int dir, std::string_view nothing) {
  // On success the lock moves to the caller, which must keep it in a local until its last write.
  auto lock = rewrite::RewriteLock::take(dir);
  if (lock) return std::move(*lock);
  if (lock.error().kind == rewrite::Error::Kind::RewriteBusy)
    err << kPrefix << "another repository rewrite is in progress; nothing was " << nothing << "\n";
  else
    err << kPrefix << "this repository could not be written\n";
  return std::nullopt;
}

// The graveyard's access: the store's permission bits and, as root, its
// owner.
graveyard::Access graveAccess(int dir) {
  // When `.yot` cannot be examined the fields keep their defaults. The mask leaves only the
  // permission bits: 0100644 becomes 0644.
  graveyard::Access a;
  if (auto st = io::statAt(dir, ".yot", true)) a.mode = st->mode & 0777;
  // Ordinarily only root may give a file to another user, so for others the owner is left unset.
  if (io::effectiveUid() == 0)
    if (auto o = io::ownerAt(dir, ".yot")) a.owner = std::make_pair(o->uid, o->gid);
  return a;
}

void renderPlan(cli::Writer& out, const ::yot::purge::Plan& p, const logstore::LogStore& log, bool explain) {
  out << "purge: ";
  counted(out, p.checkins, "check-in");
  out << ", ";
  counted(out, p.controls, "tag");
  out << ", ";
  counted(out, p.others, "other artifact");
  out << ", " << p.bytes << " bytes\n";
  if (explain)
    for (auto rid : p.drop) out << "  " << digest::toHex(log.hashOf(rid)) << "\n";
}

void renderBlockers(cli::Writer& err, std::span<const ::yot::purge::Target> targets) {
  err << kPrefix << "refused; nothing was removed\n";
  for (const auto& t : targets)
    if (t.blocker) err << "  " << textutil::escapeControls(t.name) << ": " << ::yot::purge::describe(*t.blocker) << "\n";
}

// Works in two halves. The first resolves the names, computes a plan and prints it, without the
// rewrite lock; --dry-run or a missing --force ends there. The second takes the lock, checks that
// the plan still fits the store, writes the event to the graveyard and only then rewrites the
// store without the dropped artifacts.
cli::Exit runCheckins(int store_dir, const cli::Root& root, const cli::PurgeArgs& a, cli::Streams& s,
                      const cli::Ambient& ambient) {
  // 1-3. The names resolved as check-ins through the repository.
  std::vector<std::string> full;
  {
    // Scoped so that the repository is closed before the log is opened below. Only copied hashes
    // survive the block, and each is looked up again in that log to get the id used there.
    repository::Repository repo;
    cli::Root located;
    if (openRepo(s, "purge", std::nullopt, a.no_cache, false, repo, located) != cli::Exit::ok)
      return cli::Exit::failure;
    for (std::string_view n : a.names) {
      auto rid = repo.resolve(n);
      if (!rid) {
        s.err << kPrefix << "no check-in named '" << textutil::escapeControls(n) << "'\n";
        return cli::Exit::failure;
      }
      full.emplace_back(repo.hashOf(*rid));
    }
  }
  // 4. The store as it stands; its key is what the swap checks against.
  auto at = rewrite::locateStoreFile(store_dir, ".yot");
  if (!at) return readFail(s.err);
  auto file = logstore::openStoreFileRead(at->dir, at->name);
  if (!file) return readFail(s.err);
  auto log = logstore::LogStore::openReadOnly(file->storage);
  if (!log) return readFail(s.err);
  // Taken from the same open log the plan is built on, and used twice: for the check under the
  // lock and again by the swap.
  auto key = log->logKey();
  if (!key) return readFail(s.err);

  // 5. Targets, and the check-ins every working tree stands on.
  std::vector<::yot::purge::Target> targets;
  for (size_t i = 0; i < full.size(); ++i) {
    auto rid = log->resolveHexPrefix(full[i]);
    // A failed lookup, no match and a phantom all end the same way, since none of them gives a
    // stored check-in to remove.
    if (!rid || !*rid || log->isPhantom(**rid)) {
      s.err << kPrefix << "'" << textutil::escapeControls(a.names[i]) << "' names no artifact in this store\n";
      return cli::Exit::failure;
    }
    targets.push_back({std::string(a.names[i]), **rid, std::nullopt});
  }
  auto guarded = sync::guardedCheckins(root, store_dir, file->fd.get());
  if (!guarded) return readFail(s.err);
  std::vector<logstore::Rid> checkouts;
  // A guarded check-in that this log lacks, or has only as a phantom, is skipped: there is nothing
  // stored to protect.
  for (const auto& g : *guarded)
    if (auto rid = log->lookup(g.digest); rid && !log->isPhantom(*rid)) checkouts.push_back(*rid);

  // 6, 7.
  auto planned = ::yot::purge::plan(*log, targets, checkouts);
  // The result has two layers: an outer error means the plan could not be computed, while an empty
  // inner value means that targets are blocked, with the reasons filled in on `targets`.
  if (!planned) return planFail(s.err, planErrorName(planned.error()));
  if (!*planned) {
    renderBlockers(s.err, targets);
    return cli::Exit::failure;
  }
  const ::yot::purge::Plan& p = **planned;
  renderPlan(s.out, p, *log, a.explain);
  // Tested before --force, so --dry-run together with --force still removes nothing and exits 0.
  if (a.dry_run) return cli::Exit::ok;
  if (!a.force) {
    s.err << "nothing was removed; pass --force to proceed\n"
          << "a purge is recoverable with `yot purge undo` until it is obliterated\n";
    return cli::Exit::failure;
  }

  // The rewrite lock from before the graveyard is read until the swap.
  auto lock = lockOrSay(s.err, store_dir, "removed");
  if (!lock) return cli::Exit::failure;
  // A rewrite or an append that finished before the lock was taken makes
  // this plan stale: say so before an event is written for it. (An append
  // from now on is caught at the swap, and leaves the event.)
  {
    // Opened again by name, because the handle from step 4 may still refer to a file that another
    // rewrite has since replaced.
    auto now = logstore::openStoreFileRead(at->dir, at->name);
    if (!now) return readFail(s.err);
    if (!logstore::LogStore::validateTail(now->storage, *key)) {
      s.err << kPrefix << "the repository changed while it was being examined; nothing was removed\n";
      return cli::Exit::failure;
    }
  }

  // 8. Buried: every dropped artifact but a shunned one, which must not
  // come back through undo.
  std::vector<std::string> contents;
  std::vector<graveyard::Artifact> buried;
  // Room for one string per dropped artifact means push_back never moves those already stored, so
  // a view taken of `contents.back()` stays valid. Without it, growing the vector could leave such
  // views dangling.
  contents.reserve(p.drop.size());
  for (auto rid : p.drop) {
    const std::string_view hash = log->hashOf(rid);
    // This leaves the artifact out of the event only. The loop that fills `set` does not skip it,
    // so it still leaves the store.
    if (log->shunned(hash)) continue;
    auto c = log->content(rid);
    if (!c) return readFail(s.err);
    if (!*c) {
      s.err << kPrefix << "an artifact in the plan has no content to bury\n";
      return cli::Exit::failure;
    }
    contents.push_back(std::move(**c));
    buried.push_back({hash, contents.back()});
  }
  // 9.
  auto grave = graveyard::read(store_dir);
  if (!grave) return graveFail(s.err, grave.error());
  const uint32_t id = graveyard::nextId(grave->events);
  grave->events.push_back({id, ambient.now_epoch, a.reason.value_or(""), std::move(buried)});
  // Burying comes before removing. If the swap then fails, the artifacts are in both places, and a
  // later undo finds them stored, restores 0 and drops the event. The other order could lose them.
  if (auto w = graveyard::write(store_dir, grave->events, graveAccess(store_dir)); !w)
    return graveFail(s.err, w.error());

  // 10, 11.
  pack::NameSet set;
  for (auto rid : p.drop) {
    const std::string_view hash = log->hashOf(rid);
    if (hash.size() != 20 && hash.size() != 32) return planFail(s.err, "Corrupt");
    set.add(hash);
  }
  // `*key` lets the rewrite refuse with TailChanged when the log has grown since the plan, and
  // `&*lock` passes on the lock already held here.
  auto stats = rewrite::rewriteAndSwap(at->dir, at->name, *log, *key, set.filter(), {}, store_dir, nullptr, &*lock);
  if (!stats) {
    if (stats.error().kind == rewrite::Error::Kind::TailChanged)
      s.err << kPrefix << "the repository changed while it was being examined; nothing was removed\n";
    else if (stats.error().kind == rewrite::Error::Kind::RewriteBusy)
      s.err << kPrefix << "another repository rewrite is in progress; nothing was removed\n";
    else
      return planFail(s.err, "Storage");
    return cli::Exit::failure;
  }
  // 12.
  const uint64_t freed = stats->bytes_after < stats->bytes_before ? stats->bytes_before - stats->bytes_after : 0;
  s.out << "purged: ";
  // Shunned artifacts are counted here though they were not buried, so the event may hold fewer
  // than this number.
  counted(s.out, p.drop.size(), "artifact");
  s.out << ", " << freed << " bytes reclaimed, event " << id << "\n";
  return cli::Exit::ok;
}

// Takes no lock because it writes nothing. The time is printed as the stored epoch number, and the
// reason comes last, so spaces in it do not shift the other columns.
cli::Exit runList(int store_dir, cli::Streams& s) {
  auto grave = graveyard::read(store_dir);
  if (!grave) return graveFail(s.err, grave.error());
  for (const auto& e : grave->events)
    s.out << e.id << ' ' << e.when << ' ' << e.artifacts.size() << ' ' << e.size() << ' ' << e.reason << "\n";
  return cli::Exit::ok;
}

// The range is tested before the cast: 4294967295 is accepted, while 4294967296 would otherwise
// turn into 0 and name a different event.
std::optional<uint32_t> eventId(std::string_view w) {
  auto n = textutil::parseUnsigned(w, true);
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

// Puts the event's artifacts back into the log, commits, and only then removes the event from the
// graveyard. A failure before that last write leaves the event in place, so the undo can be run
// again.
cli::Exit runUndo(int store_dir, const cli::PurgeArgs& a, cli::Streams& s) {
  // 1.
  if (a.names.size() != 1) {
    s.err << "yot purge undo: name exactly one event id\n";
    return cli::Exit::failure;
  }
  const auto id = eventId(a.names[0]);
  if (!id) {
    s.err << "yot purge undo: '" << textutil::escapeControls(a.names[0]) << "' is not an event id\n";
    return cli::Exit::failure;
  }
  // The rewrite lock from the graveyard's read to its write; then the
  // appenders' lock for the append.
  auto lock = lockOrSay(s.err, store_dir, "restored");
  if (!lock) return cli::Exit::failure;
  // 2.
  auto grave = graveyard::read(store_dir);
  if (!grave) return graveFail(s.err, grave.error());
  // `size()` stands for not found, and the loop stops at the first event with the id.
  size_t at = grave->events.size();
  for (size_t i = 0; i < grave->events.size() && at == grave->events.size(); ++i)
    if (grave->events[i].id == *id) at = i;
  if (at == grave->events.size()) {
    s.err << "yot purge undo: no buried event " << *id << "\n";
    return cli::Exit::failure;
  }
  // 3-5.
  uint64_t restored = 0;
  {
    auto file = storelog::openStoreAppend(store_dir, checkout::StoreAt::here);
    if (!file) return readFail(s.err);
    auto log = logstore::LogStore::open(file->storage, 0);
    if (!log) return readFail(s.err);
    for (const auto& art : grave->events[at].artifacts) {
      // Only a stored (non-phantom) entry holds the bytes already.
      if (auto rid = log->lookup(art.hash); rid && !log->isPhantom(*rid)) continue;
      if (!log->putArtifact(art.hash, art.bytes)) return writeFail(s.err);
      // Counts only what was appended: with 5 artifacts in the event and 2 of them already stored,
      // the message says 3.
      ++restored;
    }
    // Must succeed before the event is erased, since until then the graveyard may hold the only
    // copy.
    if (!log->commit()) return writeFail(s.err);
  }
  // 6, 7.
  grave->events.erase(grave->events.begin() + static_cast<std::ptrdiff_t>(at));
  if (auto w = graveyard::write(store_dir, grave->events, graveAccess(store_dir)); !w)
    return graveFail(s.err, w.error());
  s.out << "restored: ";
  counted(s.out, restored, "artifact");
  s.out << " from event " << *id << "\n";
  return cli::Exit::ok;
}

// Checks each id before anything is written, so one bad id among several discards nothing. The
// lock is held from the graveyard's read to its write.
cli::Exit runObliterate(int store_dir, const cli::PurgeArgs& a, cli::Streams& s) {
  auto lock = lockOrSay(s.err, store_dir, "discarded");
  if (!lock) return cli::Exit::failure;
  auto grave = graveyard::read(store_dir);
  if (!grave) return graveFail(s.err, grave.error());
  std::vector<uint32_t> ids;
  for (std::string_view w : a.names) {
    const auto id = eventId(w);
    if (!id) {
      s.err << "yot purge obliterate: '" << textutil::escapeControls(w) << "' is not an event id\n";
      return cli::Exit::failure;
    }
    bool found = false;
    for (const auto& e : grave->events) found = found || e.id == *id;
    if (!found) {
      s.err << "yot purge obliterate: no buried event " << *id << "\n";
      return cli::Exit::failure;
    }
    ids.push_back(*id);
  }
  std::vector<graveyard::Event> kept;
  uint64_t bytes = 0;
  // Named events add to `bytes` and the rest move to `kept` in their old order. Moving may empty
  // the originals, so from here on only `kept` is fit to be written back.
  for (auto& e : grave->events) {
    if (std::find(ids.begin(), ids.end(), e.id) != ids.end()) bytes += e.size();
    else kept.push_back(std::move(e));
  }
  // The refusal waits until here so that its message can tell how many bytes would be lost.
  if (!a.force) {
    s.err << "yot purge obliterate: would discard ";
    counted(s.err, ids.size(), "event");
    s.err << " holding " << bytes << " bytes, unrecoverably\n"
          << "nothing was discarded; pass --force to proceed\n";
    return cli::Exit::failure;
  }
  if (auto w = graveyard::write(store_dir, kept, graveAccess(store_dir)); !w) return graveFail(s.err, w.error());
  s.out << "obliterated: ";
  counted(s.out, ids.size(), "event");
  s.out << ", " << bytes << " bytes\n";
  return cli::Exit::ok;
}

}  // namespace

// Answers help and faults before looking for a repository, so both work outside one, then finds
// the store directory and hands over to one action.
cli::Exit runPurge(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const cli::PurgeResult parsed = cli::parsePurgeArgs(args);
  if (parsed.args.help) {
    s.out << kPurgeHelp;
    return cli::Exit::ok;
  }
  if (parsed.fault) return cli::usageError(s.err, "purge", parsed.fault->kind, parsed.fault->word);
  const cli::PurgeArgs& a = parsed.args;

  std::optional<cli::Root> root;
  // A false result is reported as running out of memory, which keeps it apart from an empty
  // `root`, reported as no checkout.
  if (!ranWithinMemory([&] { root = cli::resolveRoot(std::nullopt); })) return oom(s.err);
  if (!root) return reportNoCheckout(s.err);
  // `store_dir` is a bare descriptor number that owns nothing, so `held` is declared at this level
  // to live until the action has returned.
  io::Fd held;
  const std::optional<int> store_dir = storelog::storeDirOfRoot(root->dir.get(), held);
  if (!store_dir) return readFail(s.err);
  switch (*a.sub) {
    case cli::PurgeSub::checkins: return runCheckins(*store_dir, *root, a, s, ambient);
    case cli::PurgeSub::list: return runList(*store_dir, s);
    case cli::PurgeSub::undo: return runUndo(*store_dir, a, s);
    case cli::PurgeSub::obliterate: return runObliterate(*store_dir, a, s);
  }
  return cli::Exit::failure;
}

}  // namespace yot::cmd::purge
