The bisect verb: a whole session from the first mark to the first bad
check-in and back, the refusals, and a damaged session.

  $ export USER=alice
  $ yot init r >/dev/null
  $ cd r
  $ for i in 1 2 3 4 5 6 7 8; do
  >   if [ $i -ge 5 ]; then echo "bug $i" > f; else echo "ok $i" > f; fi
  >   [ $i = 1 ] && yot add f >/dev/null
  >   SOURCE_DATE_EPOCH=$((1700000000 + i * 60)) yot commit -m "step $i"$'\nthe details' 2>/dev/null | cut -c10-21
  > done > ../ids
  $ id() { sed -n "${1}p" ../ids; }
  $ names() { sed $(for i in 1 2 3 4 5 6 7 8; do printf ' -e s/%s/C%s/g' $(id $i) $i; done); }

No session yet.

  $ yot bisect status
  yot bisect: no bisect in progress
  [1]
  $ yot bisect next
  yot bisect: no bisect in progress
  [1]
  $ yot bisect reset
  yot bisect: no bisect in progress
  [1]

The first mark, bad at the tip, starts the session and asks for a good
one; next cannot run yet.

  $ yot bisect bad current | names
  bisect: marked C8 bad
  bisect: mark a good check-in to begin bisecting
  $ yot bisect next
  yot bisect: mark a good check-in before running 'yot bisect next'
  [1]
  $ yot bisect status | names
  bisect: bad  C8
  bisect: mark a good check-in to begin bisecting

Marking a good one moves the tree to the probe. Testing each probe and
marking it leads to the first bad check-in, which is shown with the first
line of its comment; the tree is left there.

  $ yot bisect good $(id 1) | names
  bisect: 6 untested candidate(s) remain; testing C4
  $ cat f
  ok 4
  $ yot bisect status | names
  bisect: bad  C8
  bisect: good C1
  bisect: testing C4 (6 untested candidate(s) remain)
  $ while :; do
  >   if grep -q bug f; then yot bisect bad current; else yot bisect good current; fi > ../out
  >   names < ../out
  >   grep -q 'first bad' ../out && break
  > done
  bisect: 3 untested candidate(s) remain; testing C6
  bisect: 1 untested candidate(s) remain; testing C5
  bisect: C5 is the first bad check-in
      step 5
  $ cat f
  bug 5
  $ yot bisect status | names
  bisect: bad  C8
  bisect: bad  C6
  bisect: bad  C5
  bisect: good C1
  bisect: good C4
  bisect: C5 is the first bad check-in
  $ yot bisect next | names
  bisect: C5 is the first bad check-in
      step 5

An amended comment is the one announced.

  $ SOURCE_DATE_EPOCH=1700001000 yot amend $(id 5) --comment 'the culprit' >/dev/null
  $ yot bisect next | names
  bisect: C5 is the first bad check-in
      the culprit

Each move is a transaction of the working tree, so undo takes it back.
Marking the culprit good moves the tree to the next bad one.

  $ yot bisect good $(id 5) | names
  bisect: C6 is the first bad check-in
      step 6
  $ cat f
  bug 6
  $ yot undo >/dev/null
  $ cat f
  bug 5
  $ yot redo >/dev/null
  $ cat f
  bug 6

A move to the check-in the tree is already on writes nothing and keeps the
undo journal: the edit a revert just discarded can still be undone.

  $ echo mine > f
  $ yot revert >/dev/null 2>&1
  $ yot bisect next | names
  bisect: C6 is the first bad check-in
      step 6
  $ yot undo
  UNDO  f
  undo: working tree restored
  $ cat f
  mine
  $ yot revert >/dev/null 2>&1

A refused mark leaves the session as it was: a dirty tree, inverted marks,
a name that is no check-in.

  $ echo local > f
  $ yot bisect bad $(id 7)
  yot bisect: working tree is not clean
  [1]
  $ yot revert >/dev/null 2>&1
  $ yot bisect bad $(id 1)
  yot bisect: the bad check-in is an ancestor of a good check-in; the marks are inverted
  [1]
  $ yot bisect good $(id 8)
  yot bisect: the bad check-in is an ancestor of a good check-in; the marks are inverted
  [1]
  $ yot bisect good nosuch
  yot bisect: check-in 'nosuch' not found
  [1]
  $ yot bisect status | names
  bisect: bad  C8
  bisect: bad  C6
  bisect: good C1
  bisect: good C4
  bisect: good C5
  bisect: C6 is the first bad check-in

Re-marking moves a check-in between the lists; with no bad one left the
verb asks for one again.

  $ yot bisect good $(id 6) | names
  bisect: 1 untested candidate(s) remain; testing C7
  $ yot bisect good $(id 8) | names
  bisect: marked C8 good
  bisect: mark a bad check-in to begin bisecting
  $ yot bisect next
  yot bisect: mark a bad check-in before running 'yot bisect next'
  [1]
  $ yot bisect status | names
  bisect: good C1
  bisect: good C4
  bisect: good C5
  bisect: good C6
  bisect: good C8
  bisect: mark a bad check-in to begin bisecting

reset returns the tree to where the session began and ends it; it too
refuses a dirty tree.

  $ echo local > f
  $ yot bisect reset
  yot bisect: working tree is not clean
  [1]
  $ yot revert >/dev/null 2>&1
  $ yot bisect reset | names
  bisect: reset; working tree restored to C8
  $ cat f
  bug 8
  $ yot bisect status
  yot bisect: no bisect in progress
  [1]

A damaged session is refused by every sub-command but reset, which clears
it without moving the tree.

  $ yot bisect bad current >/dev/null
  $ python3 - <<'PY'
  > import struct, zlib
  > b = bytearray(open('.yot-checkout', 'rb').read())
  > n = b[10]; off = 12 + 9 * n
  > for i in range(n):
  >     tag, size = struct.unpack_from('<BQ', b, 12 + 9 * i)
  >     if tag == 4: b[off + 9] ^= 0xff
  >     off += size
  > struct.pack_into('<I', b, len(b) - 4, zlib.crc32(bytes(b[:-4])))
  > open('.yot-checkout', 'wb').write(bytes(b))
  > PY
  $ yot bisect status
  yot bisect: cannot read bisect state: .yot-checkout is corrupt; run 'yot bisect reset' to recover
  [1]
  $ yot bisect good $(id 2)
  yot bisect: cannot read bisect state: .yot-checkout is corrupt; run 'yot bisect reset' to recover
  [1]
  $ yot bisect reset
  bisect: cleared corrupt bisect state (working tree not restored)
  $ yot bisect status
  yot bisect: no bisect in progress
  [1]

A session begun in an unborn checkout has no start: reset only ends it
and leaves the tree at the last probe.

  $ yot-test-seed record . version ''
  $ yot-test-seed untrack . f
  $ rm f
  $ yot bisect bad $(id 8) | names
  bisect: marked C8 bad
  bisect: mark a good check-in to begin bisecting
  $ yot bisect good $(id 1) | names
  bisect: 6 untested candidate(s) remain; testing C4
  $ yot bisect reset
  bisect: reset
  $ cat f
  ok 4

Usage errors.

  $ yot bisect
  yot bisect: no subcommand given
  try 'yot bisect --help'
  [2]
  $ yot bisect bad
  yot bisect: no name given
  try 'yot bisect --help'
  [2]
  $ yot bisect frob
  yot bisect: unknown subcommand 'frob'
  try 'yot bisect --help'
  [2]
  $ yot bisect next now
  yot bisect: unexpected argument 'now'
  try 'yot bisect --help'
  [2]
  $ yot bisect -x bad current
  yot bisect: unknown option '-x'
  try 'yot bisect --help'
  [2]
  $ yot bisect frob -h | head -1
  usage: yot bisect bad NAME | good NAME | next | status | reset
  $ yot bisect --help | wc -c
  1292
