grep: the stored versions of files searched for a literal string.

  $ seed() { yot-test-seed "$@"; }
  $ yot init r >/dev/null
  $ cd r

Ten check-ins in which f.txt takes three distinct contents: A (c1, and
again at c5), B (c3) and C (c6); the others change only g.txt.

  $ A='alpha one\nshared line\ncaf\xc3\xa9\n'
  $ B='beta two\nshared line\nAlpha caps\n'
  $ C='gamma\nshared line\nno newline at the end'
  $ n=0
  $ step() { n=$((n + 1)); printf "$1" > f.txt; printf 'g%d\n' "$n" > g.txt; seed commit . --date "2026-02-$(printf %02d $n)T00:00:00" --comment "c$n" > ../c$n; }
  $ printf '' > f.txt; printf '' > g.txt; seed track . f.txt g.txt
  $ for v in "$A" "$A" "$B" "$B" "$A" "$C" "$C" "$C" "$C" "$C"; do step "$v"; done
  $ nm() { local s="" i h; for i in $(seq 1 10); do h=$(cat ../c$i); s+="s/${h:0:12}/c$i/g;"; done; sed "$s"; }

Each distinct content once, under the earliest check-in that carries it,
newest content first.

  $ yot grep shared f.txt | nm
  c6 f.txt:2: shared line
  c3 f.txt:2: shared line
  c1 f.txt:2: shared line
  $ yot grep -c alpha f.txt | nm
  c6 f.txt:0
  c3 f.txt:0
  c1 f.txt:1
  $ yot grep -l alpha f.txt | nm
  c1 f.txt
  $ yot grep -v --once shared f.txt | nm
  c6 f.txt:1: gamma
  c3 f.txt:1: beta two
  c1 f.txt:1: alpha one
  $ yot grep -v shared f.txt | nm
  c6 f.txt:1: gamma
  c6 f.txt:3: no newline at the end
  c3 f.txt:1: beta two
  c3 f.txt:3: Alpha caps
  c1 f.txt:1: alpha one
  c1 f.txt:3: caf\xc3\xa9 (esc)
  $ yot grep --once -c e f.txt | nm
  c6 f.txt:1
  c3 f.txt:1
  c1 f.txt:1

-i folds ASCII letters only: a capital E with an acute accent does not
match its small form.

  $ yot grep -i ALPHA f.txt | nm
  c3 f.txt:3: Alpha caps
  c1 f.txt:1: alpha one
  $ yot grep -i "$(printf 'CAF\xc3\x89')" f.txt
  [1]
  $ yot grep "$(printf 'caf\xc3\xa9')" f.txt | nm
  c1 f.txt:3: caf\xc3\xa9 (esc)

A limit counts matching versions over the whole run, across PATHs.

  $ yot grep -n 1 e f.txt g.txt | nm
  c6 f.txt:2: shared line
  c6 f.txt:3: no newline at the end
  $ yot grep -n 2 -l g f.txt g.txt | nm
  c6 f.txt
  c10 g.txt
  $ yot grep -n 0 -c g1 g.txt | nm | tail -2
  c2 g.txt:0
  c1 g.txt:1

Nothing matched: exit 1. A path never tracked is no match either.

  $ yot grep zebra f.txt
  [1]
  $ yot grep shared nosuch.txt
  [1]

Content holding a NUL byte is passed over without a report; a version whose
bytes the store lacks is counted on standard error, and the exit status
stays what the readable versions make it.

  $ printf 'shared\0binary\n' > bin.dat
  $ printf 'shared but lost\n' > lost.txt
  $ seed track . bin.dat lost.txt
  $ printf "$C" > f.txt
  $ L=$(seed commit . --date 2026-02-11T00:00:00 --comment c11 --omit lost.txt)
  $ yot grep shared bin.dat
  [1]
  $ yot grep shared lost.txt
  yot grep: 1 version(s) could not be read (sparse, shunned, or phantom) and were not searched
  [1]
  $ yot grep shared lost.txt f.txt 2> err | nm; cat err
  c6 f.txt:2: shared line
  c3 f.txt:2: shared line
  c1 f.txt:2: shared line
  yot grep: 1 version(s) could not be read (sparse, shunned, or phantom) and were not searched
  $ yot grep shared lost.txt f.txt > /dev/null 2>&1; echo $?
  0

The same answers without the per-path change index, and from a bare store.

  $ yot grep -c shared f.txt g.txt > with-index
  $ YOT_NO_FILE_INDEX=1 yot grep -c shared f.txt g.txt | cmp - with-index && echo same
  same
  $ rm -r .yot-cache && yot grep -c shared f.txt g.txt | cmp - with-index && echo same
  same
  $ yot grep --no-cache -c shared f.txt g.txt | cmp - with-index && echo same
  same
  $ cd .. && yot grep -R r -c shared f.txt g.txt | cmp - r/with-index && echo same && cd r
  same

Usage.

  $ yot grep
  yot grep: no name given
  try 'yot grep --help'
  [2]
  $ yot grep shared
  yot grep: no paths given
  try 'yot grep --help'
  [2]
  $ yot grep -S -G shared
  yot grep: -S and -G ask different questions; give one
  [2]
  $ yot grep "" f.txt
  yot grep: PATTERN must not be empty
  [1]
  $ yot grep shared f.txt -n
  yot grep: invalid -n value '-n' (expected a whole number of entries, 0 for all)
  try 'yot grep --help'
  [2]
  $ yot grep --limit x shared f.txt
  yot grep: invalid -n value 'x' (expected a whole number of entries, 0 for all)
  try 'yot grep --help'
  [2]
  $ yot grep --frob shared f.txt
  yot grep: unknown option '--frob'
  try 'yot grep --help'
  [2]
  $ yot grep --frob -n x shared f.txt
  yot grep: unknown option '--frob'
  try 'yot grep --help'
  [2]
  $ yot grep --frob shared f.txt -h | head -1
  usage: yot grep [-n N] [-i] [-c|-l] [-v] [--once] [--no-cache] PATTERN PATH...
  $ yot grep x $(seq 1 64) > /dev/null
  [1]
  $ yot grep x $(seq 1 65)
  yot grep: unexpected argument '65'
  try 'yot grep --help'
  [2]
  $ yot grep -- -v f.txt
  [1]
  $ cd /
  $ yot grep x f.txt
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
