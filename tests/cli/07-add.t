add: files named directly, directory expansions through the untracked
sweep, refusals, and the tracked set written once at the end.

  $ T=$PWD
  $ seed() { yot-test-seed "$@"; }
  $ yot init r >/dev/null
  $ cd r
  $ mkdir -p src/deep .github sub
  $ echo a > a.txt
  $ echo b > src/b.c
  $ echo c > src/deep/c.h
  $ echo w > .github/w.yml
  $ echo h > src/.hidden
  $ echo d > .dot
  $ ln -s a.txt link
  $ ln -s ../a.txt src/deep/link

Naming the root adds every untracked file: dot names are skipped, links are
skipped with a note, and the rows are sorted.

  $ yot add .
  ADDED  a.txt
  ADDED  src/b.c
  ADDED  src/deep/c.h
  yot add: skipped 'link': symlink (not versioned in 0.1.0)
  yot add: skipped 'src/deep/link': symlink (not versioned in 0.1.0)
  $ yot changes
  ADDED      a.txt
  ADDED      src/b.c
  ADDED      src/deep/c.h

Adding again does nothing; a tracked file named directly says so.

  $ yot add . src/b.c 2>&1
  yot add: skipped 'link': symlink (not versioned in 0.1.0)
  yot add: skipped 'src/deep/link': symlink (not versioned in 0.1.0)
  yot add: 'src/b.c' is already tracked

Dot names: naming a dot directory adds beneath it without --dotfiles; a dot
file named directly is added; --dotfiles (or the setting) takes them in a
directory expansion.

  $ seed untrack . a.txt src/b.c src/deep/c.h
  $ yot add -q .github .dot
  $ yot changes
  ADDED      .dot
  ADDED      .github/w.yml
  $ yot add -n --dotfiles src
  would add src/.hidden
  would add src/b.c
  would add src/deep/c.h
  yot add: skipped 'src/deep/link': symlink (not versioned in 0.1.0)
  $ yot settings dotfiles on >/dev/null
  $ (cd src && yot add -n -q .. && yot add -n ..)
  would add a.txt
  would add src/.hidden
  would add src/b.c
  would add src/deep/c.h
  yot add: skipped 'link': symlink (not versioned in 0.1.0)
  yot add: skipped 'src/deep/link': symlink (not versioned in 0.1.0)
  $ yot settings dotfiles off >/dev/null

Operands are resolved against the current directory; a dry run sees its own
earlier operands but writes nothing.

  $ (cd src && yot add -n b.c ./b.c deep/../b.c)
  would add src/b.c
  yot add: 'src/b.c' is already tracked
  yot add: 'src/b.c' is already tracked
  $ yot changes
  ADDED      .dot
  ADDED      .github/w.yml

Ignored files: named directly, the ignore-glob line and exit 0 (with -f the
file is added); inside a directory never, with or without -f. A clean-glob
match is added when named and skipped by an expansion.

  $ mkdir obj && echo o > obj/x.o && echo t > obj/x.tmp && echo k > obj/keep.c
  $ yot settings ignore-glob '*.o' >/dev/null
  $ yot settings clean-glob '*.tmp' >/dev/null
  $ yot add obj/x.o obj/x.tmp
  ADDED  obj/x.tmp
  yot add: 'obj/x.o' matches ignore-glob; use --force to add it
  $ yot add -f obj
  ADDED  obj/keep.c
  $ yot add -f obj/x.o
  ADDED  obj/x.o
  $ printf 'src/deep/\n' > .yotignore
  $ yot add -n src src/deep/c.h
  would add src/b.c
  yot add: 'src/deep/c.h' matches ignore-glob; use --force to add it
  $ rm .yotignore

Refusals: each operand is tried, the failures are printed, what succeeded is
written and the status is 1.

  $ mkfifo fifo
  $ touch sub/_FOSSIL_ sub/.fslckout .fos
  $ yot add nope a.txt link fifo .yot-checkout sub/.yot-checkout sub/_FOSSIL_ .fos /etc/passwd ../r/src/b.c
  ADDED  a.txt
  ADDED  src/b.c
  yot add: 'nope': no such file
  yot add: 'link': symlink (not versioned in 0.1.0)
  yot add: 'fifo' is not a regular file
  yot add: '.yot-checkout' is a yot control file and cannot be tracked
  yot add: 'sub/.yot-checkout' is a yot control file and cannot be tracked
  yot add: 'sub/_FOSSIL_' is a yot control file and cannot be tracked
  yot add: '.fos' is a yot control file and cannot be tracked
  yot add: '/etc/passwd' is outside the repository
  [1]
  $ yot changes
  ADDED      .dot
  ADDED      .github/w.yml
  ADDED      a.txt
  ADDED      obj/keep.c
  ADDED      obj/x.o
  ADDED      obj/x.tmp
  ADDED      src/b.c
  $ yot add sub
  $ yot add src/deep/link/x
  yot add: 'src/deep/link/x': the path leads through a symbolic link
  [1]

A path of 4097 bytes is too long to track; 4096 bytes passes that check.

  $ long=$(printf 'x%.0s' $(seq 4096))
  $ yot add "$long" 2>&1 | sed 's/x\{4096\}/L/'
  yot add: 'L': no such file
  $ yot add "y$long" 2>&1 | sed 's/x\{4096\}/L/'
  yot add: 'yL': path is too long to track

A build-stamp file the checkout record names is a control file at the root
only.

  $ touch manifest.uuid src/manifest.uuid
  $ seed record . manifest_flags u
  $ yot add manifest.uuid src/manifest.uuid
  ADDED  src/manifest.uuid
  yot add: 'manifest.uuid' is a yot control file and cannot be tracked
  [1]

In a sparse checkout files and directories outside the cone are refused; a
directory that holds a cone member is expanded within the cone.

  $ seed cone . src/deep
  $ echo e > src/deep/e.h && echo f > src/f.c
  $ yot add src/f.c obj src
  ADDED  src/deep/c.h
  ADDED  src/deep/e.h
  yot add: 'src/f.c' is outside this checkout's sparse cone
  widen it with 'yot update --cone=src/f.c' or return to dense with 'yot update --dense'
  yot add: 'obj' is outside this checkout's sparse cone
  widen it with 'yot update --cone=obj' or return to dense with 'yot update --dense'
  yot add: skipped 'src/deep/link': symlink (not versioned in 0.1.0)
  [1]
  $ seed cone .

Usage.

  $ yot add
  yot add: no paths given
  try 'yot add --help'
  [2]
  $ yot add -x a.txt
  yot add: unknown option '-x'
  try 'yot add --help'
  [2]
  $ yot add -x --help | head -2
  usage: yot add [-n|--dry-run] [-q|--quiet] [-f|--force] [--dotfiles]
             [--] <path>...
  $ yot add -- -x
  yot add: '-x': no such file
  [1]
  $ cd "$T" && yot add a
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]

A file already tracked is noted under the verb's name; a path through a
link to a directory outside the tree says so.

  $ yot init "$T/more" >/dev/null && cd "$T/more" && echo x > x && yot add -q x
  $ yot add x
  yot add: 'x' is already tracked
  $ mkdir "$T/outside" && echo f > "$T/outside/f" && ln -s "$T/outside" ext
  $ yot add ext/f
  yot add: 'ext/f': the path leads through a symbolic link
  [1]

A directory with one file too deep to track: the rest is added, and a
summary says how many were added and skipped.

  $ echo y > y && python3 -c "
  > import os
  > for i in range(21):
  >     os.mkdir('d' * 200); os.chdir('d' * 200)
  > open('f', 'w').write('f')"
  $ rm ext && yot add . 2>&1 >/dev/null | sed 's/d\{200\}/D/g'
  yot add: 'D/D/D/D/D/D/D/D/D/D/D/D/D/D/D/D/D/D/D/D/D/f': path is too long to track
  yot add: added 1, skipped 1
  $ yot add -n . 2>&1 | sed 's/d\{200\}/D/g' | tail -1
  yot add: would add 0, skipped 1
  $ yot status | grep ADDED
  ADDED      x
  ADDED      y
