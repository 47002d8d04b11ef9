// The undo and redo verbs over the checkout's one-level undo journal.
#include <new>

#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cli/worktree_args.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/trees/verbs.hpp"
#include "cmd/worktree/verbs.hpp"
#include "cmd/precedent.hpp"
#include "workspace/checkout.hpp"
#include "worktree/undo.hpp"

namespace yot::cmd::worktree {

namespace {

enum class UndoKind : uint8_t { undo = 0, redo = 1 };

using cli::Exit;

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

bool mergePending(int root) {
  auto rec = yot::checkout::read(root);
  return rec && *rec && (!(*rec)->merge_parent.empty() || !(*rec)->special_op.empty());
}

Exit undoRedo(cli::Args args, cli::Streams& s, UndoKind kind) {
  const bool is_undo = kind == UndoKind::undo;
  const std::string_view verb = is_undo ? "undo" : "redo";
  const undo::Direction dir = is_undo ? undo::Direction::undo_dir : undo::Direction::redo_dir;

  const cli::UndoResult parsed = cli::parseUndoArgs(args);
  if (parsed.args.help) {
    s.out << cli::verbHelp(is_undo ? cli::Verb::undo : cli::Verb::redo);
    return Exit::ok;
  }
  switch (parsed.kind) {
    case cli::UndoResult::Kind::ok: break;
    case cli::UndoResult::Kind::unknown_option:
      return cli::usageError(s.err, verb, cli::UsageKind::unknown_option, parsed.word);
    case cli::UndoResult::Kind::extra_argument:
      return cli::usageError(s.err, verb, cli::UsageKind::extra_argument, parsed.word);
  }

  const auto found = cli::discoverRoot();
  if (!found) return cmd::reportNoCheckout(s.err);
  const int root = found->dir.get();

  auto peeked = undo::peek(root, dir);
  if (!peeked) return undoFail(s.err, verb, peeked.error());
  if (!*peeked) return undoFail(s.err, verb, undo::Error::Empty);
  const undo::Peek& peek = **peeked;

  if (parsed.args.dry_run) {
    for (const std::string& p : peek.paths) s.out << verb << " would restore " << p << "\n";
    if (peek.restores_checkout) s.out << verb << " would restore the checkout record\n";
    return Exit::ok;
  }

  const bool was_merging = mergePending(root);
  if (auto r = undo::swap(root, dir); !r) return undoFail(s.err, verb, r.error());
  // A merge abandoned this way leaves no conflicts behind to be learned
  // from the files it put back.
  if (was_merging && !mergePending(root)) {
    std::vector<std::string_view> paths(peek.paths.begin(), peek.paths.end());
    precedent::dropPendingAtUndo(root, paths);
  }

  const std::string_view tag = is_undo ? "UNDO  " : "REDO  ";
  for (const std::string& p : peek.paths) s.out << tag << p << "\n";
  s.out << verb << ": working tree restored\n";
  return Exit::ok;
}



}  // namespace

cli::Exit runUndo(cli::Args args, cli::Streams& s, const cli::Ambient&) { return undoRedo(args, s, UndoKind::undo); }
cli::Exit runRedo(cli::Args args, cli::Streams& s, const cli::Ambient&) { return undoRedo(args, s, UndoKind::redo); }

}  // namespace yot::cmd::worktree
