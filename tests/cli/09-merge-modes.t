Merges of renames and of modes: a rename merged in either direction ends in
the conflict the probe announced, never in a corrupt repository; the
execute bit merges three-way; an entry where a merge needs a directory is
in the way.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ ci() { yot commit "$@" 2>/dev/null | cut -d' ' -f2; }
  $ yot init r >/dev/null
  $ cd r
  $ printf 'a\nb\nc\n' > f
  $ yot add f >/dev/null
  $ BASE=$(ci -m base)

A branch renames f to g; trunk edits f. The rename's card carries the
permission placeholder "w" beside the old name.

  $ yot mv f g >/dev/null
  $ REN=$(ci -m rename --branch ren)
  $ yot artifact $REN --raw | grep '^F'
  F g [0-9a-f]{64} w f (re)
  $ yot update $BASE >/dev/null 2>&1
  $ printf 'a\nb\nC\n' > f
  $ TRUNK=$(ci -m edit --allow-fork)

The probe and the merge agree: f is edited here and gone there, a conflict
either way; g arrives as the branch has it.

  $ yot merge --probe ren
  merges   conflict (1)
  conflict f
  $ yot merge ren
  yot merge: conflict in f
  yot merge: 1 conflict(s); resolve and commit, or run 'yot undo'
  [1]
  $ cat g
  a
  b
  c
  $ yot undo >/dev/null 2>&1
  $ ls
  f

The other direction: the branch edits f, trunk renames it. The probe and
the merge agree again.

  $ EDIT=$(ci -m noop --allow-empty --branch edit)
  $ printf 'a\nB\nc\n' > f
  $ EDIT=$(ci -m edit-on-branch)
  $ yot update $TRUNK >/dev/null 2>&1
  $ yot mv f h >/dev/null
  $ MOVED=$(ci -m rename-here)
  $ yot merge --probe edit
  merges   conflict (1)
  conflict f
  $ yot merge edit
  yot merge: conflict in f
  yot merge: 1 conflict(s); resolve and commit, or run 'yot undo'
  [1]
  $ cat h
  a
  b
  C
  $ yot undo >/dev/null 2>&1

The execute bit merges three-way: the branch makes x executable and edits
its first line, trunk edits its last line; the merge keeps both edits and
the branch's mode, and the commit records it.

  $ printf '1\n2\n3\n4\n5\n' > x
  $ yot add x >/dev/null
  $ XBASE=$(ci -m x)
  $ chmod +x x
  $ printf 'one\n2\n3\n4\n5\n' > x
  $ XBR=$(ci -m exec --branch exec)
  $ yot update $XBASE >/dev/null 2>&1
  $ test -x x || echo not executable
  not executable
  $ printf '1\n2\n3\n4\nfive\n' > x
  $ XT=$(ci -m last-line --allow-fork)
  $ yot merge --probe exec
  merges   clean
  $ yot merge exec | sed "s/$XBR/XBR/"
  merged XBR into the working tree (1 file(s) changed)
  $ cat x
  one
  2
  3
  4
  five
  $ test -x x && echo executable
  executable
  $ M=$(ci -m merged)
  $ yot ls --long | grep ' x$'
  * x text x (glob)

A mode change alone is merged too: the branch drops the bit again, trunk
leaves the file alone.

  $ chmod -x x
  $ DROP=$(ci -m drop-exec --branch drop)
  $ yot update $M >/dev/null 2>&1
  $ echo more > other
  $ yot add other >/dev/null
  $ OT=$(ci -m other --allow-fork)
  $ yot merge drop | sed "s/$DROP/DROP/"
  merged DROP into the working tree (1 file(s) changed)
  $ test -x x || echo not executable
  not executable
  $ yot undo >/dev/null 2>&1

A link, or a file, where the merge must make a directory is an untracked
entry in the way, as update says it; nothing is written.

  $ mkdir sub
  $ echo s > sub/s
  $ yot add sub >/dev/null
  $ SUB=$(ci -m sub --branch sub)
  $ yot update $OT >/dev/null 2>&1
  $ mkdir ../elsewhere
  $ ln -s ../elsewhere sub
  $ yot merge sub
  yot merge: an untracked file or directory is in the way
  [1]
  $ rm sub
  $ echo junk > sub
  $ yot merge sub
  yot merge: an untracked file or directory is in the way
  [1]
  $ ls ../elsewhere; cat sub
  junk
  $ rm sub
  $ yot merge sub | sed "s/$SUB/SUB/"
  merged SUB into the working tree (1 file(s) changed)
  $ cat sub/s
  s
