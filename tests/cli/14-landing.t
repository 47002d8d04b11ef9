The landing verb: a reviewer's session in one repository made by real
commits. Every post is a forum artifact the strict reader accepts; ls,
show and every refusal leave the store byte for byte as it was.

  $ export USER=alice SOURCE_DATE_EPOCH=1767225600
  $ ci() { yot commit "$@" 2>/dev/null | cut -d' ' -f2; }
  $ kept="$PWD/kept.yot"
  $ keep() { cp .yot "$kept"; }
  $ unchanged() { cmp .yot "$kept" && echo unchanged; }
  $ kind() { yot artifact "$1" | sed -n '2p;$p'; }
  $ yot init r >/dev/null
  $ cd r
  $ printf 'a\nb\nc\nd\ne\nf\ng\n' > f.txt
  $ yot add f.txt >/dev/null
  $ BASE=$(ci -m base)

Branches: feature edits the top of f.txt in two check-ins, clash and
trunk its last line, done adds a file and is merged into trunk, s1 to s4
follow each other, long holds 52 check-ins, stranger shares no ancestor.

  $ printf 'a\nB\nc\nd\ne\nf\ng\n' > f.txt
  $ F1=$(ci -m 'feat one' --branch feature)
  $ printf 'A\nB\nc\nd\ne\nf\ng\n' > f.txt
  $ F2=$(ci -m 'feat two')
  $ yot update $BASE >/dev/null 2>&1
  $ printf 'a\nb\nc\nd\ne\nf\nX\n' > f.txt
  $ CLASH=$(ci -m clash --branch clash --allow-fork)
  $ yot update $BASE >/dev/null 2>&1
  $ echo done > d.txt
  $ yot add d.txt >/dev/null
  $ DONE=$(ci -m 'done' --branch done --allow-fork)
  $ yot update trunk >/dev/null 2>&1
  $ printf 'a\nb\nc\nd\ne\nf\nG\n' > f.txt
  $ TRUNK=$(ci -m 'trunk edit' --allow-fork)
  $ yot merge done >/dev/null 2>&1
  $ MERGED=$(ci -m 'merge done')
  $ for i in 1 2 3 4; do echo $i > s.txt; yot add s.txt >/dev/null 2>&1; ci -m "stack $i" --branch s$i >/dev/null; done
  $ yot update trunk >/dev/null 2>&1
  $ echo 1 > l.txt; yot add l.txt >/dev/null 2>&1; ci -m 'long 1' --branch long >/dev/null
  $ for i in $(seq 2 52); do echo $i > l.txt; yot-test-seed commit . --comment "long $i" >/dev/null; done
  $ yot update trunk >/dev/null 2>&1
  $ yot-test-seed commit . --parent '' --branch stranger --comment alone >/dev/null
  $ yot update trunk >/dev/null 2>&1
  $ ids() {
  >   local e=
  >   for v in L K S D S1 S2 S3 S4 G N1; do
  >     h=${!v:-}
  >     [ -n "$h" ] && e="$e;s/$h/$v/g;s/${h:0:12}/$v/g"
  >   done
  >   sed "${e#;}"
  > }

No landing yet: ls prints nothing, with or without --all.

  $ keep
  $ yot landing ls
  $ yot landing ls --all
  $ unchanged
  unchanged

Usage: the one-line usage, the help, unknown and missing words, options
of other actions.

  $ yot landing
  yot landing: usage: yot landing open|ls|show|comment|accept|reject|retarget|update
  [2]
  $ yot landing --help | head -3
  usage: yot landing open --branch NAME [--to TARGET] -m MESSAGE [--user NAME] [--mimetype TYPE]
         yot landing ls [--all]
         yot landing show ID
  $ yot landing show --help | head -1
  usage: yot landing open --branch NAME [--to TARGET] -m MESSAGE [--user NAME] [--mimetype TYPE]
  $ yot landing open --branch
  yot landing: unknown option '--branch'
  try 'yot landing --help'
  [2]
  $ yot landing frobnicate
  yot landing: unknown option 'frobnicate'
  try 'yot landing --help'
  [2]
  $ yot landing ls --bogus
  yot landing: unknown option '--bogus'
  try 'yot landing --help'
  [2]
  $ yot landing show a b
  yot landing: unexpected argument 'b'
  try 'yot landing --help'
  [2]
  $ yot landing show
  yot landing: show needs a landing id
  [2]
  $ yot landing comment
  yot landing: needs a landing id
  [2]
  $ yot landing retarget
  yot landing: retarget needs a landing id
  [2]
  $ yot landing retarget abc
  yot landing: retarget needs --to TARGET
  [2]
  $ yot landing ls --expect-tip abc
  yot landing: --expect-tip is only valid with accept
  [2]
  $ yot landing show x --reply-to abc
  yot landing: --reply-to is only valid with comment
  [2]
  $ yot landing reject x --reply-to abc
  yot landing: --reply-to is only valid with comment
  [2]
  $ yot landing open -m hi
  yot landing: open needs --branch NAME
  [2]
  $ yot landing open --branch feature
  yot landing: open needs -m MESSAGE
  [2]

Refusals of open: empty message, no title line, unknown names, a branch
on itself, no author.

  $ yot landing open --branch feature -m ''
  yot landing: the message must not be empty
  [1]
  $ yot landing open --branch feature -m '  
  >  
  > '
  yot landing: the message must open with a title line
  [1]
  $ yot landing open --branch nosuch -m hi
  yot landing: branch 'nosuch' not found
  [1]
  $ yot landing open --branch feature --to nosuch -m hi
  yot landing: target 'nosuch' not found
  [1]
  $ yot landing open --branch trunk -m hi
  yot landing: a branch cannot land on itself
  [1]
  $ yot landing open --branch feature --to feature -m hi
  yot landing: a branch cannot land on itself
  [1]
  $ yot landing open --branch feature -m hi --user ''
  yot landing: --user is required (no checkout default here)
  [1]
  $ USER= LOGNAME= yot landing open --branch feature -m hi
  yot landing: --user is required (no checkout default here)
  [1]
  $ yot landing comment abc -m hi
  yot landing: unknown landing 'abc'
  [1]
  $ yot landing comment abc
  yot landing: unknown landing 'abc'
  [1]
  $ yot landing accept abc
  yot landing: unknown landing 'abc'
  [1]
  $ unchanged
  unchanged

Opening: the message splits into the title and the prose; the id is the
opener's full name.

  $ L=$(yot landing open --branch feature -m 'Add the feature  
  > 
  >   It changes the top of f.txt.
  > Two lines of prose.  
  > ')
  $ echo ${#L}
  64
  $ kind $L
  type: forum post
  Z: verified
  $ yot artifact $L --raw
  D 2026-01-01T00:00:00.000
  H Add\sthe\sfeature
  U alice
  W 95
  yot-landing: 1
  branch: feature
  target: trunk
  
  It changes the top of f.txt.
  Two lines of prose.
  
  Z 36133cc020c74af29ca85c3cb9c01e70
  $ keep
  $ yot landing open --branch feature --to clash -m again 2>&1 | ids
  yot landing: 'feature' already has an open landing (L)
  $ unchanged
  unchanged
  $ yot landing ls | sed "s/${L:0:12}/L/"
  L open feature -> trunk Add the feature
  $ yot landing ls whatever | sed "s/${L:0:12}/L/"
  L open feature -> trunk Add the feature
  $ yot landing show ${L:0:6} | sed "s/$L/L/"
  landing  L
  branch   feature -> trunk
  state    open
  author   alice
  opened   2026-01-01T00:00:00.000
  merges   clean
  
  Add the feature
  
  It changes the top of f.txt.
  Two lines of prose.
  
  checkin d65a87600849  2026-01-01T00:00:00  feat one
  checkin e186253eb09c  2026-01-01T00:00:00  feat two
  $ unchanged
  unchanged

Comments: to the opener, to an earlier comment of the thread, to the
opener named with --reply-to; a post of another thread is refused.

  $ export SOURCE_DATE_EPOCH=1767225660
  $ yot landing comment ${L:0:8}
  yot landing: comment needs -m MESSAGE
  [1]
  $ C1=$(yot landing comment ${L:0:8} -m 'Looks right.')
  $ kind $C1
  type: forum post
  Z: verified
  $ yot artifact $C1 --raw | grep -E '^[GIH] ' | sed "s/$L/L/"
  G L
  I L
  $ export SOURCE_DATE_EPOCH=1767225720
  $ C2=$(yot landing comment $L --reply-to $C1 -m 'Agreed,
  > but see f.txt.' --mimetype text/x-markdown --user bob)
  $ yot artifact $C2 --raw | grep -E '^[GINU] ' | sed "s/$L/L/; s/$C1/C1/"
  G L
  I C1
  N text/x-markdown
  U bob
  $ C3=$(yot landing comment $L --reply-to $L -m 'Same as none.' --mimetype text/x-fossil-wiki)
  $ yot artifact $C3 --raw | grep -E '^[GIN] ' | sed "s/$L/L/"
  G L
  I L
  $ P=$(echo hello | yot forum post --title 'Another thread')
  $ keep
  $ yot landing comment $L --reply-to $P -m no 2>&1 | sed "s/$P/P/; s/${L:0:12}/L/"
  yot landing: 'P' is not a post in L's thread
  $ yot landing comment $L --reply-to 1234 -m no
  yot landing: '1234' is not an artifact hash
  [1]
  $ unchanged
  unchanged

The other landings: a conflicting pair, an unrelated pair, an up-to-date
pair, the stack and the long branch.

  $ export SOURCE_DATE_EPOCH=1767225780
  $ K=$(yot landing open --branch clash -m 'Clash')
  $ S=$(yot landing open --branch stranger -m 'Stranger')
  $ D=$(yot landing open --branch done -m 'Done already')
  $ S1=$(yot landing open --branch s1 -m 'Stack one')
  $ S2=$(yot landing open --branch s2 --to s1 -m 'Stack two')
  $ S3=$(yot landing open --branch s3 --to s2 -m 'Stack three')
  $ S4=$(yot landing open --branch s4 --to s3 -m 'Stack four')
  $ G=$(yot landing open --branch long -m 'Long')
  $ keep
  $ yot landing ls | ids
  L open feature -> trunk Add the feature
  K open clash -> trunk Clash
  S open stranger -> trunk Stranger
  D open done -> trunk Done already
  S1 open s1 -> trunk Stack one
    S2 open s2 -> s1 Stack two
      S3 open s3 -> s2 Stack three
        S4 open s4 -> s3 Stack four
  G open long -> trunk Long
  $ yot landing show $K | ids
  landing  K
  branch   clash -> trunk
  state    open
  author   alice
  opened   2026-01-01T00:03:00.000
  merges   conflict (1)
  conflict f.txt
  
  Clash
  
  checkin 8fbe1b367840  2026-01-01T00:00:00  clash
  $ yot landing show $S | ids
  landing  S
  branch   stranger -> trunk
  state    open
  author   alice
  opened   2026-01-01T00:03:00.000
  merges   unrelated
  
  Stranger
  
  checkin c2847a39fe9b  2026-01-01T00:00:00  alone
  $ yot landing show $D | ids
  landing  D
  branch   done -> trunk
  state    open
  author   alice
  opened   2026-01-01T00:03:00.000
  merges   up-to-date
  
  Done already
  $ yot landing show $S2 | ids
  landing  S2
  branch   s2 -> s1
  state    open
  author   alice
  opened   2026-01-01T00:03:00.000
  on       s1 (S1, not yet landed)
  under    s3 (S3)
  merges   clean
  
  Stack two
  
  checkin aa4710158f66  2026-01-01T00:00:00  stack 2
  $ yot landing show $G | ids | sed -n '1,12p;/^\.\.\./p'
  landing  G
  branch   long -> trunk
  state    open
  author   alice
  opened   2026-01-01T00:03:00.000
  merges   clean
  
  Long
  
  checkin 3b2a185f5762  2026-01-01T00:00:00  long 1
  checkin b934bf8152bb  2026-01-01T00:00:00  long 2
  checkin 5a1a5d42e44d  2026-01-01T00:00:00  long 3
  ... 2 more check-in(s) not shown
  $ yot landing show $G | grep -c '^checkin '
  50
  $ unchanged
  unchanged

Rejecting: once, then refused; a comment on the rejected landing is
accepted; ls hides it, ls --all shows it.

  $ export SOURCE_DATE_EPOCH=1767225840
  $ R=$(yot landing reject $L -m 'Not now.' --user carol)
  $ kind $R
  type: forum post
  Z: verified
  $ yot artifact $R --raw | grep -E '^[GIW] |^yot|^Not' | sed "s/$L/L/"
  G L
  I L
  W 38
  yot-landing-state: rejected
  Not now.
  $ keep
  $ yot landing reject $L 2>&1 | ids
  yot landing: L is already rejected
  $ yot landing retarget $L --to clash 2>&1 | ids
  yot landing: L is already rejected
  $ unchanged
  unchanged
  $ yot landing comment $L -m 'Still worth a look later.' >/dev/null
  $ yot landing ls | ids
  K open clash -> trunk Clash
  S open stranger -> trunk Stranger
  D open done -> trunk Done already
  S1 open s1 -> trunk Stack one
    S2 open s2 -> s1 Stack two
      S3 open s3 -> s2 Stack three
        S4 open s4 -> s3 Stack four
  G open long -> trunk Long
  $ yot landing ls --all | ids
  L rejected feature -> trunk Add the feature
  K open clash -> trunk Clash
  S open stranger -> trunk Stranger
  D open done -> trunk Done already
  S1 open s1 -> trunk Stack one
    S2 open s2 -> s1 Stack two
      S3 open s3 -> s2 Stack three
        S4 open s4 -> s3 Stack four
  G open long -> trunk Long
  $ yot landing show $L | ids
  landing  L
  branch   feature -> trunk
  state    rejected
  settled  carol  2026-01-01T00:04:00.000
  author   alice
  opened   2026-01-01T00:00:00.000
  merges   clean
  
  Add the feature
  
  It changes the top of f.txt.
  Two lines of prose.
  
  checkin d65a87600849  2026-01-01T00:00:00  feat one
  checkin e186253eb09c  2026-01-01T00:00:00  feat two
  
  alice  2026-01-01T00:01:00.000
      Looks right.
  
  bob  2026-01-01T00:02:00.000
      Agreed,
  but see f.txt.
  
  alice  2026-01-01T00:02:00.000
      Same as none.
  
  carol  2026-01-01T00:04:00.000  rejected this
      Not now.
  
  alice  2026-01-01T00:04:00.000
      Still worth a look later.

A rejected base: s2 still targets s1, so show warns, and it keeps
warning once a newer landing of s1 is open.

  $ yot landing reject $S1 >/dev/null
  $ yot landing show $S2 | ids | sed -n '1,8p'
  landing  S2
  branch   s2 -> s1
  state    open
  author   alice
  opened   2026-01-01T00:03:00.000
  under    s3 (S3)
  WARNING  's1' was rejected (S1); retarget before landing
  merges   clean
  $ N1=$(yot landing open --branch s1 -m 'Stack one again')
  $ yot landing show $S2 | sed "s/${N1:0:12}/N1/" | ids | sed -n '1,9p'
  landing  S2
  branch   s2 -> s1
  state    open
  author   alice
  opened   2026-01-01T00:03:00.000
  on       s1 (N1, not yet landed)
  under    s3 (S3)
  WARNING  's1' was rejected (S1); retarget before landing
  merges   clean

Retargeting: to the current target, to itself, into a cycle, to an
unknown name (each refused), then a good one.

  $ keep
  $ yot landing retarget $K --to trunk 2>&1 | ids
  yot landing: K already lands on 'trunk'
  $ yot landing retarget $K --to clash 2>&1 | ids
  yot landing: 'clash' cannot land on itself
  $ yot landing retarget $N1 --to s4 2>&1 | ids
  yot landing: landing 's1' on 's4' would make a cycle \xe2\x80\x94 's4' already lands on it, directly or through the stack (esc)
  $ yot landing retarget $K --to nosuch 2>&1 | ids
  yot landing: target 'nosuch' not found
  $ unchanged
  unchanged
  $ export SOURCE_DATE_EPOCH=1767225900
  $ yot landing retarget ${K:0:12} --to feature > out
  $ sed -n 1p out | ids
  K now lands on 'feature'
  $ T=$(sed -n 2p out)
  $ kind $T
  type: forum post
  Z: verified
  $ yot artifact $T --raw | grep -E '^[GIW] |^yot' | ids
  G K
  I K
  W 28
  yot-landing-target: feature
  $ yot landing show $K | ids | sed -n '1,6p'
  landing  K
  branch   clash -> feature
  retarget alice  2026-01-01T00:05:00.000
  state    open
  author   alice
  opened   2026-01-01T00:03:00.000
  $ yot landing ls | ids
  K open clash -> feature Clash
  S open stranger -> trunk Stranger
  D open done -> trunk Done already
    S2 open s2 -> s1 Stack two
      S3 open s3 -> s2 Stack three
        S4 open s4 -> s3 Stack four
  G open long -> trunk Long
  N1 open s1 -> trunk Stack one again

Control bytes of a post reach the terminal escaped; line feeds and tabs
of a body stay.

  $ yot landing comment $D -m "$(printf 'bell\a and\ttab\nsecond line')" >/dev/null
  $ yot landing show $D | tail -3
  alice  2026-01-01T00:05:00.000
      bell\\x07 and\ttab (esc)
  second line

120 replies (written straight into the store): show lists 100 of them,
oldest first, and says how many it left out.

  $ mkdir replies
  $ python3 - "$S" <<'PY'
  > import hashlib, sys
  > for i in range(120):
  >     body = "remark %d\n" % i
  >     t = "D 2026-01-02T00:%02d:%02d.000\nG %s\nI %s\nU rev\nW %d\n%s\n" % (i // 60, i % 60, sys.argv[1], sys.argv[1], len(body), body)
  >     t += "Z " + hashlib.md5(t.encode()).hexdigest() + "\n"
  >     open("replies/%03d" % i, "w").write(t)
  > PY
  $ yot-test-seed put-dir . replies
  $ yot landing show $S | grep -c '^rev  '
  100
  $ yot landing show $S | grep -A1 '^rev  ' | sed -n '1,2p;$p'
  rev  2026-01-02T00:00:00.000
      remark 0
      remark 99
  $ yot landing show $S | tail -2
  
  ... 20 more remark(s) not shown

Nothing in the store is other than what the verbs wrote:

  $ yot verify 2>&1 | tail -1
  verified: 262 frames, 261 artifacts, 42632 bytes, 0 faults
