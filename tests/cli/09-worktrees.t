The worktrees verb: the trees registered against a store, with the
registry pruned of trees that are gone or use another store.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ seed() { yot-test-seed "$@"; }
  $ T=$PWD
  $ show() { sed "s|$T|T|g"; }
  $ yot init r >/dev/null && cd r
  $ echo a > a && yot add a >/dev/null && yot commit -q -m one

Nothing registered yet: the registry is not created by asking.

  $ yot worktrees
  no working trees are registered against this store
  $ test -e .yot-cache/worktrees
  [1]

Usage.

  $ yot worktrees --all
  yot worktrees: unexpected argument '--all'
  try 'yot worktrees --help'
  [2]
  $ yot worktrees -h extra | head -1
  usage: yot worktrees [-h|--help]

A store kept apart, served by this tree, a second tree, an unborn one, a
deleted one and one that now uses a store of its own.

  $ mkdir ../store && seed relocate . "$T/store"
  $ mkdir ../t2 ../t3 ../gone && cp .yot-checkout ../t2/ && cp .yot-checkout ../t3/
  $ seed record ../t3 version ''
  $ yot init ../other >/dev/null
  $ mkdir -p ../store/.yot-cache
  $ printf '%s\n' "$T/r" "$T/gone" "$T/t2" "$T/other" "$T/t3" relative > ../store/.yot-cache/worktrees
  $ rmdir ../gone
  $ yot worktrees | show
  * T/r  (trunk at b131da3160)
    T/t2  (trunk at b131da3160)
    T/t3  (trunk, unborn)
  $ cat ../store/.yot-cache/worktrees | show
  T/r
  T/t2
  T/t3

From anywhere with -R, and from the second tree.

  $ cd .. && yot worktrees -R store | show
    T/r  (trunk at b131da3160)
    T/t2  (trunk at b131da3160)
    T/t3  (trunk, unborn)
  $ cd t2 && yot worktrees | show && cd ..
    T/r  (trunk at b131da3160)
  * T/t2  (trunk at b131da3160)
    T/t3  (trunk, unborn)

Every tree gone: the registry goes too.

  $ rm -r t2 t3 r/.yot-checkout
  $ yot worktrees -R store
  no working trees are registered against this store
  $ test -e store/.yot-cache/worktrees
  [1]

No store at the -R directory.

  $ yot worktrees -R nowhere
  yot worktrees: no such repository: nowhere
  [1]
