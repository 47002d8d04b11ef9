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
