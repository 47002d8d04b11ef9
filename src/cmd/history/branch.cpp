// The branch verb: the branch listing, the checkout's branch, one branch's
// description, a new branch (an empty check-in), and the tags that close,
// reopen, hide and unhide a branch's tip.
#include <algorithm>
#include <new>

#include "base/textutil.hpp"
#include "commit/compose.hpp"
#include "cli/cli.hpp"
#include "cmd/report.hpp"
#include "cmd/openrepo.hpp"
#include "cmd/commit/verbs.hpp"
#include "cmd/trees/verbs.hpp"
#include "cmd/worktree/verbs.hpp"
#include "cmd/history/args.hpp"
#include "cmd/history/verbs.hpp"
#include "model/repository.hpp"

namespace yot::cmd::history {

// What "yot branch --help" and "yot help branch" print.
extern const std::string_view kBranchHelp = R"yot(usage: yot branch [list] [-c] [-t] [-r] [-v] [--no-cache]
       yot branch new NAME [BASIS]
       yot branch (close | reopen | hide | unhide) NAME
       yot branch current
       yot branch info NAME

List the repository's branches, or act on one. Branches are check-ins
grouped by their "branch" tag; a branch's tip is its newest check-in.

actions:
  list      one line per branch, by name, "* " marking the checkout's
            branch and "(closed)" a closed tip (the default; hidden
            branches are listed too)
  new       start branch NAME with an empty check-in at the checkout
            (which must be at BASIS when BASIS is given), through the
            commit verb
  close     mark NAME's tip closed (one control artifact)
  reopen    cancel the closed mark on NAME's tip
  hide      mark NAME's tip hidden
  unhide    cancel the hidden mark
  current   print the checkout's branch
  info      print NAME's tip and its time, the number of check-ins and
            the branch's root

options:
  -c, --closed         list closed branches only
  -t                   list by tip time, newest first
  -r                   reverse the listing order
  -v, --verbose        list with the tip and its time
  -a, --all            accepted and ignored
      --no-cache       bypass every derived sidecar and re-derive history
                       from the full log
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option, unexpected argument, or no name given)
)yot";

// ---- the options of branch -------------------------------------------------------

namespace {

// Walks the enumerators from 0 up to info and compares their words, so they must stay contiguous
// with info last. An action added after info would never be recognized.
std::optional<BranchAction> branchActionOf(std::string_view w) {
  for (uint8_t i = 0; i <= static_cast<uint8_t>(BranchAction::info); ++i) {
    const auto act = static_cast<BranchAction>(i);
    if (branchActionWord(act) == w) return act;
  }
  return std::nullopt;
}

}  // namespace

// The one table of action words: parsing searches it, and the success message of the marking
// actions prints from it.
std::string_view branchActionWord(BranchAction a) {
  switch (a) {
    case BranchAction::list: return "list";
    case BranchAction::new_: return "new";
    case BranchAction::close: return "close";
    case BranchAction::reopen: return "reopen";
    case BranchAction::hide: return "hide";
    case BranchAction::unhide: return "unhide";
    case BranchAction::current: return "current";
    case BranchAction::info: return "info";
  }
  return "";
}

BranchResult parseBranchArgs(cli::Args args) {
  BranchResult res;
  BranchArgs& a = res.args;
  bool all = false;  // accepted, and changes nothing
  const cli::FlagSpec table[] = {
      {"--verbose", "-v", &a.verbose},
      {"--closed", "-c", &a.closed_only},
      {"-t", std::nullopt, &a.by_time},
      {"-r", std::nullopt, &a.reverse},
      {"--no-cache", std::nullopt, &a.no_cache},
      {"--all", "-a", &all},
      {"--help", "-h", &a.help},
  };
  auto operand = [&](std::string_view w) {
    // Each operand is placed by what is already set. For "new fix trunk", "new" sets the action,
    // "fix" becomes the name and "trunk" the basis. Once an action other than list is chosen, a
    // word is no longer tested as an action, so "info close" asks about a branch called close.
    // While the action is list, a word that is no action is refused.
    if (a.action == BranchAction::list && !a.name && branchActionOf(w)) {
      a.action = *branchActionOf(w);
    } else if (a.action != BranchAction::list && !a.name) {
      a.name = w;
    } else if (a.action == BranchAction::new_ && a.name && !a.basis) {
      a.basis = w;
    } else {
      return false;
    }
    return true;
  };
  // No operand is taken after "--".
  cli::scanOptions(args, table,
                   {.fault = Faults{res.fault}, .operand = operand, .operands_after_dashdash = false});
  return res;
}

// One line per branch: "* " for the current one, else two blanks; the name;
// "  (closed)" for a closed tip.
void renderBranchList(cli::Writer& out, std::span<const repostate::RepoState::BranchEntry> entries,
                      std::optional<std::string_view> current) {
  // Names are compared exactly, and without a current branch no line gets the star.
  for (const auto& e : entries) {
    out << (current && *current == e.name ? "* " : "  ") << e.name << (e.closed ? "  (closed)" : "") << "\n";
  }
}


namespace {

constexpr std::string_view kVerb = "branch";
using Entry = repostate::RepoState::BranchEntry;

// Spells the error class for the diagnostic of a failed write; a value outside the enumeration
// falls back to "Storage".
std::string_view logErrorName(logstore::Error e) {
  using E = logstore::Error;
  switch (e) {
    case E::Storage: return "Storage";
    case E::Corrupt: return "Corrupt";
    case E::Ambiguous: return "Ambiguous";
    case E::InputTooLarge: return "InputTooLarge";
    case E::BadKey: return "BadKey";
    case E::ReasonTooLong: return "ReasonTooLong";
    case E::LoginTooLong: return "LoginTooLong";
    case E::FieldTooLong: return "FieldTooLong";
    case E::ConfigTooLong: return "ConfigTooLong";
  }
  return "Storage";
}

cli::Exit noBranch(cli::Writer& err, std::string_view name) {
  err << "yot branch: no branch named '" << textutil::escapeControls(name) << "'\n";
  return cli::Exit::failure;
}

// Exact, case-sensitive search. The pointer refers into the caller's table and is valid only while
// that table is neither changed nor destroyed; null means no such branch.
const Entry* findBranch(std::span<const Entry> table, std::string_view name) {
  for (const Entry& e : table)
    if (e.name == name) return &e;
  return nullptr;
}

// Takes the rows by value, so filtering and sorting work on this function's own list.
cli::Exit listBranches(const repository::Repository& repo, cli::Streams& s, const BranchArgs& a,
                       std::vector<Entry> rows, std::optional<std::string_view> current) {
  if (a.closed_only) std::erase_if(rows, [](const Entry& e) { return !e.closed; });
  // The stable sort keeps branches with equal tip times in table order. Reversing comes last, so
  // -t with -r lists the oldest tip first, and -r alone turns the table order around.
  if (a.by_time)
    std::stable_sort(rows.begin(), rows.end(), [](const Entry& x, const Entry& y) { return x.mtime > y.mtime; });
  if (a.reverse) std::reverse(rows.begin(), rows.end());
  if (!a.verbose) {
    renderBranchList(s.out, rows, current);
    return cli::Exit::ok;
  }
  for (const Entry& e : rows) {
    // The tip hash is cut to 12 characters. The star and the blank after it line up with the
    // two-character margin of the short listing.
    s.out << (current && *current == e.name ? "*" : " ") << " " << e.name << "  " << repo.hashOf(e.tip).substr(0, 12)
          << "  " << cli::humanTime(e.mtime) << (e.closed ? "  (closed)" : "") << "\n";
  }
  return cli::Exit::ok;
}

cli::Exit branchInfo(const repository::Repository& repo, cli::Streams& s, std::span<const Entry> table,
                     std::string_view name) {
  const Entry* e = findBranch(table, name);
  if (!e) return noBranch(s.err, name);
  s.out << "branch:    " << name << (e->closed ? " (closed)" : "") << "\n"
        << "tip:       " << repo.hashOf(e->tip) << " "
        << cli::formatWriterTimestamp(static_cast<int64_t>(e->mtime / 1000)) << "\n"
        << "check-ins: " << e->count << "\n";
  // The name is resolved strictly as a branch, so a tag of the same name cannot answer. If that
  // fails the root line is left out and the command still succeeds.
  if (auto root = repo.resolve(name, repostate::RepoState::NameType::branch))
    s.out << "root:      " << repo.hashOf(*root) << "\n";
  return cli::Exit::ok;
}

// Creates no artifact itself: it checks the basis, then runs the commit verb with made-up
// arguments and returns that verb's exit code.
cli::Exit newBranch(const repository::Repository& repo, cli::Streams& s, const cli::Ambient& ambient,
                    const BranchArgs& a) {
  if (a.basis) {
    auto basis = repo.resolve(*a.basis);
    if (!basis) {
      s.err << "yot branch new: '" << textutil::escapeControls(*a.basis) << "' is not a check-in\n";
      return cli::Exit::failure;
    }
    // The commit starts from the checkout, so a basis elsewhere has to be refused rather than
    // ignored. With no checkout the left side is empty and unequal to any check-in, which is
    // refused as well.
    if (repo.currentCheckoutRid() != *basis) {
      const std::string shown = textutil::escapeControls(*a.basis);
      s.err << "yot branch new: the checkout is not at '" << shown << "'; run 'yot update " << shown
            << "' first\n";
      return cli::Exit::failure;
    }
  }
  // For a branch called fix the comment reads: Create new branch named "fix". The string must
  // outlive the call below, because words holds only views of it and of the name.
  const std::string comment = "Create new branch named \"" + std::string(*a.name) + "\"";
  // Each argument is an element of its own, so blanks or quotes in the name need no escaping.
  // --allow-empty is needed because the new check-in changes no files.
  const std::string_view words[] = {"-m", comment, "--branch", *a.name, "--allow-empty"};
  return cmd::commit::runCommitIn(words, s, ambient, nullptr);
}

cli::Exit markBranch(const repository::Repository& repo, const cli::Root& root, cli::Streams& s,
                     const cli::Ambient& ambient, std::span<const Entry> table, const BranchArgs& a) {
  // Only a branch is marked: a tag or hash naming some check-in that is no
  // branch's tip is refused, so that a mark never lands off a tip.
  const Entry* e = findBranch(table, *a.name);
  if (!e) return noBranch(s.err, *a.name);
  // An owned copy of the hash, used for the tag card and again in the message after the write.
  const std::string tip(repo.hashOf(e->tip));
  // Two flags encode four actions: closed picks the tag and add picks its sign. Close adds
  // "closed", reopen cancels it, hide adds "hidden" and unhide cancels it.
  const bool closed = a.action == BranchAction::close || a.action == BranchAction::reopen;
  const bool add = a.action == BranchAction::close || a.action == BranchAction::hide;
  // Declared before the tag cards so that it is destroyed after them, as they are composed with
  // it.
  cli::Arena arena;
  const auto tags = compose::composeTagCards(
      arena, tip, {closed ? "closed" : "hidden", std::nullopt, add ? artifact::TSign::add : artifact::TSign::cancel, true});
  // Read only when minting fails with Storage, where the underlying input/output cause says more
  // than the class name; other errors are named by logErrorName.
  io::Error cause;
  auto minted = compose::mintControlArtifact(root.dir.get(), ambient, tags, &cause);
  if (!minted) {
    // A storage failure is named by its class, like every other store write.
    const std::string_view why =
        minted.error() == logstore::Error::Storage ? io::phrase(cause) : logErrorName(minted.error());
    s.err << "yot branch: cannot write the control artifact: " << why << "\n";
    return cli::Exit::failure;
  }
  // The mark goes to the tip as it was in the table, and both that check-in and the result of the
  // mint are printed.
  s.out << "branch " << branchActionWord(a.action) << " " << *a.name << " at " << std::string_view(tip).substr(0, 12)
        << " (" << *minted << ")\n";
  return cli::Exit::ok;
}

}  // namespace

cli::Exit runBranch(cli::Args args, cli::Streams& s, const cli::Ambient& ambient) {
  const BranchResult parsed = parseBranchArgs(args);
  const BranchArgs& a = parsed.args;
  // Help is answered before the fault check and without opening a repository.
  if (a.help) {
    s.out << kBranchHelp;
    return cli::Exit::ok;
  }
  if (parsed.fault) return cli::usageError(s.err, kVerb, parsed.fault->kind, parsed.fault->word);

  repository::Repository repo;
  cli::Root root;
  const std::optional<std::string_view> repo_override =
      ambient.repo_override ? std::optional<std::string_view>(*ambient.repo_override) : std::nullopt;
  if (cmd::openRepo(s, kVerb, repo_override, a.no_cache, true, repo, root) != cli::Exit::ok)
    return cli::Exit::failure;
  std::vector<Entry> table = repo.state().branches();
  // Stays empty when there is no checkout; the listing then shows no star, and the current action
  // fails.
  std::optional<std::string_view> current;
  if (auto rid = repo.currentCheckoutRid()) current = repo.branchOf(*rid);

  using A = BranchAction;
  // The missing name is noticed only after the repository is open, so outside one the user sees
  // that failure first. This check also guards the uses of *a.name in the cases below.
  if (a.action != A::list && a.action != A::current && !a.name)
    return cli::usageError(s.err, kVerb, cli::UsageKind::no_name);
  switch (a.action) {
    // Only the listing consumes the table. The info and marking actions merely borrow it, so the
    // pointers from findBranch stay valid during their calls.
    case A::list: return listBranches(repo, s, a, std::move(table), current);
    case A::current:
      if (!current) {
        s.err << "yot branch current: no checkout here\n";
        return cli::Exit::failure;
      }
      s.out << *current << "\n";
      return cli::Exit::ok;
    case A::info: return branchInfo(repo, s, table, *a.name);
    case A::new_: return newBranch(repo, s, ambient, a);
    case A::close: case A::reopen: case A::hide: case A::unhide:
      return markBranch(repo, root, s, ambient, table, a);
  }
  return cli::Exit::ok;
}



}  // namespace yot::cmd::history
