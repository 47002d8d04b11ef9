# A small history for the inspection transcripts, built in ./h (sourced).
#
#   A  root (trunk)            03-01 09:00  alice  "root\nsecond line"
#   B  A                       03-02 10:00  alice  edits a.txt
#   C  A (branch feature)      03-02 10:00  bob    edits b.txt; same time as B
#   D  C (feature)             03-03 08:30  bob    adds c.txt
#   M  B + D (merge, trunk)    03-04 12:00  alice  takes c.txt from D
#   E  M, tag v1               03-05 23:59:59 carol  chmod only of a.txt, comment with <&>
#   F  B (branch old)          03-04 00:00  dave   closed by a control artifact
#   G  E                       03-06 07:00  alice  arrives after its child H
#   H  G                       03-06 08:00  alice  edits a.txt, drops b.txt, cherry-picks C, backs out D
#   P  H + a phantom           03-07 00:00  erin   names a merge parent the store lacks
# E's comment is amended to "amended comment\nsecond line".
seed() { yot-test-seed "$@"; }
yot init h >/dev/null
cd h
printf 'a1\n' > a.txt
printf 'b1\n' > b.txt
seed track . a.txt b.txt
A=$(seed commit . --branch trunk --user alice --date 2026-03-01T09:00:00 --comment "root
second line")
printf 'a2\n' > a.txt
B=$(seed commit . --user alice --date 2026-03-02T10:00:00 --comment "edit a")
printf 'a1\n' > a.txt
printf 'b2\n' > b.txt
C=$(seed commit . --parent "$A" --branch feature --user bob --date 2026-03-02T10:00:00 --comment "edit b")
printf 'c1\n' > c.txt
seed track . c.txt
D=$(seed commit . --user bob --date 2026-03-03T08:30:00 --comment "add c")
printf 'a2\n' > a.txt
M=$(seed commit . --parent "$B" --merge "$D" --branch trunk --user alice --date 2026-03-04T12:00:00 --comment "merge feature")
chmod +x a.txt
E=$(seed commit . --tag v1 --user carol --date 2026-03-05T23:59:59 --comment "release <1> & more")
chmod -x a.txt
printf 'a2\n' > a.txt
printf 'b1\n' > b.txt
seed untrack . c.txt
F=$(seed commit . --parent "$B" --branch old --user dave --date 2026-03-04T00:00:00 --comment "old idea")
CLOSE=$(seed control . --date 2026-03-04T01:00:00 "+closed $F")
chmod +x a.txt
printf 'c1\n' > c.txt
seed track . c.txt
G=$(seed commit . --parent "$E" --branch trunk --user alice --date 2026-03-06T07:00:00 --comment "late parent" --defer ../g.artifact)
printf 'a3\n' > a.txt
seed untrack . b.txt
H=$(seed commit . --parent "$G" --cherrypick "$C" --backout "$D" --user alice --date 2026-03-06T08:00:00 --comment "early child")
seed put . ../g.artifact
GHOST=0000000000000000000000000000000000000000000000000000000000000001
P=$(seed commit . --merge "$GHOST" --user erin --date 2026-03-07T00:00:00 --comment "with a ghost")
AMEND=$(seed control . --date 2026-03-06T00:00:00 "+comment $E amended\\scomment\\nsecond\\sline")
# Names for the letters above: full names, and the 12- and 10-digit forms.
nm() {
  local script="" v h
  for v in A B C D M E F G H P CLOSE AMEND GHOST; do
    h=${!v}
    script+="s/$h/$v/g;s/${h:0:12}/$v/g;s/${h:0:10}/$v/g;"
  done
  sed "$script"
}
