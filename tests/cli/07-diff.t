diff: the working tree against its check-in, and two check-ins.

  $ seed() { yot-test-seed "$@"; }
  $ yot init r >/dev/null && cd r
  $ printf 'a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n' > ten
  $ printf 'x\0y' > bin
  $ printf 'one\n' > gone
  $ printf 'keep\n' > 'sp ace'
  $ seed track . ten bin gone 'sp ace'

Without a check-in every tracked file is added.

  $ yot diff --brief
  A bin
  A gone
  A sp\sace
  A ten
  $ C1=$(seed commit .)

Unified hunks, the binary line, a deleted file, an added one, no newline at
the end, a mode change.

  $ printf 'a\nb\nc\nd\nE\nf\ng\nh\ni\nj' > ten
  $ printf 'x\0z' > bin
  $ rm gone
  $ printf 'n1\nn2\nn3\n' > new && seed track . new
  $ chmod +x 'sp ace'
  $ yot diff
  Binary files differ: bin
  Index: gone
  ==================================================================
  --- gone
  +++ /dev/null
  @@ -1 +0,0 @@
  -one
  Index: new
  ==================================================================
  --- /dev/null
  +++ new
  @@ -0,0 +1,3 @@
  +n1
  +n2
  +n3
  mode changed: sp ace
  Index: ten
  ==================================================================
  --- ten
  +++ ten
  @@ -2,9 +2,9 @@
   b
   c
   d
  -e
  +E
   f
   g
   h
   i
  -j
  +j
  \ No newline at end of file
  $ yot diff -c 0 ten
  Index: ten
  ==================================================================
  --- ten
  +++ ten
  @@ -5 +5 @@
  -e
  +E
  @@ -10 +10 @@
  -j
  +j
  \ No newline at end of file
  $ yot diff --numstat
  -\t-\tbin (esc)
  0\t1\tgone (esc)
  3\t0\tnew (esc)
  2\t2\tten (esc)
  $ yot diff --brief
  M bin
  D gone
  A new
  M sp\sace
  M ten
  $ yot diff --brief --invert
  M bin
  A gone
  D new
  M sp\sace
  M ten
  $ yot diff --brief -w
  M bin
  D gone
  A new
  M ten

The side-by-side page: its head, then one section per file.

  $ TMPDIR=$PWD/ SOURCE_DATE_EPOCH=1000 yot diff --by ten | sed "s#$PWD#P#"
  wrote P/yot-diff-1000.html
  $ head -c 533 yot-diff-1000.html | md5sum | cut -c1-8
  383155f8
  $ tail -n +5 yot-diff-1000.html | head -3
  <h2>ten</h2>
  <table class="sbs">
  <tr class="eq"><td class="n">1</td><td>a</td><td class="n">1</td><td>a</td></tr>
  $ stat -c %a yot-diff-1000.html
  600
  $ TMPDIR=/ yot diff --by
  yot diff: cannot open '' for the page
  [1]

Two check-ins.

  $ rm yot-diff-1000.html
  $ C2=$(seed commit . --date 2026-01-02T00:00:00)
  $ yot diff --from $C1 --to $C2 --brief
  M bin
  D gone
  A new
  M sp\sace
  M ten
  $ yot diff --from $C1 --to $C1
  $ yot diff --checkin $C2 --numstat ten
  2\t2\tten (esc)
  $ yot diff --checkin $C1
  yot diff: check-in '*' has no parent to compare against (glob)
  [1]
  $ yot diff --checkin nosuch
  yot diff: check-in 'nosuch' not found
  [1]

A branch against its fork point: the last check-in of another branch on the
newest check-in's primary-parent line. A branch that starts at the root check-in
has none.

  $ yot init ../b >/dev/null && cd ../b
  $ printf 'a\nb\n' > f && seed track . f && seed commit . >/dev/null
  $ echo c >> f && seed commit . --date 2026-01-02T00:00:00 >/dev/null
  $ echo d >> f && seed commit . --date 2026-01-03T00:00:00 --branch feat >/dev/null
  $ echo e >> f && seed commit . --date 2026-01-04T00:00:00 >/dev/null
  $ yot diff --branch feat
  Index: f
  ==================================================================
  --- f
  +++ f
  @@ -1,3 +1,5 @@
   a
   b
   c
  +d
  +e
  $ (cd / && yot diff -R "$OLDPWD/.yot" --branch feat --invert --numstat)
  0\t2\tf (esc)
  $ yot diff --branch nosuch
  yot diff: check-in 'nosuch' not found
  [1]
  $ yot init ../solo >/dev/null && cd ../solo
  $ echo x > f && seed track . f && seed commit . --branch solo >/dev/null
  $ echo y >> f && seed commit . --date 2026-01-02T00:00:00 >/dev/null
  $ yot diff --branch solo
  yot diff: branch 'solo' has no fork point; it reaches the root check-in
  [1]
  $ cd ../r

Every unified diff applies with patch to the old tree and gives the new one,
over generated edits.

  $ for seed in 1 2 3 4 5 6 7 8; do
  >   python3 -c "
  > import random, sys
  > r = random.Random($seed)
  > lines = ['l%d' % i for i in range(60)]
  > open('base', 'w').write(''.join(l + '\\n' for l in lines))
  > for k in range(8):
  >     i = r.randrange(len(lines)); lines[i:i + r.randrange(4)] = ['e%d' % k] * r.randrange(4)
  > open('edited', 'w').write(''.join(l + '\\n' for l in lines) + ('tail' if $seed % 2 else ''))
  > "
  >   seed track . base && seed commit . >/dev/null && cp base ../old && cp edited base
  >   yot diff base > p && patch -s ../old p && cmp ../old edited || echo "seed $seed differs"
  > done

Argument errors.

  $ yot diff -c 10001
  yot diff: unknown option '10001'
  try 'yot diff --help'
  [2]
  $ yot diff -c 10000 >/dev/null
  $ yot diff -c
  yot diff: unknown option '-c'
  try 'yot diff --help'
  [2]
  $ yot diff --from x
  yot diff: --from and --to must be given together
  [2]
  $ yot diff --from x --to y --checkin z
  yot diff: --from/--to, --checkin and --branch name one comparison each; give one
  [2]
  $ yot diff --from x --from y
  yot diff: unknown option '--from'
  try 'yot diff --help'
  [2]
  $ yot diff --bogus
  yot diff: unknown option '--bogus'
  try 'yot diff --help'
  [2]
  $ yot diff -R . x
  yot diff: -R/--repo needs --from/--to, --checkin or --branch; the worktree comparison works in a checkout
  [1]
  $ yot diff /elsewhere
  yot diff: '/elsewhere' is outside the repository
  [1]
