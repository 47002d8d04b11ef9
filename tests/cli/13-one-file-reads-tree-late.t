The files of the three newest tree-shaped check-ins of
13-one-file-reads-tree.t, each read through cat and named by ls (the three
oldest are read there).

  $ . "$TESTDIR/13-one-file-reads.sh"
  $ yot init -q tree && cd tree && head=$(stat -c %s .yot) && yot-test-seed project . 0123456789abcdef0123456789abcdef01234567
  $ mkdir -p src && for i in $(seq 1 40); do echo $i > src/g$i.txt; done
  $ yot-test-seed submanifest . on 3
  $ history
  $ names
  0c932827cda0 cc5fe7547fbc 402c7fec085e 219253c95cf8 9b0dac439de2 24b6b04e6d57 
  $ every 4,6
  cf8a3aa2093a2f5bd232266dca7e722b
