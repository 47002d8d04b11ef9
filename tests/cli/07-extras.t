extras lists the untracked files, clean deletes them, addremove tracks them
and forgets the tracked files that are gone.

  $ T=$PWD
  $ seed() { yot-test-seed "$@"; }
  $ yot init r >/dev/null
  $ cd r

With nothing untracked, all three are silent.

  $ yot extras
  $ yot clean
  $ yot addremove

extras: sorted, links listed and not followed, dot names with --dotfiles,
ignored files and control names never.

  $ mkdir -p src/sub docs && echo t > tracked.txt && yot add -q tracked.txt
  $ echo a > a.c && echo b > src/b.o && echo c > src/sub/c.tmp && echo d > .dot
  $ ln -s src linkdir && touch .fos docs/_FOSSIL_
  $ yot extras
  a.c
  linkdir
  src/b.o
  src/sub/c.tmp
  $ yot extras --dotfiles
  .dot
  a.c
  linkdir
  src/b.o
  src/sub/c.tmp
  $ yot settings ignore-glob 'src/b.o' >/dev/null
  $ yot extras
  a.c
  linkdir
  src/sub/c.tmp
  $ yot settings ignore-glob '' >/dev/null

In a sparse checkout only the files inside the cone are listed, and clean
leaves the others alone.

  $ seed cone . src
  $ yot extras
  src/b.o
  src/sub/c.tmp
  $ yot clean --force
  $ ls -d a.c linkdir
  a.c
  linkdir
  $ seed cone .
  $ echo b > src/b.o && echo c > src/sub/c.tmp

clean without --force deletes only what clean-glob declares disposable and
refuses the rest; --dry-run lists what --force would delete and deletes
nothing (also with --force).

  $ yot settings clean-glob '*.o' >/dev/null
  $ yot clean
  note: 1 untracked file deleted by clean-glob
  yot clean: 3 untracked files would be deleted; refusing without --force
  run 'yot clean --dry-run' to preview, or 'yot clean --force' to delete
  [1]
  $ ls src
  sub
  $ yot clean -n --force
  a.c
  linkdir
  src/sub/c.tmp

keep-glob wins over clean-glob and --force; an untracked link is deleted
itself, not its target; --emptydirs removes the directories left empty, but
not one the empty-dirs setting names.

  $ yot settings keep-glob 'a.c' >/dev/null
  $ yot settings clean-glob '*.c' >/dev/null
  $ mkdir -p e/f/g && echo x > e/f/g/x.tmp && echo y > src/sub/y.tmp
  $ yot settings empty-dirs 'e/f' >/dev/null
  $ yot clean --force --emptydirs
  note: 1 untracked file kept by keep-glob and not deleted
  $ ls -d a.c src src/sub e/f linkdir e/f/g 2>&1 | sort
  a.c
  e/f
  ls: cannot access 'e/f/g': No such file or directory
  ls: cannot access 'linkdir': No such file or directory
  ls: cannot access 'src': No such file or directory
  ls: cannot access 'src/sub': No such file or directory
  $ yot extras
  a.c
  $ yot settings keep-glob '' >/dev/null
  $ yot settings empty-dirs '' >/dev/null

Usage: help wins over a bad argument; operands are refused.

  $ yot clean --bogus --help | head -1
  usage: yot clean [-n|--dry-run] [-f|--force] [--emptydirs] [--dotfiles]
  $ yot clean x
  yot clean: unexpected argument 'x'
  try 'yot clean --help'
  [2]
  $ yot extras --bogus
  yot extras: unknown option '--bogus'
  try 'yot extras --help'
  [2]
  $ yot addremove -- --dry-run
  yot addremove: unexpected argument '--dry-run'
  try 'yot addremove --help'
  [2]

addremove: every untracked file is tracked (links never, clean-glob files
never), every tracked file gone from disk is forgotten, a modified one and
one replaced by a directory stay; --dry-run prints the same rows and
changes nothing.

  $ yot settings clean-glob '*.tmp' >/dev/null
  $ echo n > new.txt && mkdir -p lib && echo l > lib/l.c && echo t > lib/t.tmp
  $ ln -s new.txt newlink
  $ echo g > gone.txt && echo h > hole && yot add -q gone.txt hole
  $ rm gone.txt hole && mkdir hole && echo changed >> tracked.txt
  $ yot addremove --dry-run
  ADDED a.c
  ADDED lib/l.c
  ADDED new.txt
  REMOVED gone.txt
  REMOVED hole
  yot addremove: skipped 'newlink': symlink (not versioned in 0.1.0)
  $ yot changes
  MISSING    gone.txt
  MISSING    hole
  ADDED      tracked.txt
  $ yot addremove
  ADDED a.c
  ADDED lib/l.c
  ADDED new.txt
  REMOVED gone.txt
  REMOVED hole
  yot addremove: skipped 'newlink': symlink (not versioned in 0.1.0)
  $ yot changes
  ADDED      a.c
  ADDED      lib/l.c
  ADDED      new.txt
  ADDED      tracked.txt
  $ yot addremove --dotfiles
  ADDED .dot
  yot addremove: skipped 'newlink': symlink (not versioned in 0.1.0)

A tracked file below a directory that was swapped for a link is missing (the
link is not followed).

  $ mkdir -p "$T/elsewhere/lib" && mv lib lib.old && ln -s "$T/elsewhere/lib" lib
  $ yot addremove 2>&1 | grep lib
  ADDED lib.old/l.c
  REMOVED lib/l.c
  yot addremove: skipped 'lib': symlink (not versioned in 0.1.0)

A tracked file replaced by a directory is forgotten, and the files of the
directory are added, as git add -A does; the commit then takes them.

  $ yot init "$T/swap" >/dev/null && cd "$T/swap" && echo a > a && echo b > b
  $ yot add -q a b && yot commit -q --user alice -m one
  $ rm a && mkdir a && echo in > a/x
  $ yot changes
  MISSING    a
  $ yot addremove
  ADDED a/x
  REMOVED a
  $ yot commit -q --user alice -m two && yot ls
  a/x
  b
  $ cd "$T" && yot extras
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
