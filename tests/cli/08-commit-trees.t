Tree-shaped check-ins: with sub-manifests enabled commit stores the file
set as a tree of sub-manifests and the manifest carries only the root's S
cards; a pinned k out of range gives a flat manifest and a note; after the
check-in the drift advisory compares the pinned k with the cheapest one.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ unset VISUAL EDITOR
  $ seed() { yot-test-seed "$@"; }
  $ cur() { yot artifact "$(yot info | sed -n 's/^checkout: *\([0-9a-f]*\) .*/\1/p')" --raw; }
  $ shape() { echo "$(cur | grep -c '^F ') F, $(cur | grep -c '^S ') S, $(cur | grep -c '^B ') B"; }
  $ askpty() { python3 -c '
  > import os, subprocess, sys, termios
  > m, s = os.openpty()
  > a = termios.tcgetattr(s); a[3] &= ~termios.ECHO; termios.tcsetattr(s, termios.TCSANOW, a)
  > os.write(m, sys.argv[1].encode().decode("unicode_escape").encode())
  > sys.exit(subprocess.call(sys.argv[2:], stdin=s, timeout=120))' "$@"; }
  $ yot init -q r && cd r
  $ for i in $(seq 1 200); do echo $i > f$i.txt; done
  $ yot add -q .

Emission is off until the repository turns it on: a flat manifest.

  $ yot commit -q -m flat
  $ shape
  200 F, 0 S, 0 B

Enabled with k = 3 (the cheapest k for these names): the manifest names the
root's sub-manifests only, and keeps its R card; every reader sees the
files through the tree. The advisory finds nothing to say.

  $ seed submanifest . on 3
  $ echo changed > f7.txt
  $ yot commit -m tree
  check-in * on trunk (glob)
  f7.txt edited
  $ shape
  0 F, 3 S, 0 B
  $ cur | grep -c '^R '
  1
  $ yot ls | wc -l
  200
  $ yot cat f7.txt
  changed
  $ yot changes

A tree-shaped parent is read through its tree: the next change lists just
its own file.

  $ echo again > f8.txt
  $ yot commit -m again
  check-in * on trunk (glob)
  f8.txt edited

A stored k out of range: the note, a flat manifest, no advisory.

  $ seed submanifest . on 13
  $ echo x >> f1.txt
  $ yot commit -m range >/dev/null
  yot commit: sub-manifests: pinned submanifest-k is out of range (13; must be 1..12) — emitting a flat manifest. Re-pin with 'yot submanifest retune --k N'.
  f1.txt edited
  $ shape
  200 F, 0 S, 0 B
  $ seed submanifest . on 0
  $ echo x >> f1.txt
  $ yot commit -q -m range
  yot commit: sub-manifests: pinned submanifest-k is out of range (0; must be 1..12) — emitting a flat manifest. Re-pin with 'yot submanifest retune --k N'.

A k too large for 200 files makes no tree: the manifest stays flat.

  $ seed submanifest . on 8
  $ echo x >> f1.txt
  $ yot commit -q -m large
  $ shape
  200 F, 0 S, 0 B

Pinned at k = 6, far from the cheapest: the advisory says so on standard
output, even with --quiet. Standard input is no terminal here, so nothing
is asked and nothing recorded: the next commit of the same file-set shape
says it again.

  $ seed submanifest . on 6
  $ echo new > g1.txt && yot add -q g1.txt
  $ yot commit -m drift 2>/dev/null
  check-in * on trunk (glob)
  submanifest-k has drifted from 6 to 3 (59.10869207588033% read-cost improvement)
  $ shape
  0 F, 3 S, 0 B
  $ echo x >> g1.txt
  $ yot commit -q -m drift
  submanifest-k has drifted from 6 to 3 (59.10869207588033% read-cost improvement)

--no-submanifest-advice prices nothing and says nothing.

  $ echo x >> g1.txt
  $ yot commit -q -m drift --no-submanifest-advice

Asked on a terminal: "n", an empty line and end of input decline and record
nothing; "y" or "Y" re-pins k and settles the shape.

  $ echo x >> g1.txt
  $ askpty 'n\n' yot commit -q -m asked
  submanifest-k has drifted from 6 to 3 (59.10869207588033% read-cost improvement)
  retune now? [y/N]  (no-eol)
  $ echo x >> g1.txt
  $ askpty '\n' yot commit -q -m asked
  submanifest-k has drifted from 6 to 3 (59.10869207588033% read-cost improvement)
  retune now? [y/N]  (no-eol)
  $ echo x >> g1.txt
  $ askpty '\x04' yot commit -q -m asked
  submanifest-k has drifted from 6 to 3 (59.10869207588033% read-cost improvement)
  retune now? [y/N]  (no-eol)
  $ echo x >> g1.txt
  $ askpty 'Y\n' yot commit -q -m asked
  submanifest-k has drifted from 6 to 3 (59.10869207588033% read-cost improvement)
  retune now? [y/N] submanifest-k: 6 -> 3
  note: the next commit shares no sub-manifest with its parent and rewrites every
  leaf, once. No history is rewritten and no reader behaves differently.

The next commit builds its tree at k = 3, and its shape is settled.

  $ echo x >> g1.txt
  $ yot commit -q -m settled
  $ shape
  0 F, 3 S, 0 B

With auto-retune the advisory re-pins at once. A new file changes the
shape, so it is weighed again.

  $ seed submanifest . on 6 auto
  $ echo new > g2.txt && yot add -q g2.txt
  $ yot commit -q -m auto
  submanifest-k has drifted from 6 to 3 (59.48303660226831% read-cost improvement)
  submanifest-k: 6 -> 3
  note: the next commit shares no sub-manifest with its parent and rewrites every
  leaf, once. No history is rewritten and no reader behaves differently.
  $ echo x >> g2.txt
  $ yot commit -q -m auto
  $ shape
  0 F, 3 S, 0 B
