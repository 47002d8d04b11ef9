rm and its aliases: tracked paths are forgotten, working files stay unless
--hard deletes them.

  $ T=$PWD
  $ seed() { yot-test-seed "$@"; }
  $ yot init r >/dev/null
  $ cd r
  $ mkdir -p src/sub doc
  $ for f in a.txt srcfile src/m.c src/sub/n.c doc/x.md; do echo $f > $f; done
  $ yot add -q .

A file is forgotten and kept on disk; status no longer lists it.

  $ yot rm a.txt
  DELETED  a.txt
  $ ls a.txt
  a.txt
  $ yot changes
  ADDED      doc/x.md
  ADDED      src/m.c
  ADDED      src/sub/n.c
  ADDED      srcfile

A directory forgets every tracked file beneath it, from a subdirectory
too; a leading part of a name is not a directory of it.

  $ (cd src && yot forget -n sub)
  would remove src/sub/n.c
  $ yot rm sr
  yot rm: 'sr' is not tracked
  [1]
  $ rm -r doc
  $ yot remove doc
  DELETED  doc/x.md

The same path twice: the second is not tracked, the first is still written.
Outside paths and control names are refused.

  $ yot delete srcfile srcfile /etc .yot-checkout src/.yot
  DELETED  srcfile
  yot rm: 'srcfile' is not tracked
  yot rm: '/etc' is outside the repository
  yot rm: '.yot-checkout' is a yot control file and cannot be tracked
  yot rm: 'src/.yot' is a yot control file and cannot be tracked
  [1]
  $ yot changes
  ADDED      src/m.c
  ADDED      src/sub/n.c

--hard deletes from disk; a file already gone is fine; a dry run changes
nothing.

  $ rm src/sub/n.c
  $ yot rm -n --hard src
  would remove src/m.c (deleted from disk)
  would remove src/sub/n.c (deleted from disk)
  $ yot rm --hard src
  DELETED  src/m.c (deleted from disk)
  DELETED  src/sub/n.c (deleted from disk)
  $ ls src
  sub
  $ yot changes

The root forgets everything; with nothing tracked it is not tracked, quoted
as typed.

  $ yot add -q a.txt srcfile
  $ (cd src && yot rm -q ..)
  $ yot changes
  $ (cd src && yot rm ..)
  yot rm: '..' is not tracked
  [1]

A file that cannot be deleted (here a directory stands in its place) stays
on disk but is forgotten. A directory on the way that was swapped for a link is never followed: nothing outside
the tree is deleted.

  $ echo r > f && yot add -q f && rm f && mkdir -p f/g
  $ yot rm --hard f
  yot rm: 'f': removed from tracking but could not delete from disk: input/output error
  [1]
  $ ls f && yot changes
  g
  $ mkdir -p "$T/outside" && echo keep > "$T/outside/f"
  $ mkdir d && echo d > d/f && yot add -q d/f
  $ mv d d.old && ln -s "$T/outside" d
  $ yot rm --hard d/f
  DELETED  d/f (deleted from disk)
  $ cat "$T/outside/f"
  keep

Usage.

  $ yot rm -f a.txt
  yot rm: never needs forcing: files are kept on disk by default; pass --hard to delete from disk
  [2]
  $ yot rm -f --help | head -1
  usage: yot rm [-n|--dry-run] [--hard] [-q|--quiet] [--] <path>...
  $ yot rm --bogus
  yot rm: unknown option '--bogus'
  try 'yot rm --help'
  [2]
  $ yot rm
  yot rm: no paths given
  try 'yot rm --help'
  [2]
  $ cd "$T" && yot rm x
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
