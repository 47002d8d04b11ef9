log: a check-in and everything reachable from it, depth-first, each once.

  $ . "$TESTDIR/13-history.sh"

The whole history from the tip: the first parent's ancestry before the
second parent, the phantom merge parent last, once.

  $ yot log tip | nm
  checkin P
  checkin H
  checkin G
  checkin E
  checkin M
  checkin B
  checkin A
  checkin D
  checkin C
  phantom GHOST

A limit counts lines, phantoms included; 0 means all.

  $ yot log -n 2 tip | nm
  checkin P
  checkin H
  $ yot log --limit 0 tip | wc -l
  10
  $ yot log -n 1 "$M" | nm
  checkin M
  $ yot log -n +1_0 "$A" | nm
  checkin A

The merge M has parents B then D; D's ancestry after B's; A once.

  $ yot log "$M" | nm
  checkin M
  checkin B
  checkin A
  checkin D
  checkin C

Names in every form: prefixes, branches, tags, the current check-in.

  $ yot log -n 1 v1 | nm
  checkin E
  $ yot log -n 1 feature | nm
  checkin D
  $ yot log -n 1 ${C:0:8} | nm
  checkin C
  $ yot log -n 1 current | nm
  checkin P

The long record, from the store: time stamp, user and comment with the
card escapes, so a comment with line feeds stays one line.

  $ yot log --long -n 3 "$P" | nm
  checkin P 2026-03-07T00:00:00 erin with\sa\sghost
  checkin H 2026-03-06T08:00:00 alice early\schild
  checkin G 2026-03-06T07:00:00 alice late\sparent
  $ yot log --long "$A" | nm
  checkin A 2026-03-01T09:00:00 alice root\nsecond\sline
  $ yot log --long "$M" | nm
  checkin M 2026-03-04T12:00:00 alice merge\sfeature
  checkin B 2026-03-02T10:00:00 alice edit\sa
  checkin A 2026-03-01T09:00:00 alice root\nsecond\sline
  checkin D 2026-03-03T08:30:00 bob add\sc
  checkin C 2026-03-02T10:00:00 bob edit\sb

The derived walk (short lines) and the store walk (long lines) agree on
the order.

  $ yot log tip | cut -c1-72 > ../short
  $ yot log --long tip | cut -d' ' -f1-2 > ../long
  $ cmp ../short ../long && echo same
  same

A check-in whose parent arrived later is walked through it.

  $ yot log "$H" | nm
  checkin H
  checkin G
  checkin E
  checkin M
  checkin B
  checkin A
  checkin D
  checkin C

On a store without a checkout, through -R: the directory or its .yot.

  $ mkdir ../bare && cp .yot ../bare/
  $ cd ..
  $ yot log -R bare tip | nm
  checkin P
  checkin H
  checkin G
  checkin E
  checkin M
  checkin B
  checkin A
  checkin D
  checkin C
  phantom GHOST
  $ yot log -R bare/.yot --long -n 1 "$A" | nm
  checkin A 2026-03-01T09:00:00 alice root\nsecond\sline
  $ cd h

Literal names the store walk cannot use.

  $ yot log --long "$GHOST"
  yot log: check-in '0000000000000000000000000000000000000000000000000000000000000001' not found
  [1]
  $ yot log "$GHOST"
  yot log: check-in '0000000000000000000000000000000000000000000000000000000000000001' not found
  [1]
  $ yot log --long "$CLOSE"
  yot log: check-in 'f8fae59abe316aa405e7d11b1046026a4807bd5112894e6b6d9c901183f3b8d5' is not a valid manifest
  [1]
  $ yot log "$CLOSE"
  yot log: check-in 'f8fae59abe316aa405e7d11b1046026a4807bd5112894e6b6d9c901183f3b8d5' not found
  [1]
  $ yot log nosuchname
  yot log: check-in 'nosuchname' not found
  [1]
  $ yot log 1
  yot log: check-in '1' not found
  [1]
  $ yot log --long 0000000000000000000000000000000000000000
  yot log: check-in '0000000000000000000000000000000000000000' not found
  [1]

Usage errors.

  $ yot log
  yot log: no check-in given
  try 'yot log --help'
  [2]
  $ yot log -n
  yot log: unknown option '-n'
  try 'yot log --help'
  [2]
  $ yot log -n x tip
  yot log: invalid -n value 'x' (expected a whole number of entries, 0 for all)
  try 'yot log --help'
  [2]
  $ yot log --bogus tip
  yot log: unknown option '--bogus'
  try 'yot log --help'
  [2]
  $ yot log a b c
  yot log: unexpected argument 'c'
  try 'yot log --help'
  [2]
  $ yot log --bogus --help | head -1
  usage: yot log [--long] [-n N] [-R <path>] CHECKIN [PATH]
  $ yot log -- --long | head -1
  yot log: check-in '--long' not found
  $ (cd / && yot log tip)
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]

The log of one path: the check-ins that change it against their primary
parent. A root that holds it counts; a change of permission alone does
not (E); a merge that takes the path from its second parent counts (M for
c.txt), one that keeps the primary parent's does not (M for a.txt).

  $ yot log "$P" a.txt | nm
  checkin H
  checkin B
  checkin A
  $ yot log "$P" c.txt | nm
  checkin M
  checkin D
  $ yot log --long "$P" b.txt | nm
  checkin H 2026-03-06T08:00:00 alice early\schild
  checkin G 2026-03-06T07:00:00 alice late\sparent
  checkin M 2026-03-04T12:00:00 alice merge\sfeature
  checkin A 2026-03-01T09:00:00 alice root\nsecond\sline
  checkin C 2026-03-02T10:00:00 bob edit\sb
  $ yot log -n 2 "$P" b.txt | nm
  checkin H
  checkin G
  $ yot log "$P" nowhere.txt
  $ yot log "$P" A.TXT

A deletion counts: H drops b.txt.

  $ yot log -n 1 "$P" b.txt | nm
  checkin H

The change index is read, extended and rewritten; without it (deleted,
or ignored under YOT_NO_FILE_INDEX) the answer is the same.

  $ yot log "$P" b.txt > ../with
  $ rm .yot-cache/finfo
  $ YOT_FILEINDEX_WALK=1 yot log "$P" b.txt 2>&1 >/dev/null
  fileindex-walk: 10
  fileindex-subs: 0
  fileindex-unknown: 0
  $ test -f .yot-cache/finfo && echo rewritten
  rewritten
  $ YOT_FILEINDEX_WALK=1 yot log "$P" b.txt 2>&1 >/dev/null
  fileindex-walk: 0
  fileindex-subs: 0
  fileindex-unknown: 0
  $ rm .yot-cache/finfo
  $ YOT_NO_FILE_INDEX=1 yot log "$P" b.txt | cmp - ../with && echo same
  same
  $ test -f .yot-cache/finfo || echo "not written"
  not written
  $ printf 'damaged' > .yot-cache/finfo
  $ yot log "$P" b.txt | cmp - ../with && echo same
  same

A start that is no check-in; a store without a checkout.

  $ yot log "$CLOSE" a.txt
  yot log: check-in 'f8fae59abe316aa405e7d11b1046026a4807bd5112894e6b6d9c901183f3b8d5' is not a valid manifest
  [1]
  $ yot log -R ../bare "$P" a.txt | nm
  checkin H
  checkin B
  checkin A

A user or comment with raw control bytes, blanks or backslashes cannot
forge a record.

  $ printf 'x\n' > x.txt && seed track . x.txt
  $ odd=$(seed commit . --user 'm a\l' --comment "$(printf 'one\ncheckin 0000 2026 me forged\x1b[31m\\z')" --date 2026-03-08T00:00:00)
  $ yot log --long -n 1 "$odd" | sed "s/$odd/ODD/"
  checkin ODD 2026-03-08T00:00:00 m\sa\\l one\ncheckin\s0000\s2026\sme\sforged\x1b[31m\\z

A check-in made after the change index was written is found.

  $ YOT_FILEINDEX_WALK=1 yot log "$odd" x.txt 2>&1 | sed "s/$odd/ODD/"
  checkin ODD
  fileindex-walk: 0
  fileindex-subs: 0
  fileindex-unknown: 0

A check-in with neither comment nor user: the fields stay in place.

  $ python3 - "$P" > ../nc.artifact <<'X'
  > import hashlib, sys
  > t = "D 2026-03-09T00:00:00\nP %s\n" % sys.argv[1]
  > sys.stdout.write(t + "Z %s\n" % hashlib.md5(t.encode()).hexdigest())
  > X
  $ seed put . ../nc.artifact
  $ NC=$(python3 -c 'import hashlib,sys; print(hashlib.sha3_256(open(sys.argv[1],"rb").read()).hexdigest())' ../nc.artifact)
  $ yot log --long -n 2 "$NC" | sed "s/$NC/NC/" | nm | cat -A
  checkin NC 2026-03-09T00:00:00 - $
  checkin P 2026-03-07T00:00:00 erin with\sa\sghost$

Stored bytes that do not hash to the name they are stored under.

  $ printf 'not what the name says\n' > ../wrong
  $ seed put . ../wrong 1111111111111111111111111111111111111111111111111111111111111111
  $ yot log --long 1111111111111111111111111111111111111111111111111111111111111111
  yot log: cannot read repository: repository is corrupt
  [1]

A checkout whose store is kept elsewhere: the change index is the one
beside the store, not a second one in the checkout.

  $ cd ..
  $ yot init kept >/dev/null
  $ cd kept
  $ echo a > a.txt
  $ seed track . a.txt
  $ K=$(seed commit . --date 2026-04-01T00:00:00 --comment one)
  $ mkdir ../kept-store && seed relocate . "$(cd ../kept-store && pwd)"
  $ rm -rf .yot-cache ../kept-store/.yot-cache/finfo
  $ yot log "$K" a.txt | sed "s/$K/K/"
  checkin K
  $ test -f ../kept-store/.yot-cache/finfo && echo beside the store
  beside the store
  $ test -e .yot-cache/finfo || echo none in the checkout
  none in the checkout
