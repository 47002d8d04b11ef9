The cone verb: listing, add and remove through the update verb (whose
receipt goes to standard error), and test against the worktree cone and
the store's.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ seed() { yot-test-seed "$@"; }
  $ yot init r >/dev/null && cd r
  $ mkdir -p a b/c/d && echo 1 > a/x && echo 2 > b/c/y && echo 3 > b/c/d/z && echo 4 > top
  $ yot add a b top >/dev/null && yot commit -q -m one

A dense checkout.

  $ yot cone
  dense
  $ yot cone test a/x top
  covered a/x  (dense)
  covered top  (dense)
  $ yot cone --help | head -2
  usage: yot cone [add PATH... | remove PATH... |
                  test [--store] [--quiet] PATH...] [-h|--help]
  $ yot cone frob
  yot cone: unknown subcommand 'frob'
  try 'yot cone --help'
  [2]
  $ yot cone add
  yot cone: no paths given
  try 'yot cone --help'
  [2]
  $ yot cone remove a
  yot cone: this checkout is dense; there is no cone to remove from
  [1]

add makes the checkout sparse: only the cone's files stay in the tree and
in the tracked set.

  $ yot cone add a
  -------------------------------------------------------------------------------
  checkout:     b326db15befc Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      one (user: alice)
  changes:      none. Already up-to-date.
  $ yot cone
  a
  $ find . -path ./.yot-cache -prune -o -type f -print | grep -v '^./.yot' | sort
  ./a/x
  $ yot changes
  $ yot cone add b/c
  -------------------------------------------------------------------------------
  checkout:     b326db15befc Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      one (user: alice)
  changes:      none. Already up-to-date.
  $ yot cone
  a
  b/c
  $ find b -type f | sort
  b/c/d/z
  b/c/y

remove narrows it again; removing the last member, or every member, is
refused; removing a path that is no entry leaves the cone as it is.

  $ yot cone remove a
  -------------------------------------------------------------------------------
  checkout:     b326db15befc Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      one (user: alice)
  changes:      none. Already up-to-date.
  $ yot cone
  b/c
  $ test -e a/x
  [1]
  $ yot cone remove b/c
  yot cone: removing every member would leave an empty cone; use 'yot update --dense' to densify
  [1]
  $ yot cone remove elsewhere
  -------------------------------------------------------------------------------
  checkout:     b326db15befc Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      one (user: alice)
  changes:      none. Already up-to-date.
  $ yot cone
  b/c

Exclusions: listed with "!", decided by the longest covering entry; adding
an excluded path contradicts it, removing it widens the cone.

  $ yot cone add a >/dev/null
  -------------------------------------------------------------------------------
  checkout:     b326db15befc Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      one (user: alice)
  changes:      none. Already up-to-date.
  $ seed cone . a b/c '!b/c/d'
  $ rm b/c/d/z && seed untrack . b/c/d/z
  $ yot cone
  a
  b/c
  !b/c/d
  $ yot cone test a/x b/c/d/z b/c/d b/c/y top zz/q
  covered a/x      a
  elided  b/c/d/z  b/c/d
  elided  b/c/d    b/c/d
  covered b/c/y    b/c
  elided  top      (no member covers)
  elided  zz/q     (no member covers)
  [1]
  $ yot cone add b/c/d
  yot update: one path given as both --cone and --cone-not
  [1]
  $ yot cone remove b/c/d
  -------------------------------------------------------------------------------
  checkout:     b326db15befc Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      one (user: alice)
  changes:      none. Already up-to-date.
  $ yot cone
  a
  b/c
  $ cat b/c/d/z
  3

test: --quiet, paths from standard input, bad paths and options.

  $ yot cone test --quiet a/x; echo $?
  0
  $ yot cone test --quiet top; echo $?
  1
  $ printf 'a/x\r\n\nb/c/y\n' | yot cone test -
  covered a/x    a
  covered b/c/y  b/c
  $ yot cone test a/../x
  yot cone test: not a repository-relative path: a/../x
  [2]
  $ yot cone test /abs
  yot cone test: not a repository-relative path: /abs
  [2]
  $ yot cone test --bogus a
  yot cone test: unknown option '--bogus'
  try 'yot cone test --help'
  [2]
  $ yot cone test
  yot cone test: no paths given
  try 'yot cone test --help'
  [2]
  $ yot cone test -h | head -1
  usage: yot cone [add PATH... | remove PATH... |

The store cone: none means dense; a sparse store answers by its own cone.

  $ yot cone test --store top
  covered top  (dense)
  $ printf '\001\001\000a' > .yot-cache/store-cone
  $ yot cone test --store a/x top
  covered a/x  a
  elided  top  (no member covers)
  [1]
  $ rm .yot-cache/store-cone

A local edit is carried across the change of cone, as by any update.

  $ echo local >> a/x
  $ yot cone add top
  carried 1 local change(s) onto the new check-in
  MERGE a/x
  -------------------------------------------------------------------------------
  checkout:     b326db15befc Tue 2023-11-14 22:13:20 UTC
  tags:         trunk
  comment:      one (user: alice)
  changes:      none. Already up-to-date.
   "yot undo" is available to undo changes to the working checkout.
  $ cat a/x
  1
  local
  $ test -e top

The store's cone follows the checkout's when the store is kept apart from
the tree too: a new cone replaces it, a dense tree drops it.

  $ mkdir ../store && seed relocate . "$(cd .. && pwd)/store"
  $ mkdir ../store/.yot-cache && printf '\001\001\000a' > ../store/.yot-cache/store-cone
  $ yot cone remove top 2>/dev/null
  carried 1 local change(s) onto the new check-in
  $ yot cone test --store b/c/y top
  covered b/c/y  b/c
  elided  top    (no member covers)
  [1]
  $ yot update --dense 2>/dev/null
  carried 1 local change(s) onto the new check-in
  $ test -e ../store/.yot-cache/store-cone
  [1]
  $ yot cone test --store top
  covered top  (dense)

Outside a checkout.

  $ cd .. && yot cone
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
