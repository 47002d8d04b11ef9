yot open: a fresh checkout made by init filled with a check-in, the
refusals, the --manifest forms, detached trees made and re-pointed with
--store, a sparse store without a remote, and failures of the
materialisation.

  $ set -o pipefail
  $ H() { sed 's#[0-9a-f]\{64\}#HASH#g'; }

A repository with two check-ins; its store is copied into a fresh
checkout that init made.

  $ yot init -q a && cd a
  $ printf 'one\n' > f.txt && mkdir d && printf 'deep\n' > d/g.txt && yot add f.txt d >/dev/null
  $ yot commit -q --no-sync --user alice -m first
  $ printf 'two\n' > f.txt && yot commit -q --no-sync --user alice -m second
  $ cd .. && yot init -q b && cp a/.yot b/.yot && cd b

CHECKIN not found, then the tip of trunk; a second open is refused and
changes nothing.

  $ yot open nosuch
  yot open: check-in 'nosuch' not found
  [1]
  $ yot open | H
  opened HASH on trunk
  $ cat f.txt d/g.txt
  two
  deep
  $ cp .yot-checkout ../ck.before
  $ yot open 2>&1 | H
  yot open: this working tree is already open at check-in 'HASH'; use 'yot update' to change check-ins
  [1]
  $ cmp .yot-checkout ../ck.before && cd ..

The --manifest forms: bare, a true word, letters, a false word, and the
usage errors.

  $ for m in --manifest --manifest=on --manifest=tur --manifest=off; do
  >   rm -rf m && yot init -q m && cp a/.yot m/.yot && (cd m && yot open $m >/dev/null && ls manifest* 2>/dev/null | tr '\n' ' '; echo "($m)")
  > done
  manifest manifest.uuid (--manifest)
  manifest manifest.uuid (--manifest=on)
  manifest manifest.tags manifest.uuid (--manifest=tur)
  (--manifest=off)
  $ cd m && yot open --manifest=rx; yot open --manifest --manifest=r; yot open --manifest=
  yot open: invalid --manifest value 'rx' (expected any combination of r, u, t, or on/off)
  try 'yot open --help'
  yot open: option '--manifest' given more than once
  try 'yot open --help'
  yot open: option '--manifest' needs a non-empty value
  try 'yot open --help'
  [2]
  $ yot open --bogus -h | head -1
  usage: yot open [CHECKIN | URL] [--store=PATH] [--manifest[=LETTERS]]
  $ cd ..

--store: refused in the repository's own directory; a new detached tree
from the store directory or its .yot file; re-pointing to a store that
lacks the tree's check-in is refused with the checkout file unchanged.

  $ (cd a && yot open --store=../b)
  yot open: this directory holds the repository itself; --store points a DETACHED tree elsewhere
  [1]
  $ mkdir t1 t2 && (cd t1 && yot open --store=../a | H) && (cd t2 && yot open --store=../a/.yot | H)
  opened HASH on trunk
  opened HASH on trunk
  $ cat t1/f.txt t2/d/g.txt
  two
  deep
  $ mkdir t3 && (cd t3 && yot open --store=../nowhere; yot open --store=../t1)
  yot open: no directory at '../nowhere'
  yot open: no repository ('.yot') under '../t1'
  [1]
  $ yot init -q other && cp t1/.yot-checkout t1.before
  $ (cd t1 && yot open --store=../other 2>&1 | H)
  yot open: the repository under '../other' does not contain this tree's check-in 'HASH'; refusing to re-point at a different repository
  [1]
  $ cmp t1/.yot-checkout t1.before && echo unchanged
  unchanged
  $ top=$PWD && cp -a a moved && (cd t1 && yot open --store=../moved | sed "s#$top#CWD#")
  checkout now points at 'CWD/moved'
  $ (cd t1 && yot status | head -1 | sed "s#$top#CWD#")
  repository:   CWD/moved/.yot

An untracked file where the check-in writes one: the materialisation
fails in its words, and the tree is as it was.

  $ yot init -q u && cp a/.yot u/.yot && printf 'mine\n' > u/f.txt
  $ (cd u && yot open 2>&1 | H)
  yot open: materializing check-in HASH on trunk
  yot open: an untracked file or directory is in the way
  [1]
  $ cat u/f.txt; ls u
  mine
  f.txt
