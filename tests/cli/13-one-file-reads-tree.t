The one-file reads of 13-one-file-reads.t, over tree-shaped check-ins. The
files of the three newest check-ins are read in 13-one-file-reads-tree-late.t.

  $ . "$TESTDIR/13-one-file-reads.sh"

Tree-shaped check-ins from the start.

  $ yot init -q tree && cd tree && head=$(stat -c %s .yot) && yot-test-seed project . 0123456789abcdef0123456789abcdef01234567
  $ mkdir -p src && for i in $(seq 1 40); do echo $i > src/g$i.txt; done
  $ yot-test-seed submanifest . on 3
  $ history
  $ names
  0c932827cda0 cc5fe7547fbc 402c7fec085e 219253c95cf8 9b0dac439de2 24b6b04e6d57 
  $ yot artifact "$(yot info | sed -n 's/^checkout: *\([0-9a-f]*\) .*/\1/p')" --raw | grep -c '^S '
  7
  $ every 1,3
  b6539eae3660cab336ef882d6c7188b1
  $ yot cat src/g17.txt
  17
  $ yot cat src/nothere.txt
  yot cat: file 'src/nothere.txt' is not in the check-in
  [1]
  $ yot cat src/f5.c "$(versions | sed -n 2p)"
  line 5
  $ yot annotate a.txt
  24b6b04e6d57 2023-11-14     1: top
  9b0dac439de2 2023-11-14     2: five
  24b6b04e6d57 2023-11-14     3: six
  $ yot log current 'doc/a b.txt'
  checkin 9b0dac439de2a5209824d28def2f7d43a4790cabd1bde8e1513da88207cb4790
  checkin 0c932827cda04d86e5b3b13ac56c9b4ba67c524cd368500660caca5955ff3810
  $ yot ls | md5sum | cut -c1-32
  8eab5bbf2065df8457df4c39e38c6a7c
  $ yot frames --since=0 | sed '$d' | md5sum | cut -c1-32
  7612734affd4523c2191c6ba28967407
  $ store
  18aaacc58c762c42d937586140ee1431
  $ yot update "$(versions | sed -n 3p)" >/dev/null 2>&1 && tree
  660283fc56261205ae803a3a8be48953
  $ yot update --latest >/dev/null 2>&1 && tree
  2a21911bf8fe178c0334903e49eee437
