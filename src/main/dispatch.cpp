#include "main/dispatch.hpp"

#include <array>

#include "cmd/archive.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/history/verbs.hpp"
#include "cmd/landing.hpp"
#include "cmd/precedent.hpp"
#include "cmd/purge.hpp"
#include "cmd/records.hpp"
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

constexpr uint16_t kInspect = repository | repo_option;     // reads history, -R too
constexpr uint16_t kMint = clock | user | environment;      // writes stamped artifacts

// In `cli::Verb` order; `specOf` checks the order.
constexpr std::array<VerbSpec, cli::kVerbNameCount> kTable = {{
    {Verb::ui, cmd::runUi, checkout | environment},
    {Verb::init, cmd::runInit, 0},
    {Verb::add, tr::runAdd, checkout | environment},
    {Verb::rm, tr::runRm, checkout},
    {Verb::mv, tr::runMv, checkout},
    {Verb::status, tr::runStatus, checkout | repository | environment},
    {Verb::stat, hi::runStat, kInspect},
    {Verb::diff, tr::runDiff, checkout | kInspect | environment},
    {Verb::extras, tr::runExtras, checkout | environment},
    {Verb::clean, tr::runClean, checkout | environment},
    {Verb::addremove, tr::runAddremove, checkout | environment},
    {Verb::commit, cmd::commit::runCommit, checkout | repository | kMint},
    {Verb::log, hi::runLog, kInspect},
    {Verb::open, sy::runOpen, repository | environment},
    {Verb::update, wt::runUpdate, checkout | repository | environment},
    {Verb::merge, wt::runMerge, checkout | kInspect | kMint},
    {Verb::revert, wt::runRevert, checkout | repository},
    {Verb::undo, wt::runUndo, checkout},
    {Verb::redo, wt::runRedo, checkout},
    {Verb::leaves, hi::runLeaves, kInspect},
    {Verb::timeline, hi::runTimeline, kInspect},
    {Verb::branch, hi::runBranch, kInspect | kMint},
    {Verb::tag, hi::runTag, kInspect | kMint},
    {Verb::amend, wt::runAmend, checkout | repository | kMint},
    {Verb::info, hi::runInfo, kInspect},
    {Verb::ls, hi::runLs, kInspect},
    {Verb::cat, hi::runCat, kInspect},
    {Verb::artifact, hi::runArtifact, kInspect},
    {Verb::annotate, hi::runAnnotate, kInspect},
    {Verb::grep, hi::runGrep, kInspect},
    {Verb::frames, hi::runFrames, kInspect},
    {Verb::bisect, wt::runBisect, checkout | repository},
    {Verb::serve, sy::runServe, repository | environment},
    {Verb::clone, sy::runClone, password | environment},
    {Verb::pull, sy::runPull, kInspect | user | password | environment},
    {Verb::push, sy::runPush, kInspect | user | password | environment},
    {Verb::sync, sy::runSync, kInspect | user | password | environment},
    {Verb::remote, sy::runRemote, kInspect},
    {Verb::settings, cmd::settings::runSettings, kInspect | environment},
    {Verb::pack, sy::runPack, repository},
    {Verb::submanifest, cmd::trees::runSubmanifest, kInspect | environment},
    {Verb::checkpoint, cmd::trees::runCheckpoint, checkout | repository},
    {Verb::cone, wt::runCone, checkout | repository | environment},
    {Verb::worktrees, wt::runWorktrees, kInspect},
    {Verb::import_git, cmd::runImportGit, kMint},
    {Verb::import_fossil, cmd::runImportFossil, kMint},
    {Verb::export_git, cmd::runExportGit, repository},
    {Verb::shun, sy::runShun, repository | clock},
    {Verb::purge, cmd::purge::runPurge, repository | kMint},
    {Verb::stash, wt::runStash, checkout | repository | environment},
    {Verb::precedent, cmd::precedent::runPrecedent, checkout},
    {Verb::verify, cmd::verify::runVerify, kInspect},
    {Verb::crosslink, hi::runCrosslink, kInspect},
    {Verb::wiki, re::runWiki, kInspect | kMint},
    {Verb::ticket, re::runTicket, kInspect | kMint},
    {Verb::forum, re::runForum, kInspect | kMint},
    {Verb::technote, re::runTechnote, kInspect | kMint},
    {Verb::attach, re::runAttach, kInspect | kMint},
    {Verb::trust, cmd::commit::runTrust, checkout | environment},
    {Verb::config, sy::runConfig, kInspect | password | environment},
    {Verb::users, hi::runUsers, kInspect},
    {Verb::tarball, cmd::archive::runTarball, kInspect},
    {Verb::zip, cmd::archive::runZip, kInspect},
    {Verb::landing, cmd::landing::runLanding, kInspect | kMint},
    {Verb::version, runVersion, 0},
    {Verb::help, runHelp, 0},
}};

constexpr bool inVerbOrder() {
  for (size_t i = 0; i < kTable.size(); ++i)
    if (static_cast<size_t>(kTable[i].verb) != i) return false;
  return true;
}
static_assert(inVerbOrder(), "the verb table follows cli::Verb");

}  // namespace

const VerbSpec& specOf(cli::Verb v) { return kTable[static_cast<size_t>(v)]; }

Entry entryFor(cli::Verb v, std::string_view word) {
  if (v == Verb::status && word == "changes") return tr::runChanges;
  if (v == Verb::annotate && (word == "blame" || word == "praise")) return hi::runBlame;
  return specOf(v).run;
}

cli::Exit runVersion(cli::Args, cli::Streams& s, const cli::Ambient&) {
  s.out << "yot " << YOT_VERSION << " (targets Fossil RFC rev 00)\n";
  return cli::Exit::ok;
}

}  // namespace yot::main
