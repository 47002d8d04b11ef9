The purge verb: the plan, the refusals, a purge and its undo restoring
the very artifacts, the graveyard's list and obliterate, usage errors and
event ids, and a check-in whose blob was shunned with --defer.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000 YOT_CONFIG=$PWD/global
  $ h() { python3 -c 'import hashlib,sys; print(hashlib.sha3_256(sys.stdin.buffer.read()).hexdigest())'; }
  $ full() { yot stat --artifacts | grep "^$1"; }
  $ yot init -q r && cd r
  $ echo one > a && yot add -q a && yot commit -q -m c1
  $ C1=$(full "$(yot info | sed -n 's/^checkout: *\([0-9a-f]*\).*/\1/p')")
  $ mkdir build && echo junk > build/x.o && echo junk2 > build/y.o && yot add -q build && yot commit -q -m oops
  $ C2=$(full "$(yot info | sed -n 's/^checkout: *\([0-9a-f]*\).*/\1/p')")
  $ names() { sed "s/$C1/C1/g; s/$C2/C2/g"; }

The check-in the tree is on cannot go, not even in a dry run.

  $ yot purge checkins --dry-run $C2 2>&1 | names
  yot purge: refused; nothing was removed
    C2: the current checkout
  $ yot purge checkins $C1 2>&1 | names
  yot purge: refused; nothing was removed
    C1: not a leaf: a later check-in names it as a parent
  $ yot update $C1 >/dev/null 2>&1

The plan; without --force nothing is removed; --dry-run wins over --force.

  $ cp .yot ../before
  $ yot purge checkins --explain $C2 2>/dev/null | names
  purge: 1 check-in, 0 tags, 2 other artifacts, 504 bytes
    [0-9a-f]{64} (re)
    [0-9a-f]{64} (re)
    C2
  $ yot purge checkins $C2
  purge: 1 check-in, 0 tags, 2 other artifacts, 504 bytes
  nothing was removed; pass --force to proceed
  a purge is recoverable with `yot purge undo` until it is obliterated
  [1]
  $ yot purge checkins --dry-run --force $C2
  purge: 1 check-in, 0 tags, 2 other artifacts, 504 bytes
  $ cmp .yot ../before && test ! -e .yot-graveyard

Purged, listed, undone: the store holds the same artifacts again.

  $ yot purge checkins --force --reason 'a build tree' $C2
  purge: 1 check-in, 0 tags, 2 other artifacts, 504 bytes
  purged: 3 artifacts, 504 bytes reclaimed, event 1
  $ yot purge list
  1 1700000000 3 412 a build tree
  $ stat -c %a .yot-graveyard
  600
  $ yot verify && yot stat --artifacts | names
  verified: 3 frames, 2 artifacts, 472 bytes, 0 faults
  C1
  [0-9a-f]{64} (re)
  $ yot purge undo 1
  restored: 3 artifacts from event 1
  $ mkdir ../old && cp ../before ../old/.yot && diff <(yot stat --artifacts) <(yot stat -R ../old --artifacts)
  $ yot verify && yot cat build/x.o $C2
  verified: 6 frames, 5 artifacts, 976 bytes, 0 faults
  junk
  $ yot purge list && test ! -e .yot-graveyard

Event ids, and obliterate.

  $ yot purge undo abc
  yot purge undo: 'abc' is not an event id
  [1]
  $ yot purge undo 4294967296
  yot purge undo: '4294967296' is not an event id
  [1]
  $ yot purge undo 1 2
  yot purge undo: name exactly one event id
  [1]
  $ yot purge undo 7
  yot purge undo: no buried event 7
  [1]
  $ yot purge checkins --force $C2 | tail -1
  purged: 3 artifacts, 504 bytes reclaimed, event 1
  $ yot purge obliterate +1
  yot purge obliterate: would discard 1 event holding 412 bytes, unrecoverably
  nothing was discarded; pass --force to proceed
  [1]
  $ yot purge obliterate --force 1_0
  yot purge obliterate: no buried event 10
  [1]
  $ yot purge obliterate --force 1
  obliterated: 1 event, 412 bytes
  $ test -e .yot-graveyard
  [1]

A check-in whose blob was shunned with --defer: the blob goes with it but
is not buried, so undo does not bring it back.

  $ echo secret > s && yot add -q s && yot commit -q -m leak
  $ C3=$(full "$(yot info | sed -n 's/^checkout: *\([0-9a-f]*\).*/\1/p')")
  $ yot update $C1 >/dev/null 2>&1
  $ yot shun --force --defer "$(echo secret | h)" >/dev/null
  $ yot purge checkins --force $C3 | tail -1
  purged: 2 artifacts, \d+ bytes reclaimed, event 1 (re)
  $ yot purge list
  1 1700000000 1 \d+  (re)
  $ yot purge undo 1 && yot verify
  restored: 1 artifact from event 1
  verified: \d+ frames, \d+ artifacts, \d+ bytes, 0 faults (re)

Another rewrite running: nothing is removed, restored or discarded.

  $ yot purge checkins --force $C3 >/dev/null
  $ python3 -c 'import fcntl,os,time,sys; f=os.open(".yot-tmp-pack", os.O_RDWR|os.O_CREAT, 0o600); fcntl.flock(f, fcntl.LOCK_EX); open("locked","w").close(); [time.sleep(0.05) for _ in range(2400) if not os.path.exists("release")]' &
  $ while [ ! -e locked ]; do sleep 0.05; done
  $ yot purge undo 1
  yot purge: another repository rewrite is in progress; nothing was restored
  [1]
  $ yot purge obliterate --force 1
  yot purge: another repository rewrite is in progress; nothing was discarded
  [1]
  $ touch release && wait && rm -f locked release

Usage errors.

  $ yot purge
  yot purge: no subcommand given
  try 'yot purge --help'
  [2]
  $ yot purge frob
  yot purge: unknown subcommand 'frob'
  try 'yot purge --help'
  [2]
  $ yot purge list x
  yot purge: unexpected argument 'x'
  try 'yot purge --help'
  [2]
  $ yot purge undo
  yot purge: no name given
  try 'yot purge --help'
  [2]
  $ yot purge undo --reason x 1
  yot purge: option '--reason' does not apply to this subcommand
  try 'yot purge --help'
  [2]
  $ yot purge checkins $C2 --reason
  yot purge: unknown option '--reason'
  try 'yot purge --help'
  [2]
  $ yot purge checkins $(seq 1 65) 2>&1 | head -1
  yot purge: unexpected argument '65'
  $ yot purge --bogus list --help | head -1
  usage: yot purge checkins [--dry-run] [--explain] [--reason TEXT] [--force]
