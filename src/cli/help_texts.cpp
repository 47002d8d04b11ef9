// The help text of every verb: what "yot VERB -h" and "yot help VERB" print.
// Each text is written whole, exactly as shown, and ends with a line feed.
#include "cli/cli.hpp"

namespace yot::cli {

// The texts are raw string literals, so the returned view points at static storage and stays valid
// for the whole run; a caller has nothing to copy or free. A text starts right behind the opening
// parenthesis, which keeps a blank line off the top, and the closing delimiter stands at the start
// of its own line, which supplies the final line feed. Indentation inside a literal is output, so
// re-indenting it would change what users see.
std::string_view verbHelp(Verb v) {
  // There is no default label: a verb without a case runs past the switch to the empty view at the
  // end, so a new verb needs an entry here to have a text. Many texts repeat the lines for -R, -h,
  // --no-cache and the exit statuses. The copies are independent, so new wording for a shared
  // option has to be carried into each text that has it.
  switch (v) {
    // Words other than -h and --help are passed on, so an option added to this verb itself would
    // take that word away from kestle. The text fixes the lookup order, $YOT_KESTLE before PATH.
    // The status is kestle's own once it runs, so a script cannot tell a failed start from a run
    // that ended with 1; the message makes the difference. The two static commands named here
    // belong to diff and timeline and have to agree with their texts.
    case Verb::ui:
      return R"yot(usage: yot ui [-h|--help] [KESTLE-ARGS...]

Open this repository in a browser: timeline with a graph, side-by-side
diffs, a file browser, annotate, branches — Fossil's 'fossil ui'.

That view is kestle's, yot's forge, in its single-repository local mode:
this verb runs 'kestle ui <checkout root> KESTLE-ARGS...' with the
terminal inherited and returns its exit status. The binary is $YOT_KESTLE
when set, else 'kestle' on PATH. When it cannot be started the verb says
so and exits 1. The two pages people open most also render statically:

  yot diff --by            side-by-side HTML for any diff, opened in the
                           browser from a terminal
  yot timeline -F html     the timeline as a page on stdout

options:
  -h, --help    show this help and exit (anything else passes through)

exit status:
  0  kestle exited 0 (or help shown)
  1  kestle could not be started, its exit status otherwise, or this is
     not a yot repository
  2  usage error
)yot";
    // The store and the working-state record are separate files, the same split that 'yot open
    // --store' builds on when a tree uses a store elsewhere. No check-in is written, and the texts
    // of status, open and cat each describe that unborn state, so a change to what init creates
    // touches them too. A missing directory is created, while an existing repository is status 1:
    // a second init in the same place is reported, not repeated.
    case Verb::init:
      return R"yot(usage: yot init [-q|--quiet] [--] [directory]

Create an empty yot repository in <directory> (default: the current
directory). Writes two files there:

  .yot            the repository — a single, self-contained content log
  .yot-checkout   the working-state record (branch trunk, no check-in yet)

The new repository has no check-ins: the default branch 'trunk' is unborn
until your first `yot commit`, which records the root check-in. Artifacts
are named with SHA3-256 by default.

If <directory> does not exist it is created.

options:
  -q, --quiet   do not print the confirmation line
  -h, --help    show this help and exit

exit status:
  0  repository created
  1  a repository already exists, or the path could not be initialized
  2  usage error (unknown option or extra argument)

aliases: new
)yot";
    // Names are recorded now and contents are read at commit, so a file that is added, then
    // edited, then committed goes in with the edited bytes. A path named directly and a path found
    // by expanding a directory follow different rules: without --dotfiles, 'add .profile' takes
    // the file while 'add .' skips it. Adding a tracked file again counts as success, so a script
    // may repeat the command. The dotfiles setting named here is described under settings.
    case Verb::add:
      return R"yot(usage: yot add [-n|--dry-run] [-q|--quiet] [-f|--force] [--dotfiles]
           [--] <path>...

Mark one or more working-tree files as managed, so they are included in
your next check-in. yot has no staging area: `add` records only *which*
files to track — their contents are read from the working tree when you
run `yot commit`, not now. Re-adding an already-tracked file does nothing.

Files stay tracked until `yot rm` forgets them. You can add files before
the first check-in (the default branch 'trunk' is unborn until then).

Naming a directory adds every untracked file beneath it, recursively;
`yot add .` adds the whole tree. yot's control files are never added, and
names beginning with a dot are skipped unless --dotfiles is given (naming
one directly always adds it).

options:
  -n, --dry-run   show what would be added; change nothing
  -q, --quiet     do not print the added files
  -f, --force     add a file named directly even when ignore-glob
                  matches it (a directory expansion always skips those)
      --dotfiles  a directory expansion also takes names beginning with a
                  dot (also settable with `yot settings dotfiles on`)
  -h, --help      show this help and exit

exit status:
  0  all named files are now tracked (or already were)
  1  a file could not be added (missing, not a regular file, outside the
     repo), or this is not a yot repository
  2  usage error (no files given, or an unknown option)
)yot";
    // Forgetting a name and deleting a file are two effects, and only --hard asks for the second.
    // Without it the file is still on disk but no longer tracked, which is the condition under
    // which extras lists a file and addremove tracks it again. A directory operand is matched
    // against tracked names, which is why it works after the directory itself is gone. Status 1
    // also covers a --hard run that could not delete the file.
    case Verb::rm:
      return R"yot(usage: yot rm [-n|--dry-run] [--hard] [-q|--quiet] [--] <path>...

Stop tracking one or more files: remove their paths from the managed set,
so your next check-in records their deletion. yot has no staging area, so
this takes effect when you run `yot commit`, not now.

By default your working copy is left on disk untouched -- `rm` only forgets
the file. Pass --hard to also delete the file from disk. (git deletes by
default; yot keeps your file unless you ask for --hard.)

Removing a path that is not tracked is an error. Naming a directory forgets
every tracked file beneath it, whether or not the directory still exists.

options:
  -n, --dry-run   show what would be removed; change nothing
      --hard      also delete the working-tree file from disk
  -q, --quiet     do not print the removed files
  -h, --help      show this help and exit

exit status:
  0  all named files are no longer tracked (and, with --hard, deleted)
  1  a file could not be removed (not tracked, outside the repo, or --hard
     could not delete it), or this is not a yot repository
  2  usage error (no files given, or an unknown option)

aliases: delete, forget, remove
)yot";
    // The number of operands decides how the last one is read: with more than two it has to be a
    // directory, so 'mv a/x.c b/y.c lib' gives lib/x.c and lib/y.c. The request is checked as a
    // whole before the first move, so an untracked second OLD also keeps the first where it is.
    // With --soft the records change but the files do not, hence the note that status then shows
    // NEW missing. A rename is reversed by another mv, not by undo.
    case Verb::mv:
      return R"yot(usage: yot mv [-n|--dry-run] [--soft|--hard] OLD... NEW|DIR

Rename tracked files: move each working file on disk, swap the
tracked-name entries, and record every rename so your next `yot commit`
records the new name with the old one as its former name.

With two operands and NEW not a directory, OLD becomes NEW. When the last
operand is a directory (on disk, or a tracked prefix, or '.'), or there are
more than two operands, each OLD moves into it keeping its base name. An
OLD that is a tracked directory moves as a unit, every file beneath it
recorded as its own rename.

Every OLD must be tracked and present; no NEW may already be tracked or
exist on disk. The whole request is checked before anything moves, and
nothing overwrites. mv is not undone by `yot undo`; to reverse a rename,
run `yot mv NEW OLD`.

options:
  -n, --dry-run print 'would rename OLD -> NEW' per file; change nothing
      --soft    record the renames without touching the working tree (the
                files stay at OLD; status then shows NEW missing until
                you move them)
      --hard    move the files too (the default)
  -h, --help    show this help and exit

exit status:
  0  the files were renamed
  1  an OLD is not tracked or missing, a NEW is already tracked or on
     disk, or this is not a yot repository
  2  usage error (fewer than two operands, or an unknown option)

aliases: rename
)yot";
    // This text serves two names: 'changes' is an alias, yet its report leaves out the leading
    // block, so the spelling the user typed matters to the output. The kind flags add up, and
    // --differ stands for two of them: --differ alone selects the same rows as --edited --extra.
    // On an unborn branch there is nothing to compare with, which is why tracked files appear as
    // ADDED there. -v and --classify are accepted without effect, so scripts that pass them keep
    // working.
    case Verb::status:
      return R"yot(usage: yot status [-v] [--classify] [--added] [--edited] [--missing]
                  [--conflict] [--extra] [--differ] [--dotfiles]
                  [-h|--help]

Show the state of the working copy: the current branch, the current
check-in (if any), and the state of your tracked files.

Under a pending merge, an edited file that still carries conflict
markers is reported as CONFLICT. Rows use Fossil's words (ADDED,
EDITED, MISSING, CONFLICT, EXTRA, MERGED_WITH) in an aligned column;
--classify is accepted and changes nothing. The kind flags narrow the
rows to those kinds; --differ is
--edited plus --extra, and --extra lists the untracked files 'yot
extras' would (names beginning with a dot only under --dotfiles).
The report leads with Fossil's checkout block —
repository, local-root, checkout, parent, tags, comment — with
twelve-character names and the weekday in the times; 'yot changes'
is the same report without the block, as in Fossil.

yot has no staging area. `status` reports the files you marked with
`yot add` and how each one stands in the working tree:

  ADDED      <path>   tracked and new — it will enter your next check-in
  EDITED     <path>   tracked, and its bytes or mode differ from the check-in
  MISSING    <path>   tracked, but not present in the working tree

A tracked file whose contents match the current check-in is not listed.

Until your first `yot commit` the branch 'trunk' is unborn: there is no
check-in yet, so every tracked file is reported as ADDED (it will form
the root check-in). The current check-in, once one exists, is shown as its
full artifact hash.

Two things `status` does not report, because it walks only your tracked
files: a file deleted from the check-in but no longer tracked (`yot diff`
lists it) and untracked "extra" files (`yot extras` lists them).

options:
  -v, --verbose accepted; the block is printed either way
     --classify  accepted; Fossil's words are the default
     --added, --edited, --missing, --conflict, --extra
               only rows of those kinds
     --differ    --edited plus --extra
  -h, --help   show this help and exit

exit status:
  0  the working-copy state was reported (with or without changes)
  1  this is not a yot repository, or its state could not be read
  2  usage error (an unknown option or an unexpected argument)

aliases: changes
)yot";
    // The figures form two sums that a new frame kind would have to join. For example header 100,
    // content 900, overhead 50, config 20, shun 0 and user 30 give store-bytes 1100; the 900 may
    // split into 600 full-form and 300 delta. The last two are parts of the content figure, so
    // adding them to the total would count the same bytes twice. --type filters the name list and
    // therefore has a meaning only together with --artifacts.
    case Verb::stat:
      return R"yot(usage: yot stat [--artifacts] [--type=full|delta] [-R <path>] [-h|--help]

Report what the store file holds: the project code and hash policy, then
an exact accounting of the file's bytes by frame kind, every number read
from the frames themselves. store-bytes is header-bytes plus
content-bytes, frame-overhead-bytes, config-bytes, shun-bytes and
user-bytes; full-form-bytes plus delta-bytes is content-bytes.

With --artifacts the stored artifact names are listed instead, one per
line, in ascending order. No working tree is needed with -R.

options:
      --artifacts      list the stored artifact names instead of the report
      --type=KIND      with --artifacts: full (stored whole) or delta only
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // The usage line shows three exclusive ways to name a check-in comparison. Take a branch
    // forked at F with the check-ins B1 and B2: --checkin B2 compares B1 with B2, while --branch
    // compares F with B2 and so shows both steps at once. Without such a choice one side is the
    // working tree, which is why -R is then refused. Ignoring whitespace acts on whole files as
    // well: one that differs in nothing else is missing from --brief too.
    case Verb::diff:
      return R"yot(usage: yot diff [--brief|--numstat|--by] [-w|-Z] [-c N] [--invert] [-N]
                [--from CHECKIN --to CHECKIN | --checkin V | --branch B]
                [-R <path>] [-h|--help] [PATH...]

Compare the managed working-tree files with the current check-in, or —
with --from and --to — compare two check-ins directly. --checkin V
compares V with its parent; --branch B compares B's tip with the
check-in it forked from. PATH operands (files or directories) narrow
the report. The default output is unified hunks (three context lines,
binary files noted); --brief prints name-status only: A for additions,
M for content or executable-mode changes, and D for removals, sorted by
pathname; --numstat prints ADDED, REMOVED and PATH tab-separated.

options:
  --brief         name-status output only, no hunks
  --numstat       per-file added and removed line counts (- for binary)
  --by            render the diff side by side as an HTML page under
                  $TMPDIR (else /tmp), print its path, and open it in
                  the browser when stdout is a terminal
  -w, --ignore-whitespace
                  treat lines differing only in whitespace as unchanged;
                  a file whose every difference is whitespace-only drops
                  out of the output entirely, --brief included
  -Z, --ignore-all-space
                  the same as -w (yot already ignores every whitespace)
  -c, --context N hunk context lines (default 3)
  --invert        swap the two sides
  -N, --new-file  accepted for Fossil parity; an added file's hunks
                  already carry its whole content
  --from CHECKIN  the older operand of a check-in comparison
  --to CHECKIN    the newer operand; required with --from
  --checkin V     compare check-in V with its primary parent
  --branch B      compare branch B's tip with the check-in it forked from
  -R, --repo <path>
                  with a check-in comparison only: read this repository
                  instead of the one found from the current directory;
                  no working tree is required. The worktree comparison
                  refuses it.
  -h, --help      show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // The texts of clean and addremove define their own work by this list, so a change to what
    // counts as an extra file changes the meaning of those two as well. Directories get no line,
    // hence an empty untracked directory leaves the output empty. A symbolic link to a directory
    // is one line, since it is not followed. Because "nothing untracked" prints nothing and is
    // still status 0, a script has to look at the output, not at the status.
    case Verb::extras:
      return R"yot(usage: yot extras [--dotfiles] [-h|--help]

List every file in the checkout that yot is not tracking — each on-disk file
under the checkout root that is neither a tracked file nor a yot control file.
Paths are shown relative to the checkout root, one per line, sorted. Files in
subdirectories are included; directories themselves are not. Symlinks are
listed but never followed. With nothing untracked, the output is empty.

Names beginning with a dot are not listed unless --dotfiles is given.

options:
      --dotfiles
                also list names beginning with a dot (also settable with
                `yot settings dotfiles on`)
  -h, --help    show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // Several rules meet here and the text gives their rank. --dry-run beats --force. keep-glob
    // beats clean-glob: with clean-glob "*.o" and keep-glob "keep.o", a.o goes without --force and
    // keep.o stays although it matches both. Other untracked files need --force, and without it
    // the refusal is status 1. The deletion is not recorded for undo, which is the reason for the
    // refusal by default and for the preview.
    case Verb::clean:
      return R"yot(usage: yot clean [-n|--dry-run] [-f|--force] [--emptydirs] [--dotfiles]

Delete every file in the checkout that yot is not tracking — the same set
`yot extras` lists. This is destructive and cannot be undone: `yot undo` does
not recover a clean.

By default clean refuses and deletes nothing: it reports how many untracked
files would be deleted and stops. Pass --force to delete them, or --dry-run to
preview the exact list first. clean never prompts.

Files matching the `clean-glob` setting are the exception: the setting has
already declared them disposable, so they are deleted without --force and the
run says how many went. `keep-glob` wins over `clean-glob`, and --dry-run
still deletes nothing.

Tracked files and yot's control files are never touched, and names beginning
with a dot are left alone unless --dotfiles is given. Only files are deleted;
directories left empty stay unless --emptydirs is given, and a directory the
`empty-dirs` setting names is never removed.

options:
  -n, --dry-run list what would be deleted, one path per line; delete nothing
  -f, --force   delete the untracked files
      --emptydirs
                also remove the directories the deletions leave empty
      --dotfiles
                also consider names beginning with a dot (also settable
                with `yot settings dotfiles on`)
  -h, --help    show this help and exit

If both --dry-run and --force are given, --dry-run wins and nothing is deleted.

exit status:
  0  nothing to delete, a --dry-run preview, or every file deleted
  1  refused (no --force), a file could not be deleted, or not a yot repository
  2  usage error (an unknown option or an unexpected argument)
)yot";
    // The pass works on names alone. When old.c is gone from disk and new.c is there untracked,
    // the report is "ADDED new.c" and "REMOVED old.c"; a main.c that was merely edited gets no
    // line. To record that one name became the other, mv is the verb. Only the tracked set
    // changes, so no working file is at risk and the next commit does the recording. --dry-run
    // prints the same kind of lines and leaves the set alone.
    case Verb::addremove:
      return R"yot(usage: yot addremove [--dry-run] [--dotfiles]

Reconcile the tracked set with the working tree in one pass: mark every
untracked file to include in your next check-in, and stop tracking every
file you deleted from disk. This is the set `yot extras` lists, added, plus
the tracked files now missing, removed — fossil and hg spell it `addremove`;
git spells it `add -A`.

addremove changes only what yot tracks; it never edits, creates, or deletes
a working file, and the next `yot commit` records the result. Each action is
reported, sorted and relative to the checkout root:

  ADDED <path>     a newly tracked file
  REMOVED <path>   a tracked file no longer on disk

A tracked file that is merely modified is left alone (content does not affect
membership), and yot's control files are never tracked. Names beginning with
a dot are skipped unless --dotfiles is given. With nothing to do, the output
is empty.

options:
  --dry-run     report what would change, one action per line; change nothing
  --dotfiles    also track names beginning with a dot (also settable with
                `yot settings dotfiles on`)
  -h, --help    show this help and exit

exit status:
  0  the tracked set was reconciled (with or without changes), or a --dry-run preview
  1  a path could not be tracked, or this is not a yot repository
  2  usage error (an unknown option or an unexpected argument)
)yot";
    // The option list matches the table in parseCommitArgs, so a flag added there needs a line
    // here. Both --no-checks and --no-warnings set the same field. The comment has three sources
    // in a fixed order, -m before -M before the editor. Path operands turn the commit into a
    // partial one: with a.c and b.c both edited, 'commit a.c' records a.c and carries b.c forward
    // as the parent has it, leaving its edit uncommitted.
    case Verb::commit:
      return R"yot(usage: yot commit [-m <message> | -M <file> | --editor <prog>] [-n|--dry-run]
                  [--allow-empty] [--user <login>] [--branch <name>] [--close]
                  [--allow-fork] [--no-sync] [--sign] [-q|--quiet]
                  [--no-checks|--no-warnings] [--no-submanifest-advice]
                  [--] [<path>...]

Record a check-in from the working tree. yot has no staging area: every
tracked file is read from disk now. With <path> operands only those files
are committed and the rest are carried forward unchanged. The first
commit starts the branch 'trunk'. Check-ins are named by their full
SHA3-256 hash.

--branch starts a new branch at the new check-in; --close marks it a
closed leaf. History is immutable: a check-in is never rewritten, and a
later one supersedes it.

The comment comes from -m, else the file of -M, else an editor run on the
template .yot-ci-comment at the checkout root (lines starting with '#'
are dropped; an empty comment aborts; after a failed commit the template
is kept for -M). When sub-manifests are on and the pinned partition
parameter has drifted more than 15 percent from the one the cost model
now prefers, one advisory line says so.

options:
  -m, --message <message>   the check-in comment
  -M, --message-file <file> read the comment from a file
      --editor <prog>       compose the comment with this program
  -n, --dry-run             report what would be recorded and stop
      --allow-empty         record a check-in even when no file changed
      --user <login>        the author to record
      --branch <name>       start a new branch at this check-in
      --close               mark the new check-in a closed leaf
      --allow-fork          commit on a check-in that is not a leaf
      --no-sync             no autosync pull before and no push after
      --sign                clear-sign the manifest
  -q, --quiet               no check-in line and no receipt
      --no-checks           skip the content gate and the before-commit check
      --no-warnings         the same as --no-checks
      --no-submanifest-advice
                            no sub-manifest drift advisory
  -h, --help                show this help and exit

exit status:
  0  the check-in was created
  1  nothing to commit, a tracked file is missing, an empty message, an
     existing branch name, or this is not a yot repository
  2  usage error (no message, or an unknown option)

aliases: ci
)yot";
    // Because the literal is raw, the backslash forms in the text reach the user as typed; in an
    // ordinary literal "\n" would break the line. The order is depth-first: for a merge M with
    // parents A and B that share the parent R, the lines are M, A, R, B, and R is not repeated
    // under B. The long form escapes blanks in the user and the comment, which is what keeps a
    // record at five fields when a program splits it at blanks.
    case Verb::log:
      return R"yot(usage: yot log [--long] [-n N] [-R <path>] CHECKIN [PATH]

Print CHECKIN and every check-in reachable from it through parent links,
each once, depth-first: a check-in's first parent and its whole ancestry
come before its second parent. A parent the repository names but does not
hold is printed once as "phantom <id>". CHECKIN takes every form that
'yot help names' lists.

With PATH (an exact repository-relative path, never a pattern) only the
check-ins that change PATH against their primary parent are printed,
those that add or delete it included; phantoms are then not printed.

Each line is "checkin <id>". With --long it is

  checkin <id> <timestamp> <user> <comment>

a contract for programs that parse it positionally: <timestamp> and
<user> are "-" when absent, and the comment comes last. User and comment
are written with the card escapes ("\s" for a blank, "\n" for a line
feed, "\\" for a backslash), so every line is one record of five fields.

options:
      --long           add timestamp, user and comment to each line
  -n, --limit N        stop after N lines (0: all)
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a check-in
     not found) — the diagnostic on stderr names it
  2  usage error (an unknown option, unexpected argument, a bad -n value,
     or no check-in given)
)yot";
    // The letters of --manifest= may come in any order, since parseOpenArgs brings them into
    // canonical form, "tur" becoming "rut"; on and off are turned into fixed values there too, and
    // the bare option means "ru". The 255 for members and exclusions is kMaxCone and has to follow
    // it. The verb fills a tree that has no check-in yet, so moving an open tree is left to
    // update. A URL operand makes it act as clone.
    case Verb::open:
      return R"yot(usage: yot open [CHECKIN | URL] [--store=PATH] [--manifest[=LETTERS]]
                [--cone=PATH] [--cone-not=PATH] [--cone-file=FILE]
                [-h|--help]

Fill the working tree of a checkout that has no check-in yet (a fresh
clone or init) with the files of CHECKIN, by default the tip of the
repository's main branch. Run it inside the checkout directory. A
checkout already open at a check-in is refused: use 'yot update'.

Given a URL (http:// or https://), open is 'yot clone' with the same
arguments. With --store=PATH it first makes this directory a detached
working tree of the repository at PATH (the directory holding '.yot',
or the '.yot' file itself), or re-points an open tree at a store that
has moved. On a sparse store, content left out by the store's cone is
fetched from the saved remote and the open retried once.

options:
      --store=PATH     make this directory a working tree of that store
      --manifest       write 'manifest' and 'manifest.uuid'
      --manifest=LETTERS
                       any of r (manifest), u (manifest.uuid) and
                       t (manifest.tags), or on/off; default: the
                       manifest setting
      --cone=PATH      a cone member; repeatable, at most 255
      --cone-not=PATH  a cone exclusion; repeatable, at most 255
      --cone-file=FILE more members and exclusions, one per line
  -h, --help           show this help and exit

exit status:
  0  the working tree was filled (or the branch has no check-in yet)
  1  operational failure (not a repository, already open, content the
     store does not hold) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // Two output streams carry the contract: the receipt goes to stderr, so a script that reads
    // stdout is not disturbed. Status 1 has two meanings here: a move that was made but left
    // conflicts, and a refusal that changed nothing; the text on stderr tells them apart. --cone
    // replaces the stored cone: with "src" stored, --cone=docs leaves just docs, whereas 'yot cone
    // add docs' would keep both. --dense drops the cone altogether.
    case Verb::update:
      return R"yot(usage: yot update [-n|--dry-run] [-v|--verbose] [--no-sync] [--cone=PATH]
                  [--cone-not=PATH] [--cone-file=FILE] [--dense]
                  [--latest] [CHECKIN]

Materialize CHECKIN in the working tree. CHECKIN resolves like 'yot info'
— a full or abbreviated artifact ID, a branch, or a tag. With no
CHECKIN (or with --latest) update moves to the current branch's most
recent check-in, as Fossil's bare 'update' does. With autosync on and a
saved remote, update pulls first so CHECKIN resolves against the
freshest history.

The receipt goes to stderr, so stdout stays clean for scripts: one line
per file that moves (UPDATE, ADD, REMOVE; MERGE for a carried local
edit, CONFLICT where the merge could not decide), then the check-in you
left and the one you are on, its branch and comment, a count of changes,
and the reminder that 'yot undo' can take you back. -n prints the same
receipt and changes nothing; -v lists unchanged files too.

Uncommitted work is carried across the move, not refused: every managed
file is three-way merged (the check-in you are on, your working file,
CHECKIN), so moving to a branch tip that advanced under you leaves your
edits in place on top of it and the next commit is an ordinary child of
that tip. Conflicts are written into the working files with markers and
listed on stderr; update then exits 1 so a script notices. A file you
changed that CHECKIN deletes or changes the type of cannot be merged
either way — update names it and refuses, changing nothing.

To discard local changes instead of carrying them, run 'yot revert' first.

options:
  --cone=PATH   materialize and track only PATH's subtree (repeatable);
                replaces the checkout's stored sparse cone
  --cone-not=PATH  exclude PATH's subtree from an enclosing --cone
                member (repeatable); the most specific member decides
  --cone-file=FILE  read cone members from FILE, one per line
                ('#' comments and blank lines are skipped; a '!'
                prefix marks an exclusion)
  --dense       drop the stored cone and rematerialize everything
  --no-sync     skip the autosync pull for this invocation
  -n, --dry-run print the receipt; write nothing
  --latest      update to the current branch's most recent check-in
  -v, --verbose list unchanged files in the receipt as well
  -h, --help    show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)

aliases: co, checkout
)yot";
    // A probe and a real merge report differently. A probe writes nothing and ends with 0 even for
    // conflicts, so its printed verdict is the answer. For 'merge --probe A B C' where B collides,
    // A gets its verdict, B gets a conflict count with its paths, and C gets not-reached, because
    // there is no result of B to build on. The baseline explains the special forms: --cherrypick
    // and --backout replace the common ancestor, and -X merely settles regions on which both sides
    // disagree.
    case Verb::merge:
      return R"yot(usage: yot merge [-X ours|theirs] [--no-sync] [--no-precedent]
                 [--baseline B] [--integrate] [NAME]
       yot merge --probe|-n|--dry-run NAME... [--into TARGET]
       yot merge --cherrypick NAME
       yot merge --backout NAME

Merge the check-in NAME into the working tree with a three-way merge and
record it as a pending merge parent. NAME resolves like 'yot info' — a full
or abbreviated artifact ID, a branch, or a tag; with no NAME, the one
other open leaf is merged (several is an error naming them). This does
not create a check-in; run 'yot commit' to record the merge. Conflicts are written into
the working files with conflict markers and listed on stderr — resolve them
and commit, or run 'yot undo' to abandon the merge.

Uncommitted work does not block the merge: your working file is the merge's
own "current" side, so a region only you changed stays yours and a region
only NAME changed is applied around it. Where the two collide you get
markers, the same as any other conflict, and 'yot undo' restores the
uncommitted bytes.

-X resolves every CONTENT conflict in favour of one side instead of writing
markers: 'ours' keeps the working tree's version wherever the two sides
disagree, 'theirs' takes NAME's. Regions only one side changed are still
that side's either way -- -X answers only what the merge could not, so it
is not "discard their work", it is "stop asking me". The mechanical cases
are what it is for: a regenerated lockfile, a vendored tree taken whole
from upstream.

--probe answers "would this merge cleanly?" and writes NOTHING -- no merge,
no working tree touched, no autosync. It prints one line, `merges` followed
by clean, up-to-date, unrelated, or conflict (N), and then one
`conflict PATH` line per unresolvable path. Exit status is 0 in every one
of those cases: "has conflicts" is an answer, not a failure, so a caller
reads the line rather than the status.

Given several NAMEs, --probe answers a STACK: each NAME against TARGET
with the NAMEs before it already landed, in memory, in order. One line
per NAME -- `merges NAME` and its verdict -- with `conflict PATH` lines
under the one that stops, and `not-reached` for every NAME after it: a
merge that did not complete leaves nothing to continue from. This is
not the same as probing each NAME against the one below it: that says
nothing about what TARGET changed meanwhile, so it can call a rung
clean that stops the landing.

Being a read, --probe takes -R and needs no checkout -- but then there is
no current check-in to merge into, so --into TARGET is required. In a
checkout it defaults to the check-in you are on, exactly as a real merge
takes its other side. A real merge refuses -R: it writes a working tree.

-X ours IS NOT --backout. --backout reverses NAME's change; -X ours keeps
your side where the two collide and reverses nothing. They read alike and
do different things, which is the misread worth avoiding.

One case -X deliberately does not answer: a file one side modified and the
other deleted. That is a disagreement about whether the file should exist,
not about its contents, and either reading silently destroys work -- so it
stays a conflict for you to settle, with or without -X.

--cherrypick and --backout are special merges that pick an alternate
baseline instead of the common ancestor: --cherrypick applies only NAME's
own change onto the working tree, --backout reverses it. 'yot commit' then
records the operation as a cherry-pick/backout, not as a merge parent.

options:
  -h, --help          show this help and exit
  -X, --strategy ours|theirs
                      resolve content conflicts in favour of one side
  --no-sync           skip the autosync pull for this invocation
  --no-precedent      do not replay remembered conflict resolutions for
                      this merge (see 'yot precedent'); nothing is
                      forgotten, only declined
  --cherrypick NAME   apply only NAME's own change onto the working tree
  --backout NAME      reverse NAME's change on the working tree
  -n, --dry-run       the same as --probe
  --baseline B        use check-in B as the common ancestor instead of
                      the computed merge base
  --integrate         close NAME's leaf when this merge is committed

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // The check-in the tree is on does not move. With the tree at 5, 'revert -r 3 a.c' writes the
    // bytes of 3 into a.c, and status compares them with 5 and calls the file edited. No operand
    // means the whole managed set, so a forgotten path discards more than intended; -n shows the
    // list first, and undo takes a revert back. The tracked set stays as it is, which is why a
    // file added but not committed is reported and left alone.
    case Verb::revert:
      return R"yot(usage: yot revert [-r VERSION] [-n] [PATH...]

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
    // Undo and redo share one slot each way, not a history. After two updates in a row, undo
    // returns to the state between them, and a second undo finds nothing. The checkout record is
    // restored together with the files, so the tree and the check-in it claims to be on stay a
    // pair. -n names the files without restoring them. A damaged journal is an error, so no
    // partial guess is made from it.
    case Verb::undo:
      return R"yot(usage: yot undo [-n|--dry-run] [-h|--help]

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
    // The counterpart of undo, usable directly after it: update, undo, redo ends in the state the
    // update had made. When a new update or revert comes between, the slot is empty and redo
    // reports that there is nothing to do with status 1. Files and checkout record again travel
    // together. The option list and the statuses mirror those of undo, so the two texts are best
    // changed as a pair.
    case Verb::redo:
      return R"yot(usage: yot redo [-n|--dry-run] [-h|--help]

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
    // A leaf is judged within its branch: a check-in whose single child starts another branch is
    // still a leaf of its own branch. That is the reason for the words "on their branch". Equal
    // times are ordered by hash, so the output is the same from run to run. The current marker
    // depends on a working tree, hence it is absent with -R. An empty list is a success, so a
    // script should test the output rather than the status.
    case Verb::leaves:
      return R"yot(usage: yot leaves [--all] [--no-cache] [-h|--help]

List the open leaves of the check-in graph: check-ins with no child on
their branch and no active "closed" tag. One line each:

  (N) Www YYYY-MM-DD HH:MM:SS UTC [hash12] comment (user: U tags: BRANCH)

The comment is its first line, preceded by "*CURRENT* " for the leaf the
working tree is on. Newest first; equal times in ascending hash order.
With -R (no working tree needed) no leaf is marked current.

options:
      --all            also list closed leaves, each marked ", closed"
      --no-cache       bypass every derived sidecar and re-derive history
                       from the full log
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success (also when there are no leaves)
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // Filters come first and paging second. When ten check-ins match, --offset 3 -n 4 prints the
    // fourth to the seventh match, however many others lie between them. -n 0 means no bound
    // rather than no output. The marker and -c both need a checkout: without one the listing still
    // works, but -c has no branch to follow and fails with status 1. --weekday has its effect in
    // the oneline layout, which is the layout meant for scripts.
    case Verb::timeline:
      return R"yot(usage: yot timeline [-n N] [--offset N] [-b BRANCH | -c] [-p PATH] [-u LOGIN]
                    [-r] [-v] [-F oneline|medium|full|html] [--weekday]
                    [-R <path>] [-h|--help]

List the check-ins of the repository, newest first (-r: oldest first).
Filters narrow the list to one branch (-b), the checkout's branch (-c),
the check-ins that change one path (-p) or one author (-u). Paging works
on the filtered list: --offset skips matches, -n caps the number printed.
In a checkout the checkout's check-in is marked *CURRENT*.

Layouts: oneline, one line per check-in for scripts; medium (the
default), a header once per day and one line per check-in; full, medium
with each check-in's ADDED, EDITED and DELETED files; html, a table page
on stdout. --weekday adds the day of week to the oneline layout. Days and
times are UTC.

options:
  -n, --limit N        print at most N check-ins (0: all)
      --offset N       skip the first N matching check-ins
  -b, --branch BRANCH  only check-ins on BRANCH
  -c, --current-branch only check-ins on the checkout's branch
  -p, --path PATH      only check-ins that change PATH
  -u, --for-user LOGIN only check-ins by LOGIN
  -r, --reverse        oldest first
  -v, --verbose        list each check-in's changed files
  -F, --format FMT     oneline, medium, full or html
                       (also --oneline, --medium, --full)
      --weekday        oneline: print the day of week (UTC)
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, -c without
     a checkout) — the diagnostic on stderr names it
  2  usage error (an unknown option, unexpected argument or bad -n value)
)yot";
    // The word "(closed)" in quotes puts a closing parenthesis right before a quotation mark,
    // which would end a raw literal without a named delimiter; this is one place where the yot
    // delimiter is needed. The actions are the words of branchActionWord, and list is the default
    // of BranchArgs. parseBranchArgs takes a third operand for new alone, as the usage lines show,
    // and accepts -a without passing it on. -c filters, while -t and -r affect the order.
    case Verb::branch:
      return R"yot(usage: yot branch [list] [-c] [-t] [-r] [-v] [--no-cache]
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
    // The --raw choice is part of a tag's identity. 'tag add v1 X' stores "sym-v1", so it is
    // retracted by 'tag cancel v1 X', whereas 'tag cancel --raw v1 X' speaks of the property v1
    // and leaves the symbolic name alone. parseTagArgs enforces the shapes of the usage lines:
    // list may stand without a check-in, add and cancel need both a name and a check-in, and
    // --propagate is refused outside add. The alias ls is read there as well.
    case Verb::tag:
      return R"yot(usage: yot tag list [--raw] [CHECKIN] [--no-cache]
       yot tag add [--raw] [--propagate] NAME CHECKIN [VALUE]
       yot tag cancel [--raw] NAME CHECKIN

List tags, or record one tag operation as a control artifact.

A tag is one of two kinds. A symbolic name stays on one check-in and
resolves to it wherever a check-in name is accepted (it is stored as
"sym-NAME"). With --raw, NAME is a property written verbatim, with an
optional VALUE; it lives outside name resolution.

actions:
  list      the symbolic names in use across the repository, or, with
            CHECKIN, the tags of that check-in; --raw shows every tag
            with its stored name (alias: ls)
  add       attach NAME to CHECKIN; --propagate makes it propagate to
            the check-in's descendants
  cancel    retract NAME from CHECKIN; give the same --raw choice as the
            add it retracts

Names beginning "wiki-", "tkt-" or "event-" are refused: they belong to
fossil's own crosslinking.

options:
      --raw            NAME is a raw tag name
      --propagate      add only: the tag propagates to descendants
      --no-cache       bypass every derived sidecar and re-derive history
                       from the full log
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option, unexpected argument, unknown or
     missing subcommand, or a missing name or check-in)
)yot";
    // The overrides live in an additional artifact, so the check-in keeps its name and its bytes
    // and other repositories can still refer to it. One artifact carries what a call gives, so
    // comment and user can be changed in one step. --branch reaches further than the others,
    // because descendants move along with the check-in. Without an override there would be nothing
    // to record, and the text therefore asks for at least one flag.
    case Verb::amend:
      return R"yot(yot amend NAME [--comment TEXT] [--user NAME] [--date ISO] [--branch NAME]

Attach display overrides to a check-in by minting one control artifact.
History is never rewritten; the original check-in is untouched.

  --comment TEXT   override the displayed comment
  --user NAME      override the displayed author
  --date ISO       override the displayed date (YYYY-MM-DDTHH:MM:SS)
  --branch NAME    move the check-in (and its descendants) to branch NAME
  -h, --help       show this help

At least one override flag is required.

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // A failed name does not stop the rest. With -F json and three names of which one is unknown,
    // there are still three lines, one of them with an "error" key, and the status is 1. A reader
    // can thus pair lines with names and must not take status 1 to mean that no output came. The
    // keys are a contract for programs: "parent" is null for a root, while the amended fields are
    // there only when an amendment exists.
    case Verb::info:
      return R"yot(usage: yot info [NAME...] [-F text|json] [--no-cache]
                [-R <path>] [-h|--help]

Describe check-ins. Without NAME, describe the checkout the working tree
is on: the checkout block that 'yot status' prints, then the number of
check-ins in the repository.

With NAMEs, resolve each to one check-in and describe it. A NAME takes
every form that 'yot help names' lists; resolution follows recency, not
open-leaf status. A NAME of "-" reads names from standard input, one per
line. A name that does not resolve is reported and the rest are still
described. The text block gives the artifact name, then branch:, leaf:
(open, closed or no), parent:, merge:, cherrypick:, backout: and any
amended comment:, user: and date:.

With -F json each NAME gives one object per line, with the keys "name",
"hash", "branch", "leaf", "parent" (null for a root), "merge",
"cherrypick", "backout", and "comment", "user", "date" when amended; a
name that does not resolve gives {"name":NAME,"error":REASON}.

options:
  -F, --format FMT     text (the default) or json, for named check-ins
      --no-cache       bypass every derived sidecar and re-derive history
                       from the full log
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  a name did not resolve, or operational failure (not a repository,
     unreadable state) — the diagnostic names it
  2  usage error (an unknown option, or no name given)
)yot";
    // --size and --long are alternatives, and parseLsArgs reports the two together as a fault. The
    // class stands before the file name, so a reader has to know which form it asked for: the name
    // is the fourth field with --size and the fifth with --long. Putting the name last keeps it
    // readable when it holds blanks. For --under=src the file src/a is listed and src-other is
    // not, because the match ends at a path separator.
    case Verb::ls:
      return R"yot(usage: yot ls [VERSION] [--long|--size] [--under=PATH] [--no-cache]
              [-R <path>] [-h|--help]

List the files of one check-in, one per line, in file-name order.
VERSION is any check-in name that 'yot info' accepts; without it the
check-in the checkout is on is listed.

--size adds columns, read cheaply from the store without reconstructing
any content:

  <content name> <size> <perm> <file name>

where <size> is "absent" when the store holds no size for the content.
--long reads every listed file's content (slower) and adds its class:

  <content name> <size> <perm> <class> <file name>

where <class> is text, binary, or absent when the store cannot produce
the content (its size is then 0). <perm> is x (executable), l (symbolic
link) or -.

--under=PATH lists only PATH and the files beneath it, matched on whole
path segments: "src" matches src and src/a, not src-other.

options:
      --long           add content name, size, permission and class
      --size           add content name, size and permission (cheap)
      --under=PATH     list only this file or subtree
      --no-cache       bypass every derived sidecar and re-derive history
                       from the full log
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, no check-in
     to list) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // The file comes before the version, and parseCatArgs relies on that order alone, so 'cat
    // trunk a.c' would look for a file named trunk. The output has to stay byte for byte: a line
    // feed or a note on stdout would change what a redirected copy contains, so messages belong on
    // stderr. A file whose last line has no line feed therefore leaves the terminal prompt on the
    // same line.
    case Verb::cat:
      return R"yot(usage: yot cat FILE [VERSION] [--no-cache]
               [-R <path>] [-h|--help]

Write the stored content of FILE at check-in VERSION to standard output,
byte for byte: no line feed is added and binary content passes through.
FILE is a repository-relative path. VERSION takes every form that
'yot help names' lists, timestamps included; without it the current
checkout is read, and an unborn checkout (no check-in yet) is an error.

options:
      --no-cache       bypass every derived sidecar and re-derive history
                       from the full log
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // The abbreviation is matched against file blobs as well as structural artifacts. A prefix
    // that is unique among check-ins, and so good for info, may be ambiguous here and need more
    // digits. Names of branches and tags are left to info, which keeps a branch called "beef" from
    // being mixed up with the hash prefix beef. --raw gives the stored bytes without a heading, so
    // the output can be hashed or compared. parseArtifactArgs takes exactly one operand.
    case Verb::artifact:
      return R"yot(usage: yot artifact HASH [--raw]
                    [-R <path>] [-h|--help]

Describe one stored artifact, or dump it. HASH is a full artifact name or
an abbreviation of at least 4 hex digits, matched against every stored
artifact, file blobs included; branch and tag names are not accepted
(use 'yot info' for those). The summary gives the full name, the type
and the size, then one line per card and the Z-checksum verdict for a
structural artifact, or whether the content is binary (and what an
attachment stub describes) for anything else.

options:
      --raw            write the exact stored bytes instead of a summary
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // -n limits how far back the search goes, not how many lines are printed. With -n 10 a line
    // older than the ten check-ins is credited to the oldest of them, so that name marks the edge
    // of the window and not the line's origin. A limit of 0 stands for the whole ancestry.
    // parseAnnotateArgs takes the word after -n as its value even if it looks like an option.
    // Since only committed content counts, edits in the tree do not show.
    case Verb::annotate:
      return R"yot(usage: yot annotate PATH [VERSION] [--full] [-n N] [-l]
                    [-R <path>]

Show, for each line of PATH at check-in VERSION (default: the current
checkout), the check-in that introduced the line and the day it was
recorded. A line is credited to the oldest check-in that carries it, and
a line merged from another branch to its origin there. Only committed
content is annotated. With -R and a VERSION no working tree is needed.

options:
  -n, --limit N        look back at most N check-ins; older lines are
                       credited to the oldest check-in of that window
  -l, --log            first list the check-ins of the window, then "---"
      --full           print whole check-in names instead of prefixes
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  the annotation was written
  1  PATH is not tracked at the annotated check-in, its content is binary,
     VERSION does not resolve, or this is not a yot repository
  2  usage error

aliases: blame, praise
)yot";
    // The two pickaxe forms differ when a line that mentions PATTERN is moved within a file: the
    // count stays the same, so -S is silent, while -G sees changed lines and reports the check-in.
    // The usage lines show another difference, a path being required for the plain search and
    // optional for the pickaxes. Status 1 stands for "nothing matched" as well as for an
    // unreadable repository, so a caller that must tell them apart has to read stderr.
    case Verb::grep:
      return R"yot(usage: yot grep [-n N] [-i] [-c|-l] [-v] [--once] [--no-cache] PATTERN PATH...
       yot grep -S|-G [-n N] [--no-cache] PATTERN [PATH...]

Search the stored history of files, not the working tree. PATTERN is a
literal byte string. Plain grep searches every distinct stored version
of each PATH, newest first, and prints each selected line as

  <checkin12> <path>:<lineno>: <line>

-S reports the check-ins where the number of occurrences of PATTERN
changed; -G those where a changed line mentions it. Each prints

  <checkin12> <+N|-N> <path>

Versions the store cannot produce are counted on stderr, not skipped
silently; content holding a NUL byte is not searched.

options:
  -n, --limit N        stop after N matching versions or check-ins (0: all)
  -S, --pickaxe        count pickaxe
  -G, --diff-match     diff pickaxe
  -i, --ignore-case    ASCII letters match regardless of case
  -c, --count          one line "CHECKIN PATH:COUNT" per version
  -l, --files-with-matches
                       one line "CHECKIN PATH" per matching version
  -v, --invert-match   select the lines that do not contain PATTERN
      --once           stop at the first selected line of each version
      --no-cache       bypass every derived sidecar and re-derive history
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  at least one version matched
  1  nothing matched, or the repository could not be read
  2  usage error
)yot";
    // A reader has to count bytes, since content may hold line feeds of its own. After "artifact H
    // 5" come five content bytes and one line feed, so the next header starts six bytes further
    // on. The trailer feeds the next poll: "cursor 40 T" becomes --since=40 --verify=T. Status 3
    // then means there was nothing new, and status 4 that the counted prefix no longer matches, in
    // which case counting has to start again from 0.
    case Verb::frames:
      return R"yot(usage: yot frames [--since=CURSOR] [--verify=TOKEN] [--structural]
                  [-R <path>] [-h|--help]

Stream the raw artifacts of the store, in the order it wrote them, for an
outside indexer. Each artifact is "artifact HASH SIZE", then SIZE bytes
exactly as stored in full form, then a line feed; every one is verified
against its name first. The run ends with one trailer line,
"cursor N TOKEN": pass both back on the next poll to resume.

options:
      --since=CURSOR   emit only what follows the first CURSOR entries
                       (default 0: the whole store)
      --verify=TOKEN   first check that the prefix already consumed is
                       still the same; refuse with status 4 if not
      --structural     emit only card-format artifacts; skip content blobs
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  at least one artifact was emitted
  1  operational failure (not a repository, unreadable state, an artifact
     failed verification) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
  3  the cursor is current, no new artifacts (the trailer is still emitted)
  4  the cursor is invalid after a store rewrite — re-read from --since=0
)yot";
    // Each answer cuts the candidate span roughly in half. On a straight line of 16 candidates the
    // span goes 16, 8, 4, 2, 1, so about four tests find the check-in. The search needs at least
    // one mark of each kind to have two ends. The moves go through the update engine, which
    // explains both the refusal over uncommitted edits and the use of undo. reset matters at the
    // end, since it brings back the check-in the search started from.
    case Verb::bisect:
      return R"yot(usage: yot bisect bad NAME | good NAME | next | status | reset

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
    // The address is the local machine's loopback, so peers elsewhere reach the store only through
    // a front on this machine. --fronted is a statement about that setup: the header has an effect
    // with it and none without it. A protected branch refuses the whole round, not the single
    // artifact, so a push that mixes allowed and protected check-ins stores neither. Requests are
    // answered one after another, so a long session holds up the next.
    case Verb::serve:
      return R"yot(usage: yot serve [--port N] [--fronted] [-h|--help]

Serve this repository over HTTP so a peer can sync against it. Answers a
POST to /xfer carrying an application/x-fossil body per the sync protocol,
one request per connection, single-threaded. Binds 127.0.0.1 on port N
(default 8080). Stop it with Ctrl-C.

--fronted declares that a trusted proxy on this machine is the only
client, and honours its per-request X-Yot-Protect header: a glob list of
branches whose membership that push may not change. A pushed check-in
that would join one, or a tag that would move a held check-in in or out
of one, refuses the whole round with the branch named -- the same error
card a content-policy refusal uses, so a stock fossil client reads it.
The server never learns who pushed; the front decides that and sends
only the rule. Without --fronted the header is ignored, and nothing
about this server changes.

options:
      --port N  listen on port N (default 8080)
      --fronted honour a trusted front's X-Yot-Protect header
  -h, --help    show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // When DIR is left out, parseCloneArgs takes the last path component of the URL and drops a
    // ".fossil" ending: "host/x/app.fossil" gives "app". A URL with no path gives no name, and
    // that is the usage error in the last status line. --no-open stops after the store is written,
    // which suits a copy that needs no tree. --once leaves no default remote behind, so a later
    // pull has to name its URL. The cone bound of 255 is kMaxCone.
    case Verb::clone:
      return R"yot(usage: yot clone URL [DIR] [--user U [--password P]] [--no-open] [--once]
                 [--cone=PATH] [--cone-not=PATH] [--cone-file=FILE]
                 [-h|--help]

Copy the repository that a peer serves at URL (http:// or https://) into
the new directory DIR (default: a name derived from URL), then run
'yot open' there to give it a working tree. The peer's project code,
sub-manifest settings and shun list are adopted, and URL is saved as the
default remote.

With --cone members the result is a sparse store: only what the cone
needs is kept, the rest stays as phantoms fetched on demand when the
cone widens ('yot help sparse').

options:
      --user U         log in as U (default: the user named in URL, else
                       anonymous)
      --password P     U's password (default: $YOT_PASSWORD, else a prompt)
      --no-open        do not run 'yot open' afterwards
      --once           do not save URL as the default remote
      --cone=PATH      a cone member; repeatable, at most 255
      --cone-not=PATH  a cone exclusion; repeatable, at most 255
      --cone-file=FILE more members and exclusions, one per line
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (DIR already holds a repository, an unreachable
     peer, a failed session) — the diagnostic on stderr names it
  2  usage error (an unknown option, unexpected argument, no URL, or no
     DIR and none derivable from URL)
)yot";
    // Pull, push and sync repeat the same paragraph on the remote and the login, so a change to
    // that order has to be made in all of them. The order matters to scripts: a --user on the
    // command line beats the user in the URL, and $YOT_PASSWORD comes before a prompt, which lets
    // an unattended run proceed. A missing URL with no saved remote is status 2 and not 1, because
    // nothing was attempted. New check-ins reach the tree through update, not through pull.
    case Verb::pull:
      return R"yot(usage: yot pull [URL] [--user U [--password P]] [-R <path>] [-h|--help]

Fetch from a peer every artifact this repository lacks and append it to
the local store. The working tree is never touched.

Without URL the repository's saved remote ('yot remote') is used. URL
begins http:// or https://. The login comes from --user, else the user
named in URL, else the login saved by an earlier session; its password
from --password, else $YOT_PASSWORD, else a prompt on the terminal. The
password never leaves this machine and is never stored: a session that
logs in with it saves only the derived secret.

options:
      --user U         log in as U (an empty U forces an anonymous session)
      --password P     the password for U
  -R, --repo <path>    use this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success (also when already in sync)
  1  operational failure (not a repository, unreadable state, a failed
     session, artifacts not obtained) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument), or no URL
     and no saved remote
)yot";
    // The opposite direction of pull, with the same login rules. A saved login is the one local
    // change, so a push brings no check-ins from the peer even when the peer is ahead; that takes
    // sync or pull. Artifacts held back from the peer are a failure with status 1, although others
    // may have arrived, so a script should not read status 1 as "nothing was sent". Having nothing
    // to send is a success, so repeating a push does no harm.
    case Verb::push:
      return R"yot(usage: yot push [URL] [--user U [--password P]] [-R <path>] [-h|--help]

Upload to a peer every artifact the peer lacks. Nothing on the local
side changes except a saved login.

Without URL the repository's saved remote ('yot remote') is used. URL
begins http:// or https://. The login comes from --user, else the user
named in URL, else the login saved by an earlier session; its password
from --password, else $YOT_PASSWORD, else a prompt on the terminal. The
password never leaves this machine and is never stored: a session that
logs in with it saves only the derived secret.

options:
      --user U         log in as U (an empty U forces an anonymous session)
      --password P     the password for U
  -R, --repo <path>    use this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success (also when already in sync)
  1  operational failure (not a repository, unreadable state, a failed
     session, artifacts withheld from the peer) — the diagnostic names it
  2  usage error (an unknown option or unexpected argument), or no URL
     and no saved remote
)yot";
    // One session covers both directions, where a pull followed by a push would log in twice. What
    // arrives goes into the store, and the tree stays where it is until an update. An incomplete
    // transfer is status 1 even if part of it was stored. An empty user, given as --user "", is
    // not the same as leaving the option out: the first asks for an anonymous session, the second
    // falls back to the URL or the saved login.
    case Verb::sync:
      return R"yot(usage: yot sync [URL] [--user U [--password P]] [-R <path>] [-h|--help]

Run one session that both uploads to a peer and receives from it, then
store what was received. The working tree is never touched.

Without URL the repository's saved remote ('yot remote') is used. URL
begins http:// or https://. The login comes from --user, else the user
named in URL, else the login saved by an earlier session; its password
from --password, else $YOT_PASSWORD, else a prompt on the terminal. The
password never leaves this machine and is never stored: a session that
logs in with it saves only the derived secret.

options:
      --user U         log in as U (an empty U forces an anonymous session)
      --password P     the password for U
  -R, --repo <path>    use this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success (also when already in sync)
  1  operational failure (not a repository, unreadable state, a failed
     session, an incomplete transfer) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument), or no URL
     and no saved remote
)yot";
    // There is a single slot, so 'remote URL' replaces what was saved and needs no removal first.
    // No operand means show, which makes the verb harmless to run for information. Since the
    // operand is a URL, a word such as "add", familiar from Git, is judged as a malformed URL and
    // ends with status 2. The saved value also feeds autosync, so --unset leaves commit, update
    // and merge without a peer to contact.
    case Verb::remote:
      return R"yot(usage: yot remote [URL | --unset] [-R <path>] [-h|--help]

Show, set or clear the repository's one default remote: the URL that
pull, push, sync and autosync use when no URL is named. There are no
named remotes and no subcommands.

  yot remote           print the saved remote, or "no remote set"
  yot remote URL       save URL (http:// or https://, at most 255 bytes;
                       a password in it is not saved)
  yot remote --unset   clear the saved remote

options:
      --unset          clear the saved remote
  -R, --repo <path>    use this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument, or a URL that
     is not http:// or https://)
)yot";
    // The tiers are a lookup order, not a merge: the highest one that has a value supplies the
    // whole value. With ignore-glob "*.o" in the repository and "*.tmp" in a versioned file, the
    // versioned "*.tmp" is in effect and "*.o" is not. A write goes to the repository tier, so it
    // may succeed and still not change the value in effect; the note on stderr shows why.
    // clearsign and pgp-command skip the versioned tier, since they lead to a command being run.
    case Verb::settings:
      return R"yot(usage: yot settings [--global] [--changed] [--value] [-R <path>] [NAME [VALUE]]

Show or change settings. Bare, list every setting and
the value in effect; with NAME, print that setting; with
NAME VALUE, set it.

A value can live in four places. Highest wins:

  environment  $YOT_PGP_COMMAND, for the one setting that names one
  versioned    a tracked .fossil-settings/<name> or .yot-settings/<name>
               file (the Fossil spelling wins when both exist, so a
               repository mirrored from a Fossil server keeps its
               policy); it travels with clones, shows in diffs and
               overrides both stored tiers
  repository   this repository (the default target of a write)
  global       this operator, shared by every repository (--global)

autosync takes no versioned file: a tracked file for it is ignored with a
note. When a value comes from a tier other than this repository, a note
on stderr names it; stdout stays a clean "NAME VALUE" line. The global
file is $YOT_CONFIG, else $XDG_CONFIG_HOME/yot/settings, else
$HOME/.config/yot/settings; it holds "name value" lines and "#" comments.
-R names a store with no working tree: its repository and global tiers
answer and take writes.

settings:
  autosync on|off|pullonly
        pull from the saved remote before commit, update and merge, push
        after a commit; pullonly never pushes (default on)
  ignore-glob LIST
        untracked files that extras, addremove, clean and add's directory
        expansion leave alone; a root .yotignore applies too, and naming
        an ignored file explicitly still adds it
  keep-glob LIST
        files clean never deletes (they still appear in extras)
  manifest r,u,t
        build-stamp files written at open and update
  clearsign on|off
        clear-sign every commit (default off)
  pgp-command CMD
        the signing command, invoked as CMD OUTFILE INFILE; a command
        whose base name starts with ssh takes the detached form, and a
        false value disables signing (default "gpg --clearsign -o ")
  before-commit CMD
        the check run before each commit; a versioned declaration is
        inert until trusted with 'yot trust'
  binary-glob LIST
        which files holding NUL bytes a commit accepts
  crlf-glob LIST
        which files a commit accepts with CR/LF line ends
  crnl-glob LIST
        the older spelling of crlf-glob
  encoding-glob LIST
        which files a commit accepts in an encoding other than UTF-8
  clean-glob LIST
        untracked files clean removes without asking
  empty-dirs LIST
        directories open and update create although the check-in has no
        file in them
  dotfiles on|off
        whether names beginning with "." are listed by extras, status,
        clean, addremove and add (read by the truth rule; default off)
  mimetypes LIST
        stored and shown only, accepted so that a mirrored Fossil
        repository is no error
  editor CMD
        the commit-message editor (before $VISUAL and $EDITOR)

In a LIST, commas and whitespace both separate glob patterns, and quotes
protect a pattern that holds either; "*" matches "/"; an empty LIST
clears the setting.

The content globs are opt-in: an empty glob means no opinion, and
--no-checks waives the check once. Rules that only inspect content need
no consent; rules that execute do. clearsign and pgp-command never come
from a versioned file nor from a peer.

options:
      --global         read or write the operator-scope tier
      --changed        list only settings whose value in effect is not the
                       default
      --value          print the bare value, without the name
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // A shun masks and a pack frees the space, so the file does not shrink until this runs. The
    // names of artifacts come from their full content, which is why storing one as a delta does
    // not change its name. --drop-elided goes further than re-encoding: it drops contents outside
    // the store's cone, which then have to come from a remote when the cone widens. Without a
    // store cone there is nothing for it to select. A repeated pack is a success without work.
    case Verb::pack:
      return R"yot(usage: yot pack [--drop-elided] [-h|--help]

Repack the repository's store into a compact new generation: full-form
artifacts are re-encoded as deltas against their lineage, superseded
configuration records are dropped, and the bytes of shunned artifacts are
reclaimed (a shun alone only masks an artifact). Every other artifact's
name and content are preserved exactly; only the on-disk layout changes.
A second pack of an unchanged store does nothing. Works on the checkout
found from the working directory (no -R).

options:
      --drop-elided    also drop the file contents the store's sparse cone
                       elides (needs a store cone; 'yot help sparse')
  -h, --help           show this help and exit

exit status:
  0  success (also when already packed)
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // The parser and the text describe the same actions: parseSubmanifestArgs looks the first
    // operand up in its own list, and convert alone takes two more. --k is stored there in an
    // 8-bit field after a check against 255; the range 1 to 12 is the partition's own. enable pins
    // k the first time, so a second enable keeps the pinned value unless --k is given, and
    // changing it is the task of retune. disable stops new trees but leaves those already written.
    case Verb::submanifest:
      return R"yot(usage: yot submanifest [show | enable [--k N] | disable | retune --k N |
                       analyze [--names PATH] [--replay-all] |
                       convert SRC DEST [--k N]] [-h|--help]

Show and change this repository's sub-manifest settings, or measure the
partition parameter. A sub-manifest lets a check-in carry its file set as a
tree of shared, content-addressed slices instead of one flat F-card list.

Emission is OFF by default and turning it on is a deliberate act with a
consequence: from the first tree this repository writes, peers below Fossil
2.29 are refused every S-bearing artifact rather than handed one they cannot
read, and turning the setting back off cannot retire artifacts already
written. The specification is provisional; a repository containing one must
be treated as a disposable test fixture.

actions:
  show      print the settings and what commits currently emit (default)
  enable    turn emission on for NEW check-ins, pinning the partition
            parameter the first time — k chosen by replaying recent
            history (the snapshot objective when there is none); --k N
            overrides. Existing check-ins stay flat, and from the next
            commit peers below Fossil 2.29 — every released fossil —
            receive nothing new from this repository
  disable   stop emitting new tree manifests (existing ones are permanent)
  retune    re-pin the partition parameter — always manual, never inferred.
            The next commit rewrites every leaf, once. No history changes.
  analyze   measure the objective for k = 1..12 over a name set, report
            the optimum, and replay recent history through the real tree
            builder and delta encoder (both cost axes, bootstrap split
            out). Changes nothing. With -R it measures a bare store (no
            checkout needed; the tip check-in's file set is analyzed) —
            the evidence a conversion decision wants, in advance.
  convert   re-mint the WHOLE history of the flat yot store SRC as
            sub-manifest trees in a new repository DEST, under a new
            project code — 'yot import-fossil SRC DEST --submanifest'
            by its proper name. SRC is never modified; DEST cannot sync
            with SRC's peers. k from --k, else the sweep over SRC's tip.
            Every pair is proven file-set-equivalent before DEST is
            published; DEST is delta-encoded as it is written.

options:
      --k N       the partition parameter, 1..12
      --names PATH  analyze a newline-separated, sorted name list from PATH
                    instead of the current check-in's file set
      --replay-all  analyze only: replay the WHOLE history instead of the
                    recent window — the full-history evidence a
                    conversion decision wants; cost scales with history
  -h, --help      show this help and exit

These settings are LOCAL to this repository and do not propagate to clones.

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // The file is an accelerator, so the rule for each action is that answers may not depend on
    // it. drop on a missing checkpoint is a success because the state asked for is already there.
    // verify compares the claims with a derivation from the store rather than with the file
    // itself, so it costs as much as working without a checkpoint. show is the cheap test and the
    // default. --no-cache on other verbs gives the same answer by a slower road.
    case Verb::checkpoint:
      return R"yot(usage: yot checkpoint [show | build [CHECKIN] | verify | drop] [-h|--help]

Manage this checkout's rebuild checkpoint: a LOCAL, disposable accelerator
that lets a from-scratch derivation skip re-parsing the log's permanently
flat prefix. It is a sidecar file only — building one never writes the
repository, it is never synced and never history; deleting it changes no
answer, and --no-cache bypasses it entirely. The first full derivation
plants one automatically at no extra cost, and the ordinary open path
keeps it advanced as history grows; an explicit build only re-anchors it.

actions:
  show     print the stored claim and whether it still validates (default)
  build    build or rebuild the checkpoint, anchored at CHECKIN (a full
           artifact ID) or at the newest check-in in the repository
  verify   re-derive everything the checkpoint claims from real history
           and compare, byte for byte; nothing is trusted, nothing changes
  drop     delete the checkpoint (a missing one is success)

options:
  -h, --help      show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // The longest member that covers a path decides, whatever its sign and place in the list. With
    // the member src and the exclusion src/gen, src/main.c is covered through src and src/gen/a.c
    // is elided through src/gen. Adding src/gen/keep would bring that part back, being longer
    // still. The test action turns this into a status, 0 for covered and 1 for elided, and with
    // --quiet that status is the sole answer, so 1 there need not mean a failure.
    case Verb::cone:
      return R"yot(usage: yot cone [add PATH... | remove PATH... |
                test [--store] [--quiet] PATH...] [-h|--help]

Show, edit, or query this checkout's sparse cone (sparse-cone RFC
section 3). With no arguments, list the cone's members ("dense" when
there is none).

actions:
  add      union PATHs into the cone and rematerialize at the current
           check-in, fetching newly covered content through the saved
           remote when the store lacks it
  remove   narrow the cone; the files leave the working tree, the store
           keeps their bytes until 'yot pack --drop-elided' reclaims them
  test     classify PATHs against the stored cone and name the member
           that decided each, without materializing anything

'add' and 'remove' both drive the same machinery as 'yot update --cone'.

'test' answers "would this cone keep this path, and why". Coverage is
decided by the LONGEST member covering the path, across both polarities,
so the deciding member is rarely the first one listed and ordering is
never what decided it. Each line is the verdict, the path, and that
member -- printed bare, so it can be handed straight to 'yot cone
remove'. A named member under 'elided' is necessarily an exclusion.
Give '-' to read paths from stdin, one per line.

options:
  --store       test against the store cone instead of the worktree cone;
                the two need not agree, and a path present in the checkout
                but absent from the store is a distinct condition
  --quiet       suppress the per-path lines and leave only the exit status
  -h, --help    show this help and exit

'test' exits 0 when every path given is covered and 1 when any is elided,
which makes it usable as a predicate.

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // The list is built from stamps the trees leave at open and update, so it is as fresh as those
    // visits: a tree from an older yot is missing until its next one. Listing also prunes, which
    // means this reading verb can change the registry. A deleted tree needs no separate step,
    // since its entry goes at the next listing. With -R there may be no invoking tree, and then
    // there is nothing for the asterisk to mark.
    case Verb::worktrees:
      return R"yot(usage: yot worktrees [-h|--help]

List every working tree registered against this repository's store: the
tree the command runs in, and every detached tree ('yot open --store')
or co-located checkout that has opened or updated against the store.
Each line is the tree's absolute path, its checked-out branch, and its
check-in prefix; the invoking tree is marked with a leading '*'.

The registry is advisory and self-healing: trees stamp themselves at
open and update, and this listing lazily prunes entries whose path is
gone or whose checkout no longer points at this store (a tree deleted
with plain rm, or re-pointed elsewhere). A tree opened by an older yot
appears after its next open or update.

With -R the store is named directly and no working tree is required --
"which trees does this store serve?" from anywhere.
  -R, --repo <path>
                read this repository instead of the one found from the
                current directory; <path> is the directory holding '.yot'
                (or the '.yot' file itself). No working tree is required.
  -h, --help    show this help and exit
exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // An example of the branch rule: main is M1, M2, M3 and topic is T1, T2 with T1 forked from
    // M2. Main claims M3, M2 and M1 first; topic then claims T2 and T1 and stops at M2, which is
    // taken. Had topic gone first, it would have claimed M2 and M1 as well, so the order is part
    // of the result. DEST appears at the end of a successful run, which is why it must not exist
    // before.
    case Verb::import_git:
      return R"yot(usage: yot import-git SOURCE DEST [--submanifest-k K | --no-submanifests] [--attribution committer|author] [--default-branch NAME] [--refuse-signed] [--provenance] [--max-export-payload-bytes BYTES] [--quiet]

Turn the Git repository whose work tree is SOURCE into a new yot
repository at DEST, which must not exist yet. The import is
transactional: DEST appears only after the Git export, the creation of
the artifacts and the publication of the Git refs have all succeeded;
on any failure nothing is left at DEST. It then holds the store and a
checkout record on the main branch with no working files ('yot open'
fills them in).

Branches are reconstructed from the commit graph. The main branch claims
its tip and the first-parent chain below it first; then every other
branch head, shallowest tip first (equal depths by name), claims its tip
and walks down its first parents until it meets a commit already
claimed. History below a fork therefore stays with the branch that
claimed it first.

options:
  --submanifest-k K   pin the sub-manifest parameter k (1 to 12) instead
                      of the value analysed from the source (else 5)
  --no-submanifests   import with flat manifests; sub-manifests stay off
  --attribution committer|author
                      which Git identity becomes each check-in's user
                      (default committer)
  --default-branch NAME
                      the source branch that becomes the main branch
                      (default: the branch HEAD names)
  --refuse-signed     refuse a source with signed commits or tags
                      instead of stripping the signatures
  --provenance        keep .yot-import-map.jsonl and refs in DEST
                      instead of discarding them after verification
  --max-export-payload-bytes BYTES
                      the most blob and message bytes the import may read
                      from the export stream (default 1 TiB)
  --quiet             no progress, statistics or final note
  -h, --help    show this help and exit
)yot";
    // The two modes are opposites with regard to names. --compatible keeps artifact names and
    // project code, so the copy can go on syncing; --submanifest writes new artifacts under a new
    // code, which cuts that tie for good. That is why the text has no default and counts both
    // flags, or neither, as a usage error. --k prices nothing in the compatible mode and belongs
    // to the other. Phantoms in the source stop a conversion, because content that is not held
    // cannot be re-minted.
    case Verb::import_fossil:
      return R"yot(usage: yot import-fossil SOURCE DIR (--compatible | --submanifest)
                         [--k N] [-h|--help]

Bring the history of a Fossil repository into yot. SOURCE is a sync URL
or a flat local store; DIR is the directory to create. There are two
modes and no default, because the choice is permanent:

  --compatible   keep the artifact corpus verbatim (same names, same
                 project code, flat manifests): the result stays a
                 member of the origin's sync world. This is 'yot clone
                 SOURCE DIR'.
  --submanifest  re-mint the history as sub-manifest trees under a new
                 project code: the result can never sync with the origin
                 again. k is chosen by pricing every candidate with the
                 sub-manifest cost model, or pinned with --k. A source
                 whose store still holds phantoms is refused. Nothing
                 exists at DIR until the conversion has fully succeeded.

options:
      --compatible     verbatim import through the clone verb
      --submanifest    re-mint as sub-manifest trees
      --k N            pin the partition parameter (1 to 12); only with
                       --submanifest
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument, both or
     neither mode, a bad --k)
)yot";
    // The mark map in DEST is what makes a second run continue where the first ended. Losing it
    // costs time, as the export starts over; it does not make the mirror wrong. --rebuild sets the
    // map aside on purpose and asks for a DEST without refs, so that old refs do not mix with the
    // fresh export. The synthesized addresses use a reserved domain by default, so they belong to
    // nobody unless --email-domain says otherwise.
    case Verb::export_git:
      return R"yot(usage: yot export-git SOURCE DEST [--email-domain DOMAIN] [--rebuild] [--quiet]

Mirror the canonical check-in graph of the repository SOURCE into the Git
repository DEST through 'git fast-import': flat, sub-manifest and
delta-manifest history alike, every file set read through the
repository's effective-file enumeration. The export is incremental and
resumable through a local-only mark map in .yot-export-state inside
DEST; deleting it costs a full re-export, never a wrong answer. A source
holding S-card artifacts is a provisional-format fixture whose mirror is
disposable, and the command says so once per run (--quiet suppresses
the notice).

options:
  --email-domain DOMAIN  domain of the synthesized author and committer
                         e-mail addresses (default: under .invalid)
  --rebuild              ignore the prior state; DEST must carry no refs
  --quiet                suppress the provisional-fixture notice
  -h, --help             show this help and exit
)yot";
    // The flags set three degrees. Without --force there is just a report and a refusal; --force
    // --defer records the rows, which already masks the artifacts on reads; --force alone also
    // rewrites the store without the bytes. A row cannot be taken back, so the plain call is the
    // place to check an abbreviation before it counts. A deferred shun gives its space back at the
    // next pack. For a removal that can be undone, purge is the verb.
    case Verb::shun:
      return R"yot(usage: yot shun [--force [--defer]] [--reason TEXT] HASH...
       yot shun --list
       yot shun -h|--help

Remove artifacts from the repository for good and record them so that
they are never fetched again. Each HASH (a full name, or an abbreviation
of at least 4 hex digits that matches one held artifact) becomes a row of
the store's shun table; every read masks a shunned name and every sync
direction refuses it. The check-in the working tree is on cannot be
shunned.

Without --force nothing is removed or recorded: shun reports exactly what
would happen, and what each artifact's loss means, and refuses. It never
prompts. With --force the rows are recorded and the store is rewritten
without the bytes; with --force --defer only the rows are recorded and
the bytes stay until the next 'yot pack' or 'yot shun --force'.

A shun is irreversible: no verb removes a row.

options:
      --force          actually record (and, unless --defer, remove)
      --defer          record the rows without rewriting the store
      --reason TEXT    a note recorded with each new row: one line, at
                       most 200 bytes
      --list           print the shun table
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     shun) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument, or no hash)
)yot";
    // Only leaves can go, because a child left behind would name a parent that is no longer there.
    // For a chain A, B, C with C the leaf, C may be purged alone or B together with C, but not B
    // alone. Both the plain call and --dry-run print the plan; the first ends with 1, the second
    // with 0, which is the difference a script sees. Bytes stay in the graveyard until obliterate,
    // so until then undo can bring them back.
    case Verb::purge:
      return R"yot(usage: yot purge checkins [--dry-run] [--explain] [--reason TEXT] [--force]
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
    // Save and snapshot make the same entry and differ in what happens to the tree afterwards.
    // Apply is strict so that it can overwrite nothing: the tree has to be on the entry's check-in
    // and the target paths unmodified. goto supplies the first condition by updating, and --merge
    // loosens the second. pop is apply and then drop, in that order, so the entry is still there
    // if the apply fails. Ids are not reused, so an id noted earlier cannot come to mean another
    // entry.
    case Verb::stash:
      return R"yot(usage: yot stash [save [-m MSG] | snapshot [-m MSG] | list | show [ID] |
                 diff [ID] | apply [--merge] [ID] | pop [--merge] [ID] |
                 goto [ID] | drop [ID]] [-h|--help]

Set the working tree's uncommitted changes aside and restore them later.
Entries live in the LOCAL `.yot-stash` sidecar: durable user data, never
synced, never an artifact -- a reserved name, so it cannot be tracked. With no action, `save` runs.

actions:
  save     capture every added/modified/deleted file versus the current
           check-in into a new entry, then restore the check-in's state
  snapshot capture the same entry and leave the working tree as it is
  list     one line per entry: id, check-in, file count, message
  show     an entry's files as A/M/D lines (the newest without ID)
  diff     an entry's changes as unified hunks against its check-in
  apply    restore an entry's changes into the working tree. Fail-closed:
           the checkout must sit at the entry's own check-in and every
           target path must be clean — nothing is merged or overwritten.
           --merge relaxes the second rule for modified files: the
           stashed change is three-way merged into the dirty file,
           conflicts get markers and are listed, and the exit is 5
  pop      apply, then drop
  goto     update to the entry's check-in, then apply it
  drop     delete an entry (ids are never reused)

options:
  -m, --message MSG   label the saved entry
      --merge         apply/pop: merge into modified files instead of
                      refusing
  -h, --help          show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // Path and conflicted bytes together form the key, so the same conflict in a renamed file, or
    // with one more differing byte, is a new one and gets markers. Two conflicts in one file count
    // as one unit: when the second changes, the remembered answer for the first does not fire
    // either. The verb answers to rerere too. forget removes an entry, whereas --no-precedent on a
    // merge leaves the entries alone and skips them for that run.
    case Verb::precedent:
      return R"yot(usage: yot precedent [list | show ID | forget ID | forget --all] [-h|--help]
       yot rerere ...   (the same verb, for people arriving from git)

Reuse a conflict resolution you already authored. When a merge produces a
conflict whose bytes match one remembered here, the remembered resolution
is used instead of writing markers into the working tree.

Precedents live in the LOCAL `.yot-precedent` sidecar: never synced, never
an artifact, invisible to fossil. Losing the file costs one hand
resolution and nothing else, so damage degrades to "no precedents" rather
than failing the merge -- reported, never silent.

A precedent is keyed by the file path and the conflicted bytes together,
which are exact: the conflict envelope carries all three sides. It is also
whole-file, so a file whose OTHER conflict changed will not replay. That
under-fires on purpose; a resolution spliced into a neighbourhood that
moved would be a plausible wrong answer written silently.

A merge run with `--no-precedent` declines replay for that invocation and
behaves exactly as it did before this feature existed. Declining does not
forget: use `forget` for that.

actions:
  list            one line per precedent: id, path, sizes (the default)
  show ID         the conflict a precedent fires on, and its resolution
  forget ID       drop one; the next such merge conflicts normally again
  forget --all    drop every one

ID is a prefix of the id `list` prints. An ambiguous prefix is refused.

options:
  --all       with `forget`, drop every precedent
  -h, --help  show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)

aliases: rerere
)yot";
    // The second pass catches what the first cannot: when wrong bytes were written together with a
    // matching checksum, the frame passes, but the artifact rebuilt from it does not hash to its
    // name. An unfinished last frame is reported and still gives status 0, since an interrupted
    // append can leave one. Elided content of a sparse store is absent by choice and is likewise
    // no fault. The list of what is not checked bounds what status 0 means.
    case Verb::verify:
      return R"yot(usage: yot verify [-R <path>] [-h|--help]

Check the repository's store file for damage and report every finding:
what is damaged, where, and how much of the store was read. Two passes:
the first reads every frame and checks its checksums (a flipped bit on
disk); the second reconstructs every stored artifact through its delta
chain and re-hashes it against its own name (a checksum valid over the
wrong bytes). Read-only and lock-free: it writes nothing and never
truncates, so it is safe beside a running 'yot serve'.

Not checked: configuration, shun and user records beyond their
checksums, well-hashed but malformed manifests, derived caches, and
frames appended after verify started. An incomplete final frame (an
interrupted write) is reported but is not a fault. On a sparse store
elided artifacts are counted, never reported as damage.

options:
  -R, --repo <path>    check this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  no fault was found
  1  a fault was found, the store could not be read, or this is not a
     yot repository
  2  usage error (an unknown option or unexpected argument)
)yot";
    // The leading "crosslink 1" lets an indexer recognise the form before it parses further, so a
    // change to the record layout concerns that line as well. The cache may serve the stream but
    // must not shape it: a run with --no-cache has to give the same bytes, which also makes the
    // pair a simple comparison when the cache is in doubt. Changes are taken against the primary
    // parent, so what a merge brought in appears as changed files of the merge.
    case Verb::crosslink:
      return R"yot(usage: yot crosslink [--no-cache] [-R <path>] [-h|--help]

Stream the derived record of every check-in for an outside indexer: its
name, time and parents, author, comment, tag operations and the files it
changed against its primary parent. The stream begins "crosslink 1" and
is the same whether it comes from the cache or is derived from the store.

options:
      --no-cache       derive the records from the store, bypassing the
                       cache
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // The body is read to the end of standard input, so the verb waits when nothing is redirected
    // into it. An empty body is accepted here, unlike in forum post, while an empty title is
    // refused, because the title is what identifies the page. Committing the same title again
    // records another version and leaves the earlier record in place. Only the hash goes to
    // stdout, so a script can capture it directly.
    case Verb::wiki:
      return R"yot(usage: yot wiki commit <title> [-R <repo>] [--user NAME] [--mimetype TYPE] < body

Record one wiki page: the page <title> with the body read from standard
input to its end (an empty body is accepted). Prints the record's hash.

options:
      --user NAME      the author (default: $USER, else $LOGNAME)
      --mimetype TYPE  the body's mimetype; without it readers assume
                       Fossil wiki markup
  -R, --repo <repo>    write to this repository; no working tree is needed
  -h, --help           show this help and exit

exit status:
  0  recorded; the hash is on standard output
  1  user error (empty title or author, unreadable store)
  2  usage error
)yot";
    // An operand is split at its first "=", so 'note=a=b' gives the field note the value "a=b",
    // and 'note=' gives it an empty value. new and set differ in where the id comes from, and so
    // in their output: new prints the id and the hash, set just the hash, since the caller already
    // has the id. set wants an id that a stored artifact carries, which turns a mistyped id into
    // an error instead of a stray ticket.
    case Verb::ticket:
      return R"yot(usage: yot ticket new [-R <repo>] [--user NAME] field=value ...
       yot ticket set <ticket-id> [-R <repo>] [--user NAME] field=value ...

Record one ticket change: the field values under a ticket id.

  new   mint a fresh 40-hex ticket id and record the fields under it;
        prints the id, a blank and the record's hash on one line
  set   record the fields under an id that a stored artifact already
        carries; prints the record's hash

Each field=value operand names a field (the text before the first "=")
and its value (the rest, possibly empty). A field may be given once.

options:
      --user NAME      the author (default: $USER, else $LOGNAME)
  -R, --repo <repo>    write to this repository; no working tree is needed
  -h, --help           show this help and exit

exit status:
  0  recorded; the result line is on standard output
  1  user error (unknown ticket id, no fields, empty author)
  2  usage error
)yot";
    // A reply names its parent by a complete hash, 40 or 64 digits, because a post stays in its
    // thread by that reference for good. The title belongs to the post that opens the thread, so
    // --title is offered for post alone and a reply shows the title of its thread. An empty body
    // is refused here, where wiki would accept it. The hash printed by post is the value a
    // following reply needs.
    case Verb::forum:
      return R"yot(usage: yot forum post [-R <repo>] [--user NAME] [--title TITLE]
                      [--mimetype TYPE] < body
       yot forum reply <post-hash> [-R <repo>] [--user NAME]
                       [--mimetype TYPE] < body

Record one forum post with the body read from standard input (it must
not be empty). post opens a new thread; reply answers the post
<post-hash> (40 or 64 hex digits, never abbreviated) inside its thread.
Prints the record's hash.

options:
      --user NAME      the author (default: $USER, else $LOGNAME)
      --title TITLE    post only: the thread title (a reply inherits its
                       thread's title)
      --mimetype TYPE  the body's mimetype; omitted, the reader applies
                       its own default
  -R, --repo <repo>    write to this repository; no working tree is needed
  -h, --help           show this help and exit

exit status:
  0  recorded; the hash is on standard output
  1  user error (unknown post, empty body or author)
  2  usage error
)yot";
    // The event id and the record's hash are two different names, and that is why both are
    // printed: the id stays the same over later edits, the hash belongs to this one record. A
    // caller that wants to edit the note keeps the first word and passes it to --event. Without
    // --event the same body sent twice makes two notes. --time sets when the event took place,
    // which need not be the time of recording.
    case Verb::technote:
      return R"yot(usage: yot technote add [-R <repo>] [--user NAME] [--comment TEXT]
                        [--tag NAME]... [--mimetype TYPE] [--event EVENT-ID]
                        [--time TIMESTAMP] < body

Record one technote with the body read from standard input. Without
--event it starts a new technote under a fresh event id; with --event it
records a new edit of that technote (readers take the latest edit).
Prints the event id, a blank and the record's hash on one line.

options:
      --user NAME      the author (default: $USER, else $LOGNAME)
      --comment TEXT   the note's title, what a timeline shows as its
                       name (without it the event id is shown)
      --tag NAME       a symbolic tag the note is found by; repeatable,
                       at most 64
      --mimetype TYPE  the body's mimetype
      --event EVENT-ID the technote this record is an edit of (40 or 64
                       lower-case hex)
      --time TIMESTAMP the event's own timestamp (default: now)
  -R, --repo <repo>    write to this repository; no working tree is needed
  -h, --help           show this help and exit

exit status:
  0  recorded; the result line is on standard output
  1  user error (bad event id or timestamp, empty author)
  2  usage error
)yot";
    // NAME comes from the last path component: for docs/plan.txt it is plan.txt, and a directory
    // given in --name is cut off in the same way. Standard input has no path to take it from,
    // hence --name is required with "-". add prints two hashes, the attachment's first and the
    // content's second, so a caller has to take them by line. rm records a withdrawal, which
    // leaves the content readable by its hash. A size limit of 0 lifts the cap.
    case Verb::attach:
      return R"yot(usage: yot attach add TARGET FILE [--name NAME] [--comment TEXT]
                      [--mimetype TYPE] [--user NAME] [-R repo]
       yot attach rm TARGET NAME [--user NAME] [-R repo]
       yot attach list [TARGET] [-R repo]

Attach files to a ticket, technote or forum post (TARGET is its hash,
full or abbreviated) or to a wiki page (TARGET is the page name).

  add    store FILE's content and an attachment record naming TARGET,
         NAME and the content; FILE may be "-" for standard input, which
         needs --name. NAME defaults to FILE's final path component (a
         directory prefix is always discarded). Prints the attachment's
         hash, then the content's hash, one per line.
  rm     record that NAME is no longer attached to TARGET (nothing
         leaves the store). Prints the record's hash.
  list   the attachments in force, of TARGET or of the whole repository;
         content kept outside the repository is shown as external.

The attachment-size-limit setting caps what add stores, in bytes
(0: unlimited; unset: 1 MiB).

options:
      --name NAME      add: the attachment's name (required with FILE -)
      --comment TEXT   add: a comment on the attachment
      --mimetype TYPE  add: the content's mimetype
      --user NAME      add, rm: the author (default: $USER, else $LOGNAME)
  -R, --repo <repo>    use this repository; no working tree is needed
  -h, --help           show this help and exit

exit status:
  0  success; the result lines are on standard output
  1  user error (empty or unreadable content, content over the size
     limit, empty author, unwritable store)
  2  usage error
)yot";
    // Consent is tied to the text of the command, not to the file or the project. When a pull
    // brings a changed before-commit file, its digest no longer matches, and the command does not
    // run until it has been accepted again. Passing the digest with --yes covers the time between
    // reading and accepting: a declaration that changed in between is refused. The bare call shows
    // and grants nothing. A command set by the user through settings needs none of this.
    case Verb::trust:
      return R"yot(usage: yot trust [--yes [DIGEST]] [--revoke] [-h|--help]

Show, grant, or withdraw this checkout's consent to run the project's
'before-commit' check.

A project can ship its own pre-commit checks as a TRACKED file,
.yot-settings/before-commit, so they clone with the code and are
reviewable in a diff. That file is inert on its own: yot never runs it
until this checkout says so. Cloning a repository therefore executes
nothing, and neither does pulling an edit to a check you already
accepted -- consent is pinned to the exact text you read, so any change
revokes it and asks again.

Bare, this prints the command and its status and grants nothing:
accepting something you have not been shown is not consent. Run it
again with --yes and the digest it printed to accept exactly that text;
a declaration that has changed since is refused.

A 'before-commit' you set yourself ('yot settings before-commit ...')
needs no trust record -- writing the command is the consent.

options:
      --yes [DIGEST]  accept the declaration as shown (whose digest
                      begins with DIGEST); commits then run it
      --revoke        withdraw consent; commits are refused until
                      re-accepted
  -h, --help          show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // The two tables follow different rules. Shun rows only accumulate, so no action here can make
    // an artifact acceptable again. User rows are compared by modification time: an incoming row
    // of time 101 replaces a held one of 100, and another of 100 does not, since it has to be
    // strictly newer. --overwrite and import skip that comparison and replace the table, so a
    // login known only locally is lost there and survives in a merge.
    case Verb::config:
      return R"yot(usage: yot config pull shun|user [URL] [--overwrite] [-R PATH]
                  [--user=NAME] [--password=SECRET]
       yot config import FILE
       yot config merge FILE
       yot config export shun|user [FILE]
       yot config -h|--help

Move the two tables that travel between repositories only on request:
the shun table (artifact names that must never be stored or served) and
the user table (logins with password hashes, capabilities and info).
Shun rows are only ever added, never removed. User rows are merged by
modification time: a row replaces the held row of its login only when it
is strictly newer, and a local-only login survives a merge.

actions:
  pull      fetch one area from a peer (default URL: the saved remote)
            and write it into the store; --overwrite replaces the local
            user table instead of merging
  import    apply a configuration export file, replacing the local user
            table
  merge     apply a configuration export file, merging its user rows
  export    write one area to FILE (absent or "-": standard output), as
            a file that import and merge read back

options:
      --overwrite      pull only: replace the local user table
      --user=NAME      pull only: log in as NAME
      --password=SECRET
                       pull only: NAME's password (otherwise $YOT_PASSWORD
                       or a prompt)
  -R, --repo <path>    the repository to work on
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // The number of columns depends on the flag: without --raw a row has four fields and INFO is
    // the fourth, with it the password hash takes the third place and moves MTIME and INFO one
    // further. A program that splits rows at tabs has to know which form it asked for. The hash is
    // left out by default so that an ordinary listing does not show it. Sorting by login keeps two
    // listings comparable.
    case Verb::users:
      return R"yot(usage: yot users [--raw] [-R <path>] [-h|--help]

Print the repository's user table, one row per login sorted by login,
fields separated by a tab: LOGIN, CAPS, MTIME, INFO. With --raw the
password hash follows CAPS. No working tree is needed with -R.

options:
      --raw            add the password-hash column after CAPS
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, a refused
     action) — the diagnostic on stderr names it
  2  usage error (an unknown option or unexpected argument)
)yot";
    // The top-level directory has three sources in order: --name, the output's base name, the
    // short id. For out/v2.tar.gz the base name is v2.tar.gz and the members lie under v2/.
    // --exclude is stronger than --include: with "*.c" included and "test*" excluded, test1.c
    // stays out. Because a file whose content is missing ends the verb, a sparse store can archive
    // a selection it holds completely by narrowing the lists. --list needs no output file.
    case Verb::tarball:
      return R"yot(usage: yot tarball VERSION [OUTPUTFILE] [--name DIR] [--include GLOBS]
                  [--exclude GLOBS] [--list] [--no-cache] [-R <path>]
                  [-h|--help]

Write the files of check-in VERSION to OUTPUTFILE as a gzip-compressed
ustar archive.
VERSION is any check-in name that 'yot info' accepts. No working tree is
involved or created, so this works on a bare store through -R. Every
member lies under one top-level directory: --name DIR, else OUTPUTFILE's
base name without its archive suffix (release-1.2.tar.gz puts every member
under release-1.2/), else the check-in's 16-character short id.

Nothing partial is written: a selected file whose content the store lacks
ends the verb, and so does a reserved control path in the check-in.
OUTPUTFILE /dev/null writes nothing.

options:
      --name DIR       the top-level directory inside the archive
      --include GLOBS  archive only the files that match the list
      --exclude GLOBS  archive no file that matches the list (a file
                       matching both lists is excluded)
      --list           print the member names instead of writing an
                       archive (OUTPUTFILE may then be left out)
      --no-cache       bypass every derived sidecar and re-derive history
                       from the full log
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, content the
     store lacks) — the diagnostic on stderr names it
  2  usage error (an unknown option, unexpected argument, no check-in or
     no output file)
)yot";
    // Apart from the container format this text runs parallel to that of tarball, so options and
    // rules are best changed in both. The top-level directory follows the same order:
    // build/app-3.zip puts the members under app-3/, unless --name says otherwise. /dev/null as
    // the output makes a trial run that meets the same failures and leaves no file, which shows
    // whether the store holds all the selected content. --list answers the narrower question of
    // which names would be in it.
    case Verb::zip:
      return R"yot(usage: yot zip VERSION [OUTPUTFILE] [--name DIR] [--include GLOBS]
              [--exclude GLOBS] [--list] [--no-cache] [-R <path>]
              [-h|--help]

Write the files of check-in VERSION to OUTPUTFILE as a zip archive.
VERSION is any check-in name that 'yot info' accepts. No working tree is
involved or created, so this works on a bare store through -R. Every
member lies under one top-level directory: --name DIR, else OUTPUTFILE's
base name without its archive suffix (release-1.2.zip puts every member
under release-1.2/), else the check-in's 16-character short id.

Nothing partial is written: a selected file whose content the store lacks
ends the verb, and so does a reserved control path in the check-in.
OUTPUTFILE /dev/null writes nothing.

options:
      --name DIR       the top-level directory inside the archive
      --include GLOBS  archive only the files that match the list
      --exclude GLOBS  archive no file that matches the list (a file
                       matching both lists is excluded)
      --list           print the member names instead of writing an
                       archive (OUTPUTFILE may then be left out)
      --no-cache       bypass every derived sidecar and re-derive history
                       from the full log
  -R, --repo <path>    read this repository; no working tree is required
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure (not a repository, unreadable state, content the
     store lacks) — the diagnostic on stderr names it
  2  usage error (an unknown option, unexpected argument, no check-in or
     no output file)
)yot";
    // A landing names branches, so it follows the branch as new check-ins arrive; --expect-tip is
    // the means to bind an accept to the tip that was looked at. Stacks come from targets: when
    // landing 2 targets the branch of landing 1, number 1 has to go first, and its accept points
    // number 2 at the original target. A rejected or landed base stops the one above it until
    // retarget gives it another. With -R there is no tree, so the merge is made in a temporary
    // area.
    case Verb::landing:
      return R"yot(usage: yot landing open --branch NAME [--to TARGET] -m MESSAGE [--user NAME] [--mimetype TYPE]
       yot landing ls [--all]
       yot landing show ID
       yot landing comment ID -m MESSAGE [--reply-to POST] [--user NAME]
       yot landing accept ID [-m MESSAGE] [--user NAME] [--expect-tip HASH]
       yot landing reject ID [-m MESSAGE] [--user NAME]
       yot landing retarget ID --to TARGET [--user NAME]
       yot landing update ID [-m MESSAGE] [--user NAME]

Propose a branch to land on a target branch (by default the main branch)
as a reviewable record. A landing is an ordinary forum thread: the
opener names the branch and the target, every comment and state change
is a reply, and the outcome of an accept is also a raw 'landing' tag on
the check-in that landed, so a stock Fossil clone reads all of it. The
record names a branch, not a frozen range: the proposal is whatever the
branch holds when it lands.

actions:
  open      start a landing; the message splits like a commit message:
            its first line is the title, the rest the prose
  ls        the open landings, indented by their place in a stack;
            --all adds the settled ones (also: list)
  show      everything about one landing: its stack, whether it would
            merge cleanly (computed without writing anything), its
            check-ins and its thread, with bounded lists
  comment   reply to the opener, or with --reply-to to an earlier post
            of the same thread
  accept    merge the branch into the target and commit, tag the landed
            check-in, settle the thread, close the branch and retarget
            the landings stacked on it onto the target; a rejected or
            already landed target is refused
  reject    settle the landing as rejected
  retarget  make the landing land on another branch
  update    merge the target into the branch

ID is any unambiguous prefix of a landing id. A landing whose target is
the branch of another open landing is stacked on it; a stack lands
bottom-up. update always merges in a temporary working area beside the
repository, and so does accept with -R; neither ever commits conflict
markers. Inside a checkout accept merges and commits in the working tree.

--expect-tip HASH makes accept land only the tip the caller checked: when
the branch has moved on, nothing is written and accept exits 6.

options:
      --branch NAME    open: the branch proposed
      --to TARGET      open: the target; retarget: the new target
  -m, --message MESSAGE
                       open (required): title line and prose; comment
                       (required): the comment; accept, reject, update:
                       the text of the reply
      --user NAME      the author of every post written (default: $USER,
                       else $LOGNAME)
      --expect-tip HASH
                       accept only: the branch tip the caller checked
      --mimetype TYPE  the mimetype of the posts written
      --all            ls: include settled landings
      --reply-to POST  comment only: the post replied to
  -R, --repo <path>    use this repository
  -h, --help           show this help and exit

exit status:
  0  success
  1  operational failure — the diagnostic on stderr names it
  2  usage error
)yot";
    // These three have no text of their own. They are listed by name so that the switch covers
    // them openly, and they leave it for the common end.
    case Verb::version:
    case Verb::help:
    case Verb::unknown:
      break;
  }
  // An empty view stands for "no text". The texts above are not empty, so a caller can use the
  // length to tell the two cases apart.
  return {};
}

}  // namespace yot::cli
