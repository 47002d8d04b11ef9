// The undo and redo verbs over the checkout's one-level undo journal.
#include <new>

#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/trees/verbs.hpp"
#include "cmd/worktree/verbs.hpp"
#include "cmd/precedent.hpp"
#include "workspace/checkout.hpp"
#include "worktree/undo.hpp"

namespace yot::cmd::worktree {

// What "yot redo --help" and "yot help redo" print.
extern const std::string_view kRedoHelp = R"yot(usage: yot redo [-n|--dry-run] [-h|--help]

Reapply the change you just undid with 'yot undo', restoring every affected
file and the checkout record to their state after that change. Single level:
redo is available only immediately after an undo; a new update or revert
clears it.

options:
  -n, --dry-run name the files (and the checkout record) a redo would
                restore; change nothing
  -h, --help    show this help and exit

exit status:
  0  the change was reapplied
  1  nothing to redo, the journal is damaged, or this is not a yot repository
  2  usage error (an unknown option or an unexpected argument)
)yot";

// What "yot undo --help" and "yot help undo" print.
extern const std::string_view kUndoHelp = R"yot(usage: yot undo [-n|--dry-run] [-h|--help]

Undo the last working-file change made by 'yot update' or 'yot revert',
restoring every affected file and the checkout record to their state before
that change. Single level: only the most recent change can be undone; a second
'yot undo' in a row has nothing left to undo.

Use 'yot redo' to reapply a change you just undid. A new update or revert
clears the redo slot.

options:
  -n, --dry-run name the files (and the checkout record) a undo would
                restore; change nothing
  -h, --help    show this help and exit

exit status:
  0  the change was undone
  1  nothing to undo, the journal is damaged, or this is not a yot repository
  2  usage error (an unknown option or an unexpected argument)
)yot";

// The scanner of both verbs.
UndoResult parseUndoArgs(cli::Args args) {
  UndoResult res;
  cli::FirstFault<UndoResult::Kind> fault;
  const cli::FlagSpec table[] = {
      {"--help", "-h", &res.args.help},
      {"--dry-run", "-n", &res.args.dry_run},
  };
  // The scan only fills the flags and the fault slot; nothing is reported here, so the caller
  // decides what to print and which exit code to use.
  cli::scanOptions(args, table, {.fault = fault, .operands_after_dashdash = false});
  // Help wins over a bad command line: with both --help and an unknown option recorded, the kind
  // is left alone and the caller prints the help text instead of a usage error.
  if (!res.args.help && fault) {
    res.kind = *fault.kind;
    res.word = fault.word;
  }
  return res;
}

namespace {

// Picks the verb's name, journal direction, help text and output tag in undoRedo, which is
// otherwise the same for both verbs.
enum class UndoKind : uint8_t { undo = 0, redo = 1 };

using cli::Exit;

// Always returns failure, so callers can return its result directly. The verb serves as prefix and
// as part of the text: an empty redo slot gives "yot redo: nothing to redo".
Exit undoFail(cli::Writer& err, std::string_view verb, undo::Error e) {
  err << "yot " << verb << ": ";
  switch (e) {
    case undo::Error::Storage: err << "cannot restore working tree: input/output error\n"; break;
    case undo::Error::Corrupt:
    case undo::Error::InvalidPath: err << "the undo journal is damaged\n"; break;
    case undo::Error::Empty: err << "nothing to " << verb << "\n"; break;
  }
  return Exit::failure;
}

// True when the checkout record names a merge parent or a special operation. A failed read and an
// absent record both count as no pending merge.
bool mergePending(int root) {
  auto rec = yot::checkout::read(root);
  return rec && *rec && (!(*rec)->merge_parent.empty() || !(*rec)->special_op.empty());
}

Exit undoRedo(cli::Args args, cli::Streams& s, UndoKind kind) {
  const bool is_undo = kind == UndoKind::undo;
  const std::string_view verb = is_undo ? "undo" : "redo";
  const undo::Direction dir = is_undo ? undo::Direction::undo_dir : undo::Direction::redo_dir;

  const UndoResult parsed = parseUndoArgs(args);
  // Help and usage errors are settled before the checkout is looked for, so they work outside one
  // too.
  if (parsed.args.help) {
    s.out << (is_undo ? kUndoHelp : kRedoHelp);
    return Exit::ok;
  }
  switch (parsed.kind) {
    case UndoResult::Kind::ok: break;
    case UndoResult::Kind::unknown_option:
      return cli::usageError(s.err, verb, cli::UsageKind::unknown_option, parsed.word);
    case UndoResult::Kind::extra_argument:
      return cli::usageError(s.err, verb, cli::UsageKind::extra_argument, parsed.word);
  }

  const auto found = cli::discoverRoot();
  if (!found) return cmd::reportNoCheckout(s.err);
  // The descriptor is borrowed from `found`, which has to stay in scope for as long as `root` is
  // used.
  const int root = found->dir.get();

  // Peek has three outcomes: an error, no entry for this direction, or the entry. Its path list is
  // taken before the swap because the dry run, the precedent cleanup and the final report all use
  // it.
  auto peeked = undo::peek(root, dir);
  if (!peeked) return undoFail(s.err, verb, peeked.error());
  if (!*peeked) return undoFail(s.err, verb, undo::Error::Empty);
  const undo::Peek& peek = **peeked;

  if (parsed.args.dry_run) {
    for (const std::string& p : peek.paths) s.out << verb << " would restore " << p << "\n";
    if (peek.restores_checkout) s.out << verb << " would restore the checkout record\n";
    return Exit::ok;
  }

  // Has to be read before the swap, which may replace the checkout record; comparing the answers
  // before and after shows whether this step ended a merge.
  const bool was_merging = mergePending(root);
  if (auto r = undo::swap(root, dir); !r) return undoFail(s.err, verb, r.error());
  // A merge abandoned this way leaves no conflicts behind to be learned
  // from the files it put back.
  if (was_merging && !mergePending(root)) {
    // The views point into the strings of `peek.paths`, so `peeked` must outlive the call below.
    std::vector<std::string_view> paths(peek.paths.begin(), peek.paths.end());
    precedent::dropPendingAtUndo(root, paths);
  }

  // Both tags are six characters wide, so paths line up. They are printed only after the swap has
  // succeeded.
  const std::string_view tag = is_undo ? "UNDO  " : "REDO  ";
  for (const std::string& p : peek.paths) s.out << tag << p << "\n";
  s.out << verb << ": working tree restored\n";
  return Exit::ok;
}



}  // namespace

cli::Exit runUndo(cli::Args args, cli::Streams& s, const cli::Ambient&) { return undoRedo(args, s, UndoKind::undo); }
cli::Exit runRedo(cli::Args args, cli::Streams& s, const cli::Ambient&) { return undoRedo(args, s, UndoKind::redo); }

}  // namespace yot::cmd::worktree
