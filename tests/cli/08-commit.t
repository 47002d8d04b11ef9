The commit verb: the comment from -m, -M or an editor, the branch and tip
rules, the dry run, the receipt and the refusals.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ unset VISUAL EDITOR
  $ seed() { yot-test-seed "$@"; }
  $ yot init r >/dev/null
  $ cd r

Nothing tracked yet: nothing to commit, unless --allow-empty.

  $ yot commit -m first
  yot commit: nothing to commit (no tracked files) — use 'yot add <file>'
  [1]
  $ echo a > a.txt
  $ mkdir src
  $ printf 'int b;\n' > src/b.c
  $ yot add . >/dev/null
  $ yot commit -m first
  check-in * on trunk (glob)
  2 files: 2 added

A change: status shows it, the dry run lists it and writes nothing.

  $ echo more >> a.txt
  $ yot changes
  EDITED     a.txt
  $ cp .yot /tmp/$$.store; cp .yot-checkout /tmp/$$.ck; cp a.txt /tmp/$$.a
  $ yot commit -n
  EDITED a.txt
  (dry run: would record 1 file(s) on branch trunk; nothing was written)
  $ cmp .yot /tmp/$$.store && cmp .yot-checkout /tmp/$$.ck && cmp a.txt /tmp/$$.a && echo identical
  identical

The comment from a file named relative to the working directory; -m wins
over -M, whose file is then not read.

  $ echo "second: from a file" > ../msg
  $ cd src
  $ yot commit -M ../../msg -q
  $ cd ..
  $ yot status | grep comment
  comment:      second: from a file (user: alice)
  $ echo again >> a.txt
  $ yot commit -m third -M /nonexistent
  check-in * on trunk (glob)
  a.txt edited
  $ yot commit -M /nonexistent
  yot commit: cannot read the message file '/nonexistent'
  [1]

Blank comments are refused; without any source and off a terminal the
comment is a usage error.

  $ echo x >> a.txt
  $ yot commit -m ' 
  > '
  yot commit: aborting — empty check-in message
  [1]
  $ yot commit
  yot commit: a check-in message is required
    give one with -m <message>,
    run from a terminal to compose it in $EDITOR,
    or set an editor: yot settings editor <command>
  try 'yot commit --help'
  [2]

The editor writes the comment into the template; after a successful commit
the template is gone.

  $ cat > ../ed.sh <<'SH'
  > #!/bin/sh
  > grep '^#' "$1" > "$1.seen"
  > { echo "from the editor"; cat "$1"; } > "$1.new" && mv "$1.new" "$1"
  > SH
  $ chmod +x ../ed.sh
  $ yot commit --editor "$PWD/../ed.sh" -q
  $ cat .yot-ci-comment.seen
  # Enter a check-in comment. Lines starting with '#' are ignored;
  # an empty comment aborts the commit.
  #
  # branch: trunk
  # parent: * (glob)
  #
  # EDITED  a.txt
  $ rm .yot-ci-comment.seen
  $ test -e .yot-ci-comment || echo gone
  gone
  $ yot status | grep comment
  comment:      from the editor (user: alice)

Options: help, the immutability refusal, unknown options.

  $ yot commit -h --bogus | head -1
  usage: yot commit [-m <message> | -M <file> | --editor <prog>] [-n|--dry-run]
  $ yot commit --amend
  yot commit: '--amend' is not supported. yot history is immutable — check-ins are never rewritten; record a new check-in that supersedes the old one.
  try 'yot commit --help'
  [2]
  $ yot commit -m
  yot commit: unknown option '-m'
  try 'yot commit --help'
  [2]
  $ yot commit -m x --user ''  --bogus
  yot commit: unknown option '--bogus'
  try 'yot commit --help'
  [2]

The author comes from --user, else USER.

  $ echo y >> a.txt
  $ env -u USER yot commit -m x
  yot commit: cannot determine the check-in author; pass --user <login>
  [1]
  $ env -u USER yot commit -m 'by bob' --user bob -q
  $ yot status | grep comment
  comment:      by bob (user: bob)

Operands commit only the files named; the rest is carried forward. An
untracked operand is refused.

  $ echo c > c.txt
  $ yot add c.txt
  ADDED  c.txt
  $ echo z >> a.txt
  $ yot commit -m 'only c' c.txt c.txt ./c.txt
  check-in * on trunk (glob)
  c.txt added
  $ yot changes
  EDITED     a.txt
  $ yot commit -m x nothere
  yot commit: 'nothere' is not tracked (use 'yot add' first)
  [1]
  $ yot commit -m x ..
  yot commit: '..' is not tracked (use 'yot add' first)
  [1]

A tracked file that is gone, or became a link, stops the commit.

  $ mv c.txt c.bak
  $ yot commit -m x
  yot commit: cannot commit 'c.txt': missing from the working tree (use 'yot rm' to stop tracking it)
  [1]
  $ ln -s a.txt c.txt
  $ yot commit -m x
  yot commit: cannot commit 'c.txt': symlink (not versioned in 0.1.0); run 'yot rm c.txt' to stop tracking it
  [1]
  $ rm c.txt; mv c.bak c.txt

Branches: --branch needs a non-empty name; a check-in that is no longer a
leaf cannot be committed on without --allow-fork or --branch, and a branch
with an open leaf cannot be started again.

  $ yot commit -m x --branch ''
  yot commit: --branch name must not be empty
  [1]
  $ OLD=$(yot commit -m old 2>/dev/null | cut -d' ' -f2)
  $ echo tip >> a.txt
  $ TIP=$(yot commit -m tip 2>/dev/null | cut -d' ' -f2)
  $ seed record . version $OLD
  $ echo fork >> a.txt
  $ yot commit -m fork 2>&1 | sed "s/$TIP/TIP/"
  yot commit: not the tip of branch 'trunk' — check-in TIP is newer.
  run 'yot update' to join it, or commit with --allow-fork to fork deliberately
  $ yot commit -m x --branch trunk
  yot commit: branch 'trunk' already exists with an open leaf; commit onto it or choose a new name
  [1]
  $ yot commit -m 'a feature' --branch feature
  check-in * on feature (glob)
  a.txt edited
  $ yot status | grep tags
  tags:         feature

The receipt counts each kind of change and notes undeclared content.

  $ printf 'bin\000ary' > data.bin
  $ printf 'x\r\ny\r\n' > dos.txt
  $ yot add data.bin dos.txt >/dev/null
  $ rm src/b.c
  $ seed untrack . src/b.c
  $ yot commit -m mixed
  check-in * on feature (glob)
  3 files: 2 added, 1 deleted
  note: data.bin is binary (7 bytes); declare binaries with 'yot settings binary-glob'
  note: dos.txt has CRLF line endings; declare them with 'yot settings crlf-glob'

Declared classes are refused unless the glob accepts them, or --no-checks.

  $ yot settings binary-glob '*.png' >/dev/null
  $ printf 'more\000' >> data.bin
  $ yot commit -m x
  yot commit: refusing 'data.bin': it contains NUL bytes (it looks binary)
  yot commit: accept it for good with 'yot settings binary-glob "data.bin"' (a tracked .yot-settings/binary-glob applies to every clone), or once with --no-checks
  [1]
  $ yot commit -m x --no-checks
  check-in * on feature (glob)
  data.bin edited

Every tracked file the commit cannot take is named in one run before the
refusal, and nothing is recorded.

  $ yot init ../many >/dev/null && cd ../many
  $ echo a > a && echo b > b && echo c > c && echo d > d && yot add -q a b c d && yot commit -q -m one
  $ rm a && rm c && mkdir c && ln -s b d2 && rm d && ln -s a d && echo more >> b
  $ cp .yot ../many-store
  $ yot commit -m two
  yot commit: cannot commit 'a': missing from the working tree (use 'yot rm' to stop tracking it)
  yot commit: cannot commit 'c': not a regular file
  yot commit: cannot commit 'd': symlink (not versioned in 0.1.0); run 'yot rm d' to stop tracking it
  [1]
  $ cmp .yot ../many-store && echo unchanged
  unchanged

The dry run counts the files that change, as the receipt does.

  $ yot rm -q a c d && yot commit -n 2>&1 | tail -1
  (dry run: would record 4 file(s) on branch trunk; nothing was written)
