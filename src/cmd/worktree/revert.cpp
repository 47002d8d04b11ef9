// The revert verb: puts tracked files back to their content (and mode) at
// the current check-in or another one, without moving the checkout or
// changing what is tracked. The files it will write are decided first, so
// that the undo journal pictures exactly those: a revert that writes nothing
// leaves the journal (and with it a pending redo) as it was.
#include <array>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "base/textutil.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/trees/verbs.hpp"
#include "cmd/worktree/verbs.hpp"
#include "model/repository.hpp"
#include "tracking/compare.hpp"
#include "tracking/treestat.hpp"
#include "workspace/managed.hpp"
#include "worktree/undo.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::worktree {

// What "yot revert --help" and "yot help revert" print.
extern const std::string_view kRevertHelp = R"yot(usage: yot revert [-r VERSION] [-n] [PATH...]

Restore managed files to their contents at the current check-in, discarding
working-tree edits. With no PATH, every managed file is reverted; name one
or more paths to revert just those. -r VERSION takes the contents from
another check-in instead, leaving the checkout where it is (the tree then
shows those files as edited); -n names what would be restored and writes
nothing. A revert is undone with 'yot undo'.

revert changes file contents only — it never changes which files are
tracked. A managed file that the current check-in does not contain (added
but never committed, or deleted at this check-in) is reported and left
alone, never recreated.

options:
  -r, --revision VERSION
                restore from VERSION (any check-in name) instead of the
                current check-in
  -n, --dry-run print 'would revert PATH' per file; write nothing
  -h, --help    show this help and exit

exit status:
  0  the named files were reverted (or had nothing to restore)
  1  a path is not tracked, a file could not be written, the checkout is
     unborn, or this is not a yot repository
  2  usage error (an unknown option)
)yot";

RevertResult parseRevertArgs(cli::Args args) {
  RevertResult res;
  RevertArgs& a = res.args;
  const std::array<cli::FlagSpec, 3> table{{
      {"--help", "-h", &a.help},
      {"--revision", "-r", &a.version},
      {"--dry-run", "-n", &a.dry_run},
  }};
  cli::Collected c = cli::collectPositionals(args, table);
  a.paths = std::move(c.paths);
  if (!a.help && c.unknown_option) {
    res.kind = RevertResult::Kind::unknown_option;
    res.word = *c.unknown_option;
  }
  return res;
}

namespace {

using cli::Exit;
using Rid = repostate::Rid;
constexpr std::string_view kVerb = "revert";
constexpr std::string_view kPre = "yot revert: ";

enum class RevertOutcome : uint8_t { reverted = 0, skipped = 1, failed = 2 };

void revertNotTracked(cli::Writer& err, std::string_view path) {
  err << kPre << "'" << textutil::escapeControls(path) << "' is not tracked (use 'yot add' to track it)\n";
}

Exit revertNoCheckout(cli::Writer& err) {
  err << kPre << "nothing to revert to (the working checkout is unborn)\n";
  return Exit::failure;
}

Exit revertJournalFail(cli::Writer& err, undo::Error) {
  err << kPre << "cannot write the undo journal: input/output error\n";
  return Exit::failure;
}

// A failure to look up or read a source file.
void revertFileFail(cli::Writer& err, std::string_view path, repository::Error e) {
  using E = repository::Error;
  switch (e) {
    case E::CannotRead: err << kPre << "cannot read '" << textutil::escapeControls(path) << "': input/output error\n"; return;
    case E::NotARepo: cmd::reportNoCheckout(err); return;
    case E::NotManifest: err << kPre << "not a check-in\n"; return;
    case E::BaselineUnresolvable: err << kPre << "cannot resolve the baseline of a delta check-in\n"; return;
    case E::BaselineIsDelta: err << kPre << "the baseline of a delta check-in is itself a delta\n"; return;
    default: err << kPre << "cannot read '" << textutil::escapeControls(path) << "': repository is corrupt\n"; return;
  }
}

// What the first pass decided for one target.
struct Planned {
  enum class Kind : uint8_t {
    not_in_source,    // reported and left alone
    clean,            // nothing to do
    write,            // restore from `card`
    content_missing,  // the store lacks the content
    lookup_failed,    // `error` says why
  } kind = Kind::clean;
  std::string_view path;
  const artifact::FCard* card = nullptr;
  repository::Error error = repository::Error::Corrupt;
  bool again = false;  // the same path was already a target before
};

// Whether a symbolic link stands in place of a directory on the way to
// `path`, which is why a write there was refused.
bool linkOnTheWay(int root, std::string_view path) {
  for (size_t end = path.find('/'); end != std::string_view::npos; end = path.find('/', end + 1)) {
    auto st = update::statExistingCached(nullptr, root, path.substr(0, end));
    if (!st || !*st) return false;
    if ((*st)->isSymlink()) return true;
  }
  return false;
}

// Restores one planned file; prints its own line.
RevertOutcome revertOne(repository::Repository& repo, int root, const Planned& p, std::string_view label,
                        bool dry_run, update::ParentCache& parents, cli::Streams& s) {
  using K = Planned::Kind;
  switch (p.kind) {
    case K::clean: return RevertOutcome::skipped;
    case K::not_in_source:
      s.err << kPre << "'" << textutil::escapeControls(p.path) << "' is not in " << label << "; left unchanged\n";
      return RevertOutcome::skipped;
    case K::lookup_failed: revertFileFail(s.err, p.path, p.error); return RevertOutcome::failed;
    case K::content_missing:
      s.err << kPre << "content for '" << textutil::escapeControls(p.path) << "' is missing; left unchanged\n";
      return RevertOutcome::failed;
    case K::write: break;
  }
  const artifact::FCard& card = *p.card;
  if (p.again) {
    // Written by its first mention: clean now unless that write failed.
    const auto seen = yot::tracking::inspectDiffFile(root, p.path, &card, nullptr);
    if (seen == yot::tracking::DiffInspection::oom) throw std::bad_alloc();
    if (seen == yot::tracking::DiffInspection::same) return RevertOutcome::skipped;
  }
  if (dry_run) {
    s.out << "would revert " << textutil::escapeControls(p.path) << "\n";
    return RevertOutcome::reverted;
  }
  auto bytes = repo.blob(*card.hash);
  if (!bytes) {
    revertFileFail(s.err, p.path, bytes.error());
    return RevertOutcome::failed;
  }
  if (!*bytes) {
    s.err << kPre << "content for '" << textutil::escapeControls(p.path) << "' is missing; left unchanged\n";
    return RevertOutcome::failed;
  }
  // Not synced one by one: the journal that can put every pre-image back
  // is durable before the first write, and the bytes written are the
  // store's.
  auto written = update::writePayload(root, p.path, **bytes, card.mode, false, nullptr, false, &parents);
  if (!written) {
    if (linkOnTheWay(root, p.path))
      s.err << kPre << "'" << textutil::escapeControls(p.path) << "' is a symlink, which yot does not support; left unchanged\n";
    else
      s.err << kPre << "cannot restore '" << textutil::escapeControls(p.path) << "': input/output error\n";
    return RevertOutcome::failed;
  }
  s.out << "REVERT   " << textutil::escapeControls(p.path) << "\n";
  return RevertOutcome::reverted;
}

}  // namespace

Exit runRevert(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  const RevertResult parsed = parseRevertArgs(args);
  const RevertArgs& a = parsed.args;
  if (a.help) {
    s.out << kRevertHelp;
    return Exit::ok;
  }
  if (parsed.kind == RevertResult::Kind::unknown_option)
    return cli::usageError(s.err, kVerb, cli::UsageKind::unknown_option, parsed.word);

  repository::Repository repo;
  cli::Root found;
  if (Exit e = cmd::openRepo(s, kVerb, std::nullopt, false, false, repo, found); e != Exit::ok) return e;
  const int root = found.dir.get();

  const auto current = repo.currentCheckoutRid();
  if (!current) return revertNoCheckout(s.err);
  Rid source = *current;
  std::string label = "the current check-in";
  if (a.version) {
    auto r = repo.resolve(*a.version);
    if (!r) {
      if (r.error() == repository::Error::Ambiguous)
        s.err << kPre << "name '" << *a.version << "' is ambiguous\n";
      else
        s.err << kPre << "check-in '" << *a.version << "' not found\n";
      return Exit::failure;
    }
    source = *r;
    label = "check-in '" + std::string(*a.version) + "'";
  }

  auto tracked = managed::ManagedSet::read(root);
  if (!tracked) return cmd::managedFail(s.err, kVerb, tracked.error());

  bool failed = false;
  std::vector<std::string_view> targets;
  std::vector<std::string> keys;  // repository paths of the operands
  if (a.paths.empty()) {
    targets.assign(tracked->paths.begin(), tracked->paths.end());
  } else {
    const auto cwd = cli::currentPathAlloc();
    if (!cwd) {
      s.err << kPre << "cannot determine the current directory\n";
      return Exit::failure;
    }
    keys.reserve(a.paths.size());
    for (std::string_view operand : a.paths) {
      cli::Resolved r = cli::repoRelative(found.abs, *cwd, operand);
      if (r.kind != cli::Resolved::Kind::key) {
        revertNotTracked(s.err, operand);
        failed = true;
        continue;
      }
      if (!tracked->contains(r.key)) {
        revertNotTracked(s.err, r.key);
        failed = true;
        continue;
      }
      keys.push_back(std::move(r.key));
    }
    targets.assign(keys.begin(), keys.end());
  }

  // The source's effective files, read once.
  std::vector<Planned> plan(targets.size());
  // The cards view `listed`, which lives to the end of the run.
  repository::Result<std::optional<repository::Repository::FileList>> listed{std::nullopt};
  std::unordered_map<std::string_view, artifact::FCard> cards;
  if (!targets.empty()) {
    listed = repo.files(source);
    if (!listed || !*listed) {
      revertFileFail(s.err, targets.front(), listed ? repository::Error::Corrupt : listed.error());
      return Exit::failure;
    }
    cards.reserve(tracked->paths.size());
    for (auto it = (*listed)->iterator(); auto card = it.next();) cards.emplace(card->filename, *card);
  }

  // What each target needs, and the paths to be written, once each.
  yot::tracking::TreeStat stat = yot::tracking::TreeStat::load(root);
  update::ParentCache parents;
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> journal;
  for (size_t i = 0; i < targets.size(); ++i) {
    Planned& p = plan[i];
    p.path = targets[i];
    const auto it = cards.find(p.path);
    if (it == cards.end()) {
      p.kind = Planned::Kind::not_in_source;
      continue;
    }
    p.card = &it->second;
    if (!seen.insert(p.path).second) {
      // Decided by its first mention.
      for (size_t j = 0; j < i; ++j)
        if (plan[j].path == p.path) {
          p.kind = plan[j].kind;
          p.error = plan[j].error;
          break;
        }
      p.again = true;
      continue;
    }
    using D = yot::tracking::DiffInspection;
    switch (yot::tracking::inspectDiffFile(root, p.path, p.card, &stat, &parents)) {
      case D::same: p.kind = Planned::Kind::clean; continue;
      case D::oom: throw std::bad_alloc();
      case D::corrupt:
        p.kind = Planned::Kind::lookup_failed;
        p.error = repository::Error::Corrupt;
        continue;
      default: break;  // missing, edited, of another kind, or unreadable
    }
    auto present = repo.blobPresent(*p.card->hash);
    if (!present) {
      p.kind = Planned::Kind::lookup_failed;
      p.error = present.error();
      continue;
    }
    p.kind = *present ? Planned::Kind::write : Planned::Kind::content_missing;
    if (*present) journal.push_back(p.path);
  }
  stat.persist(root);

  if (!journal.empty() && !a.dry_run) {
    if (auto r = undo::record(root, std::span<const std::string_view>(journal)); !r)
      return revertJournalFail(s.err, r.error());
  }

  uint64_t reverted = 0;
  for (const Planned& p : plan) {
    switch (revertOne(repo, root, p, label, a.dry_run, parents, s)) {
      case RevertOutcome::reverted: ++reverted; break;
      case RevertOutcome::failed: failed = true; break;
      case RevertOutcome::skipped: break;
    }
  }
  if (reverted > 0 && !a.dry_run) s.err << " \"yot undo\" is available to undo changes to the working checkout.\n";
  return failed ? Exit::failure : Exit::ok;
}



}  // namespace yot::cmd::worktree
