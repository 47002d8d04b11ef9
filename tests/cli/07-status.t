status and changes: the checkout block, one row per tracked file that
differs, the untracked sweep.

  $ T=$PWD
  $ seed() { yot-test-seed "$@"; }
  $ yot init r >/dev/null
  $ cd r

A fresh checkout: the four-line block and nothing tracked; changes says
nothing.

  $ yot status | sed "s#$T#T#"
  repository:   T/r/.yot
  local-root:   T/r/
  checkout:     none yet
  tags:         trunk
  nothing tracked yet
  $ yot changes

Before the first check-in every tracked file is ADDED, or MISSING.

  $ printf 'one\ntwo\n' > a.txt
  $ mkdir src && printf 'int x;\n' > src/m.c
  $ ln -s a.txt link
  $ seed track . a.txt src/m.c link gone.txt
  $ yot changes
  ADDED      a.txt
  MISSING    gone.txt
  ADDED      link
  ADDED      src/m.c
  $ seed untrack . gone.txt

A clean tree after a check-in.

  $ seed commit . --comment "first line
  > second line" --user alice --date 2026-03-05T10:11:12 >/dev/null
  $ yot status | sed "s#$T#T#; s/[0-9a-f]\{12\} /HASH /"
  repository:   T/r/.yot
  local-root:   T/r/
  checkout:     HASH Thu 2026-03-05 10:11:12 UTC
  tags:         trunk
  comment:      first line (user: alice)
  nothing to report
  $ yot changes

Edits, a mode change, a link retargeted, a deleted file, a new file.

  $ seed commit . --date 2026-03-06T00:00:00 --tag v1 >/dev/null
  $ printf 'one\nTWO\n' > a.txt
  $ chmod +x src/m.c
  $ rm link && ln -s src link
  $ printf 'new\n' > n.txt
  $ seed track . n.txt
  $ printf 'extra\n' > x.txt
  $ yot status | sed "s#$T#T#; s/[0-9a-f]\{12\} /HASH /"
  repository:   T/r/.yot
  local-root:   T/r/
  checkout:     HASH Fri 2026-03-06 00:00:00 UTC
  parent:       HASH Thu 2026-03-05 10:11:12 UTC
  tags:         trunk, v1
  comment:      seed (user: seed)
  EDITED     a.txt
  EDITED     link
  ADDED      n.txt
  EDITED     src/m.c

A link replaced by a regular file with the same text is still a change of
kind; a link restored to its target is not.

  $ rm link && ln -s a.txt link
  $ yot changes
  EDITED     a.txt
  ADDED      n.txt
  EDITED     src/m.c

The kind flags narrow the rows; --differ is --edited plus --extra.

  $ yot changes --added
  ADDED      n.txt
  $ yot changes --edited --extra
  EDITED     a.txt
  EDITED     src/m.c
  EXTRA      x.txt
  $ yot changes --differ
  EDITED     a.txt
  EDITED     src/m.c
  EXTRA      x.txt
  $ yot changes --missing
  $ yot status --missing | tail -1
  nothing to report

A file removed from the working tree is MISSING; one removed from the
tracked set but still in the check-in gives no row.

  $ rm a.txt
  $ seed untrack . src/m.c
  $ yot changes
  MISSING    a.txt
  ADDED      n.txt

Extras follow the ignore rules, dot names only with --dotfiles; the
glob list wins over .yotignore.

  $ mkdir -p build/deep && touch build/deep/o.bin b.o keep.o .hidden
  $ printf 'build/\n*.o\n!keep.o\n' > .yotignore
  $ yot changes --extra
  EXTRA      keep.o
  EXTRA      src/m.c
  EXTRA      x.txt
  $ yot changes --extra --dotfiles
  EXTRA      .hidden
  EXTRA      .yotignore
  EXTRA      keep.o
  EXTRA      src/m.c
  EXTRA      x.txt
  $ yot settings ignore-glob '*.o' >/dev/null 2>&1
  $ yot changes --extra
  EXTRA      src/m.c
  EXTRA      x.txt

A build-stamp file the checkout record names is hidden at the root only.

  $ touch manifest.uuid src/manifest.uuid
  $ seed record . manifest_flags u
  $ yot changes --extra
  EXTRA      src/m.c
  EXTRA      src/manifest.uuid
  EXTRA      x.txt

In a sparse checkout only extras inside the cone are listed.

  $ seed cone . src
  $ yot changes --extra
  EXTRA      src/m.c
  EXTRA      src/manifest.uuid
  $ seed cone .

Under a pending merge an edited file that carries a conflict marker at the
start of a line is CONFLICT; the merge line is not a row.

  $ seed track . src/m.c
  $ printf 'one\n<<<<<<< current\nA\n=======\nB\n>>>>>>> other\n' > src/m.c
  $ seed record . merge_parent 0123456789abcdef0123456789abcdef01234567
  $ yot changes
  MERGED_WITH 0123456789abcdef0123456789abcdef01234567
  MISSING    a.txt
  ADDED      n.txt
  CONFLICT   src/m.c
  $ printf 'one <<<<<<< not at a line start\n' > src/m.c
  $ yot changes --edited --conflict
  MERGED_WITH 0123456789abcdef0123456789abcdef01234567
  EDITED     src/m.c
  $ yot changes --conflict
  MERGED_WITH 0123456789abcdef0123456789abcdef01234567
  $ seed record . merge_parent ''
  $ seed record . special_op -abcdef
  $ yot changes --added
  pending backout of abcdef
  ADDED      n.txt

The store kept elsewhere is the one named on the repository line.

  $ mkdir "$T/store"
  $ seed relocate . "$T/store"
  $ yot status | head -2 | sed "s#$T#T#"
  repository:   T/store/.yot
  local-root:   T/r/

Usage errors and help.

  $ yot status -x
  yot status: unknown option '-x'
  try 'yot status --help'
  [2]
  $ yot status extra
  yot status: unexpected argument 'extra'
  try 'yot status --help'
  [2]
  $ yot status -- -x
  yot status: unexpected argument '-x'
  try 'yot status --help'
  [2]
  $ yot status -x --help | head -1
  usage: yot status [-v] [--classify] [--added] [--edited] [--missing]

Outside a checkout, and with a damaged tracked set.

  $ cd "$T" && yot status
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
