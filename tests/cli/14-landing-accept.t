Landing a branch: accept in the checkout, accept on a bare store, update,
a stacked pair landed bottom-up, a branch merged by hand, the refusals
that leave the store as it was, and the working area a killed run left.

  $ export USER=alice SOURCE_DATE_EPOCH=1767225600
  $ ci() { yot commit "$@" 2>/dev/null | cut -d' ' -f2; }
  $ kept="$PWD/kept.yot"
  $ keep() { cp .yot "$kept"; }
  $ unchanged() { cmp .yot "$kept" && echo unchanged; }
  $ yot init r >/dev/null
  $ cd r
  $ printf 'a\nb\nc\nd\ne\nf\ng\n' > f.txt
  $ yot add f.txt >/dev/null
  $ BASE=$(ci -m base)

feature edits the top of f.txt and adds a file in two check-ins; clash
and trunk edit the last line; done is merged into trunk by hand; up
starts at the base; s2 follows s1; stranger shares no ancestor.

  $ printf 'a\nB\nc\nd\ne\nf\ng\n' > f.txt
  $ F1=$(ci -m 'feat one' --branch feature)
  $ echo new > n.txt; yot add n.txt >/dev/null
  $ F2=$(ci -m 'feat two')
  $ yot update $BASE >/dev/null 2>&1
  $ printf 'a\nb\nc\nd\ne\nf\nX\n' > f.txt
  $ ci -m clash --branch clash --allow-fork >/dev/null
  $ yot update $BASE >/dev/null 2>&1
  $ echo up > u.txt; yot add u.txt >/dev/null
  $ ci -m up --branch up --allow-fork >/dev/null
  $ yot update $BASE >/dev/null 2>&1
  $ echo done > d.txt; yot add d.txt >/dev/null
  $ ci -m done --branch done --allow-fork >/dev/null
  $ yot update trunk >/dev/null 2>&1
  $ printf 'a\nb\nc\nd\ne\nf\nG\n' > f.txt
  $ ci -m 'trunk edit' --allow-fork >/dev/null
  $ yot merge done >/dev/null 2>&1
  $ ci -m 'merge done' >/dev/null
  $ echo 1 > s.txt; yot add s.txt >/dev/null
  $ ci -m 'stack 1' --branch s1 >/dev/null
  $ echo 2 > s.txt; ci -m 'stack 2' --branch s2 >/dev/null
  $ yot-test-seed commit . --parent '' --branch stranger --comment alone >/dev/null
  $ yot update trunk >/dev/null 2>&1
  $ open() { yot landing open --branch "$1" ${2:+--to $2} -m "Land $1"; }
  $ L=$(open feature); K=$(open clash); U=$(open up); D=$(open done)
  $ S1=$(open s1); S2=$(open s2 s1); X=$(open stranger)
  $ ids() {
  >   local e=
  >   for v in L K U D S1 S2 X R; do
  >     h=${!v:-}
  >     [ -n "$h" ] && e="$e;s/$h/$v/g;s/${h:0:12}/$v/g"
  >   done
  >   sed "${e#;}"
  > }
  $ yot landing comment $L -m 'Looks right.' >/dev/null
  $ yot landing show $L | sed -n 's/^merges/&/p'
  merges   clean

Refusals, each leaving the store byte for byte as it was: a checkout on
another branch, uncommitted work, a stale or unknown --expect-tip, a
stacked landing, unrelated histories, conflicts on the store (accept -R
and update), a foreign directory where the working area goes.

  $ keep
  $ yot update feature >/dev/null 2>&1
  $ yot landing accept $L 2>&1 | ids
  yot landing: this checkout is on 'feature'; L lands on 'trunk' \xe2\x80\x94 update first (esc)
  $ yot update trunk >/dev/null 2>&1
  $ echo local >> f.txt
  $ yot landing accept $L 2>&1 | ids
  yot landing: this checkout has uncommitted changes; commit or stash them, then accept
  $ yot revert >/dev/null 2>&1
  $ yot landing accept $L --expect-tip $F1 2>&1 | sed "s/$F2/F2/;s/$F1/F1/"; echo "status ${PIPESTATUS[0]}"
  yot landing: branch feature is at F2, not F1; nothing was written
  status 6
  $ yot landing accept $L --expect-tip nosuch
  yot landing: --expect-tip 'nosuch' names no check-in
  [1]
  $ yot landing accept $S2 2>&1 | ids
  yot landing: S2 lands on 's1', which has its own open landing S1
  yot landing: land S1 first, or retarget this one with 'yot landing retarget S2 --to BRANCH'
  $ yot landing accept $X 2>&1 | ids
  yot landing: 'stranger' and 'trunk' share no common ancestor
  $ yot landing accept $K -R . 2>&1 | ids; echo "status ${PIPESTATUS[0]}"
  yot landing: K does not merge cleanly into 'trunk'; nothing was written
  yot landing: conflict f.txt
  yot landing: merge the target into the branch from a checkout, resolve, and push
  status 5
  $ yot landing update $K 2>&1 | ids; echo "status ${PIPESTATUS[0]}"
  yot landing: 'trunk' does not merge cleanly into 'clash'; nothing was written
  yot landing: conflict f.txt
  yot landing: merge the target into the branch from a checkout, resolve, and push
  status 5
  $ mkdir .yot-tmp-landing-${L:0:12}; echo mine > .yot-tmp-landing-${L:0:12}/keep
  $ yot landing accept $L -R . 2>&1 | ids
  yot landing: '.yot-tmp-landing-L' is in the way of the working area; move it
  $ cat .yot-tmp-landing-${L:0:12}/keep; rm -r .yot-tmp-landing-${L:0:12}
  mine
  $ unchanged
  unchanged

A target redirected by someone else needs --to to confirm it, and a
wrong --to is refused.

  $ yot landing retarget $U --to clash --user bob >/dev/null
  $ keep
  $ yot landing accept $U 2>&1 | ids
  yot landing: U was retargeted to 'clash' by bob at 2026-01-01T00:00:00.000; accept it with '--to clash' to confirm
  $ yot landing accept $U --to trunk 2>&1 | ids
  yot landing: U lands on 'clash', not 'trunk'; nothing was written
  $ unchanged
  unchanged
  $ export SOURCE_DATE_EPOCH=1767225660
  $ yot landing retarget $U --to trunk >/dev/null

Accept in the checkout: the merge check-in has both parents, carries the
landing tag, and the branch's old tip is closed.

  $ yot landing accept $L | ids
  2 files: 1 added, 1 edited
  accepted L feature -> trunk
  $ M=$(yot info trunk | head -1)
  $ yot info trunk | sed "s/$F2/F2/" | grep -E '^(branch|parent|merge):' | cut -d: -f1
  branch
  parent
  merge
  $ yot info trunk | sed -n 's/^merge: *//p' | sed "s/$F2/F2/"
  F2
  $ yot tag list --raw $M | grep '^landing' | ids
  landing L
  $ yot tag list --raw $F2 | grep '^closed'
  closed
  $ cat n.txt; yot status | tail -1
  new
  nothing to report
  $ yot landing ls --all | ids | grep feature
  L accepted feature -> trunk Land feature
  $ yot landing accept $L 2>&1 | ids
  yot landing: L is already accepted

Update merges the target into the branch on the store, without touching
the checkout; a second run finds nothing to do.

  $ yot landing update $U | ids | sed 's/ [0-9a-f]\{12\}$/ HASH/;2s/.*/REPLY/'
  updated U up <- trunk HASH
  REPLY
  $ yot info up | sed -n 's/^merge: *//p' | grep -c "^$M"
  1
  $ yot landing update $U; echo "status $?"
  'up' already contains 'trunk'; nothing to do
  status 0
  $ yot status | tail -1
  nothing to report

A stacked pair lands bottom-up: s2 is retargeted onto trunk and accepts.

  $ yot landing accept $S1 | ids
  s.txt added
  accepted S1 s1 -> trunk
  retargeted 1 stacked landing(s) onto 'trunk'
  $ yot landing accept $S2 | ids
  s.txt edited
  accepted S2 s2 -> trunk
  $ cat s.txt
  2

A branch merged by hand settles as already contained; the message is not
used.

  $ yot landing accept $D -m unused | ids
  accepted D done -> trunk (already contained; nothing to merge)

A landing aimed at a branch that already landed, or whose landing was
rejected, is refused.

  $ yot landing reject $K >/dev/null
  $ A=$(open done s1); B=$(open feature clash)
  $ keep
  $ yot landing accept $A 2>&1 | ids | sed "s/${A:0:12}/A/"
  yot landing: A lands on 's1', which already landed (S1)
  yot landing: retarget it with 'yot landing retarget A --to trunk'
  $ yot landing accept $B 2>&1 | ids | sed "s/${B:0:12}/B/"
  yot landing: B lands on 'clash', whose landing K was rejected
  yot landing: landing here would put this work on a branch nobody will land;
  yot landing: retarget it with 'yot landing retarget B --to trunk'
  $ unchanged
  unchanged

Accept with -R on a bare store merges in a working area that is gone
afterwards.

  $ mkdir ../bare; cp .yot ../bare/.yot; cd ../bare
  $ yot landing accept $U -R . | ids
  accepted U up -> trunk
  $ ls -A | grep landing
  [1]
  $ yot info trunk -R . | sed -n 's/^merge: *//p' | cut -c1-12 | grep -c .
  1
  $ cd ../r

A run killed in the working area leaves it behind; status and extras of
the checkout holding the store do not show it, and the next run removes
it and lands.

  $ echo more >> n.txt; ci -m 'more' --branch late >/dev/null
  $ yot update trunk >/dev/null 2>&1
  $ R=$(open late)
  $ yot settings before-commit 'kill -9 $PPID' >/dev/null
  $ bash -c 'yot landing accept $0 -R . >/dev/null 2>&1; echo "status $?"' $R 2>/dev/null
  status 137
  $ ls -A | grep -c '^.yot-tmp-landing-'
  1
  $ yot status | grep -c yot-tmp; yot extras
  0
  $ yot settings before-commit '' >/dev/null
  $ yot landing accept $R -R . | ids
  accepted R late -> trunk
  $ ls -A | grep -c '^.yot-tmp-landing-'
  0
  [1]
