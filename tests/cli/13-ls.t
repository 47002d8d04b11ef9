ls: the files of one check-in, plain, with sizes from the store, or with
their reconstructed content's size and class.

  $ . "$TESTDIR/13-history.sh"

The checkout's check-in, and a named one.

  $ yot ls
  a.txt
  c.txt
  $ yot ls v1
  a.txt
  b.txt
  c.txt
  $ yot ls --size "$B" | nm
  b3f6db947833040c058e672785522cf8b65b9532cef5cf3e36ba3d6c4a166099 3 - a.txt
  669f2bc1442ec56e7a5e1d278f18f1831c1ee33d31b31ddd0f77607345aaedb1 3 - b.txt
  $ yot ls --long
  281c53cac068129913d8b3a31287ec07131a4fe79d613a0e34cb7ae233d86811 3 x text a.txt
  b3795f06a3fe0656cabcf546528d052daf7c7ed91365b538156fbc827d2a1577 3 - text c.txt
  $ yot ls -R . feature
  a.txt
  b.txt
  c.txt

Refusals.

  $ yot ls --long --size
  yot ls: unknown option '--long with --size'
  try 'yot ls --help'
  [2]
  $ yot ls --under=
  yot ls: unknown option '--under'
  try 'yot ls --help'
  [2]
  $ yot ls --under
  yot ls: unknown option '--under'
  try 'yot ls --help'
  [2]
  $ yot ls a b
  yot ls: unexpected argument 'b'
  try 'yot ls --help'
  [2]
  $ yot ls --frob -h | head -1
  usage: yot ls [VERSION] [--long|--size] [--under=PATH] [--no-cache]
  $ yot ls nosuch
  yot ls: check-in 'nosuch' not found
  [1]
  $ yot ls -R .
  yot ls: no check-in to list (the working checkout is unborn); name a version
  [1]
  $ cd ..

A fresh checkout has no check-in to list until one is named.

  $ yot init fresh >/dev/null
  $ cd fresh
  $ yot ls
  yot ls: no check-in to list (the working checkout is unborn); name a version
  [1]
  $ cd ..

A tree-shaped check-in lists the files of its sub-manifests; --under keeps
one subtree, matching on segment boundaries.

  $ yot init tree >/dev/null
  $ cd tree
  $ mkdir -p src/sub src-other doc
  $ for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo $i > src/f$i.c; done
  $ echo deep > src/sub/deep.h
  $ echo other > src-other/y
  $ echo readme > doc/readme
  $ printf 'z\0' > doc/bin
  $ : > doc/empty
  $ ln -s doc/readme link
  $ chmod +x src/f1.c
  $ yot-test-seed track . doc/bin doc/empty doc/readme link src-other/y src/f1.c src/f10.c src/f11.c src/f12.c src/f2.c src/f3.c src/f4.c src/f5.c src/f6.c src/f7.c src/f8.c src/f9.c src/sub/deep.h
  $ T=$(yot-test-seed commit . --tree 1 --comment tree)
  $ yot artifact "$T" | grep -c '^S '
  2
  $ yot artifact "$T" | grep -c '^F '
  0
  [1]
  $ yot artifact "$(yot artifact "$T" | grep -m1 '^S ' | cut -d' ' -f3)" | sed -n 2p
  type: submanifest
  $ yot ls
  doc/bin
  doc/empty
  doc/readme
  link
  src-other/y
  src/f1.c
  src/f10.c
  src/f11.c
  src/f12.c
  src/f2.c
  src/f3.c
  src/f4.c
  src/f5.c
  src/f6.c
  src/f7.c
  src/f8.c
  src/f9.c
  src/sub/deep.h
  $ yot ls --under=src
  src/f1.c
  src/f10.c
  src/f11.c
  src/f12.c
  src/f2.c
  src/f3.c
  src/f4.c
  src/f5.c
  src/f6.c
  src/f7.c
  src/f8.c
  src/f9.c
  src/sub/deep.h
  $ yot ls --under=src/ --size
  bc4bb29ce739b5d97007946aa4fdb987012c647b506732f11653c5059631cd3d 2 x src/f1.c
  6132e913fd0ae2c9aeacc8d99a02880df196fbab2ef62dbb62a6a4ae6d3f5fdd 3 - src/f10.c
  3147dbedb6618cf418dc2a4e6e46b7f598ce62d3e346f8043e507b6626b9c9c6 3 - src/f11.c
  08d2d6aba49b53a764f897cf54cc0984e6568e3081d4dc31936eff54d90e79bd 3 - src/f12.c
  191fb5fc4a9bf2ded9a09a0a2c4eb3eb90f15ee96deb1eec1a970df0a79d09ba 2 - src/f2.c
  a3b9a39c707177f10d440c071303df8beff535c40c7c25e92da187b14aac127e 2 - src/f3.c
  0c3ec9639d3a203f898368b5fb060422fe3c08767c1e50684535ac3cb182d3ca 2 - src/f4.c
  ba6ba8dcc8a2d9789f1221df37b27ca157b1b40817cde05eadb5c6075e5dd1c3 2 - src/f5.c
  0f91abf611686bc372fc850fbe9023f44922ec730400d7e17452d927d9970eb2 2 - src/f6.c
  607ad8c0dbe89ff9463bf8a99a2224486a0c8e5c2171d49988a9af1a70175e0f 2 - src/f7.c
  50c07b9351011316ce26a1f4e66e3d1f396d79c90c86b1ed3739b72e11fc4684 2 - src/f8.c
  7fe4adc8400af08efa2e47475b11a3ced519635f1d7b9242866d04bd866130fc 2 - src/f9.c
  5d79b24e504b33b54734c0a15833d6ec2b6fd45052f7b238521690918d3aabdb 5 - src/sub/deep.h
  $ yot ls --under=src/sub
  src/sub/deep.h
  $ yot ls --under=/// | wc -l
  18
  $ yot ls --long --under=doc
  4bc56ca2d313fadb09064a5f872c111a86e7c75e5ecc5486a40dca6c4d78c160 2 - binary doc/bin
  a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a 0 - text doc/empty
  72489fe510c5aa0372cd23a28113c353e75293faf42a0e82ec6efd363bdbadbe 7 - text doc/readme
  $ yot ls --long --under=link
  d0c6ed5df05a16bb9500de8e1769ed067fc4d281a66db92eff38550a81d54e15 10 l text link

A file whose content never arrived is absent in both wide forms.

  $ R=$(yot ls --size --under=doc/readme | cut -d' ' -f1)
  $ GHOST=00000000000000000000000000000000000000000000000000000000000000ff
  $ printf 'D 2026-01-01T00:00:00\nF doc/readme %s\nF gone.txt %s\nU seed\n' "$R" "$GHOST" > m
  $ printf 'Z %s\n' "$(md5sum < m | cut -c1-32)" >> m
  $ yot-test-seed put . m
  $ M=$(openssl dgst -sha3-256 -r m | cut -c1-64)
  $ yot ls --size "$M" | sed "s/$R/R/"
  R 7 - doc/readme
  00000000000000000000000000000000000000000000000000000000000000ff absent - gone.txt
  $ yot ls --long "$M" | sed "s/$R/R/"
  R 7 - text doc/readme
  00000000000000000000000000000000000000000000000000000000000000ff 0 - absent gone.txt

A delta check-in: its own cards win over the baseline's, a card without a
content name deletes, and the rest is the baseline's.

  $ cd ..
  $ yot init delta >/dev/null
  $ cd delta
  $ printf 'one\n' > a; printf 'two\n' > b; printf 'three\n' > c
  $ yot-test-seed track . a b c
  $ BASE=$(yot-test-seed commit . --comment base)
  $ printf 'TWO\n' > new-b
  $ yot-test-seed put . new-b
  $ NEWB=$(openssl dgst -sha3-256 -r new-b | cut -c1-64)
  $ printf 'B %s\nD 2026-01-02T00:00:00\nF b %s\nF c\nP %s\nU seed\n' "$BASE" "$NEWB" "$BASE" > m
  $ printf 'Z %s\n' "$(md5sum < m | cut -c1-32)" >> m
  $ yot-test-seed put . m
  $ DELTA=$(openssl dgst -sha3-256 -r m | cut -c1-64)
  $ yot ls "$DELTA"
  a
  b
  $ yot ls --long "$DELTA" | cut -d' ' -f2-
  4 - text a
  4 - text b
  $ yot cat b "$DELTA"
  TWO
  $ yot cat a "$DELTA"
  one
  $ yot cat c "$DELTA"
  yot cat: file 'c' is not in the check-in
  [1]
