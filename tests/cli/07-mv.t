mv and its alias rename: tracked files and directories move on disk and in
the tracked set; every request is checked whole before anything moves.

  $ T=$PWD
  $ seed() { yot-test-seed "$@"; }
  $ yot init r >/dev/null
  $ cd r
  $ mkdir -p src/sub lib doc
  $ for f in a.txt b.txt src/m.c src/sub/n.c doc/x.md doc/y.md; do echo $f > $f; done
  $ yot add -q .
  $ echo u > src/untracked

Two operands, NEW not a directory: OLD becomes NEW. Its directory must
exist; it is never created.

  $ yot mv a.txt a2.txt
  RENAME a.txt a2.txt
  $ ls a.txt a2.txt 2>&1
  ls: cannot access 'a.txt': No such file or directory
  a2.txt
  [2]
  $ yot mv a2.txt new/a.txt
  yot mv: cannot move into 'new': no such directory
  [1]

The last operand a directory on disk, '.', or more than two operands: each
OLD moves into it keeping its base name; a missing DEST is refused unless
--soft.

  $ yot rename b.txt lib
  RENAME b.txt lib/b.txt
  $ (cd lib && yot mv b.txt ../a2.txt .)
  yot mv: 'lib/b.txt' is already tracked
  [1]
  $ (cd lib && yot mv b.txt .. && yot mv ../b.txt ../a2.txt .)
  RENAME lib/b.txt b.txt
  RENAME b.txt lib/b.txt
  RENAME a2.txt lib/a2.txt
  $ yot mv lib/b.txt lib/a2.txt nowhere
  yot mv: cannot move into 'nowhere': no such directory
  [1]
  $ yot mv -n --soft lib/b.txt lib/a2.txt nowhere
  would rename lib/b.txt -> nowhere/b.txt
  would rename lib/a2.txt -> nowhere/a2.txt
  $ yot mv . lib
  yot mv: '.' is the repository root
  [1]

A tracked directory moves as a unit, untracked files inside along, one row
per tracked file.

  $ yot mv src code
  RENAME src/m.c code/m.c
  RENAME src/sub/n.c code/sub/n.c
  $ ls code code/sub
  code:
  m.c
  sub
  untracked
  
  code/sub:
  n.c
  $ yot changes
  ADDED      code/m.c
  ADDED      code/sub/n.c
  ADDED      doc/x.md
  ADDED      doc/y.md
  ADDED      lib/a2.txt
  ADDED      lib/b.txt

Refusals, each before anything moves: an untracked OLD (also after a good
one), a NEW that is tracked, present on disk, or the target of two OLDs;
control names; outside paths; a missing OLD.

  $ yot mv doc/x.md code/untracked lib
  yot mv: 'code/untracked' is not tracked
  [1]
  $ yot mv doc/x.md doc/x.md
  yot mv: 'doc/x.md' is already tracked
  [1]
  $ echo e > doc/z.md
  $ yot mv doc/x.md doc/z.md
  yot mv: 'doc/z.md' already exists on disk
  [1]
  $ yot mv --soft doc/x.md doc/z.md
  RENAME doc/x.md doc/z.md
  $ cat doc/x.md doc/z.md
  doc/x.md
  e
  $ yot mv --soft doc/z.md doc/x.md
  RENAME doc/z.md doc/x.md
  $ mkdir d2 && echo n > d2/x.md && yot add -q d2
  $ yot mv doc/x.md d2/x.md lib
  yot mv: 'doc/x.md' and 'd2/x.md' would both move to 'lib/x.md'
  [1]
  $ yot mv doc/x.md .yot-checkout
  yot mv: '.yot-checkout' is a yot control file and cannot be tracked
  [1]
  $ yot mv doc/x.md /tmp
  yot mv: '/tmp' is outside the repository
  [1]
  $ rm doc/y.md && yot mv doc/y.md lib
  yot mv: 'doc/y.md' is tracked but missing from the working tree
  [1]
  $ cat lib/a2.txt
  a.txt

A NEW inside a linked directory is refused: the link is not followed, and
a link at NEW is something on disk.

  $ mkdir "$T/outside" && ln -s "$T/outside" out
  $ yot mv doc/x.md out/x.md
  yot mv: cannot move into 'out': no such directory
  [1]
  $ yot mv doc/x.md out
  yot mv: 'out' already exists on disk
  [1]
  $ ls "$T/outside"

A move that fails after others succeeded moves them back and records
nothing.

  $ mkdir code/in
  $ yot mv d2 code code/in
  yot mv: cannot move 'code' to 'code/in/code': input/output error
  [1]
  $ ls d2 && yot changes
  x.md
  ADDED      code/m.c
  ADDED      code/sub/n.c
  ADDED      d2/x.md
  ADDED      doc/x.md
  MISSING    doc/y.md
  ADDED      lib/a2.txt
  ADDED      lib/b.txt

--hard wins over --soft in either order; a sparse cone must cover each NEW.

  $ yot mv --soft --hard d2/x.md doc/w.md && yot mv --hard --soft doc/w.md d2/x.md
  RENAME d2/x.md doc/w.md
  RENAME doc/w.md d2/x.md
  $ ls doc
  x.md
  z.md
  $ seed cone . code
  $ yot mv code/m.c doc
  yot mv: 'doc/m.c' is outside this checkout's sparse cone
  widen it with 'yot update --cone=doc/m.c' or return to dense with 'yot update --dense'
  [1]
  $ seed cone .

Usage.

  $ yot mv a
  yot mv: at least two operands required: OLD... NEW|DIR
  try 'yot mv --help'
  [2]
  $ yot mv -x a b
  yot mv: unknown option '-x'
  try 'yot mv --help'
  [2]
  $ yot mv -x --help | tail -1
  aliases: rename
  $ cd "$T" && yot mv a b
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]

A destination written with a trailing "/" must be a directory: a missing
one is refused, as mv(1) does, and nothing moves.

  $ yot init "$T/slash" >/dev/null && cd "$T/slash" && echo a > a && yot add -q a
  $ yot mv a sub/
  yot mv: 'sub/' is not a directory
  [1]
  $ yot mv a b/
  yot mv: 'b/' is not a directory
  [1]
  $ ls && yot ls --help >/dev/null; yot status | grep ADDED
  a
  ADDED      a
  $ mkdir sub && yot mv a sub/
  RENAME a sub/a
