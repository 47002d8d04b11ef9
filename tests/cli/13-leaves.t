leaves: the open leaves, newest first, one line each.

  $ . "$TESTDIR/13-history.sh"

P is the leaf the checkout is on; F is closed and shown only with --all.

  $ yot leaves | nm
  (1) Sat 2026-03-07 00:00:00 UTC [P] *CURRENT* with a ghost (user: erin tags: trunk)
  (2) Tue 2026-03-03 08:30:00 UTC [D] add c (user: bob tags: feature)
  $ yot leaves --all | nm
  (1) Sat 2026-03-07 00:00:00 UTC [P] *CURRENT* with a ghost (user: erin tags: trunk)
  (2) Wed 2026-03-04 00:00:00 UTC [F] old idea (user: dave tags: old, closed)
  (3) Tue 2026-03-03 08:30:00 UTC [D] add c (user: bob tags: feature)

Two leaves with the same time are listed in ascending hash order; a
multi-line comment shows its first line; a leaf without a branch tag
shows the main branch.

  $ seed commit . --parent "$A" --user zed --date 2026-03-07T00:00:00 --comment "$(printf 'twin\nmore')" > ../t1
  $ printf 'other\n' > a.txt
  $ seed commit . --parent "$A" --user zed --date 2026-03-07T00:00:00 --comment twin2 > ../t2
  $ sort ../t1 ../t2 | cut -c1-12 > ../twins
  $ yot leaves | head -3 | nm | sed "s/$(head -1 ../twins)/TWIN1/;s/$(tail -1 ../twins)/TWIN2/"
  (1) Sat 2026-03-07 00:00:00 UTC [P] with a ghost (user: erin tags: trunk)
  (2) Sat 2026-03-07 00:00:00 UTC [TWIN1] *CURRENT* twin2 (user: zed tags: trunk)
  (3) Sat 2026-03-07 00:00:00 UTC [TWIN2] twin (user: zed tags: trunk)

The same answer with every sidecar bypassed, and on a store without a
checkout through -R (no leaf is current there).

  $ yot leaves --all > ../cached
  $ yot leaves --all --no-cache | cmp - ../cached && echo same
  same
  $ mkdir ../bare && cp .yot ../bare/
  $ yot leaves -R ../bare --all | grep CURRENT || echo none
  none
  $ sed 's/\*CURRENT\* //' ../cached | cmp - <(yot leaves -R ../bare --all) && echo same
  same

Usage.

  $ yot leaves extra
  yot leaves: unexpected argument 'extra'
  try 'yot leaves --help'
  [2]
  $ yot leaves -- --all
  yot leaves: unexpected argument '--all'
  try 'yot leaves --help'
  [2]
  $ yot leaves --bogus
  yot leaves: unknown option '--bogus'
  try 'yot leaves --help'
  [2]
  $ yot leaves --bogus --help | head -1
  usage: yot leaves [--all] [--no-cache] [-h|--help]
  $ (cd / && yot leaves)
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
  $ yot leaves -R /nonexistent
  yot leaves: no such repository: /nonexistent
  [1]
