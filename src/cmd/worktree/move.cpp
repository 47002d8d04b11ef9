// The update verb's wording of a failed working-tree transaction.
#include "cmd/worktree/move.hpp"

#include "base/textutil.hpp"

namespace yot::cmd::worktree {

// Writes the prefix first, then lets the switch finish the line according to the error. The switch
// has no default: a value without a case would leave the bare prefix with no newline, so a new
// error needs its own case here.
cli::Exit updateApplyFail(cli::Writer& err, std::string_view target, update::Error e) {
  using E = update::Error;
  err << "yot update: ";
  const auto checkin = [&](std::string_view rest) { err << "check-in '" << target << "' " << rest << "\n"; };
  // Blames the stored data rather than the name the user gave: for target 'abc',
  // CheckinContentMissing prints "yot update: cannot read repository: check-in 'abc' content is
  // missing", while CheckinNotFound goes through `checkin` and prints "yot update: check-in 'abc'
  // not found".
  const auto repo = [&](std::string_view rest) {
    err << "cannot read repository: check-in '" << target << "' " << rest << "\n";
  };
  switch (e) {
    case E::Storage:
    case E::PathMissing: err << "cannot update working tree: input/output error\n"; break;
    case E::Corrupt:
    case E::Overflow: err << "cannot read repository: repository is corrupt\n"; break;
    case E::CheckinNotFound: checkin("not found"); break;
    case E::InvalidCheckinId:
      err << "invalid check-in ID '" << target << "' (expected 40 or 64 lowercase hexadecimal digits)\n";
      break;
    case E::CheckinContentMissing: repo("content is missing"); break;
    case E::CheckinNameMismatch: repo("content does not match its name"); break;
    case E::TargetNotManifest: checkin("is not a valid manifest"); break;
    case E::AggregateChecksumMismatch: checkin("R checksum disagrees with the content its F cards name"); break;
    case E::BaselineNotFound: repo("baseline is not found"); break;
    case E::BaselineContentMissing: repo("baseline content is missing"); break;
    case E::BaselineNameMismatch: repo("baseline content does not match its name"); break;
    case E::BaselineNotManifest: checkin("baseline is not a valid manifest"); break;
    case E::BaselineIsDelta: checkin("baseline is not fully resolvable"); break;
    case E::StateRecordInvalid:
      err << "cannot read repository: a stored artifact is not a usable check-in state record\n";
      break;
    case E::InvalidPath: checkin("names an invalid file path"); break;
    case E::ReservedPath: checkin("names a reserved file path"); break;
    case E::CurrentStateInvalid: err << "current working-tree state is invalid\n"; break;
    case E::WorktreeNotClean: err << "working tree is not clean\n"; break;
    case E::UnmanagedCollision: err << "an untracked file or directory is in the way\n"; break;
    case E::TransactionUnavailable: err << "cannot create a transaction directory\n"; break;
    case E::RollbackFailed:
      err << "update failed and could not be rolled back; the previous working-tree state is retained for "
             "recovery\n";
      break;
    case E::CleanupFailed: err << "update committed, but the transaction directory could not be removed\n"; break;
    case E::SparseMergeUnsupported: err << "cannot update working tree: input/output error\n"; break;
    // The first line takes its text from a call that is given neither `e` nor `target`, and it is
    // escaped before printing. The prefix written above covers that line alone, so the explanation
    // lines carry their own.
    case E::FileContentMissing:
      err << textutil::escapeControls(update::stageFaultReason()) << "\n"
          << "yot update: this happens when a repository stores artifacts that parse as check-ins of\n"
          << "yot update: ANOTHER repository -- imported mirror metadata is the common source -- so they\n"
          << "yot update: join the branch as check-ins whose blobs were never here. Nothing was modified.\n";
      break;
  }
  // The exit is the same for all errors, including CleanupFailed, where the update itself is
  // already in place; just the text tells the two situations apart.
  return cli::Exit::failure;
}

}  // namespace yot::cmd::worktree
