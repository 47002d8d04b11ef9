The pack verb: the report line, the packed-generation key that makes a
second pack do nothing, usage errors, a rewrite already running, a store
that changes while it is packed, a torn tail, the check-in a working tree
is on, and the store's access bits.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000 YOT_CONFIG=$PWD/global
  $ seed() { yot-test-seed "$@"; }
  $ yot init -q r && cd r
  $ for i in 1 2 3 4 5 6; do seq 1 200 | sed "s/^$i\$/changed $i/" > a.txt; seq 1 50 > b$i.txt; yot add -q .; yot commit -q -m "c$i"; done
  $ for g in '*.o' '*.a' '*.tmp'; do yot settings ignore-glob "$g" >/dev/null; done

A first pack re-encodes, a second one finds nothing to do and makes no
temporary file.

  $ yot ls >/dev/null && ls .yot-cache | grep -c .
  [3-9] (re)
  $ touch .yot-cache/delta-sizes .yot-cache/cluster-rids
  $ yot pack
  packed: \d+ artifacts walked, \d+ re-deltaed, \d+ -> \d+ bytes (re)

The caches keyed to the old generation are gone (a key can match the new
one by chance); the packed key and a fresh log index are written.

  $ ls .yot-cache | grep -E '^(repo|finfo|dispositions|checkpoint|clusters|cluster-rids|delta-sizes|forums)$'
  [1]
  $ ls .yot-cache | grep -E '^(index|packed)$'
  index
  packed
  $ wc -c < .yot-cache/packed
  32
  $ yot pack
  already packed; nothing to do
  $ ls -a | grep tmp-pack
  [1]

A key that is one byte short or long, or has another magic, is not the
store's: the pack runs (and, finding nothing to shrink, says so).

  $ cp .yot-cache/packed key
  $ head -c 31 key > .yot-cache/packed && yot pack
  (packed|already packed): \d+ artifacts walked, \d+ re-deltaed, \d+ -> \d+ bytes (re)
  $ { cat key; printf x; } > .yot-cache/packed && yot pack
  (packed|already packed): \d+ artifacts walked, \d+ re-deltaed, \d+ -> \d+ bytes (re)
  $ { printf yPK2; tail -c 28 .yot-cache/packed; } > key2 && mv key2 .yot-cache/packed && yot pack
  (packed|already packed): \d+ artifacts walked, \d+ re-deltaed, \d+ -> \d+ bytes (re)
  $ yot pack
  already packed; nothing to do

Usage errors.

  $ yot pack extra
  yot pack: unexpected argument 'extra'
  try 'yot pack --help'
  [2]
  $ yot pack --bogus
  yot pack: unknown option '--bogus'
  try 'yot pack --help'
  [2]
  $ yot pack --drop-elided
  yot pack: --drop-elided needs a store cone and this store has none
  yot pack: narrow first ('yot update --cone=...'), or drop the flag
  [1]

Another rewrite holds the lock: refused at once, nothing changed.

  $ echo more >> a.txt && yot commit -q -m more
  $ cp .yot before
  $ flock -n .yot-tmp-pack yot pack
  yot pack: another repository rewrite is in progress; try again when it finishes
  [1]
  $ cmp .yot before

An append that lands after the store was examined: the pack waits for the
appenders' lock, finds the tail moved and gives up; the append stays.

  $ exec 9<.yot && flock 9
  $ yot pack > out 2> err &
  $ until test -s .yot-tmp-pack; do sleep 0.05; done
  $ head -c 16 /dev/zero >> .yot
  $ flock -u 9 && exec 9<&- && wait
  $ cat out err
  yot pack: repository changed during pack; aborted (original is intact)
  $ ls -a | grep tmp-pack
  [1]
  $ cmp -n $(wc -c < before) .yot before
  $ rm out err && truncate -s $(wc -c < before) .yot

A torn final frame (what a crash leaves: here a file extended over bytes
never written) is cut, as the next append would cut it, and the store is
packed.

  $ head -c 40 /dev/zero >> .yot
  $ yot pack
  already packed: \d+ artifacts walked, \d+ re-deltaed, \d+ -> \d+ bytes (re)
  $ yot ls | head -1
  a.txt

A shun row adopted from a peer that names the check-in this tree is on:
pack refuses to reclaim it and writes nothing.

  $ echo last >> a.txt && CUR=$(yot commit -m last 2>/dev/null | cut -d' ' -f2)
  $ seed shun . "$CUR"
  $ cp .yot before
  $ yot pack 2>&1 | sed "s/$CUR/CUR/"
  yot pack: CUR is the check-in this checkout is on; refusing
  run 'yot update' to a different check-in first
  $ cmp .yot before

An owner-only store stays owner-only.

  $ cd .. && yot init -q s && cd s && echo x > x && yot add -q x && yot commit -q -m x
  $ chmod 600 .yot && umask 022
  $ yot pack >/dev/null
  $ stat -c %a .yot
  600

A shun row recorded without a rewrite leaves the bytes; the next pack
reclaims them and counts them.

  $ echo y > x && yot commit -q -m y
  $ seed shun . "$(printf 'x\n' | python3 -c 'import hashlib,sys; print(hashlib.sha3_256(sys.stdin.buffer.read()).hexdigest())')"
  $ yot pack
  packed: \d+ artifacts walked, \d+ re-deltaed, 1 shunned reclaimed, \d+ -> \d+ bytes (re)
  $ yot pack
  already packed; nothing to do

--drop-elided on a sparse store: the blobs named only from outside the
cone go; every check-in and every blob inside the cone stays, and the
store then holds exactly what a sparse store of that cone holds. The
packed-generation key is neither used nor written.

  $ cd .. && yot init -q sp && cd sp && mkdir in out
  $ echo kept > in/k && echo gone1 > out/g1 && echo gone2 > out/g2 && yot add -q . && yot commit -q -m one
  $ echo kept2 > in/k && yot commit -q -m two
  $ mkdir -p .yot-cache && printf '\001\002\000in' > .yot-cache/store-cone
  $ yot stat --artifacts > ../all
  $ wc -l < ../all
  6
  $ yot verify
  sparse store: cone of 1 member; 0 artifacts deliberately elided
  verified: 7 frames, 6 artifacts, \d+ bytes, 0 faults (re)
  $ yot pack --drop-elided
  packed: 6 artifacts walked, \d+ re-deltaed, 2 shunned reclaimed, \d+ -> \d+ bytes (re)
  $ h() { python3 -c 'import hashlib,sys; print(hashlib.sha3_256(sys.stdin.buffer.read()).hexdigest())'; }
  $ yot stat --artifacts | diff ../all - | sed -n 's/^< //p' | sed "s/$(echo gone1 | h)/g1/; s/$(echo gone2 | h)/g2/" | sort
  g1
  g2
  $ yot stat --artifacts | diff ../all - | grep -c '^>'
  0
  [1]
  $ yot verify
  sparse store: cone of 1 member; 2 artifacts deliberately elided
  verified: 5 frames, 4 artifacts, \d+ bytes, 0 faults (re)
  $ yot cat in/k && yot shun --list && test ! -e .yot-cache/packed
  kept2
  the shun table is empty
  $ yot pack --drop-elided
  (packed|already packed): 4 artifacts walked, \d+ re-deltaed, \d+ -> \d+ bytes (re)
