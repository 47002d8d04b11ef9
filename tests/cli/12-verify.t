The verify verb: a clean verdict, its usage errors, a repository that is
not there, a torn tail (the artifacts before it still checked), a store in
another directory, and a sparse store's accounting of what it leaves out.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000 YOT_CONFIG=$PWD/global
  $ seed() { yot-test-seed "$@"; }
  $ yot init -q r && cd r
  $ for i in 1 2 3; do seq 1 200 | sed "s/^$i\$/x$i/" > a.txt; echo $i > b$i.txt; yot add -q .; yot commit -q -m c$i; done
  $ yot verify
  verified: 10 frames, 9 artifacts, 1912 bytes, 0 faults
  $ wc -c < .yot
  1912

Nothing is written: no sidecar, no lock file.

  $ rm -rf .yot-cache && yot verify >/dev/null && ls -A | grep -E '^\.yot-(cache|tmp)'
  [1]

Usage errors; help.

  $ yot verify extra
  yot verify: unexpected argument 'extra'
  try 'yot verify --help'
  [2]
  $ yot verify --bogus
  yot verify: unknown option '--bogus'
  try 'yot verify --help'
  [2]
  $ yot verify -h | head -1
  usage: yot verify [-R <path>] [-h|--help]
  $ yot verify -R ../nowhere
  yot verify: no such repository: ../nowhere
  [1]
  $ mkdir ../empty && yot verify -R ../empty
  yot verify: no repository at '../empty' (no .yot there)
  [1]

A crash's torn tail is not a fault; what lies before it is still checked.

  $ cp .yot ../saved && head -c 30 ../saved | tail -c 20 >> .yot
  $ yot verify 2>&1 >/dev/null
  yot verify: incomplete final frame at offset 1912 from an interrupted write; the next write truncates it, this is not corruption
  $ yot verify 2>/dev/null
  verified: 10 frames, 9 artifacts, 1912 bytes, 0 faults
  $ cp ../saved .yot

By -R, the store directory or its .yot file.

  $ cd .. && yot verify -R r && yot verify -R r/.yot
  verified: 10 frames, 9 artifacts, 1912 bytes, 0 faults
  verified: 10 frames, 9 artifacts, 1912 bytes, 0 faults

A store kept elsewhere is the one checked.

  $ yot init -q s && cd s && echo x > f && yot add -q f && yot commit -q -m one
  $ mkdir ../elsewhere && seed relocate . "$(cd .. && pwd)/elsewhere" && test ! -e .yot && yot verify
  verified: 3 frames, 2 artifacts, \d+ bytes, 0 faults (re)
  $ cd ..

A sparse store that leaves out two blobs outside its cone.

  $ yot init -q sp && cd sp && mkdir in out
  $ echo kept > in/k && echo gone1 > out/g1 && echo gone2 > out/g2
  $ seed track . in/k out/g1 out/g2 && seed commit . --omit out/g1 --omit out/g2 >/dev/null
  $ mkdir -p .yot-cache && printf '\001\002\000in' > .yot-cache/store-cone
  $ yot verify
  sparse store: cone of 1 member; 2 artifacts deliberately elided
  verified: 3 frames, 2 artifacts, \d+ bytes, 0 faults (re)

A cone that does not parse is no cone.

  $ printf '\001\002\000i' > .yot-cache/store-cone && yot verify
  verified: 3 frames, 2 artifacts, \d+ bytes, 0 faults (re)
