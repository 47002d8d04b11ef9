The frames feed: every stored artifact as exact, verified bytes, a cursor
and token that resume a poll, and a feed that never claims more than it
delivered.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000 YOT_CONFIG=$PWD/global
  $ seed() { yot-test-seed "$@"; }
  $ name() { python3 -c 'import hashlib,sys; print(hashlib.sha3_256(open(sys.argv[1],"rb").read()).hexdigest())' "$1"; }
  $ trailer() { yot frames "$@" | tail -n 1; }

A bare store holds no frame: the trailer alone, with the empty log's key.

  $ yot init -q r && cd r
  $ mkdir ../bare && head -c 64 .yot > ../bare/.yot
  $ yot frames -R ../bare
  cursor 0 64-0-64-0
  [3]

After init the configuration frame is the log: no artifact, its key.

  $ yot frames
  cursor 0 160-1-64-\d+ (re)
  [3]

'hello' byte for byte: the header, the 5 bytes, a line feed, the trailer.

  $ printf hello > ../h && seed put . ../h && H=$(name ../h)
  $ yot frames > out; echo $?
  0
  $ { printf 'artifact %s 5\nhello\n' "$H"; tail -n 1 out; } | cmp - out
  $ tail -n 1 out
  cursor 1 240-2-160-\d+ (re)

A repeated poll with the trailer's values: the same trailer, status 3.

  $ set -- $(tail -n 1 out) && C=$2 T=$3
  $ yot frames --since=$C --verify=$T | cmp - <(tail -n 1 out)
  $ yot frames --since=$C --verify=$T > /dev/null
  [3]

Cursors and tokens this store did not issue: status 4, nothing on
standard output.

  $ for a in --since=2 --since=abc --verify=1-2-3 --verify=1-2-3-4-5 --verify=1-2-3-4294967296 --verify=$T-0; do yot frames $a > so; echo "$? $(wc -c < so)"; done
  yot frames: cursor invalid: the cursor names artifacts this store does not hold; re-read from --since=0
  4 0
  yot frames: cursor invalid: the cursor is not one this store issued; re-read from --since=0
  4 0
  yot frames: cursor invalid: the token is not one this store issued; re-read from --since=0
  4 0
  yot frames: cursor invalid: the token is not one this store issued; re-read from --since=0
  4 0
  yot frames: cursor invalid: the token is not one this store issued; re-read from --since=0
  4 0
  yot frames: cursor invalid: the token is not one this store issued; re-read from --since=0
  4 0

Usage: the values only in the "=" form, no operands, help wins.

  $ yot frames --since 5
  yot frames: unknown option '--since'
  try 'yot frames --help'
  [2]
  $ yot frames --since=
  yot frames: unknown option '--since'
  try 'yot frames --help'
  [2]
  $ yot frames --verify
  yot frames: unknown option '--verify'
  try 'yot frames --help'
  [2]
  $ yot frames extra
  yot frames: unexpected argument 'extra'
  try 'yot frames --help'
  [2]
  $ yot frames -- --structural
  yot frames: unexpected argument '--structural'
  try 'yot frames --help'
  [2]
  $ yot frames --bogus -h | head -n 1
  usage: yot frames [--since=CURSOR] [--verify=TOKEN] [--structural]
  $ yot frames --since=9 --since=1 --structural --structural > /dev/null
  [3]

A shunned entry between emitted ones is counted but not emitted; a shun row
keeps the cursor valid.

  $ for i in 1 2 3; do echo "blob $i" > ../b$i && seed put . ../b$i; done
  $ seed shun . $(name ../b2)
  $ yot frames --since=$C --verify=$T
  artifact \w{64} 7 (re)
  blob 1
  
  artifact \w{64} 7 (re)
  blob 3
  
  cursor 4 480-5-400-\d+ (re)
  $ set -- $(trailer) && C=$2 T=$3

Over content blobs only --structural emits nothing, yet the cursor
advances as far; a blob that starts like a card but does not parse is
skipped, and emitted without the flag.

  $ printf 'X not a card' > ../x && seed put . ../x
  $ yot frames --since=$C --verify=$T --structural
  cursor 5 \d+-7-\d+-\d+ (re)
  [3]
  $ yot frames --since=$C --verify=$T
  artifact \w{64} 12 (re)
  X not a card
  cursor 5 \d+-7-\d+-\d+ (re)
  $ echo f > f && yot add -q f && yot commit -q -m one
  $ yot frames --since=5 --structural | grep -c '^artifact '
  1
  $ yot frames --since=5 | grep -c '^artifact '
  2

A stored artifact that no longer hashes to its name: the ones before it
are written, then the line, status 1, no trailer.

  $ printf 'bytes' > ../w && seed put . ../w $(printf '%064d' 0)
  $ yot frames --since=5 > so; echo $?
  yot frames: stored artifact 0{64} does not hash to its name (re)
  1
  $ grep -c '^artifact ' so; grep -q '^cursor ' so || echo no trailer
  2
  no trailer

The token after a pack that reclaims a blob added after the cursor: the
count still covers the cursor, so the cursor alone is taken (and the
consumer would miss nothing it can tell); the token says the store was
rewritten.

  $ cd .. && yot init -q p && cd p
  $ seq 1 300 > f && yot add -q f && yot commit -q -m one
  $ set -- $(trailer) && C=$2 T=$3
  $ echo keep > ../k && echo drop > ../d && seed put . ../k && seed put . ../d && seed shun . $(name ../d)
  $ yot pack
  packed: 4 artifacts walked, 0 re-deltaed, 1 shunned reclaimed, \d+ -> \d+ bytes (re)
  $ yot frames --since=$C --verify=$T > so; echo "$? $(wc -c < so)"
  yot frames: cursor invalid: the store was rewritten since the cursor was issued; re-read from --since=0
  4 0
  $ yot frames --since=$C
  artifact \w{64} 5 (re)
  keep
  
  cursor 3 \d+-5-\d+-\d+ (re)

An artifact of 20 MiB is flushed alone; 256 small artifacts make one
batch, 257 two.

  $ cd .. && yot init -q big && cd big
  $ head -c 20971520 /dev/zero | tr '\0' a > ../a20 && head -c 1048576 /dev/zero | tr '\0' b > ../b1
  $ seed put . ../a20 && seed put . ../b1
  $ YOT_FRAMES_STATS=1 yot frames > ../so; grep -c '^artifact ' ../so
  frames-stats: workers=\d flushes=2 strides=1 (re)
  2
  $ set -- $(tail -n 1 ../so) && C=$2
  $ for i in $(seq 1 255); do echo "small $i" > s$i; done && yot add -q . && yot commit -q -m 255
  $ YOT_FRAMES_STATS=1 yot frames --since=$C | grep -c '^artifact '
  frames-stats: workers=\d flushes=1 strides=\d (re)
  256
  $ echo one more > ../m && seed put . ../m
  $ YOT_FRAMES_STATS=1 yot frames --since=$C | grep -c '^artifact '
  frames-stats: workers=\d flushes=2 strides=\d (re)
  257

Output that cannot be written fails the run: a full device, a reader that
goes away after the first batch. Neither sees a trailer.

  $ yot frames > /dev/full
  yot frames: cannot write output: no space left on device
  [1]
  $ yot frames 2> ../err | python3 -c '
  > import sys
  > i = sys.stdin.buffer
  > n = int(i.readline().split()[2]); got = len(i.read(n + 1)); print(n, got - 1)'; echo "exit ${PIPESTATUS[0]}"
  20971520 20971520
  exit 1
  $ cat ../err
  yot frames: cannot write output: input/output error

The worker count follows the affinity mask: one processor verifies on the
calling thread; two give two strides.

  $ YOT_FRAMES_STATS=1 taskset -c 0 yot frames --since=$C > /dev/null
  frames-stats: workers=1 flushes=2 strides=1
  $ YOT_FRAMES_STATS=1 taskset -c 0,1 yot frames --since=$C > /dev/null
  frames-stats: workers=2 flushes=2 strides=2

With three processors allowed, a batch of three artifacts takes three
strides (where fewer are allowed, the test says so).

  $ set -- $(yot frames --structural | tail -n 1) && C=$2
  $ for i in 1 2 3; do echo "three $i" > ../t$i && seed put . ../t$i; done
  $ CPUS=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:3])))')
  $ case $CPUS in *,*,*) YOT_FRAMES_STATS=1 taskset -c $CPUS yot frames --since=$C > /dev/null;; *) echo fewer than three processors;; esac
  (frames-stats: workers=3 flushes=1 strides=3|fewer than three processors) (re)
