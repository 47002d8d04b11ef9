annotate (blame, praise): for each line of a file at a check-in, the
check-in that brought it, over every ancestry edge.

  $ export USER=alice
  $ at() { SOURCE_DATE_EPOCH=$1 "${@:2}"; }
  $ yot init r >/dev/null
  $ cd r
  $ printf 'one\ntwo\nthree\nfour\nfive\n' > f.txt
  $ yot add f.txt >/dev/null
  $ at 1767225600 yot commit -m first >/dev/null 2>&1
  $ A=$(yot info current | head -1)

A branch changes line 2, the trunk changes line 4, and a merge takes both:
line 2 stays credited to the branch, not to the merge.

  $ printf 'one\nTWO\nthree\nfour\nfive\n' > f.txt
  $ B=$(yot-test-seed commit . --parent "$A" --branch feature --user bob --date 2026-01-02T00:00:00 --comment branch)
  $ printf 'one\ntwo\nthree\nFOUR\nfive\n' > f.txt
  $ C=$(yot-test-seed commit . --parent "$A" --branch trunk --user carol --date 2026-01-03T00:00:00 --comment trunk)
  $ printf 'one\nTWO\nthree\nFOUR\nfive\nsix\n' > f.txt
  $ M=$(yot-test-seed commit . --parent "$C" --merge "$B" --user dave --date 2026-01-04T00:00:00 --comment merge)
  $ nm() { sed "s/$A/A/g;s/${A:0:12}/A/g;s/${A:0:10}/A/g;s/$B/B/g;s/${B:0:12}/B/g;s/${B:0:10}/B/g;s/$C/C/g;s/${C:0:12}/C/g;s/${C:0:10}/C/g;s/$M/M/g;s/${M:0:12}/M/g;s/${M:0:10}/M/g"; }
  $ yot annotate f.txt | nm
  A 2026-01-01     1: one
  B 2026-01-02     2: TWO
  A 2026-01-01     3: three
  C 2026-01-03     4: FOUR
  A 2026-01-01     5: five
  M 2026-01-04     6: six
  $ yot annotate f.txt > with-cache
  $ rm -r .yot-cache
  $ yot annotate f.txt | cmp - with-cache && echo same without the cache
  same without the cache
  $ yot blame f.txt | nm
  A 2026-01-01         alice: one
  B 2026-01-02           bob: TWO
  A 2026-01-01         alice: three
  C 2026-01-03         carol: FOUR
  A 2026-01-01         alice: five
  M 2026-01-04          dave: six
  $ yot praise f.txt "$B" | nm
  A 2026-01-01         alice: one
  B 2026-01-02           bob: TWO
  A 2026-01-01         alice: three
  A 2026-01-01         alice: four
  A 2026-01-01         alice: five
  $ yot annotate -R . f.txt "$C" | nm
  A 2026-01-01     1: one
  A 2026-01-01     2: two
  A 2026-01-01     3: three
  C 2026-01-03     4: FOUR
  A 2026-01-01     5: five

The window: -n limits it, -l lists it, --full writes whole names.

  $ yot annotate -n 1 f.txt | nm
  M 2026-01-04     1: one
  M 2026-01-04     2: TWO
  M 2026-01-04     3: three
  M 2026-01-04     4: FOUR
  M 2026-01-04     5: five
  M 2026-01-04     6: six
  $ yot annotate -n 2 f.txt "$C" | nm
  A 2026-01-01     1: one
  A 2026-01-01     2: two
  A 2026-01-01     3: three
  C 2026-01-03     4: FOUR
  A 2026-01-01     5: five
  $ yot annotate -l f.txt | nm
  version M 2026-01-04T00:00:00
  version C 2026-01-03T00:00:00
  version B 2026-01-02T00:00:00
  version A 2026-01-01T00:00:00
  ---
  A 2026-01-01     1: one
  B 2026-01-02     2: TWO
  A 2026-01-01     3: three
  C 2026-01-03     4: FOUR
  A 2026-01-01     5: five
  M 2026-01-04     6: six
  $ yot annotate -l -n 2 --full f.txt | nm
  version M 2026-01-04T00:00:00
  version C 2026-01-03T00:00:00
  ---
  C 2026-01-03     1: one
  M 2026-01-04     2: TWO
  C 2026-01-03     3: three
  C 2026-01-03     4: FOUR
  C 2026-01-03     5: five
  M 2026-01-04     6: six
  $ yot annotate -n 0 f.txt | nm | head -1
  A 2026-01-01     1: one

An abbreviation of blame is the annotate format.

  $ yot blam f.txt | nm | head -1
  A 2026-01-01     1: one

Lines keep their bytes: an unterminated last line stays unterminated, and
an empty file prints nothing.

  $ printf 'x\ny' > tail.txt
  $ : > empty.txt
  $ printf 'a\0b' > bin.dat
  $ yot add tail.txt empty.txt bin.dat >/dev/null
  $ at 1767484800 yot commit -m more >/dev/null 2>&1
  $ yot annotate tail.txt | sed 's/^[0-9a-f]\{12\}/X/'
  X 2026-01-04     1: x
  X 2026-01-04     2: y (no-eol)
  $ yot annotate empty.txt
  $ yot annotate bin.dat
  yot annotate: 'bin.dat': cannot annotate binary content
  [1]
  $ echo extra > loose.txt
  $ yot annotate loose.txt
  yot annotate: 'loose.txt' is not tracked at the current check-out
  [1]
  $ yot annotate nowhere.txt
  yot annotate: 'nowhere.txt': no such tracked file
  [1]
  $ yot annotate f.txt nosuch
  yot annotate: check-in 'nosuch' not found
  [1]

The per-path change index: a check-in it records as not changing the file
takes its primary parent's version unread, so only the versions that touch
the file are read. A history of edits, a rename away and back, a merge, a
deletion, a re-addition and a change of permission alone; the answers with
the index, without it (YOT_NO_FILE_INDEX) and without any cache agree.

  $ cd ..
  $ yot init idx >/dev/null
  $ cd idx
  $ seed() { yot-test-seed "$@"; }
  $ printf '1\n2\n3\n4\n5\n' > f.txt
  $ echo g0 > g.txt
  $ seed track . f.txt g.txt
  $ A=$(seed commit . --branch trunk --date 2026-02-01T00:00:00 --comment a)
  $ printf '1\n2b\n3\n4\n5\n' > f.txt
  $ B=$(seed commit . --date 2026-02-02T00:00:00 --comment "edit f")
  $ printf '1\n2\n3\n4\n5\n' > f.txt
  $ echo g1 > g.txt
  $ C=$(seed commit . --parent "$A" --branch side --date 2026-02-03T00:00:00 --comment "edit g")
  $ yot mv f.txt old.txt >/dev/null
  $ at 1770336000 yot commit -m "rename away" >/dev/null 2>&1
  $ D=$(yot info current | head -1)
  $ yot mv old.txt f.txt >/dev/null
  $ printf '1\n2\n3\n4d\n5\n' > f.txt
  $ at 1770422400 yot commit -m "rename back and edit" >/dev/null 2>&1
  $ E=$(yot info current | head -1)
  $ printf '1\n2b\n3\n4d\n5\n' > f.txt
  $ M=$(seed commit . --parent "$B" --merge "$E" --branch trunk --date 2026-02-08T00:00:00 --comment merge)
  $ seed untrack . f.txt
  $ rm f.txt
  $ N=$(seed commit . --date 2026-02-09T00:00:00 --comment "delete f")
  $ for i in 1 2 3 4 5 6; do echo g$i > g.txt; seed commit . --date 2026-02-1${i}T00:00:00 --comment "g $i" >/dev/null; done
  $ printf '0\n1\n2b\n3\n' > f.txt
  $ seed track . f.txt
  $ O=$(seed commit . --date 2026-02-17T00:00:00 --comment "back")
  $ for i in 1 2 3; do echo h$i > g.txt; seed commit . --date 2026-02-2${i}T00:00:00 --comment "h $i" >/dev/null; done
  $ chmod +x f.txt
  $ R=$(seed commit . --date 2026-02-24T00:00:00 --comment "chmod f")
  $ printf '0\n1\n2b\n3\nend\n' > f.txt
  $ S=$(seed commit . --date 2026-02-25T00:00:00 --comment "end")
  $ echo h9 > g.txt
  $ T=$(seed commit . --date 2026-02-26T00:00:00 --comment "last g")
  $ runs() {
  >   for v in "$T" "$S" "$R" "$O" "$N" "$M" "$E" "$D" "$C"; do
  >     yot annotate f.txt "$v"; echo "[$?]"
  >     yot annotate -l -n 4 f.txt "$v"; echo "[$?]"
  >     yot blame f.txt "$v"; echo "[$?]"
  >   done 2>&1
  > }
  $ runs > ../with-index
  $ YOT_NO_FILE_INDEX=1 runs | cmp - ../with-index && echo same without the index
  same without the index
  $ rm -r .yot-cache
  $ runs | cmp - ../with-index && echo same without the cache
  same without the cache
  $ yot annotate f.txt "$M" | sed "s/^${A:0:12}/A/;s/^${B:0:12}/B/;s/^${E:0:12}/E/"
  A 2026-02-01     1: 1
  B 2026-02-02     2: 2b
  A 2026-02-01     3: 3
  E 2026-02-07     4: 4d
  A 2026-02-01     5: 5
  $ yot annotate f.txt "$N"
  yot annotate: 'f.txt' is not tracked at the current check-out
  [1]

Of the 20 versions of the window, the 9 that touch f.txt are read (the
root, the edits, both renames, the merge, the deletion, the re-addition
and the change of permission); once read they are proven, and a later
run takes their content names from the index; without the index, all 20.

  $ rm -f .yot-cache/fproof
  $ YOT_MANIFEST_READS=1 yot annotate f.txt "$T" 2>&1 >/dev/null
  manifest-reads: 9
  $ YOT_MANIFEST_READS=1 yot annotate f.txt "$T" 2>&1 >/dev/null
  manifest-reads: 0
  $ YOT_MANIFEST_READS=1 YOT_NO_FILE_INDEX=1 yot annotate f.txt "$T" 2>&1 >/dev/null
  manifest-reads: 20

A check-in made after the index was written is found by extending it.

  $ printf '0\n1\n2b\n3\nend\nmore\n' > f.txt
  $ U=$(seed commit . --date 2026-02-27T00:00:00 --comment "more")
  $ YOT_MANIFEST_READS=1 yot annotate f.txt "$U" 2>&1 >/dev/null
  manifest-reads: 1
  $ yot annotate f.txt "$U" | tail -2 | sed "s/^${S:0:12}/S/;s/^${U:0:12}/U/"
  S 2026-02-25     5: end
  U 2026-02-27     6: more
  $ cd ../r

Usage.

  $ yot annotate
  yot annotate: no file given
  try 'yot annotate --help'
  [2]
  $ yot annotate f.txt -n
  yot annotate: unknown option '-n'
  try 'yot annotate --help'
  [2]
  $ yot annotate f.txt -n many
  yot annotate: unknown option 'many'
  try 'yot annotate --help'
  [2]
  $ yot annotate f.txt v w
  yot annotate: unexpected argument 'w'
  try 'yot annotate --help'
  [2]
  $ yot annotate --frob f.txt
  yot annotate: unknown option '--frob'
  try 'yot annotate --help'
  [2]
  $ yot annotate --frob -h | tail -1
  aliases: blame, praise
