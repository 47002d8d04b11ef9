Working-tree verbs cut short: a merge, an update or a stash apply killed
after some of its files were written is never taken for a finished one.
Until 'yot undo' puts the state from before it back, status and info say
so and the verbs that would build on the half-changed tree refuse.
`yot-test-seed killed N VERB...` runs a verb that is killed just before
the N-th working file it changes.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ yot init r >/dev/null && cd r
  $ for i in 1 2 3 4 5; do echo base$i > f$i; done
  $ yot add . >/dev/null
  $ BASE=$(yot commit -m base 2>/dev/null | cut -d' ' -f2)
  $ for i in 1 2 3 4 5; do echo feat$i >> f$i; done
  $ FEAT=$(yot commit -m feat --branch feat 2>/dev/null | cut -d' ' -f2)
  $ yot update trunk >/dev/null 2>&1
  $ echo side > side
  $ yot add side >/dev/null
  $ TIP=$(yot commit -m side 2>/dev/null | cut -d' ' -f2)
  $ killed() { (yot-test-seed killed "$@" >/dev/null 2>&1; echo "exit $?") 2>&1 | grep exit; }
  $ snap() { rm -rf ../snap; mkdir ../snap; cp -a . ../snap/tree; yot status > ../snap/status 2>&1; }
  $ same() { diff -r -x '.yot*' ../snap/tree . && yot status 2>&1 | diff ../snap/status - && ls -a | grep yot-tmp; }

A merge killed after two of its five files: the record already names the
merge, so the tree looks like a merge with two edits.

  $ snap
  $ killed 3 merge feat
  exit 137
  $ cat f1 f3
  base1
  feat1
  base3
  $ yot status 2>&1 | grep -v '^[a-z-]*: '
  MERGED_WITH * (glob)
  EDITED     f1
  EDITED     f2
  yot status: the last merge was interrupted; run 'yot undo' to go back to the state before it
  $ yot info >/dev/null
  yot info: the last merge was interrupted; run 'yot undo' to go back to the state before it
  $ yot commit -m half
  yot commit: the last merge was interrupted; run 'yot undo' to go back to the state before it
  [1]
  $ yot merge feat
  yot merge: the last merge was interrupted; run 'yot undo' to go back to the state before it
  [1]
  $ yot update $BASE
  yot update: the last merge was interrupted; run 'yot undo' to go back to the state before it
  [1]
  $ yot stash
  yot stash: the last merge was interrupted; run 'yot undo' to go back to the state before it
  [1]

Undo puts every file, the record and the tracked set back byte for byte
and clears the mark; the merge then runs whole.

  $ yot undo >/dev/null
  $ same
  [1]
  $ yot merge feat >/dev/null
  $ yot status 2>&1 | grep -c 'EDITED'
  5
  $ yot undo >/dev/null

An update killed after it removed the old files and placed one new one
leaves its transaction directory behind too. Undo restores the tree; the
write lock it takes removes the dead directory.

  $ snap
  $ killed 8 update $FEAT
  exit 137
  $ ls -a | grep -c yot-tmp-txn-
  1
  $ yot status 2>&1 | grep '^yot'
  yot status: the last update was interrupted; run 'yot undo' to go back to the state before it
  $ yot commit -m half
  yot commit: the last update was interrupted; run 'yot undo' to go back to the state before it
  [1]
  $ yot update $FEAT
  yot update: the last update was interrupted; run 'yot undo' to go back to the state before it
  [1]
  $ yot undo >/dev/null
  $ same
  [1]

A stash apply killed half-way.

  $ for i in 1 2 3 4; do echo stashed$i >> f$i; done
  $ yot stash -m four >/dev/null
  $ snap
  $ killed 3 stash apply
  exit 137
  $ cat f1 f3
  base1
  stashed1
  base3
  $ yot status 2>&1 | grep '^yot'
  yot status: the last stash apply was interrupted; run 'yot undo' to go back to the state before it
  $ yot stash pop
  yot stash: the last stash apply was interrupted; run 'yot undo' to go back to the state before it
  [1]
  $ yot commit -m half
  yot commit: the last stash apply was interrupted; run 'yot undo' to go back to the state before it
  [1]
  $ yot undo >/dev/null
  $ same
  [1]
  $ yot stash pop >/dev/null
  $ yot status 2>&1 | grep -c EDITED
  4
  $ yot revert >/dev/null 2>&1

A run that is not cut short leaves no mark.

  $ yot update $BASE >/dev/null 2>&1
  $ yot status 2>&1 | grep '^yot'
  [1]
  $ yot update $TIP >/dev/null 2>&1

An update with a merge pending would drop the merge: refused, with and
without -n, and nothing is written.

  $ yot merge feat >/dev/null
  $ cp .yot-checkout ../ck
  $ yot update $BASE
  yot update: a merge is pending; commit it, or 'yot undo' it, first
  [1]
  $ yot update -n $BASE
  yot update: a merge is pending; commit it, or 'yot undo' it, first
  [1]
  $ cmp .yot-checkout ../ck
  $ yot undo >/dev/null

A commit makes the state the undo journal would go back from history: an
update, a commit and a new edit leave nothing to undo, and the edit stays.

  $ yot update $BASE >/dev/null 2>&1
  $ echo mine >> f5
  $ yot commit -m mine --allow-fork >/dev/null 2>&1
  $ echo newer >> f5
  $ yot undo
  yot undo: nothing to undo
  [1]
  $ yot redo
  yot redo: nothing to redo
  [1]
  $ tail -1 f5
  newer

The temporaries of writers that died (a copy of the control file, a
transaction directory) go when the next writer takes the checkout's lock;
names that are not theirs stay.

  $ cp .yot-checkout .yot-tmp-checkout-0123456789abcdef
  $ mkdir -p .yot-tmp-txn-0123456789abcdef01234567/next/sub
  $ echo x > .yot-tmp-txn-0123456789abcdef01234567/next/sub/x
  $ echo keep > .yot-tmp-checkout-notmine
  $ mkdir .yot-tmp-txn-short
  $ yot status >/dev/null 2>&1
  $ ls -a | grep yot-tmp
  .yot-tmp-checkout-0123456789abcdef
  .yot-tmp-checkout-notmine
  .yot-tmp-txn-0123456789abcdef01234567
  .yot-tmp-txn-short
  $ echo n > new
  $ yot add new >/dev/null
  $ ls -a | grep yot-tmp
  .yot-tmp-checkout-notmine
  .yot-tmp-txn-short
