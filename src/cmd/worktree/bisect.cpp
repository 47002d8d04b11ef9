// The bisect verb: the marks of a bisection kept in the checkout file, the
// candidate span computed by the repository model, and every move of the
// working tree made by the working-tree transaction (so each can be undone).
#include <algorithm>
#include <new>

#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/trees/verbs.hpp"
#include "cmd/worktree/verbs.hpp"
#include "model/repository.hpp"
#include "workspace/bisect.hpp"
#include "workspace/checkout.hpp"
#include "worktree/update.hpp"

namespace yot::cmd::worktree {

// What "yot bisect --help" and "yot help bisect" print.
extern const std::string_view kBisectHelp = R"yot(usage: yot bisect bad NAME | good NAME | next | status | reset

Binary-search the check-in DAG for the check-in that introduced a defect.
Mark a known-bad and a known-good check-in; yot narrows the candidate span
to the ancestors of the bad check-in that are not ancestors of any good one
and moves the working tree to the midpoint for you to test. Repeat until one
check-in remains — the first bad check-in.

subcommands:
  bad NAME    mark NAME as containing the defect
  good NAME   mark NAME as free of the defect
  next        move to (or re-announce) the current probe check-in
  status      show the marks, the current probe, and the remaining count
  reset       end the bisection and restore the starting check-in

NAME resolves like 'yot info' — a full or abbreviated artifact ID, a branch,
or a tag. Marking moves the working tree through the update engine, so a move
is refused over a dirty working tree and is recoverable with 'yot undo'. The
bisection state lives in .yot-checkout and never enters the repository.

options:
  -h, --help    show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

namespace {

// The positional part of the bisect scan: the sub-command, then its NAME.
struct BisectScan {
  // Counts every positional word, including ones that were refused, so a word's role depends on
  // its position alone.
  unsigned npos = 0;
  std::optional<std::string_view> name;
  // Holds only the earliest fault; parseBisectArgs returns it unless help was asked for.
  std::optional<BisectResult> first_err;
  // Stays empty when no word was given or the first one was not recognised.
  std::optional<BisectSub> sub;
  void positional(std::string_view word);
  void offend(BisectResult::Kind kind, std::string_view word);
};

// Later faults are dropped, so the user hears about the leftmost mistake.
void BisectScan::offend(BisectResult::Kind kind, std::string_view word) {
  if (!first_err) first_err = BisectResult{kind, {}, word};
}

void BisectScan::positional(std::string_view word) {
  using K = BisectResult::Kind;
  // Takes the current position and moves the counter on in one step: 0 is the sub-command, 1 is
  // NAME, and anything later is surplus.
  const unsigned at = npos++;
  if (at == 0) {
    if (word == "bad") sub = BisectSub::bad;
    else if (word == "good") sub = BisectSub::good;
    else if (word == "next") sub = BisectSub::next;
    else if (word == "status") sub = BisectSub::status;
    else if (word == "reset") sub = BisectSub::reset;
    else offend(K::bad_subcommand, word);
    return;
  }
  if (at == 1) {
    if (!sub) return;  // after an unrecognised first word
    // Only the two marking sub-commands take a NAME, so "good trunk" stores trunk while "status
    // trunk" faults on trunk.
    if (*sub == BisectSub::bad || *sub == BisectSub::good) name = word;
    else offend(K::extra_argument, word);
    return;
  }
  // No sub-command takes a third word: "bad a b" faults on b.
  offend(K::extra_argument, word);
}

}  // namespace

// The outcome is settled after the whole scan: help wins over any fault, then comes the first
// fault, then a missing sub-command, and last a missing NAME. A successful result for bad or good
// therefore always carries a name, which runBisect relies on.
BisectResult parseBisectArgs(cli::Args args) {
  using K = BisectResult::Kind;
  BisectScan scan;
  bool help = false;
  const cli::FlagSpec table[] = {{"--help", "-h", &help}};
  // The kind of scan fault is ignored: whatever the scanner objects to is reported as an unknown
  // option.
  auto fault = [&](cli::ScanFault, std::string_view w) { scan.offend(K::unknown_option, w); };
  // Accepts each word as far as the scanner is concerned, because BisectScan judges surplus words
  // itself.
  auto operand = [&](std::string_view w) {
    scan.positional(w);
    return true;
  };
  cli::scanOptions(args, table, {.fault = fault, .operand = operand});
  if (help) {
    BisectResult r;
    r.args.help = true;
    return r;
  }
  if (scan.first_err) return *scan.first_err;
  // Reached when there were no positional words. The offending word is left empty because there is
  // none to quote.
  if (!scan.sub) return BisectResult{K::bad_subcommand, {}, {}};
  if ((*scan.sub == BisectSub::bad || *scan.sub == BisectSub::good) && !scan.name)
    return BisectResult{K::missing_name, {}, {}};
  return BisectResult{K::ok, BisectArgs{scan.name, *scan.sub, false}, {}};
}

namespace {

using cli::Exit;
using Rid = repostate::Rid;
constexpr std::string_view kVerb = "bisect";

// Shortens a name for display only. A name under 12 characters comes back whole, and the result is
// a view into the argument, which must outlive it.
std::string_view bisectShort(std::string_view name) { return name.substr(0, 12); }

// Returns failure so that callers can report and leave in one statement.
Exit bisectDiag(cli::Writer& err, std::string_view text) {
  err << "yot bisect: " << text << "\n";
  return Exit::failure;
}

Exit bisectNoSession(cli::Writer& err) { return bisectDiag(err, "no bisect in progress"); }
// Reset is a way out here because bisectReset does not look up any of the marks.
Exit bisectInconsistent(cli::Writer& err) {
  return bisectDiag(err, "bisect state names a check-in not in this repository; run 'yot bisect reset'");
}
Exit bisectStateFail(cli::Writer& err, bisect::Error e) {
  switch (e) {
    case bisect::Error::Corrupt:
      // Reset recovers from this because bisectReset clears a corrupt session instead of refusing
      // it.
      return bisectDiag(err, "cannot read bisect state: .yot-checkout is corrupt; run 'yot bisect reset' to recover");
    case bisect::Error::Storage: return bisectDiag(err, "cannot read bisect state: input/output error");
    case bisect::Error::TooLarge:
      return bisectDiag(err, "cannot write bisect state: the session holds too many marks");
  }
  return Exit::failure;
}

// Words a failure for both the move itself and the clean-tree test in openCleanTree. Several
// errors share one text where the user is told the same thing.
Exit bisectMoveFail(cli::Writer& err, update::Error e) {
  using E = update::Error;
  switch (e) {
    case E::WorktreeNotClean: return bisectDiag(err, "working tree is not clean");
    case E::UnmanagedCollision: return bisectDiag(err, "an untracked file or directory is in the way");
    case E::Storage:
    case E::PathMissing:
    case E::SparseMergeUnsupported: return bisectDiag(err, "cannot update working tree: input/output error");
    case E::TransactionUnavailable: return bisectDiag(err, "cannot create a transaction directory");
    case E::RollbackFailed:
      return bisectDiag(err,
                        "move failed and could not be rolled back; the previous working-tree state is retained "
                        "for recovery");
    // The tree has already moved in this case, yet the result is still a failure, so callers stop
    // before their closing message.
    case E::CleanupFailed: return bisectDiag(err, "move committed, but the transaction directory could not be removed");
    case E::StateRecordInvalid:
      return bisectDiag(err, "cannot read repository: a stored artifact is not a usable check-in state record");
    case E::CurrentStateInvalid: return bisectDiag(err, "current working-tree state is invalid");
    case E::InvalidPath: return bisectDiag(err, "the check-in names an invalid file path");
    case E::ReservedPath: return bisectDiag(err, "the check-in names a reserved file path");
    case E::FileContentMissing: return bisectDiag(err, update::stageFaultReason());
    // These all come down to one message, that the stored history cannot be relied on.
    case E::Corrupt:
    case E::Overflow:
    case E::AggregateChecksumMismatch:
    case E::BaselineContentMissing:
    case E::BaselineIsDelta:
    case E::BaselineNameMismatch:
    case E::BaselineNotFound:
    case E::BaselineNotManifest:
    case E::CheckinContentMissing:
    case E::CheckinNameMismatch:
    case E::CheckinNotFound:
    case E::InvalidCheckinId:
    case E::TargetNotManifest: return bisectDiag(err, "cannot read repository: repository is corrupt");
  }
  return Exit::failure;
}

// Removes every element equal to `name`, keeping the order of the rest.
void bisectRemove(std::vector<std::string>& list, std::string_view name) {
  std::erase_if(list, [&](const std::string& n) { return n == name; });
}

// The session, or none when there is none; a failure was reported.
struct SessionRead {
  std::optional<bisect::Session> session;
  // Separates a read that failed, already reported, from a checkout that merely has no session; in
  // both cases session is empty.
  bool failed = false;
};

// Callers must test failed before session, or an unreadable state would be taken for an absent
// one.
SessionRead readSession(int root, cli::Writer& err) {
  auto r = bisect::read(root);
  if (!r) {
    bisectStateFail(err, r.error());
    return {std::nullopt, true};
  }
  return {std::move(*r), false};
}

// The rids of full names; none when one is unknown.
std::optional<std::vector<Rid>> bisectRids(const repository::Repository& repo, std::span<const std::string> names) {
  // One unknown name discards the whole list, so a span is never computed from only some of the
  // marks.
  std::vector<Rid> out;
  out.reserve(names.size());
  for (const std::string& n : names) {
    // Uses lookup rather than resolve because the session holds full names, as bisectMark stores
    // them.
    const auto rid = repo.lookup(n);
    if (!rid) return std::nullopt;
    out.push_back(*rid);
  }
  return out;
}

// The span of the session's marks; none after a diagnostic.
std::optional<repostate::RepoState::BisectOutcome> bisectSpanOf(const repository::Repository& repo,
                                                               const bisect::Session& session, cli::Writer& err) {
  // All three lists are converted before any is tested, so an unknown name in any of them gives
  // the same single diagnostic.
  const auto bad = bisectRids(repo, session.bad);
  const auto good = bisectRids(repo, session.good);
  const auto skipped = bisectRids(repo, session.skipped);
  if (!bad || !good || !skipped) {
    bisectInconsistent(err);
    return std::nullopt;
  }
  auto span = repo.bisectSpan(*bad, *good, *skipped);
  if (!span) {
    // Inverted marks get a text of their own; every other error from the span is reported as a
    // lack of common history.
    if (span.error() == repository::Error::InvertedMarks)
      bisectDiag(err, "the bad check-in is an ancestor of a good check-in; the marks are inverted");
    else
      bisectDiag(err, "the good and bad marks share no common history");
    return std::nullopt;
  }
  return *span;
}

// Moves the working tree to the check-in `name` (full).
Exit bisectMove(repository::Repository& repo, int root, const logstore::LogStore& log, std::string_view name,
                cli::Writer& err) {
  // The open repository is passed along with the log that openCleanTree obtained from it. Callers
  // reach this point only after that function has found the tree clean.
  auto moved = update::applyCheckinWith(root, log, name, update::ManifestOpt::inherit(),
                                        update::SparseOpt::inherit(), &repo, nullptr);
  if (!moved) return bisectMoveFail(err, moved.error());
  return Exit::ok;
}

// The store log and a clean tree; none after a diagnostic.
const logstore::LogStore* openCleanTree(repository::Repository& repo, int root, cli::Writer& err) {
  // The log comes first because the clean-tree test needs it. The pointer returned is borrowed, so
  // callers use it while repo is still open.
  auto log = repo.logStore();
  if (!log) {
    cmd::repoOpenFail(err, kVerb, log.error());
    return nullptr;
  }
  if (auto clean = update::requireCleanTree(root, **log); !clean) {
    bisectMoveFail(err, clean.error());
    return nullptr;
  }
  return *log;
}

Exit bisectAnnounceCulprit(repository::Repository& repo, int root, const logstore::LogStore& log, Rid culprit,
                           cli::Streams& s) {
  const std::string name(repo.hashOf(culprit));
  // The move comes before the announcement, so the culprit is named only once the tree stands on
  // it.
  if (Exit e = bisectMove(repo, root, log, name, s.err); e != Exit::ok) return e;
  auto man = repo.manifest(culprit);
  if (!man) return bisectDiag(s.err, "cannot read repository: repository is corrupt");
  std::string_view comment;
  // An active "comment" tag takes precedence over the comment in the manifest. The tag's value is
  // printed as it is, while the manifest's is cut to its first line; with neither, the line holds
  // only its indent.
  if (const auto tagged = repo.state().activeTagValue(culprit, "comment")) comment = *tagged;
  else if (*man && (*man)->manifest.c) comment = cmd::firstCommentLine((*man)->manifest.c->comment);
  s.out << "bisect: " << bisectShort(name) << " is the first bad check-in\n"
        << "    " << comment << "\n";
  return Exit::ok;
}

// Requires at least one bad and one good mark. The order matters: the tree and the span are
// checked before the session is written, so a dirty tree or inverted marks leave the stored
// session as it was. bisectNext passes write as false because it changes no marks.
Exit bisectAdvance(repository::Repository& repo, int root, cli::Streams& s, const bisect::Session& session,
                   bool write) {
  const logstore::LogStore* log = openCleanTree(repo, root, s.err);
  if (!log) return Exit::failure;
  const auto span = bisectSpanOf(repo, session, s.err);
  if (!span) return Exit::failure;
  if (write) {
    // Written before the move, so if the move fails the new mark is kept and "yot bisect next" can
    // try again.
    if (auto w = bisect::write(root, session); !w) return bisectStateFail(s.err, w.error());
  }
  // No probe means there is nothing left to test and the span has narrowed to its culprit.
  if (!span->probe) return bisectAnnounceCulprit(repo, root, *log, span->culprit, s);
  const std::string probe(repo.hashOf(*span->probe));
  if (Exit e = bisectMove(repo, root, *log, probe, s.err); e != Exit::ok) return e;
  s.out << "bisect: " << span->untested << " untested candidate(s) remain; testing " << bisectShort(probe) << "\n";
  return Exit::ok;
}

// Edits a copy of the session in memory and leaves saving it to the last step. Once both sides
// have a mark, bisectAdvance does the saving and the move; until then the session is written here
// and the tree is not touched.
Exit bisectMark(repository::Repository& repo, int root, cli::Streams& s, std::string_view name, BisectSub kind) {
  auto rid = repo.resolve(name);
  if (!rid) {
    if (rid.error() == repository::Error::NotFound) s.err << "yot bisect: check-in '" << name << "' not found\n";
    else s.err << "yot bisect: name '" << name << "' is ambiguous\n";
    return Exit::failure;
  }
  // The full name is stored, not what the user typed, so a branch that moves on or an abbreviation
  // that becomes ambiguous later does not change the mark.
  const std::string mark(repo.hashOf(*rid));
  SessionRead read = readSession(root, s.err);
  if (read.failed) return Exit::failure;
  bisect::Session session;
  if (read.session) {
    session = std::move(*read.session);
  } else if (auto rec = yot::checkout::read(root); rec && *rec) {
    session.start = (*rec)->version;
  }
  // Clearing the name from all three lists first keeps a check-in in one list at most and avoids
  // duplicates. For example, with good holding A alone and no bad marks, "bad A" leaves bad
  // holding A and good empty, so the user is asked for a good check-in.
  bisectRemove(session.bad, mark);
  bisectRemove(session.good, mark);
  bisectRemove(session.skipped, mark);
  const bool bad = kind == BisectSub::bad;
  (bad ? session.bad : session.good).push_back(mark);
  // The session is not yet saved here; passing true makes bisectAdvance write it after its checks.
  if (!session.bad.empty() && !session.good.empty()) return bisectAdvance(repo, root, s, session, true);
  if (auto w = bisect::write(root, session); !w) return bisectStateFail(s.err, w.error());
  // Exactly one side is empty at this point, since a mark was just added and the test above
  // failed, so the hint names the side still missing.
  s.out << "bisect: marked " << bisectShort(mark) << (bad ? " bad" : " good") << "\n"
        << "bisect: mark a " << (session.bad.empty() ? "bad" : "good") << " check-in to begin bisecting\n";
  return Exit::ok;
}

// Recomputes the span from the stored marks and moves to its probe. Repeating it with the same
// marks and history announces the same check-in again.
Exit bisectNext(repository::Repository& repo, int root, cli::Streams& s) {
  SessionRead read = readSession(root, s.err);
  if (read.failed) return Exit::failure;
  if (!read.session) return bisectNoSession(s.err);
  const bisect::Session& session = *read.session;
  if (!session.bad.empty() && !session.good.empty()) return bisectAdvance(repo, root, s, session, false);
  // A missing side is a failure here, because there is no probe to move to, whereas bisectStatus
  // treats it as an ordinary state.
  s.err << "yot bisect: mark a " << (session.bad.empty() ? "bad" : "good")
        << " check-in before running 'yot bisect next'\n";
  return Exit::failure;
}

// Reads only: it neither writes the session nor moves the tree, so it does not ask for a clean
// tree.
Exit bisectStatus(repository::Repository& repo, int root, cli::Streams& s) {
  SessionRead read = readSession(root, s.err);
  if (read.failed) return Exit::failure;
  if (!read.session) return bisectNoSession(s.err);
  const bisect::Session& session = *read.session;
  // The marks are listed before the span is computed, so they are shown even when the span then
  // fails.
  for (const std::string& n : session.bad) s.out << "bisect: bad  " << bisectShort(n) << "\n";
  for (const std::string& n : session.good) s.out << "bisect: good " << bisectShort(n) << "\n";
  for (const std::string& n : session.skipped) s.out << "bisect: skip " << bisectShort(n) << "\n";
  if (session.bad.empty() || session.good.empty()) {
    s.out << "bisect: mark a " << (session.bad.empty() ? "bad" : "good") << " check-in to begin bisecting\n";
    return Exit::ok;
  }
  // The probe is worked out again from the marks, by the same route bisectAdvance takes.
  const auto span = bisectSpanOf(repo, session, s.err);
  if (!span) return Exit::failure;
  if (span->probe)
    s.out << "bisect: testing " << bisectShort(repo.hashOf(*span->probe)) << " (" << span->untested
          << " untested candidate(s) remain)\n";
  else
    s.out << "bisect: " << bisectShort(repo.hashOf(span->culprit)) << " is the first bad check-in\n";
  return Exit::ok;
}

Exit bisectReset(repository::Repository& repo, int root, cli::Streams& s) {
  // Reads directly rather than through readSession, which would report a corrupt state and fail;
  // here that state has to be clearable.
  auto r = bisect::read(root);
  if (!r) {
    if (r.error() == bisect::Error::Corrupt) {
      // The starting check-in cannot be learned from a corrupt state, so the tree stays where it
      // is and the message says so.
      bisect::clear(root);
      s.out << "bisect: cleared corrupt bisect state (working tree not restored)\n";
      return Exit::ok;
    }
    return bisectStateFail(s.err, r.error());
  }
  if (!*r) return bisectNoSession(s.err);
  const bisect::Session& session = **r;
  // Comes before the test of start, so a dirty tree refuses the reset even when there is nothing
  // to restore.
  const logstore::LogStore* log = openCleanTree(repo, root, s.err);
  if (!log) return Exit::failure;
  // Happens when bisectMark found no checkout record to take a start from.
  if (session.start.empty()) {
    bisect::clear(root);
    s.out << "bisect: reset\n";
    return Exit::ok;
  }
  // The session is cleared only after the move succeeds; the other way round, a failed move would
  // lose the starting check-in.
  if (Exit e = bisectMove(repo, root, *log, session.start, s.err); e != Exit::ok) return e;
  bisect::clear(root);
  s.out << "bisect: reset; working tree restored to " << bisectShort(session.start) << "\n";
  return Exit::ok;
}

}  // namespace

// Usage errors and help are dealt with before the repository is opened, so both work outside one.
Exit runBisect(cli::Args args, cli::Streams& s, const cli::Ambient&) {
  const BisectResult parsed = parseBisectArgs(args);
  using K = BisectResult::Kind;
  using U = cli::UsageKind;
  switch (parsed.kind) {
    case K::ok: break;
    case K::unknown_option: return cli::usageError(s.err, kVerb, U::unknown_option, parsed.word);
    case K::extra_argument: return cli::usageError(s.err, kVerb, U::extra_argument, parsed.word);
    case K::bad_subcommand: return cli::usageError(s.err, kVerb, U::bad_subcommand, parsed.word);
    case K::missing_name: return cli::usageError(s.err, kVerb, U::no_name);
  }
  const BisectArgs& a = parsed.args;
  if (a.help) {
    s.out << kBisectHelp;
    return Exit::ok;
  }
  repository::Repository repo;
  cli::Root found;
  if (Exit e = cmd::openRepo(s, kVerb, std::nullopt, false, true, repo, found); e != Exit::ok) return e;
  // This descriptor is borrowed from found, which stays in scope until the sub-command returns.
  const int root = found.dir.get();
  switch (a.sub) {
    case BisectSub::bad:
    // The name can be dereferenced without a test because the parser rejects bad and good when
    // they come without one.
    case BisectSub::good: return bisectMark(repo, root, s, *a.name, a.sub);
    case BisectSub::next: return bisectNext(repo, root, s);
    case BisectSub::status: return bisectStatus(repo, root, s);
    case BisectSub::reset: return bisectReset(repo, root, s);
  }
  return Exit::failure;
}



}  // namespace yot::cmd::worktree
