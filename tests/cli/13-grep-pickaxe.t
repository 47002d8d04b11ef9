The pickaxes: -S reports the check-ins where the number of occurrences of
PATTERN changed, -G those where a changed line mentions it.

  $ seed() { yot-test-seed "$@"; }
  $ yot init r >/dev/null
  $ cd r
  $ mkdir dir
  $ at() { n=$1; shift; seed commit . --date "2026-03-$(printf %02d $n)T00:00:00" --comment "c$n" "$@" > ../c$n; }
  $ nm() { local s="" f h; for f in ../c*; do h=$(cat $f); s+="s/${h:0:12}/${f#../}/g;"; done; sed "$s"; }

c1, the root: two needles in a.txt, one in dir/x.txt, one in dirt.txt.

  $ printf 'needle\nhay\nneedle\n' > a.txt
  $ printf 'needle\n' > dir/x.txt
  $ printf 'needle\n' > dirt.txt
  $ printf 'plain\n' > other.txt
  $ seed track . a.txt dir/x.txt dirt.txt other.txt
  $ at 1

c2 adds a needle to other.txt, c3 deletes it again; c4 moves one from a.txt
to other.txt (the total stays); c5 rewrites the line around a needle that
stays, and replaces hay with straw.

  $ printf 'plain\nneedle here\n' > other.txt; at 2
  $ printf 'plain\n' > other.txt; at 3
  $ printf 'needle\nhay\n' > a.txt; printf 'plain\nneedle\n' > other.txt; at 4
  $ printf 'the needle\nstraw\n' > a.txt; at 5

c6 deletes dir/x.txt; c7 removes a line that begins with "--" and adds one
that begins with "++".

  $ seed untrack . dir/x.txt; rm dir/x.txt; at 6
  $ printf -- '-- needle gone\n' > sql.txt; seed track . sql.txt; at 7
  $ printf -- '++needle;\n' > sql.txt; at 8

A branch off c8 adds a needle; the trunk goes on from c8 and the merge
into it takes the branch's file.

  $ printf 'plain\nneedle\nbranch needle\n' > other.txt; at 9 --branch feature
  $ printf 'plain\nneedle\n' > other.txt; printf 'the needle\nstraw\ntrunk\n' > a.txt
  $ at 10 --parent "$(cat ../c8)" --branch trunk
  $ printf 'plain\nneedle\nbranch needle\n' > other.txt; at 11 --merge "$(cat ../c9)"

Newest first; the root compared with nothing.

  $ yot grep -S needle | nm
  c11 +1 other.txt
  c9 +1 other.txt
  c7 +1 sql.txt
  c6 -1 dir/x.txt
  c3 -1 other.txt
  c2 +1 other.txt
  c1 +4 a.txt
  $ yot grep -G needle | nm
  c11 ~1 other.txt
  c9 ~1 other.txt
  c8 ~2 sql.txt
  c7 ~1 sql.txt
  c6 ~1 dir/x.txt
  c5 ~2 a.txt
  c4 ~2 a.txt
  c3 ~1 other.txt
  c2 ~1 other.txt
  c1 ~4 a.txt

A move between files (c4) cancels out under -S; a rewritten line around a
needle that stays (c5) is seen by -G only. The removed line of c8 begins
with "--" and the added one with "++": both count.

  $ yot grep -S needle sql.txt | nm
  c7 +1 sql.txt
  $ yot grep -G needle sql.txt | nm
  c8 ~2 sql.txt
  c7 ~1 sql.txt
  $ yot grep -S straw | nm
  c5 +1 a.txt
  $ yot grep -S hay | nm
  c5 -1 a.txt
  c1 +1 a.txt
  $ yot grep -G hay | nm
  c5 ~1 a.txt
  c1 ~1 a.txt

PATHs: a file, a directory (not its sibling dirt.txt), and the same with a
trailing "/" (nothing below it).

  $ yot grep -S needle a.txt | nm
  c4 -1 a.txt
  c1 +2 a.txt
  $ yot grep -S needle dir | nm
  c6 -1 dir/x.txt
  c1 +1 dir/x.txt
  $ yot grep -S needle dir/
  [1]
  $ yot grep -S needle dirt.txt | nm
  c1 +1 dirt.txt
  $ yot grep -S needle dir dirt.txt | nm
  c6 -1 dir/x.txt
  c1 +2 dir/x.txt

The limit counts reported check-ins.

  $ yot grep -S -n 2 needle | nm
  c11 +1 other.txt
  c9 +1 other.txt
  $ yot grep -G -n 1 -i -c -l -v --once needle | nm
  c11 ~1 other.txt

Nothing reported: exit 1. A version the store lacks is counted.

  $ yot grep -S zebra
  [1]
  $ printf 'needle lost\n' > lost.txt; seed track . lost.txt; at 12 --omit lost.txt
  $ yot grep -S needle lost.txt
  yot grep: 1 version(s) could not be read (sparse, shunned, or phantom) and were not searched
  [1]
  $ yot grep -G needle lost.txt
  yot grep: 1 version(s) could not be read (sparse, shunned, or phantom) and were not searched
  [1]

The same lines without the per-path change index (every check-in compared
through its own and its parent's file lists) and without any cache.

  $ for m in -S -G; do for p in needle hay straw; do for path in "" a.txt dir dir/ other.txt; do
  >   cmp <(yot grep $m $p $path 2>&1) <(YOT_NO_FILE_INDEX=1 yot grep $m $p $path 2>&1) || echo "$m $p $path differs"
  >   cmp <(yot grep $m $p $path 2>&1) <(yot grep --no-cache $m $p $path 2>&1) || echo "$m $p $path differs without the cache"
  > done; done; done
