The update verb: moving the working tree to a named check-in and to the
tip of its branch, the receipt on standard error, local edits carried
across and refused, a dry run, the cone options, and the refusals.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ seed() { yot-test-seed "$@"; }
  $ ci() { yot commit "$@" 2>/dev/null | cut -d' ' -f2; }
  $ yot init r >/dev/null && cd r
  $ printf 'a\nb\nc\nd\ne\n' > f
  $ echo keep > k && echo gone > g && mkdir -p src/lib && echo lib > src/lib/l && echo doc > README
  $ yot add . >/dev/null
  $ ONE=$(ci -m one)
  $ printf 'a\nb\nc\nd\nE\n' > f && echo new > n && rm g
  $ yot add n >/dev/null && yot rm g >/dev/null
  $ TWO=$(ci -m two)

To a named check-in: the receipt names every file that moves, then the
check-in left and the one reached, its branch and comment, and the counts.
Standard output stays empty.

  $ yot update ${ONE:0:10} 2>/dev/null
  $ yot update $TWO >/dev/null 2>&1
  $ yot update ${ONE:0:10}
  UPDATE f
  ADD g
  REMOVE n
  -------------------------------------------------------------------------------
  updated-from: 307aad047cd1 Tue 2023-11-14 22:13:20 UTC
  updated-to:   2212e6cc148f Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      one (user: alice)
  changes:      1 file modified, 1 added, 1 removed.
   "yot undo" is available to undo changes to the working checkout.
  $ cat f g; test -e n
  a
  b
  c
  d
  e
  gone
  [1]
  $ yot changes

With no check-in named (or with --latest) update moves to the tip of the
checkout's branch; there again it is already up to date.

  $ yot update
  UPDATE f
  REMOVE g
  ADD n
  -------------------------------------------------------------------------------
  updated-from: 2212e6cc148f Tue 2023-11-14 22:13:20 UTC
  updated-to:   307aad047cd1 Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      two (user: alice)
  changes:      1 file modified, 1 added, 1 removed.
   "yot undo" is available to undo changes to the working checkout.
  $ yot update --latest
  -------------------------------------------------------------------------------
  checkout:     307aad047cd1 Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      two (user: alice)
  changes:      none. Already up-to-date.
  $ yot update -v
  UNCHANGED README
  UNCHANGED f
  UNCHANGED k
  UNCHANGED n
  UNCHANGED src/lib/l
  -------------------------------------------------------------------------------
  checkout:     307aad047cd1 Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      two (user: alice)
  changes:      none. Already up-to-date.
  $ yot update --latest $ONE
  yot update: unexpected argument '2212e6cc148f3069b8b38837392b5e20a852d699dc64bf75cae2b05fbe5420fa'
  try 'yot update --help'
  [2]
  $ yot update $ONE $TWO
  yot update: unexpected argument '307aad047cd1544db6d6fcce4479ea5b6290ed783c6bec28975a8b39ee0b46fa'
  try 'yot update --help'
  [2]

A dry run prints the same receipt and changes nothing.

  $ cp .yot-checkout /tmp/$$.ck
  $ yot update -n $ONE
  UPDATE f
  ADD g
  REMOVE n
  -------------------------------------------------------------------------------
  updated-from: 307aad047cd1 Tue 2023-11-14 22:13:20 UTC
  updated-to:   2212e6cc148f Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      one (user: alice)
  changes:      1 file modified, 1 added, 1 removed.
  (dry run: nothing was changed)
  $ cmp .yot-checkout /tmp/$$.ck && cat f n && test ! -e g && echo untouched
  a
  b
  c
  d
  E
  new
  untouched

Local edits are carried across the move: an edit of a file the target
also changes is merged, an edit of a file the two check-ins hold alike is
kept as it is, and the count goes to standard output.

  $ printf 'A\nb\nc\nd\nE\n' > f && echo kept >> k
  $ yot update $ONE
  carried 2 local change(s) onto the new check-in
  MERGE f
  ADD g
  REMOVE n
  MERGE k
  -------------------------------------------------------------------------------
  updated-from: 307aad047cd1 Tue 2023-11-14 22:13:20 UTC
  updated-to:   2212e6cc148f Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      one (user: alice)
  changes:      1 file modified, 1 added, 1 removed.
   "yot undo" is available to undo changes to the working checkout.
  $ yot update $TWO 2>/dev/null
  carried 2 local change(s) onto the new check-in
  $ cat f k
  A
  b
  c
  d
  E
  keep
  kept
  $ yot changes
  EDITED     f
  EDITED     k

An edit that clashes with the target's: conflict markers, the conflicts
listed, exit 1, and the tree at the target.

  $ printf 'a\nb\nc\nd\nX\n' > f && echo kept >> k
  $ yot update $ONE
  CONFLICT f
  ADD g
  REMOVE n
  MERGE k
  -------------------------------------------------------------------------------
  updated-from: 307aad047cd1 Tue 2023-11-14 22:13:20 UTC
  updated-to:   2212e6cc148f Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      one (user: alice)
  changes:      1 file modified, 1 added, 1 removed.
   "yot undo" is available to undo changes to the working checkout.
  yot update: conflict in f
  yot update: 1 conflict(s); resolve them and commit
  [1]
  $ cat f
  a
  b
  c
  d
  <<<<<<< current
  X
  ||||||| base
  E
  =======
  e
  >>>>>>> other
  $ yot info | grep checkout
  checkout:     2212e6cc148f Tue 2023-11-14 22:13:20 UTC

A file changed here that the target deletes cannot be merged: the update
is refused and nothing changes.

  $ printf 'a\nb\nc\nd\ne\n' > f && printf 'keep\n' > k
  $ yot changes
  $ echo edited >> g
  $ cp .yot-checkout /tmp/$$.ck
  $ yot update $TWO
  yot update: cannot merge local changes to g
  yot update: 1 path(s) changed here and changed type or were removed there;
  commit or revert them, then update again
  [1]
  $ cmp .yot-checkout /tmp/$$.ck && cat g && test ! -e n && echo unchanged
  gone
  edited
  unchanged
  $ printf 'gone\n' > g

Several paths that cannot be merged are each named once, in path order,
and counted together; a tracked file replaced by a symbolic link is one.

  $ echo edited >> g && rm k && ln -s f k
  $ yot update $TWO
  yot update: cannot merge local changes to g
  yot update: cannot merge local changes to k
  yot update: 2 path(s) changed here and changed type or were removed there;
  commit or revert them, then update again
  [1]
  $ test -L k && cat g && yot info | grep checkout
  gone
  edited
  checkout:     2212e6cc148f Tue 2023-11-14 22:13:20 UTC
  $ rm k && printf 'keep\n' > k && printf 'gone\n' > g

A file added here that the target adds with other content has no base to
merge from: both versions go into the file between conflict markers.

  $ echo mine > n && yot add n >/dev/null
  $ yot update $TWO
  UPDATE f
  REMOVE g
  CONFLICT n
  -------------------------------------------------------------------------------
  updated-from: 2212e6cc148f Tue 2023-11-14 22:13:20 UTC
  updated-to:   307aad047cd1 Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      two (user: alice)
  changes:      1 file modified, 1 added, 1 removed.
   "yot undo" is available to undo changes to the working checkout.
  yot update: conflict in n
  yot update: 1 conflict(s); resolve them and commit
  [1]
  $ cat n
  <<<<<<< current
  mine
  ||||||| base
  =======
  new
  >>>>>>> other
  $ printf 'new\n' > n && yot changes

A same-size edit made right after an update is seen and carried too.

  $ yot update $TWO 2>/dev/null && printf 'A\nb\nc\nd\nE\n' > f
  $ yot update $ONE 2>/dev/null
  carried 1 local change(s) onto the new check-in
  $ cat f
  A
  b
  c
  d
  e
  $ printf 'a\nb\nc\nd\ne\n' > f
  $ yot update $TWO 2>/dev/null && yot update $ONE 2>/dev/null && printf 'GONE\n' > g
  $ yot update $TWO
  yot update: cannot merge local changes to g
  yot update: 1 path(s) changed here and changed type or were removed there;
  commit or revert them, then update again
  [1]
  $ cat g
  GONE
  $ printf 'gone\n' > g

A file deleted here that the target leaves alone stays deleted.

  $ rm k
  $ yot update $TWO
  carried 1 local change(s) onto the new check-in
  UPDATE f
  REMOVE g
  ADD n
  MERGE k
  -------------------------------------------------------------------------------
  updated-from: 2212e6cc148f Tue 2023-11-14 22:13:20 UTC
  updated-to:   307aad047cd1 Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      two (user: alice)
  changes:      1 file modified, 1 added, 1 removed.
   "yot undo" is available to undo changes to the working checkout.
  $ test -e k
  [1]
  $ echo keep > k && yot add k >/dev/null && yot changes

The same with the check-in the tree is on: the carried edit is the only
line, and undo is offered.

  $ echo more >> k
  $ yot update
  carried 1 local change(s) onto the new check-in
  MERGE k
  -------------------------------------------------------------------------------
  checkout:     307aad047cd1 Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      two (user: alice)
  changes:      none. Already up-to-date.
   "yot undo" is available to undo changes to the working checkout.
  $ cat k
  keep
  more
  $ printf 'keep\n' > k

The cone options: --cone= narrows the checkout, --cone-not= excludes a
subtree, --cone-file= reads members from a file, --dense widens it again.

  $ yot update --cone=src $TWO
  -------------------------------------------------------------------------------
  checkout:     307aad047cd1 Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      two (user: alice)
  changes:      none. Already up-to-date.
  $ find . -path ./.yot-cache -prune -o -type f -print | grep -v '^./.yot' | sort
  ./src/lib/l
  $ yot cone
  src
  $ printf '# the docs and the code\nREADME\nsrc\n!src/lib\n' > ../cone.txt
  $ yot update --cone-file=../cone.txt
  -------------------------------------------------------------------------------
  checkout:     307aad047cd1 Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      two (user: alice)
  changes:      none. Already up-to-date.
  $ yot cone
  README
  src
  !src/lib
  $ find . -path ./.yot-cache -prune -o -type f -print | grep -v '^./.yot' | sort
  ./README
  $ yot update --dense --cone-file=../cone.txt 2>/dev/null
  $ yot cone
  dense
  $ find . -path ./.yot-cache -prune -o -type f -print | grep -v '^./.yot' | sort
  ./README
  ./f
  ./k
  ./n
  ./src/lib/l
A narrower cone leaves no local change outside it: an edit and a pending
add there would be written outside the cone or lost with the file, so the
update is refused and nothing moves. A local deletion there stays deleted,
and an edit inside the cone is carried.

  $ cp f ../f.kept && echo more >> f && echo x > x && yot add x >/dev/null && echo mine >> src/lib/l
  $ yot update --cone=src
  yot update: cannot merge local changes to f
  yot update: cannot merge local changes to x
  yot update: 2 path(s) changed here and changed type or were removed there;
  commit or revert them, then update again
  [1]
  $ yot cone && yot changes && tail -1 f
  dense
  EDITED     f
  EDITED     src/lib/l
  ADDED      x
  more
  $ cp ../f.kept f && yot rm x >/dev/null && rm x k
  $ yot update --cone=src 2>/dev/null
  carried 2 local change(s) onto the new check-in
  $ yot changes && find . -path ./.yot-cache -prune -o -type f -print | grep -v '^./.yot' | sort
  EDITED     src/lib/l
  ./src/lib/l
  $ yot update --dense 2>/dev/null && echo lib > src/lib/l && yot changes && cat k
  carried 1 local change(s) onto the new check-in
  keep
  $ yot update --cone=src --cone-not=README
  yot update: a --cone-not member no --cone member covers is a dead rule
  [1]
  $ yot update --cone=../x
  yot update: invalid --cone member: members are repository-relative paths using '/', with no '.', '..', or empty components
  [1]
  $ yot update --cone=.yot-stash
  yot update: a --cone member names a reserved control path
  [1]
  $ yot update --cone=src --cone-not=src
  yot update: one path given as both --cone and --cone-not
  [1]
  $ yot update --cone-file=../nosuch
  yot update: cannot read --cone-file '../nosuch' (or it overflows the 255-member cap)
  [1]
  $ yot update --dense --cone-file=../nosuch
  yot update: cannot read --cone-file '../nosuch' (or it overflows the 255-member cap)
  [1]
  $ yot cone
  dense

The usage errors.

  $ yot update --bogus -h | head -1
  usage: yot update [-n|--dry-run] [-v|--verbose] [--no-sync] [--cone=PATH]
  $ yot update --bogus
  yot update: unknown option '--bogus'
  try 'yot update --help'
  [2]
  $ yot update --cone src
  yot update: unknown option '--cone'
  try 'yot update --help'
  [2]
  $ yot update --cone-file=a --cone-file=b
  yot update: option '--cone-file' needs a non-empty value
  try 'yot update --help'
  [2]
  $ yot update --dense --cone=src
  yot update: --cone and --dense contradict; pass one
  try 'yot update --help'
  [2]
  $ yot update --cone=
  yot update: option '--cone' needs a non-empty value
  try 'yot update --help'
  [2]

Content the store's sparse cone elides: without a saved remote the update
says so; with one it widens the store's cone for a fetch, and puts the
cone back when the fetch does not succeed. Nothing in the tree changes.

  $ cd .. && yot init other >/dev/null && cd other
  $ echo elsewhere > e && yot add e >/dev/null && ELIDED=$(ci -m elsewhere)
  $ seed show . $ELIDED > ../m.txt
  $ cd ../r && seed put . ../m.txt
  $ printf '\001\003\000src' > .yot-cache/store-cone && cp .yot-cache/store-cone ../cone.before
  $ yot update $ELIDED
  yot update: content is elided by the store's sparse cone and no remote is saved
  yot update: set one with 'yot remote URL', or re-clone with a wider --cone
  yot update: 'e': content d3dcbb64f408fed7fed3b3cbca62f55652066c06abe29cbd23e3e57fa029bacc is not in this repository
  yot update: this happens when a repository stores artifacts that parse as check-ins of
  yot update: ANOTHER repository -- imported mirror metadata is the common source -- so they
  yot update: join the branch as check-ins whose blobs were never here. Nothing was modified.
  [1]
  $ seed remote . https://example.invalid/repo
  $ yot update $ELIDED
  yot pull: cannot connect to https://example.invalid/repo
  yot update: autosync pull failed; continuing locally
  yot update: content is elided by the store's sparse cone; fetching from the saved remote
  yot pull: cannot connect to https://example.invalid/repo
  yot update: 'e': content d3dcbb64f408fed7fed3b3cbca62f55652066c06abe29cbd23e3e57fa029bacc is not in this repository
  yot update: this happens when a repository stores artifacts that parse as check-ins of
  yot update: ANOTHER repository -- imported mirror metadata is the common source -- so they
  yot update: join the branch as check-ins whose blobs were never here. Nothing was modified.
  [1]
  $ cmp .yot-cache/store-cone ../cone.before && yot info | grep checkout && yot changes
  checkout:     307aad047cd1 Tue 2023-11-14 22:13:20 UTC
  $ rm .yot-cache/store-cone
  $ yot update $ELIDED
  yot pull: cannot connect to https://example.invalid/repo
  yot update: autosync pull failed; continuing locally
  yot update: 'e': content d3dcbb64f408fed7fed3b3cbca62f55652066c06abe29cbd23e3e57fa029bacc is not in this repository
  yot update: this happens when a repository stores artifacts that parse as check-ins of
  yot update: ANOTHER repository -- imported mirror metadata is the common source -- so they
  yot update: join the branch as check-ins whose blobs were never here. Nothing was modified.
  [1]

Names: an unknown name, a full name the store lacks, and a checkout whose
record names no branch, which an explicit name still moves (here through
the aliases co and checkout).

  $ yot update nosuch
  yot pull: cannot connect to https://example.invalid/repo
  yot update: autosync pull failed; continuing locally
  yot update: check-in 'nosuch' not found
  [1]
  $ yot update 0000000000000000000000000000000000000000000000000000000000000000
  yot pull: cannot connect to https://example.invalid/repo
  yot update: autosync pull failed; continuing locally
  yot update: check-in '0000000000000000000000000000000000000000000000000000000000000000' not found
  [1]
  $ seed record . branch ''
  $ yot update
  yot pull: cannot connect to https://example.invalid/repo
  yot update: autosync pull failed; continuing locally
  yot update: --latest needs a checkout on a branch
  [1]
  $ yot co $ONE 2>/dev/null && yot checkout 2>&1 | grep '^changes' && yot info | grep tags
  changes:      1 file modified, 1 added, 1 removed.
  tags:         trunk

Outside a checkout.

  $ cd .. && yot update
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
