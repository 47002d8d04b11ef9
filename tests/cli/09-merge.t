The merge verb: a clean merge and its commit with two parents, a
conflicting merge resolved and committed, cherry-pick and back-out, the
probe that writes nothing, and the refusals.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ seed() { yot-test-seed "$@"; }
  $ ci() { yot commit "$@" 2>/dev/null | cut -d' ' -f2; }
  $ yot init r >/dev/null
  $ cd r
  $ printf 'a\nb\nc\nd\ne\nf\ng\n' > f.txt
  $ echo one > g.txt
  $ yot add . >/dev/null
  $ BASE=$(ci -m base)

A feature branch edits the top of f.txt and adds h.txt; back on the base,
trunk edits the bottom of f.txt.

  $ printf 'a\nB\nc\nd\ne\nf\ng\n' > f.txt
  $ echo new > h.txt
  $ yot add h.txt >/dev/null
  $ FEAT=$(ci -m feature --branch feature)
  $ seed record . version $BASE
  $ seed record . branch trunk
  $ rm h.txt
  $ seed untrack . h.txt
  $ printf 'a\nb\nc\nd\ne\nf\nG\n' > f.txt
  $ TRUNK=$(ci -m trunk --allow-fork)

The probe answers and writes nothing: not the tree, not the checkout file,
not the store.

  $ cp .yot /tmp/$$.store; cp .yot-checkout /tmp/$$.ck; cp f.txt /tmp/$$.f
  $ yot merge --probe feature
  merges   clean
  $ yot merge -n $TRUNK
  merges   up-to-date
  $ yot merge --dry-run ${BASE:0:10} feature
  merges   ?????????? up-to-date (glob)
  merges   feature clean
  $ cmp .yot /tmp/$$.store && cmp .yot-checkout /tmp/$$.ck && cmp f.txt /tmp/$$.f && test ! -e h.txt && echo untouched
  untouched

A clean merge: both edits land, the added file is written and tracked, and
the commit records two parents.

  $ yot merge feature | sed "s/$FEAT/FEAT/"
  merged FEAT into the working tree (2 file(s) changed)
  $ cat f.txt h.txt
  a
  B
  c
  d
  e
  f
  G
  new
  $ yot status | grep -E 'MERGED_WITH|h.txt' | sed "s/$FEAT/FEAT/"
  MERGED_WITH FEAT
  ADDED      h.txt
  $ yot merge feature
  yot merge: a merge is already pending; resolve and commit it, or run 'yot undo'
  [1]
  $ MERGED=$(ci -m merged)
  $ yot info $MERGED | grep -E '^(parent|merge):' | sed -e "s/$TRUNK/TRUNK/" -e "s/$FEAT/FEAT/"
  parent:  TRUNK
  merge:   FEAT
  $ yot merge feature
  yot merge: already up to date; nothing to merge
  [1]

Merging the current check-in itself is nothing to merge either.

  $ yot merge $MERGED
  yot merge: already up to date; nothing to merge
  [1]

A conflicting merge: both sides change the same line. The probe names the
path; the merge writes the three-way merge's markers, lists the conflict
and exits 1, with the rest of the merge applied. The commit refuses while
markers remain, and records the merge once they are resolved.

  $ back() { seed record . version $1; seed record . branch trunk; }
  $ printf 'a\nB\nC-side\nd\ne\nf\nG\n' > f.txt
  $ echo two > g.txt
  $ SIDE=$(ci -m side --branch side)
  $ back $MERGED
  $ echo one > g.txt
  $ printf 'a\nB\nC-trunk\nd\ne\nf\nG\n' > f.txt
  $ TIP=$(ci -m 'trunk again')
  $ yot merge --probe side
  merges   conflict (1)
  conflict f.txt
  $ yot merge side
  yot merge: conflict in f.txt
  yot merge: 1 conflict(s); resolve and commit, or run 'yot undo'
  [1]
  $ cat f.txt g.txt
  a
  B
  <<<<<<< current
  C-trunk
  ||||||| base
  c
  =======
  C-side
  >>>>>>> other
  d
  e
  f
  G
  two
  $ yot commit -m 'too soon'
  yot commit: unresolved conflict in f.txt
  yot commit: 1 unresolved conflict(s); resolve and commit, or run 'yot undo'
  [1]
  $ printf 'a\nB\nC-both\nd\ne\nf\nG\n' > f.txt
  $ RESOLVED=$(ci -m resolved)
  $ yot info $RESOLVED | grep -E '^(parent|merge):' | sed -e "s/$TIP/TIP/" -e "s/$SIDE/SIDE/"
  parent:  TIP
  merge:   SIDE
  $ yot precedent | cut -c13-
    f.txt  80 conflicted, 19 resolved

The same conflict met again takes the remembered resolution, unless
--no-precedent declines it.

  $ back $TIP
  $ printf 'a\nB\nC-trunk\nd\ne\nf\nG\n' > f.txt
  $ echo one > g.txt
  $ yot merge side 2>&1 >/dev/null
  yot merge: f.txt resolved from precedent
  yot merge: 1 file(s) resolved from precedent; 'yot precedent show' to inspect, 'yot precedent forget' to undo the memory
  $ grep C- f.txt
  C-both
  $ seed record . merge_parent ''
  $ printf 'a\nB\nC-trunk\nd\ne\nf\nG\n' > f.txt
  $ echo one > g.txt
  $ yot merge --no-precedent side 2>&1 | grep -c '^yot merge: conflict in f.txt'
  1
  $ seed record . merge_parent ''
  $ back $RESOLVED
  $ printf 'a\nB\nC-both\nd\ne\nf\nG\n' > f.txt
  $ echo two > g.txt

Uncommitted work is the merge's current side: a local edit the other side
did not touch stays, and the other side's edit lands around it.

  $ printf 'a\nB\nC-both\nd\nE-other\nf\nG\n' > f.txt
  $ OTHER=$(ci -m other --branch other)
  $ back $RESOLVED
  $ printf 'a\nB\nC-both\nd\ne\nf\nG-local\n' > f.txt
  $ yot merge other >/dev/null
  $ cat f.txt
  a
  B
  C-both
  d
  E-other
  f
  G-local
  $ MERGED2=$(ci -m 'merged other')

-X answers content conflicts for one side; a file changed on one side and
deleted on the other stays a conflict whatever -X says.

  $ printf 'x-theirs\n' > g.txt
  $ THEIRS=$(ci -m theirs --branch theirs)
  $ back $MERGED2
  $ printf 'x-ours\n' > g.txt
  $ OURS=$(ci -m ours)
  $ yot merge -X theirs theirs >/dev/null
  $ cat g.txt
  x-theirs
  $ OURS_TIP=$(ci -m 'took theirs')
  $ yot rm h.txt >/dev/null
  $ rm -f h.txt
  $ GONE=$(ci -m 'h gone' --branch gone)
  $ back $OURS_TIP
  $ echo changed > h.txt
  $ seed track . h.txt
  $ HEDIT=$(ci -m 'h edited')
  $ yot merge -X ours gone
  yot merge: conflict in h.txt
  yot merge: 1 conflict(s); resolve and commit, or run 'yot undo'
  [1]
  $ cat h.txt
  <<<<<<< current
  changed
  ||||||| base
  new
  =======
  >>>>>>> other
  $ echo changed > h.txt
  $ AFTER=$(ci -m 'kept h')

Cherry-pick applies only one check-in's own change; back-out reverses it.
Picking again finds nothing to apply.

  $ echo p1 > g.txt
  $ P1=$(ci -m p1 --branch picks)
  $ echo p2 > h.txt
  $ P2=$(ci -m p2)
  $ back $AFTER
  $ echo x-theirs > g.txt
  $ echo changed > h.txt
  $ yot merge --cherrypick $P2 | sed "s/$P2/P2/"
  cherry-picked P2 into the working tree (1 file(s) changed)
  $ cat g.txt h.txt
  x-theirs
  p2
  $ PICKED=$(ci -m picked)
  $ yot merge --cherrypick $P2
  yot merge: nothing to apply
  [1]
  $ yot merge --backout $P2 | sed "s/$P2/P2/"
  backed out P2 into the working tree (1 file(s) changed)
  $ cat h.txt
  changed
  $ BACKED=$(ci -m 'backed out')
  $ yot info $BACKED | grep -c '^merge:'
  0
  [1]

The refusals. A local change that cannot be merged (here a link where a
file was) stops the merge before anything is computed or written.

  $ printf 'g-side\n' > g.txt
  $ LAST=$(ci -m last --branch last)
  $ back $BACKED
  $ rm g.txt && ln -s f.txt g.txt
  $ cp .yot-checkout /tmp/$$.ck
  $ yot merge last
  yot merge: cannot merge local changes to g.txt
  yot merge: 1 local change(s) cannot be merged; commit or revert them first
  [1]
  $ cmp .yot-checkout /tmp/$$.ck && test -L g.txt && echo untouched
  untouched
  $ rm g.txt && echo p1 > g.txt

Unrelated histories: a second root check-in shares nothing with trunk.

  $ ROOT2=$(seed commit . --parent '' --comment stranger)
  $ back $BACKED
  $ yot merge $ROOT2 2>&1 | sed "s/$ROOT2/ROOT2/"
  yot merge: 'ROOT2' shares no history with the current check-in
  $ yot merge --probe $ROOT2
  merges   unrelated

A stack stops at its first unrelated name; the names after it are not
reached.

  $ yot merge -n last $ROOT2 side | sed "s/$ROOT2/ROOT2/"
  merges   last clean
  merges   ROOT2 unrelated
  merges   side not-reached

Names that do not resolve, -R without a checkout, and the usage errors.

  $ yot merge nosuch
  yot merge: check-in 'nosuch' not found
  [1]
  $ yot merge -n nosuch
  yot merge: check-in 'nosuch' not found
  [1]
  $ yot merge -R . last
  yot merge: -R names a repository with no working tree to merge into; run it in a checkout, or ask with --probe
  [1]
  $ yot merge -R . --probe last
  yot merge: --probe against a repository needs --into TARGET (there is no checkout to merge into)
  [1]
  $ yot merge -R . --probe last --into $BACKED
  merges   clean
  $ yot merge last side
  yot merge: unexpected argument 'side'
  try 'yot merge --help'
  [2]
  $ yot merge --cherrypick last --backout
  yot merge: --cherrypick and --backout cannot be combined
  try 'yot merge --help'
  [2]
  $ yot merge -X
  yot merge: -X needs a strategy: ours or theirs
  try 'yot merge --help'
  [2]
  $ yot merge -X bogus -X ours last
  yot merge: 'bogus' is not a merge strategy; use ours or theirs
  try 'yot merge --help'
  [2]
  $ yot merge --probe
  yot merge: no name given
  try 'yot merge --help'
  [2]
  $ yot merge --into
  yot merge: unknown option '--into'
  try 'yot merge --help'
  [2]
Without NAME the one other open leaf is merged; with several, they are
listed.

  $ yot merge 2>&1 | sed 's/^  [0-9a-f]\{12\} /  HASH /'
  yot merge: no NAME given and 8 other open leaves; name one:
    HASH (feature)
    HASH (side)
    HASH (other)
    HASH (theirs)
    HASH (gone)
    HASH (picks)
    HASH (last)
    HASH (trunk)
  $ yot merge --help --bogus a b | head -1
  usage: yot merge [-X ours|theirs] [--no-sync] [--no-precedent]

A sparse checkout: a change to a path outside the cone goes into the
record, not the tree, and the commit takes it; a path outside the cone
changed on both sides refuses the merge before anything is written.

  $ cd ..
  $ yot init s >/dev/null
  $ cd s
  $ mkdir in out
  $ echo a > in/a.txt; echo b > out/b.txt; echo c > out/c.txt
  $ yot add . >/dev/null
  $ BASE=$(ci -m base)
  $ echo b2 > out/b.txt
  $ FEAT=$(ci -m feat --branch feat)
  $ back $BASE
  $ echo b > out/b.txt; echo c2 > out/c.txt
  $ FEAT2=$(ci -m feat2 --branch feat2)
  $ back $BASE
  $ echo c3 > out/c.txt; echo a2 > in/a.txt
  $ TRUNK=$(ci -m trunk --allow-fork)
  $ seed cone . in
  $ rm -r out
  $ seed untrack . out/b.txt out/c.txt
  $ yot merge feat | sed "s/$FEAT/FEAT/"
  1 out-of-cone change(s) applied to the record
  merged FEAT into the working tree (0 file(s) changed)
  $ ls
  in
  $ MERGED=$(ci -m merged)
  $ yot cat out/b.txt $MERGED; yot cat out/c.txt $MERGED
  b2
  c3
  $ cp .yot-checkout /tmp/$$.ck
  $ yot merge feat2
  yot merge: 1 out-of-cone file(s) changed on both sides, starting with 'out/c.txt'
  yot merge: resolving them needs content this checkout's sparse cone excludes;
  yot merge: widen the cone ('yot cone add ...') and re-run the merge
  [1]
  $ yot merge --cherrypick feat2
  yot merge: nothing to apply
  [1]
  $ cmp .yot-checkout /tmp/$$.ck && ls && echo untouched
  in
  untouched

Without NAME and with exactly one other open leaf, that leaf is merged; an
unborn checkout and a history with no other open leaf have nothing to take.

  $ cd ..
  $ yot init u >/dev/null
  $ cd u
  $ yot merge
  yot merge: no NAME given and no current check-in to measure against
  [1]
  $ printf 'a\nb\nc\n' > f.txt
  $ yot add f.txt >/dev/null
  $ BASE=$(ci -m base)
  $ yot merge
  yot merge: no NAME given and no other open leaf to merge
  [1]
  $ printf 'A\nb\nc\n' > f.txt
  $ FEAT=$(ci -m feature --branch feature)
  $ back $BASE
  $ printf 'a\nb\nC\n' > f.txt
  $ TRUNK=$(ci -m trunk --allow-fork)
  $ yot merge | sed "s/$FEAT/FEAT/"
  merged FEAT into the working tree (1 file(s) changed)
  $ cat f.txt
  A
  b
  C

The feature check-in stays a leaf of its own branch after the merge commit
(its child is on trunk), so it is taken again, and is already merged.

  $ MERGED=$(ci -m merged)
  $ yot merge
  yot merge: already up to date; nothing to merge
  [1]
