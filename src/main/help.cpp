// The main usage text, the help topics and the verbs' help texts.
#include "main/dispatch.hpp"

namespace yot::main {

namespace {

// Printed as it stands: the text begins right after the opening delimiter, so there is no blank
// first line, and it ends with its own newline, so runHelp adds none. The command list is written
// by hand and nothing compares it with the verb table; a new verb needs a line here as well as its
// row in dispatch.cpp. In the same way the topic list has to follow the names that topicText
// accepts. The raw string ends at the first closing parenthesis followed by yot and a quote, so
// that sequence cannot appear inside.
constexpr std::string_view kMainUsage = R"yot(yot — a Fossil version-control system

usage: yot <command> [args]

commands:
  init       create a new repository and checkout
  add        start tracking files
  rm         stop tracking files
  mv         rename or move tracked files
  status     show the checkout and what changed in it
  stat       summarise the repository store
  diff       show changes in the working tree or between check-ins
  extras     list files that are not tracked
  clean      delete files that are not tracked
  addremove  track new files and forget missing ones
  commit     record the working tree as a new check-in
  log        list the history of a check-in or a file
  open       create a working tree for a repository
  update     move the working tree to another check-in
  merge      merge another check-in into the working tree
  revert     undo local changes to files
  undo       undo the last update, merge or revert
  redo       redo what undo undid
  leaves     list check-ins that have no children
  timeline   show recent check-ins, newest first
  branch     list or create branches
  tag        list, add or cancel tags
  amend      change the comment, user, date or branch of a check-in
  info       describe the checkout or a check-in
  ls         list the files of a check-in
  cat        print a file as of a check-in
  artifact   print a stored artifact
  annotate   show which check-in last changed each line
  grep       search file contents across history
  frames     stream raw artifacts appended since a cursor (indexer feed)
  crosslink  stream derived per-check-in records (indexer feed)
  bisect     find the check-in that introduced a fault
  serve      serve this repository to sync peers over HTTP
  ui         open this repository in a browser (needs kestle)
  clone      copy a remote repository and open it
  pull       fetch check-ins from a peer
  push       send check-ins to a peer
  sync       pull and push in one exchange
  remote     show or change the saved remote
  settings   show or change settings
  config     exchange shun and user tables with a peer
  users      list the repository's users
  trust      consent to the versioned before-commit check
  pack       rewrite the store compactly
  submanifest  tree-shaped manifests: show, enable, retune
  checkpoint   manage the rebuild checkpoint
  cone         show or change the sparse checkout cone
  worktrees  list the working trees of this store
  stash      set local changes aside and bring them back
  landing    propose a branch to land on trunk, as a reviewable record
  precedent  reuse a remembered conflict resolution (alias: rerere)
  import-git  import a Git repository
  import-fossil  import a Fossil repository
  export-git  mirror history into a Git repository
  purge      remove leaf check-ins, recoverably, and reclaim their bytes
  shun       permanently remove artifacts and record them as never-fetch
  tarball    write a check-in as a tar.gz archive
  zip        write a check-in as a zip archive
  verify     check the store's integrity
  version    print the version
  help       show this help

topics ('yot help TOPIC'):
  names       every accepted form of a check-in name, timestamps included
  sparse      sparse checkouts and sparse stores (--cone and friends)
  repo        reading a repository without a working tree (-R, --no-cache)
  exit-codes  the exit-status contract and its departures
  options     how options and operands are told apart ('--')

aliases: ci/checkin → commit, co/checkout → update, changes → status,
  delete/forget/remove → rm, rename → mv, blame/praise → annotate,
  new → init. Any unambiguous prefix of a command also works
  (yot up, yot tim); an ambiguous one lists its candidates.
)yot";

// Text for the topic "names". It is plain data with no link to the code that resolves names, so a
// new or changed name form has to be written in here by hand. The columns are aligned with spaces,
// and the continuation lines carry their own indentation because a raw string keeps every blank
// and line break.
constexpr std::string_view kNames = R"yot(yot help names — how a check-in name resolves

Every verb that takes a check-in name resolves it the same way:

  a full artifact ID       40 or 64 hex characters
  a unique ID prefix       4 or more hex characters; ambiguity is refused
  a branch name            that branch's most recent check-in
  a tag name               the most recent check-in wearing it
  tip                      the most recent check-in of the repository
  current, ckout           the check-in of the working tree
  prev, previous           the parent of the current check-in
  next                     the newest child of the current check-in
  rid:N                    a store row id (a debugging aid, not stable
                           across clones or rebuilds)
  tag:NAME                 the most recent check-in wearing tag NAME
  root:BRANCH              the check-in BRANCH was forked from
  start:BRANCH             the first check-in of BRANCH
  merge-in:BRANCH          the same as root:BRANCH
  a timestamp              2026-08-01, 2026-08-01T14:30, or with the prefix
                           date: — the youngest check-in at or before
                           that moment
  BRANCH:TIMESTAMP         the timestamp form scoped to one branch

Resolution follows recency, not open-leaf status. A text of 4 or more hex
digits that begins the ID of a check-in is read as that ID, even when a
branch or tag has the same spelling; an upper-case spelling never matches
an ID and is read as a name. One trailing punctuation character is
dropped and the name retried, so '^' and '~' suffixes have no meaning
('trunk^' is 'trunk'). The checkout-relative names (current, ckout, prev,
previous, next) need a working tree and are not found on a bare store (-R).
)yot";

// Text for the topic "sparse". It keeps apart two things that share the word cone: what is written
// to the working tree and what the store holds. The option spellings are literal copies, so
// renaming an option means editing them here too.
constexpr std::string_view kSparse = R"yot(yot help sparse — sparse checkouts and sparse stores

A cone names the part of the tree you work with:

  --cone=PATH        a member: PATH and everything below it
  --cone-not=PATH    an exclusion inside a member
  --cone-file=FILE   members from FILE, one per line; '#' starts a
                     comment and a leading '!' marks an exclusion

The most specific member or exclusion that covers a path decides.

Two scopes wear cones. The checkout cone (open, update, and the cone
verb) limits which files are written to the working tree. The store cone
(clone) limits which artifacts the store holds: the missing ones are
elided phantoms, fetched on demand through the saved remote (one bounded
retry) when the cone widens.

Narrowing never deletes stored content; 'yot pack --drop-elided'
reclaims it. Lost sparse state heals toward dense. A sparse store serves
cone-scoped peers filtered, and refuses to be a clone origin for cones it
does not cover. verify counts elided artifacts and never reports elision
as damage.
)yot";

// Text for the topic "repo". The verbs named here are prose: whether -R is accepted is decided in
// resolveAndRun by the repo_option bit of the verb's row, so editing this list changes no
// behaviour, and changing a row does not update the list.
constexpr std::string_view kRepo = R"yot(yot help repo — reading a repository without a working tree

Read-only inspectors (log, timeline, leaves, branch, tag, info, ls,
cat, artifact, annotate, frames, verify) and the sync family (pull,
push, sync, remote — a bare mirror needs no working tree to talk to
its peer) accept

  -R, --repo <path>

naming the repository directly: <path> is the directory holding '.yot'
or the '.yot' file itself. No working tree is required or consulted.
Verbs that read or write a checkout have nowhere to apply the
override and refuse it.

Derived-state readers also accept --no-cache: bypass every derived
sidecar (the cache AND the rebuild checkpoint) and re-derive from the
full log, re-verifying whole-log integrity. The cache is refreshed as
a side effect, so one --no-cache run also repairs a stale sidecar.
)yot";

// Text for the topic "exit-codes". Scripts depend on these numbers, and parts of the entry code
// follow them directly: main returns a literal 1 when memory runs out during start-up, and run
// turns success into failure when output could not be written. The one exception there is a reader
// that closed the pipe, which leaves the status alone.
constexpr std::string_view kExitCodes = R"yot(yot help exit-codes — the exit-status contract

Every verb:

  0  success
  1  operational failure (not a repository, unreadable state, a
     refused action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)

Departures:

  frames  3 = the cursor is current, no new artifacts (the trailer is
             still emitted); 4 = the cursor is invalid after a store
             rewrite — re-read from --since=0

Success is silent where reasonable, diagnostics go to stderr, data to
stdout — a script can consume stdout without filtering.
)yot";

// Text for the topic "options". Its closing table repeats codes 0 to 2 from kExitCodes, so a
// change to one has to be made in both.
constexpr std::string_view kOptions = R"yot(yot help options — options, operands, and the end-of-options marker

A token beginning with '-' is read as an option; a lone '-' and every
other token is an operand. A bare '--' ends the options: every argument
after it is an operand, even one that begins with '-'.

  yot cat -- -x.txt trunk     read the file named '-x.txt'
  yot log -- -n               the check-in named '-n', not the limit flag

This is the only way to name a path, branch, or tag beginning with '-'.
Prefixing the path does not work: a path is matched literally against the
check-in's file list, so './-x.txt' parses but resolves to nothing.

A second '--' is an ordinary operand, not another marker.

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";

}  // namespace

// Returns a view of a string literal, valid for the whole run, so callers may keep it without
// copying. runHelp uses it both when no word is given and for a verb that has no text of its own.
std::string_view mainUsage() { return kMainUsage; }

// Matches the whole name, case included, and takes no prefixes: "repo" is a topic, while "rep"
// falls through. helpFor asks here before it tries verbs, so a new topic whose name is also a verb
// or a verb's prefix would hide that verb's help.
std::optional<std::string_view> topicText(std::string_view name) {
  if (name == "names") return kNames;
  if (name == "sparse") return kSparse;
  if (name == "repo") return kRepo;
  if (name == "exit-codes") return kExitCodes;
  if (name == "options") return kOptions;
  // Not an error yet: helpFor goes on to resolve the word as a verb.
  return std::nullopt;
}

// Reads the text through the verb's table row, so help and entry point cannot come from different
// verbs. The result is a view, not a copy.
std::string_view helpText(cli::Verb v) {
  // The table has no row for unknown, so this must come before specOf indexes it.
  if (v == cli::Verb::unknown) return {};
  // Null for version and help, whose rows leave out the fourth value and so take the default from
  // VerbSpec.
  const std::string_view* text = specOf(v).help;
  // An empty view stands for no text, and helpFor tests for it with empty(). A help text that was
  // itself empty would therefore count as missing.
  return text ? *text : std::string_view{};
}

}  // namespace yot::main
