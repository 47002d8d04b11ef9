The shun verb: the refusal report, record-only shuns, deferred shuns and
their reclaiming, the check-ins working trees stand on, usage errors, the
reason's limits and the table.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000 YOT_CONFIG=$PWD/global
  $ seed() { yot-test-seed "$@"; }
  $ T=$PWD
  $ show() { sed "s|$T|T|g"; }
  $ h() { python3 -c 'import hashlib,sys; print(hashlib.sha3_256(sys.stdin.buffer.read()).hexdigest())'; }
  $ yot init -q r && cd r
  $ echo one > a && echo two > b && yot add -q . && yot commit -q -m c1
  $ current() { yot stat --artifacts | grep "^$(yot info | sed -n 's/^checkout: *\([0-9a-f]*\).*/\1/p')"; }
  $ C1=$(current)
  $ echo three > c && yot add -q c && yot commit -q -m c2
  $ C2=$(current)
  $ yot tag add -q rel $C1 2>/dev/null || yot tag add rel $C1 >/dev/null
  $ A=$(echo one | h) B=$(echo two | h) Z=0123456789012345678901234567890123456789
  $ names() { sed "s/$A/A/g; s/$B/B/g; s/$C1/C1/g; s/$C2/C2/g; s/$Z/Z/g"; }
  $ cp .yot ../before

Without --force nothing is written: the report names each target's kind
and what its loss means.

  $ yot shun ${A:0:8} $C1 $Z 2>&1 | names
  yot shun: 3 hashes would be shunned in this repository; 2 artifacts would be permanently removed; refusing without --force:
  
    A  file  file content; every check-in listing it loses that file
    C1  checkin  a check-in; its descendants become unresolvable
    Z  recorded only (not present in this repository)
  
  This is irreversible: yot undo does not recover a shun, and the content
  cannot be re-fetched from a peer.
  run 'yot shun --force <HASH>...' to proceed
  $ yot shun $A; echo "exit $?"; cmp .yot ../before
  yot shun: * (glob)
  * (glob)
  * (glob)
  * (glob)
  * (glob)
  * (glob)
  * (glob)
  exit 1
  $ yot shun --defer $A 2>&1 | head -1 | names
  yot shun: 1 hash would be shunned in this repository; the bytes of 1 artifact stay on disk and stay reconstructible until 'yot pack'; refusing without --force:
  $ yot shun --defer $A 2>&1 | tail -1
  run 'yot shun --defer --force <HASH>...' to proceed
  $ yot shun $Z 2>&1 | head -1
  yot shun: 1 hash would be shunned in this repository; nothing you named holds content to remove; refusing without --force:

Blockers refuse with and without --force: an abbreviation that matches
nothing, text that is no name, the check-in this tree is on.

  $ yot shun --force abcd12 xyz $C2 2>&1 | names
  yot shun: no artifact matches 'abcd12'; give the complete name to shun a hash this repository does not hold
  yot shun: 'xyz' is not an artifact name
  yot shun: C2 is the check-in this checkout is on; refusing
  run 'yot update' to a different check-in first
  $ cmp .yot ../before

A prefix and its full name are one target. A name this repository does
not hold is recorded only (a prefix of one is no name).

  $ yot shun ${A:0:6} $A 2>&1 | sed -n 1,4p | names
  yot shun: 1 hash would be shunned in this repository; 1 artifact would be permanently removed; refusing without --force:
  
    A  file  file content; every check-in listing it loses that file
  
  $ yot shun --force ${Z:0:6} 2>&1
  yot shun: no artifact matches '012345'; give the complete name to shun a hash this repository does not hold
  [1]
  $ yot shun --force $Z | names
  shunned: 1 hash recorded; none is held here, so nothing was removed
  $ yot shun --list | names
  Z  2023-11-14
  $ yot shun --force $Z
  shunned: nothing to do; 1 hash already shunned

Deferred: the row now, the bytes until a rewrite. Named again, the bytes
are reclaimed and no second row is written.

  $ yot shun --force --defer --reason 'leaked key' $A | names
  shunned: 1 hash recorded; run 'yot pack' to reclaim the space
  $ yot shun --force --defer $A
  shunned: no new hash to record; 1 artifact still holds content; run 'yot pack' to reclaim the space
  $ yot shun $B 2>&1 | head -1
  yot shun: 1 hash would be shunned in this repository; 1 artifact would be permanently removed; the same rewrite also removes 1 artifact shunned earlier and not yet reclaimed; refusing without --force:
  $ yot shun $A 2>&1 | sed -n 3p | names
    A  file  already shunned; content still here and would be removed
  $ yot shun --defer $A 2>&1 | sed -n 3p | names
    A  file  already shunned; content still here and stays
  $ yot shun --force $A
  shunned: 0 hashes recorded, 1 artifact removed, 6 -> 5 remaining, \d+ -> \d+ bytes (re)
  $ yot shun --force $A
  shunned: nothing to do; 1 hash already shunned
  $ yot verify
  verified: 8 frames, 5 artifacts, \d+ bytes, 0 faults (re)
  $ yot shun --list | names
  Z  2023-11-14
  A  2023-11-14  leaked key
  $ test -e ../r/.yot-tmp-pack
  [1]

A check-in shunned with --defer that a tree then stands on blocks every
later rewrite.

  $ yot shun --force --defer $C1 | names
  shunned: 1 hash recorded; run 'yot pack' to reclaim the space
  $ seed record . version $C1
  $ yot shun --force $B 2>&1 | names
  yot shun: C1 is the check-in this checkout is on; refusing
  run 'yot update' to a different check-in first
  $ seed record . version $C2

A second working tree on a store kept elsewhere: its check-in is protected
too, and named by its path.

  $ mkdir ../store && seed relocate . "$T/store"
  $ mkdir ../t2 && cp .yot-checkout ../t2/ && seed record ../t2 version $C1
  $ mkdir -p ../store/.yot-cache && printf '%s\n' "$T/r" "$T/t2" > ../store/.yot-cache/worktrees
  $ yot shun --force $C1 2>&1 | names | show
  yot shun: C1 is the check-in the working tree at T/t2 is on; refusing
  run 'yot update' to a different check-in first
  $ cd ../t2 && yot shun --force $C1 2>&1 | names; cd ../r
  yot shun: C1 is the check-in this checkout is on; refusing
  run 'yot update' to a different check-in first
  $ rm -r ../t2
  $ yot shun --force $B | names
  shunned: 1 hash recorded, 2 artifacts removed, \d+ -> \d+ remaining, \d+ -> \d+ bytes (re)

Usage errors.

  $ yot shun
  yot shun: no hash given
  try 'yot shun --help'
  [2]
  $ yot shun --list $Z 2>&1 | names
  yot shun: unexpected argument 'Z'
  try 'yot shun --help'
  $ yot shun --list --force
  yot shun: unexpected argument '--force'
  try 'yot shun --help'
  [2]
  $ yot shun --reason x --list --defer
  yot shun: unexpected argument '--reason'
  try 'yot shun --help'
  [2]
  $ yot shun --defer --list --reason x
  yot shun: unexpected argument '--defer'
  try 'yot shun --help'
  [2]
  $ yot shun --bogus $A
  yot shun: unknown option '--bogus'
  try 'yot shun --help'
  [2]
  $ yot shun $A --reason
  yot shun: unknown option '--reason'
  try 'yot shun --help'
  [2]
  $ yot shun --bogus --help | head -1
  usage: yot shun [--force [--defer]] [--reason TEXT] HASH...

The reason: at most 200 bytes, one line; UTF-8 is text.

  $ yot shun --reason "$(printf '%0200d' 0)" $Z
  shunned: nothing to do; 1 hash already shunned
  $ yot shun --reason "$(printf '%0201d' 0)" $Z
  yot shun: --reason is 201 bytes; the recorded note is at most 200
  [1]
  $ yot shun --reason "$(printf 'a\tb')" $Z
  yot shun: --reason contains a control byte; the recorded note must be a single line of text
  [1]
  $ yot shun --reason 'clé' $Z
  shunned: nothing to do; 1 hash already shunned

A row adopted from a peer is not checked: its line feed is shown escaped
and forges no line of the table.

  $ seed shun . 1111111111111111111111111111111111111111 'from\na\speer'
  $ yot shun --list | tail -1
  1111111111111111111111111111111111111111  2023-11-14  from\na peer

Every kind of artifact has its word in the report, and what its loss
means: file content, a check-in, a cluster, the structural records, and a
node of a tree-shaped check-in.

  $ cd .. && yot init -q k && cd k
  $ for i in $(seq 1 40); do echo $i > f$i.txt; done
  $ yot add -q . && yot commit -q -m flat
  $ FLAT=$(current)
  $ seed submanifest . on 3
  $ echo changed > f7.txt && yot commit -q -m tree
  $ SUB=$(yot artifact $(current) --raw | sed -n 's/^S [^ ]* //p' | head -1)
  $ mk() {
  >   printf "$1" > ../art
  >   printf 'Z %s\n' "$(md5sum < ../art | cut -c1-32)" >> ../art
  >   seed put . ../art
  >   h < ../art
  > }
  $ FILE=$(echo 1 | h) TID=1111111111111111111111111111111111111111
  $ CL=$(mk "M $FILE\n")
  $ TAG=$(mk "D 2026-01-01T00:00:00\nT +sym-rel $FLAT\nU bob\n")
  $ WIKI=$(mk 'D 2026-01-01T00:00:00\nL Home\\sPage\nU bob\nW 6\nhello\n\n')
  $ TKT=$(mk "D 2026-01-01T00:00:00\nJ status open\nK $TID\nU bob\n")
  $ ATT=$(mk 'A notes.txt Home\\sPage\nC attach\nD 2026-01-01T00:00:00\nU bob\n')
  $ NOTE=$(mk "C a\\\\snote\nD 2026-01-01T00:00:00\nE 2026-01-02T00:00:00 $TID\nU bob\nW 4\nnote\n")
  $ POST=$(mk 'D 2026-01-01T00:00:00\nH A\\stopic\nU bob\nW 4\npost\n')
  $ kinds() {
  >   sed "s/$FILE/FILE/g; s/$FLAT/FLAT/g; s/$CL/CL/g; s/$TAG/TAG/g; s/$WIKI/WIKI/g; s/$TKT/TKT/g
  >        s/$ATT/ATT/g; s/$NOTE/NOTE/g; s/$POST/POST/g; s/$SUB/SUB/g"
  > }
  $ cp .yot ../k-before
  $ yot shun $FILE $FLAT $CL $TAG $WIKI $TKT $ATT $NOTE $POST $SUB 2>&1 | kinds
  yot shun: 10 hashes would be shunned in this repository; 10 artifacts would be permanently removed; refusing without --force:
  
    FILE  file  file content; every check-in listing it loses that file
    FLAT  checkin  a check-in; its descendants become unresolvable
    CL  cluster  sync housekeeping only; regenerable
    TAG  tag  structural content; what it renders stops rendering
    WIKI  wiki  structural content; what it renders stops rendering
    TKT  ticket  structural content; what it renders stops rendering
    ATT  attachment  structural content; what it renders stops rendering
    NOTE  technote  structural content; what it renders stops rendering
    POST  forumpost  structural content; what it renders stops rendering
    SUB  submanifest  part of a check-in's file list; every check-in whose tree names it stops enumerating
  
  This is irreversible: yot undo does not recover a shun, and the content
  cannot be re-fetched from a peer.
  run 'yot shun --force <HASH>...' to proceed
  $ cmp .yot ../k-before
