The stash verb: save and snapshot, list, show, diff, apply, pop, goto and
drop; a damaged or hostile stash file; a write that fails half-way.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ mkstash() { python3 "$TESTDIR/../tools/mkstash.py" "$@"; }
  $ yot init r >/dev/null && cd r
  $ printf 'a\nb\nc\nd\ne\nf\n' > a
  $ printf 'bye\n' > gone
  $ mkdir sub && printf 'tool\n' > sub/f
  $ yot add a gone sub/f >/dev/null
  $ C1=$(yot commit -m one 2>/dev/null | cut -d' ' -f2)

A clean tree has nothing to stash, and no stash file appears.

  $ yot stash
  yot stash: nothing to stash \xe2\x80\x94 the working tree is clean (esc)
  [1]
  $ test -e .yot-stash
  [1]

Usage errors.

  $ yot stash list list
  yot stash: unexpected argument 'list'
  try 'yot stash --help'
  [2]
  $ yot stash -x
  yot stash: unknown option '-x'
  try 'yot stash --help'
  [2]
  $ yot stash --
  yot stash: unknown option '--'
  try 'yot stash --help'
  [2]
  $ yot stash -m
  yot stash: unknown option '-m'
  try 'yot stash --help'
  [2]
  $ yot stash show nine
  yot stash: unexpected argument 'nine'
  try 'yot stash --help'
  [2]
  $ yot stash 1 2
  yot stash: unexpected argument '2'
  try 'yot stash --help'
  [2]

Save: an edit, a removed file, a tracked new file and a mode change are
taken and the tree goes back to the check-in; an untracked file stays. A
number after save is read and ignored; the last -m wins.

  $ printf 'a\nB\nc\nd\ne\nf\n' > a
  $ rm gone
  $ printf 'new\n' > n && yot add n >/dev/null
  $ chmod +x sub/f
  $ printf 'mine\n' > untracked
  $ yot stash save 7 -m first -m 'the label'
  stashed a, gone, n, sub/f as stash 1
  $ yot changes
  $ cat gone
  bye
  $ test -e n
  [1]
  $ test -x sub/f
  [1]
  $ cat untracked
  mine

Browsing.

  $ yot stash list
  1: [514c1a729399] 4 file(s) \xe2\x80\x94 the label (esc)
  $ yot stash show
  M a
  D gone
  A n
  M sub/f
  $ yot stash diff
  Index: a
  ==================================================================
  --- a
  +++ a
  @@ -1,5 +1,5 @@
   a
  -b
  +B
   c
   d
   e
  Index: gone
  ==================================================================
  --- gone
  +++ /dev/null
  @@ -1 +0,0 @@
  -bye
  Index: n
  ==================================================================
  --- /dev/null
  +++ n
  @@ -0,0 +1 @@
  +new
  mode changed: sub/f
  $ yot stash show 7
  yot stash: no stash 7
  [1]
  $ yot stash diff 7
  yot stash: no stash 7
  [1]

Apply restores the changes and keeps the entry; the executable bit comes
back.

  $ yot stash apply
  applied stash 1: a, gone, n, sub/f
  $ yot changes
  EDITED     a
  ADDED      n
  EDITED     sub/f
  $ test -x sub/f
  $ test -e gone
  [1]
  $ yot stash list
  1: [514c1a729399] 4 file(s) \xe2\x80\x94 the label (esc)

A second apply finds a path changed and refuses before writing.

  $ yot stash apply
  yot stash: 'a' is not clean \xe2\x80\x94 apply refuses rather than overwrite (commit or revert first, or apply --merge) (esc)
  [1]
  $ cat n
  new

Snapshot takes the same changes and leaves the tree alone; a save then
cleans the tree.

  $ yot stash snapshot
  snapshotted 4 file(s) as stash 2; the working tree is unchanged
  $ yot changes
  EDITED     a
  ADDED      n
  EDITED     sub/f
  $ yot stash save
  stashed a, gone, n, sub/f as stash 3
  $ yot stash list
  1: [514c1a729399] 4 file(s) \xe2\x80\x94 the label (esc)
  2: [514c1a729399] 4 file(s)
  3: [514c1a729399] 4 file(s)

Merge: an edit of another line merges cleanly; an overlapping edit
conflicts, keeps the entry even for pop and exits 5; a stashed deletion of
a changed file is refused even with --merge.

  $ printf 'a\nb\nc\nd\ne\nF\n' > a
  $ yot stash apply 1
  yot stash: 'a' is not clean \xe2\x80\x94 apply refuses rather than overwrite (commit or revert first, or apply --merge) (esc)
  [1]
  $ yot stash apply --merge 1
  applied stash 1: a, gone, n, sub/f
  $ cat a
  a
  B
  c
  d
  e
  F
  $ yot stash save >/dev/null && yot stash drop >/dev/null
  $ printf 'a\nX\nc\nd\ne\nf\n' > a
  $ yot stash pop --merge 1
  applied stash 1 with 1 conflict(s); the entry is kept
  conflict a
  [5]
  $ cat a
  a
  <<<<<<< current
  X
  ||||||| base
  b
  =======
  B
  >>>>>>> other
  c
  d
  e
  f
  $ yot stash list
  1: [514c1a729399] 4 file(s) \xe2\x80\x94 the label (esc)
  2: [514c1a729399] 4 file(s)
  3: [514c1a729399] 4 file(s)
  $ yot stash save >/dev/null && yot stash drop >/dev/null
  $ printf 'changed\n' > gone
  $ yot stash apply --merge 1
  yot stash: 'gone' is not clean \xe2\x80\x94 apply refuses rather than overwrite (commit or revert first) (esc)
  [1]
  $ printf 'bye\n' > gone

An added file whose path is taken, even by a link, is refused.

  $ ln -s elsewhere n
  $ yot stash apply 1
  yot stash: 'n' is not clean \xe2\x80\x94 apply refuses rather than overwrite (commit or revert first, or apply --merge) (esc)
  [1]
  $ rm n

A binary side is never merged.

  $ printf 'a\0b\n' > a
  $ yot stash apply --merge 1
  yot stash: 'a' is binary and not clean \xe2\x80\x94 apply refuses rather than overwrite (esc)
  [1]
  $ printf 'a\nb\nc\nd\ne\nf\n' > a

Pop applies and drops; dropping the last entry removes the file, and the
numbering starts again.

  $ yot stash pop 3
  applied and dropped stash 3: a, gone, n, sub/f
  $ yot stash list
  1: [514c1a729399] 4 file(s) \xe2\x80\x94 the label (esc)
  2: [514c1a729399] 4 file(s)
  $ yot stash save >/dev/null
  $ yot stash drop 1
  dropped stash 1
  $ yot stash drop 2
  dropped stash 2
  $ yot stash drop
  dropped stash 6
  $ test -e .yot-stash
  [1]
  $ yot stash drop
  yot stash: the stash is empty
  [1]
  $ yot stash apply
  yot stash: the stash is empty
  [1]

A write that fails half-way: a file standing where a stashed directory
goes makes the second write fail after the first was made; the first file
and the tracked set are put back.

  $ printf 'a\nb\nc\nd\ne\nf\ng\n' > a
  $ mkdir dir && printf 'deep\n' > dir/new && yot add dir/new >/dev/null
  $ yot stash save
  stashed a, dir/new as stash 1
  $ test -e dir
  [1]
  $ printf 'in the way\n' > dir
  $ yot stash apply
  yot stash: cannot write a stashed file
  [1]
  $ cat a dir
  a
  b
  c
  d
  e
  f
  in the way
  $ yot changes
  $ rm dir
  $ yot stash pop
  applied and dropped stash 1: a, dir/new
  $ cat a dir/new
  a
  b
  c
  d
  e
  f
  g
  deep

Goto moves the checkout to the entry's check-in first, and applies nothing
when that move fails.

  $ yot stash save >/dev/null
  $ printf 'two\n' > two && yot add two >/dev/null && yot commit -q -m two
  $ yot stash apply
  yot stash: stash 1 was saved against check-in 514c1a729399; update there first (this checkout is at 04d70b602de0)
  [1]
  $ printf 'dirty\n' > two
  $ yot stash goto
  yot update: cannot merge local changes to two
  yot update: 1 path(s) changed here and changed type or were removed there;
  commit or revert them, then update again
  [1]
  $ printf 'two\n' > two
  $ yot stash goto
  applied stash 1: a, dir/new
  REMOVE two
  -------------------------------------------------------------------------------
  updated-from: 04d70b602de0 Tue 2023-11-14 22:13:20 UTC
  updated-to:   514c1a729399 Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      one (user: alice)
  changes:      0 files modified, 1 removed.
   "yot undo" is available to undo changes to the working checkout.
  $ test -e two
  [1]
  $ cat dir/new
  deep
  $ yot stash goto
  yot stash: 'a' is not clean \xe2\x80\x94 apply refuses rather than overwrite (commit or revert first, or apply --merge) (esc)
  [1]
  $ yot stash list
  1: [514c1a729399] 2 file(s)

A damaged file is never touched.

  $ yot stash save >/dev/null
  $ printf 'x' >> .yot-stash && cp .yot-stash ../damaged
  $ yot stash list
  yot stash: .yot-stash is damaged \xe2\x80\x94 refusing to touch it (esc)
  [1]
  $ yot stash pop
  yot stash: .yot-stash is damaged \xe2\x80\x94 refusing to touch it (esc)
  [1]
  $ yot stash drop
  yot stash: .yot-stash is damaged \xe2\x80\x94 refusing to touch it (esc)
  [1]
  $ cmp .yot-stash ../damaged

A stash file whose paths leave the tree, are absolute or name a control
file is damaged too, and nothing is written anywhere.

  $ for p in ../x "$PWD/../abs" .yot-checkout sub/.YOT a//b ./n; do
  >   mkstash .yot-stash 2 1 $C1 hostile "$p" 1 0 pwned -- && yot stash pop; done
  yot stash: .yot-stash is damaged \xe2\x80\x94 refusing to touch it (esc)
  yot stash: .yot-stash is damaged \xe2\x80\x94 refusing to touch it (esc)
  yot stash: .yot-stash is damaged \xe2\x80\x94 refusing to touch it (esc)
  yot stash: .yot-stash is damaged \xe2\x80\x94 refusing to touch it (esc)
  yot stash: .yot-stash is damaged \xe2\x80\x94 refusing to touch it (esc)
  yot stash: .yot-stash is damaged \xe2\x80\x94 refusing to touch it (esc)
  [1]
  $ ls ..
  damaged
  r
  $ yot changes
  $ mkstash .yot-stash 2 1 $C1 fine n 1 0 safe --
  $ yot stash pop
  applied and dropped stash 1: n
  $ cat n
  safe (no-eol)
