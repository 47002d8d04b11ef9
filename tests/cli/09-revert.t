The revert verb and the undo and redo verbs: restoring files from the
current or another check-in, what the undo journal keeps and gives back,
and undo after a merge.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ seed() { yot-test-seed "$@"; }
  $ ci() { yot commit "$@" 2>/dev/null | cut -d' ' -f2; }
  $ yot init r >/dev/null
  $ cd r
  $ echo one > a.txt
  $ printf '#!/bin/sh\n' > run.sh
  $ chmod +x run.sh
  $ mkdir -p src/deep
  $ echo core > src/deep/core.c
  $ yot add . >/dev/null
  $ FIRST=$(ci -m first)
  $ echo two >> a.txt
  $ TIP=$(ci -m second)

Nothing to revert yet: no REVERT line, no hint, exit 0, and nothing is
journaled, so there is nothing to undo.

  $ yot revert
  $ yot undo
  yot undo: nothing to undo
  [1]

An edit, a deleted file, a file whose executable bit was dropped and one
made executable are all restored, content and mode; the hint goes to
standard error.

  $ echo scribble > a.txt
  $ rm src/deep/core.c
  $ rmdir src/deep
  $ chmod -x run.sh
  $ yot revert 2>err
  REVERT   a.txt
  REVERT   run.sh
  REVERT   src/deep/core.c
  $ cat err
   "yot undo" is available to undo changes to the working checkout.
  $ cat a.txt src/deep/core.c
  one
  two
  core
  $ test -x run.sh && echo executable
  executable
  $ chmod +x a.txt
  $ yot revert a.txt 2>/dev/null
  REVERT   a.txt
  $ test -x a.txt || echo plain
  plain

undo puts back what the last revert overwrote, and only that; redo
reapplies it; a second undo has nothing left, and a redo is gone once it
was used.

  $ chmod +x a.txt
  $ echo scribble > a.txt
  $ yot revert a.txt 2>/dev/null
  REVERT   a.txt
  $ yot undo -n
  undo would restore a.txt
  undo would restore the checkout record
  $ yot undo
  UNDO  a.txt
  undo: working tree restored
  $ cat a.txt
  scribble
  $ test -x a.txt && echo executable
  executable
  $ yot undo
  yot undo: nothing to undo
  [1]
  $ yot redo --dry-run
  redo would restore a.txt
  redo would restore the checkout record
  $ yot redo
  REDO  a.txt
  redo: working tree restored
  $ cat a.txt
  one
  two
  $ yot redo
  yot redo: nothing to redo
  [1]
  $ yot undo >/dev/null
  $ yot redo >/dev/null
  $ yot undo >/dev/null
  $ cat a.txt
  scribble

A revert that has nothing to write leaves the journal alone: the redo of
the undo just made survives it.

  $ yot revert run.sh
  $ yot redo
  REDO  a.txt
  redo: working tree restored
  $ cat a.txt
  one
  two

A symbolic link that a revert replaces comes back as a link on undo, and
goes again on redo.

  $ rm a.txt
  $ ln -s run.sh a.txt
  $ yot revert a.txt 2>/dev/null
  REVERT   a.txt
  $ test -L a.txt || cat a.txt
  one
  two
  $ yot undo >/dev/null
  $ readlink a.txt
  run.sh
  $ yot redo >/dev/null
  $ test -L a.txt || echo file
  file

Naming paths: relative to the current directory; an untracked path, the
root and a path outside the checkout are reported, the others still
reverted, and the exit status is 1. The same path twice is written once.

  $ echo x > src/deep/core.c
  $ echo y > stray.txt
  $ cd src
  $ yot revert deep/core.c ../stray.txt .. ../../elsewhere deep/core.c 2>&1 >/dev/null
  yot revert: 'stray.txt' is not tracked (use 'yot add' to track it)
  yot revert: '..' is not tracked (use 'yot add' to track it)
  yot revert: '../../elsewhere' is not tracked (use 'yot add' to track it)
   "yot undo" is available to undo changes to the working checkout.
  [1]
  $ cd ..
  $ cat src/deep/core.c
  core
  $ yot undo
  UNDO  src/deep/core.c
  undo: working tree restored

-n names what would be written and writes nothing, not even the journal.

  $ cp .yot-checkout ../ck
  $ yot revert -n
  would revert src/deep/core.c
  $ cat src/deep/core.c
  x
  $ cmp .yot-checkout ../ck && echo unchanged
  unchanged

-r takes the content from another check-in and leaves the checkout where
it is: the file then shows as edited. A file that check-in lacks is
reported with the name as given and left alone; so is a file added but
never committed.

  $ echo new > added.txt
  $ yot add added.txt >/dev/null
  $ yot revert -r ${FIRST:0:10} a.txt added.txt src/deep/core.c 2>&1 | sed "s/${FIRST:0:10}/FIRST/"
  REVERT   a.txt
  REVERT   src/deep/core.c
  yot revert: 'added.txt' is not in check-in 'FIRST'; left unchanged
   "yot undo" is available to undo changes to the working checkout.
  $ cat a.txt
  one
  $ yot info | grep -c "^checkout: *${TIP:0:12}"
  1
  $ yot status | grep -E 'EDITED|ADDED'
  EDITED     a.txt
  ADDED      added.txt
  $ yot revert added.txt
  yot revert: 'added.txt' is not in the current check-in; left unchanged
  $ yot revert -r nosuch a.txt
  yot revert: check-in 'nosuch' not found
  [1]
  $ yot revert 2>/dev/null
  REVERT   a.txt
  $ yot status | grep -c EDITED
  0
  [1]

Undo after a merge: the merged files and the added one go, the checkout
record forgets the pending merge, and the conflict remembered at the merge
is forgotten too, so the pre-merge file is never learned as its
resolution. redo brings the merge back.

  $ printf 'a\nb\nc\n' > m.txt
  $ yot add m.txt >/dev/null
  $ BASE=$(ci -m base)
  $ printf 'a\nB\nc\n' > m.txt
  $ echo feature > feat.txt
  $ yot add feat.txt >/dev/null
  $ FEAT=$(ci -m feature --branch feature)
  $ seed record . version $BASE
  $ seed record . branch trunk
  $ rm feat.txt
  $ seed untrack . feat.txt
  $ printf 'a\nX\nc\n' > m.txt
  $ TRUNK=$(ci -m trunk --allow-fork)
  $ yot merge feature >/dev/null 2>&1
  [1]
  $ yot precedent list | grep -c pending
  1
  $ yot status | grep -E 'MERGED_WITH|feat.txt' | sed "s/$FEAT/FEAT/"
  MERGED_WITH FEAT
  ADDED      feat.txt
  $ yot undo
  UNDO  feat.txt
  UNDO  m.txt
  undo: working tree restored
  $ cat m.txt
  a
  X
  c
  $ test -e feat.txt || echo gone
  gone
  $ yot status | grep -cE 'MERGED_WITH|feat.txt'
  0
  [1]
  $ yot precedent list
  no precedents
  $ yot redo >/dev/null
  $ yot status | grep -E 'MERGED_WITH|feat.txt' | sed "s/$FEAT/FEAT/"
  MERGED_WITH FEAT
  ADDED      feat.txt
  $ grep -c '^<<<<<<<' m.txt
  1
  $ yot undo >/dev/null
  $ yot merge feature -X theirs | sed "s/$FEAT/FEAT/"
  merged FEAT into the working tree (2 file(s) changed)
  $ yot undo >/dev/null
  $ cat m.txt
  a
  X
  c

Undo after an update, in a repository of its own: the files the move
wrote are put back (the one it removed comes back, the local edit it
carried is kept as it was), and the checkout record names the check-in the
tree left; redo moves it again.

  $ cd ..
  $ yot init u >/dev/null
  $ cd u
  $ printf 'a\nb\nc\n' > m.txt
  $ echo keep > k.txt
  $ yot add . >/dev/null
  $ BASE=$(ci -m base)
  $ printf 'a\nX\nc\n' > m.txt
  $ echo tip > t.txt
  $ yot add t.txt >/dev/null
  $ TRUNK=$(ci -m trunk)
  $ echo local >> k.txt
  $ yot update $BASE 2>/dev/null
  carried 1 local change(s) onto the new check-in
  $ cat m.txt k.txt
  a
  b
  c
  keep
  local
  $ test -e t.txt || echo gone
  gone
  $ yot undo -n
  undo would restore k.txt
  undo would restore m.txt
  undo would restore t.txt
  undo would restore the checkout record
  $ yot undo
  UNDO  k.txt
  UNDO  m.txt
  UNDO  t.txt
  undo: working tree restored
  $ cat m.txt k.txt t.txt
  a
  X
  c
  keep
  local
  tip
  $ yot info | grep -c "^checkout: *${TRUNK:0:12}"
  1
  $ yot status | grep -vE '^[a-z-]+: '
  EDITED     k.txt
  $ yot redo
  REDO  k.txt
  REDO  m.txt
  REDO  t.txt
  redo: working tree restored
  $ yot info | grep -c "^checkout: *${BASE:0:12}"
  1
  $ cat m.txt k.txt
  a
  b
  c
  keep
  local
  $ test -e t.txt || echo gone
  gone
  $ yot status | grep -vE '^[a-z-]+: '
  EDITED     k.txt

An update to the check-in the tree is on, with nothing to carry, moves
nothing and keeps the journal: the edit a revert discarded can still be
undone.

  $ yot revert k.txt 2>/dev/null
  REVERT   k.txt
  $ yot update $BASE 2>&1 | tail -1
  changes:      none. Already up-to-date.
  $ yot undo
  UNDO  k.txt
  undo: working tree restored
  $ cat k.txt
  keep
  local
  $ cd ../r

In a sparse checkout, a merge keeps its changes outside the cone in an
overlay beside the record. An update would drop the pending merge and is
refused; undoing the merge takes the overlay away with the record that
names the merge, and redoing it puts both back, so the commit still takes
the merged change.

  $ cd ..
  $ yot init s >/dev/null
  $ cd s
  $ mkdir in out
  $ echo a > in/a.txt; echo b > out/b.txt
  $ yot add . >/dev/null
  $ SBASE=$(ci -m base)
  $ echo b2 > out/b.txt
  $ SFEAT=$(ci -m feat --branch feat)
  $ seed record . version $SBASE
  $ seed record . branch trunk
  $ echo b > out/b.txt; echo a2 > in/a.txt
  $ STRUNK=$(ci -m trunk --allow-fork)
  $ seed cone . in
  $ rm -r out
  $ seed untrack . out/b.txt
  $ yot merge feat | sed "s/$SFEAT/FEAT/"
  1 out-of-cone change(s) applied to the record
  merged FEAT into the working tree (0 file(s) changed)
  $ yot update $STRUNK
  yot update: a merge is pending; commit it, or 'yot undo' it, first
  [1]
  $ yot undo
  undo: working tree restored
  $ yot status | grep -c MERGED_WITH
  0
  [1]
  $ yot redo
  redo: working tree restored
  $ yot status | grep MERGED_WITH | sed "s/$SFEAT/FEAT/"
  MERGED_WITH FEAT
  $ SMERGED=$(ci -m merged)
  $ yot cat out/b.txt $SMERGED
  b2
  $ cd ../r

A damaged journal is refused by both verbs and left as it is.

  $ echo scribble > a.txt
  $ yot revert a.txt >/dev/null 2>&1
  $ damage() { python3 - "$1" <<'PY'
  > import struct, sys, zlib
  > b = bytearray(open('.yot-checkout', 'rb').read())
  > n = b[10]; off = 12 + 9 * n
  > for i in range(n):
  >     tag, size = struct.unpack_from('<BQ', b, 12 + 9 * i)
  >     if tag == int(sys.argv[1]): b[off + 9] ^= 0xff
  >     off += size
  > struct.pack_into('<I', b, len(b) - 4, zlib.crc32(bytes(b[:-4])))
  > open('.yot-checkout', 'wb').write(bytes(b))
  > PY
  > }
  $ damage 3
  $ yot undo
  yot undo: the undo journal is damaged
  [1]
  $ yot redo -n
  yot redo: the undo journal is damaged
  [1]
  $ cat a.txt
  one
  two

Usage and refusals.

  $ yot revert --bogus -h | head -1
  usage: yot revert [-r VERSION] [-n] [PATH...]
  $ yot revert --bogus
  yot revert: unknown option '--bogus'
  try 'yot revert --help'
  [2]
  $ yot revert -r
  yot revert: unknown option '-r'
  try 'yot revert --help'
  [2]
  $ yot undo extra
  yot undo: unexpected argument 'extra'
  try 'yot undo --help'
  [2]
  $ yot redo --bogus
  yot redo: unknown option '--bogus'
  try 'yot redo --help'
  [2]
  $ yot undo -h bogus | head -1
  usage: yot undo [-n|--dry-run] [-h|--help]
  $ yot undo -- -h
  yot undo: unexpected argument '-h'
  try 'yot undo --help'
  [2]
  $ yot revert -R .
  yot revert: -R/--repo is not supported here; 'revert' works in a checkout, and -R/--repo names a repository with no working tree
  try 'yot revert --help'
  [2]
  $ cd .. && yot init bare >/dev/null && cd bare
  $ yot revert
  yot revert: nothing to revert to (the working checkout is unborn)
  [1]
  $ cd /
  $ yot revert
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
  $ yot undo
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
