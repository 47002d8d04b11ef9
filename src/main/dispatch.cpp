/*
 * Maps a resolved verb to the function that runs it. One constexpr table holds a row per verb: its
 * entry point, the bits for what it needs and, where it has one, a pointer to its help text. A
 * row's position is the numeric value of its verb, so specOf is a plain index, and a compile-time
 * check keeps the two in step. entryFor picks out the alias words with an entry of their own and
 * otherwise takes the row's. None of these lookups handles Verb::unknown, so callers must rule it
 * out first.
 */
#include "main/dispatch.hpp"

#include <array>

#include "cmd/archive/verbs.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/history/verbs.hpp"
#include "cmd/landing.hpp"
#include "cmd/precedent.hpp"
#include "cmd/purge.hpp"
#include "cmd/records/verbs.hpp"
#include "cmd/foreign/verbs.hpp"
#include "cmd/report.hpp"
#include "cmd/settings/verbs.hpp"
#include "cmd/sync/verbs.hpp"
#include "cmd/tracking/verbs.hpp"
#include "cmd/trees/verbs.hpp"
#include "cmd/verify.hpp"
#include "cmd/worktree/stash_verb.hpp"
#include "cmd/worktree/verbs.hpp"

namespace yot::main {

namespace {

using cli::Verb;
namespace hi = cmd::history;
namespace tr = cmd::tracking;
namespace wt = cmd::worktree;
namespace sy = cmd::sync;
namespace re = cmd::records;

// Carries repo_option, the bit that resolveAndRun tests before it accepts -R. A row with plain
// repository instead, such as revert, has -R refused before its entry point runs.
constexpr uint16_t kInspect = repository | repo_option;     // reads history, -R too
// Joined with kInspect by bitwise or, as in the tag row: 2 | 4 for kInspect and 8 | 16 | 64 here
// give 94.
constexpr uint16_t kMint = clock | user | environment;      // writes stamped artifacts

// In `cli::Verb` order; `specOf` checks the order.
constexpr std::array<VerbSpec, cli::kVerbNameCount> kTable = {{
    {Verb::ui, cmd::runUi, checkout | environment, &cmd::kUiHelp},
    {Verb::init, cmd::runInit, 0, &cmd::kInitHelp},
    {Verb::add, tr::runAdd, checkout | environment, &tr::kAddHelp},
    {Verb::rm, tr::runRm, checkout, &tr::kRmHelp},
    {Verb::mv, tr::runMv, checkout, &tr::kMvHelp},
    {Verb::status, tr::runStatus, checkout | repository | environment, &tr::kStatusHelp},
    {Verb::stat, hi::runStat, kInspect, &hi::kStatHelp},
    {Verb::diff, tr::runDiff, checkout | kInspect | environment, &tr::kDiffHelp},
    {Verb::extras, tr::runExtras, checkout | environment, &tr::kExtrasHelp},
    {Verb::clean, tr::runClean, checkout | environment, &tr::kCleanHelp},
    {Verb::addremove, tr::runAddremove, checkout | environment, &tr::kAddremoveHelp},
    {Verb::commit, cmd::commit::runCommit, checkout | repository | kMint, &cmd::commit::kCommitHelp},
    {Verb::log, hi::runLog, kInspect, &hi::kLogHelp},
    {Verb::open, sy::runOpen, repository | environment, &sy::kOpenHelp},
    {Verb::update, wt::runUpdate, checkout | repository | environment, &wt::kUpdateHelp},
    {Verb::merge, wt::runMerge, checkout | kInspect | kMint, &wt::kMergeHelp},
    {Verb::revert, wt::runRevert, checkout | repository, &wt::kRevertHelp},
    {Verb::undo, wt::runUndo, checkout, &wt::kUndoHelp},
    {Verb::redo, wt::runRedo, checkout, &wt::kRedoHelp},
    {Verb::leaves, hi::runLeaves, kInspect, &hi::kLeavesHelp},
    {Verb::timeline, hi::runTimeline, kInspect, &hi::kTimelineHelp},
    {Verb::branch, hi::runBranch, kInspect | kMint, &hi::kBranchHelp},
    {Verb::tag, hi::runTag, kInspect | kMint, &hi::kTagHelp},
    {Verb::amend, wt::runAmend, checkout | repository | kMint, &wt::kAmendHelp},
    {Verb::info, hi::runInfo, kInspect, &hi::kInfoHelp},
    {Verb::ls, hi::runLs, kInspect, &hi::kLsHelp},
    {Verb::cat, hi::runCat, kInspect, &hi::kCatHelp},
    {Verb::artifact, hi::runArtifact, kInspect, &hi::kArtifactHelp},
    {Verb::annotate, hi::runAnnotate, kInspect, &hi::kAnnotateHelp},
    {Verb::grep, hi::runGrep, kInspect, &hi::kGrepHelp},
    {Verb::frames, hi::runFrames, kInspect, &hi::kFramesHelp},
    {Verb::bisect, wt::runBisect, checkout | repository, &wt::kBisectHelp},
    {Verb::serve, sy::runServe, repository | environment, &sy::kServeHelp},
    {Verb::clone, sy::runClone, password | environment, &sy::kCloneHelp},
    {Verb::pull, sy::runPull, kInspect | user | password | environment, &sy::kPullHelp},
    {Verb::push, sy::runPush, kInspect | user | password | environment, &sy::kPushHelp},
    {Verb::sync, sy::runSync, kInspect | user | password | environment, &sy::kSyncHelp},
    {Verb::remote, sy::runRemote, kInspect, &sy::kRemoteHelp},
    {Verb::settings, cmd::settings::runSettings, kInspect | environment, &cmd::settings::kSettingsHelp},
    {Verb::pack, sy::runPack, repository, &sy::kPackHelp},
    {Verb::submanifest, cmd::trees::runSubmanifest, kInspect | environment, &cmd::trees::kSubmanifestHelp},
    {Verb::checkpoint, cmd::trees::runCheckpoint, checkout | repository, &cmd::trees::kCheckpointHelp},
    {Verb::cone, wt::runCone, checkout | repository | environment, &wt::kConeHelp},
    {Verb::worktrees, wt::runWorktrees, kInspect, &wt::kWorktreesHelp},
    {Verb::import_git, cmd::foreign::runImportGit, kMint, &cmd::foreign::kImportGitHelp},
    {Verb::import_fossil, cmd::foreign::runImportFossil, kMint, &cmd::foreign::kImportFossilHelp},
    {Verb::export_git, cmd::foreign::runExportGit, repository | environment, &cmd::foreign::kExportGitHelp},
    {Verb::shun, sy::runShun, repository | clock, &sy::kShunHelp},
    {Verb::purge, cmd::purge::runPurge, repository | kMint, &cmd::purge::kPurgeHelp},
    {Verb::stash, wt::runStash, checkout | repository | environment, &wt::kStashHelp},
    {Verb::precedent, cmd::precedent::runPrecedent, checkout, &cmd::precedent::kPrecedentHelp},
    {Verb::verify, cmd::verify::runVerify, kInspect, &cmd::verify::kVerifyHelp},
    {Verb::crosslink, hi::runCrosslink, kInspect, &hi::kCrosslinkHelp},
    {Verb::wiki, re::runWiki, kInspect | kMint, &re::kWikiHelp},
    {Verb::ticket, re::runTicket, kInspect | kMint, &re::kTicketHelp},
    {Verb::forum, re::runForum, kInspect | kMint, &re::kForumHelp},
    {Verb::technote, re::runTechnote, kInspect | kMint, &re::kTechnoteHelp},
    {Verb::attach, re::runAttach, kInspect | kMint, &re::kAttachHelp},
    {Verb::trust, cmd::commit::runTrust, checkout | environment, &cmd::commit::kTrustHelp},
    {Verb::config, sy::runConfig, kInspect | password | environment, &sy::kConfigHelp},
    {Verb::users, hi::runUsers, kInspect, &hi::kUsersHelp},
    {Verb::tarball, cmd::archive::runTarball, kInspect, &cmd::archive::kTarballHelp},
    {Verb::zip, cmd::archive::runZip, kInspect, &cmd::archive::kZipHelp},
    {Verb::landing, cmd::landing::runLanding, kInspect | kMint, &cmd::landing::kLandingHelp},
    {Verb::version, runVersion, 0},
    {Verb::help, runHelp, 0},
}};

// Compares each row's verb with its index. With init and add swapped, row 1 would hold add, whose
// value is 2, and the result is false. A row left out at the end is caught too: the array fills up
// with zeroed rows, whose verb is 0, the value of ui.
constexpr bool inVerbOrder() {
  for (size_t i = 0; i < kTable.size(); ++i)
    if (static_cast<size_t>(kTable[i].verb) != i) return false;
  return true;
}
// Fails the build rather than letting specOf hand out another verb's entry point, needs and help.
// A new verb therefore needs its row at the same place as its enumerator.
static_assert(inVerbOrder(), "the verb table follows cli::Verb");

}  // namespace

// No bounds check: the caller must pass a verb that has a row. The reference points into the
// constant table and stays valid for the whole run.
const VerbSpec& specOf(cli::Verb v) { return kTable[static_cast<size_t>(v)]; }

// Needs the word as typed, because an alias resolves to the same verb as the main name and only
// the spelling tells them apart. The match is on the full alias, so a shortened spelling gets the
// verb's ordinary entry. Needs and help still come from the verb's row.
Entry entryFor(cli::Verb v, std::string_view word) {
  if (v == Verb::status && word == "changes") return tr::runChanges;
  if (v == Verb::annotate && (word == "blame" || word == "praise")) return hi::runBlame;
  return specOf(v).run;
}

// Ignores its arguments and the ambient values. It can return ok without looking at the stream,
// since run flushes standard output afterwards and turns a failed write into a failure status.
cli::Exit runVersion(cli::Args, cli::Streams& s, const cli::Ambient&) {
  s.out << "yot " << YOT_VERSION << " (targets Fossil RFC rev 00)\n";
  return cli::Exit::ok;
}

}  // namespace yot::main
