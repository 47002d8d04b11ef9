Reading one file of a check-in gives what the whole file list gives: cat,
annotate, the log of a path, ls, timeline and update agree with the
history spelled out here, for flat check-ins and delta manifests (and in
13-one-file-reads-tree.t for tree-shaped check-ins), with names that need
escapes, removals, renames and an executable bit. The stored bytes after
the history (the store minus the project's own first frames) are pinned
too, so a faster writer that stores anything else shows here.

  $ . "$TESTDIR/13-one-file-reads.sh"

Flat check-ins, delta manifests from the third on.

  $ yot init -q flat && cd flat && head=$(stat -c %s .yot) && yot-test-seed project . 0123456789abcdef0123456789abcdef01234567
  $ history
  $ names
  1f57c605dfab ec1bcf7739c2 36d098fba536 bba55ddb66fb 78b2efbf1229 01f3f278df14 
  $ yot artifact "$(yot info | sed -n 's/^checkout: *\([0-9a-f]*\) .*/\1/p')" --raw | grep -c '^B '
  1
  $ every
  b88f4cdb9434192d3d5bb750eac944f5
  $ yot cat src/moved.c
  line 6
  $ yot cat src/f6.c
  yot cat: file 'src/f6.c' is not in the check-in
  [1]
  $ yot cat src/f5.c "$(versions | sed -n 2p)"
  line 5
  $ yot cat src/f5.c "$(versions | sed -n 3p)"
  yot cat: file 'src/f5.c' is not in the check-in
  [1]
  $ yot cat 'doc/a b.txt'
  blanks in name
  again
  $ yot annotate a.txt
  01f3f278df14 2023-11-14     1: top
  78b2efbf1229 2023-11-14     2: five
  01f3f278df14 2023-11-14     3: six
  $ yot log current a.txt
  checkin 01f3f278df144aced13b152714e51b5f4596261018aad53a87fbeb5f6ca238c3
  checkin 78b2efbf122991896d40a1f6ed137507ea8cfddf2f0c9bee6a4d44f698c925a3
  checkin bba55ddb66fbc92cf3652c10950f7092feb8614da2499323c9a31c38c796d50e
  checkin 36d098fba536160b67553ce52b5bf900f929a59cd756f9f5402bdd12af534350
  checkin ec1bcf7739c2cb08575ee953d0c22b7e8c58d5f944ae5253283d536e8802393f
  checkin 1f57c605dfab9185ef108f9a1ac45ea40d2dd01aeff7c2e272e19d9a80dfe1b4
  $ yot ls --long
  5b4aaf879f06e89f3dff7f134f7773b70bd0199be2f0857085f78e9ebabe3c0a 13 - text a.txt
  256f56cdff23d4c419bf50eddd9def3170b1c9020045847f6fc4595dccc84424 21 - text doc/a b.txt
  836b920e6866df820c227dd351bfefc283c8eb62ad4aa29f06f89cc789aecfb3 3 - binary doc/blob.bin
  5d79b24e504b33b54734c0a15833d6ec2b6fd45052f7b238521690918d3aabdb 5 - text src/deep/z.txt
  4c6c0dc4a36d7ad31b6a037c88a5ba95611e78ce6de7ff8fc1cd03fc3a6be3a1 7 x text src/f1.c
  c3bb36ee4679b622a1f63608b0d65faddbb7c5ba2735e068f33662552a4b65fb 7 - text src/f2.c
  6c86d53dab6dd65b4008187a227712dc0631ef30ed86cba11222aac3fac69fa9 12 - text src/f3.c
  051f90802dd228919a04228465e1e1f29caeaff4a29a1eba866553b9fc9f40c8 7 - text src/f4.c
  7c4d6aa76d2a3965f082a1800df85da5332671e26f1edec6624e7f26a6f00f3b 7 - text src/moved.c
  3f8f61874d957deb25b569000be6f5fa7289c2f555e7af42a3ce53d3f7b76d36 4 - text src/new.c
  $ yot timeline -F oneline -p a.txt
    01f3f278df14  2023-11-14T22:13:26  trunk  six
    78b2efbf1229  2023-11-14T22:13:25  trunk  five
    bba55ddb66fb  2023-11-14T22:13:24  trunk  four
    36d098fba536  2023-11-14T22:13:23  trunk  three
    ec1bcf7739c2  2023-11-14T22:13:22  trunk  two
    1f57c605dfab  2023-11-14T22:13:21  trunk  one
  $ store
  d26b177d5502fc407ba2a0bab1b4375f

update to an older check-in and back puts back the same files.

  $ yot update "$(versions | sed -n 2p)" >/dev/null 2>&1 && tree
  65b71041cc72084a2370bebf155c6caa
  $ yot update --latest >/dev/null 2>&1 && tree
  f783cbae9b7b20ccd4e37f4d8538ac83
  $ cd ..
