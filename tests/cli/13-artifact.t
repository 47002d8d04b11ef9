artifact: one stored artifact by a hash prefix, summarised card by card or
written raw.

  $ . "$TESTDIR/13-history.sh"
  $ mk() {
  >   printf "$1" > art
  >   printf 'Z %s\n' "$(md5sum < art | cut -c1-32)" >> art
  >   yot-test-seed put . art
  >   openssl dgst -sha3-256 -r art | cut -c1-64
  > }

A check-in: its cards in letter order, a merge's two parents on one P line,
and the verdict of its Z card. The comment keeps its card escapes.

  $ yot artifact "$M" | nm
  M
  type: manifest
  size: 466 bytes
  C merge\sfeature
  D 2026-03-04T12:00:00
  F a.txt b3f6db947833040c058e672785522cf8b65b9532cef5cf3e36ba3d6c4a166099
  F b.txt 9fd90540469a1e1b17ab0745a976eab2ecbedaf90cb84e4912cb20a68460d894
  F c.txt b3795f06a3fe0656cabcf546528d052daf7c7ed91365b538156fbc827d2a1577
  P B D
  T *branch * trunk
  T *sym-trunk *
  U alice
  Z: verified
  $ yot artifact "$H" | nm
  H
  type: manifest
  size: 431 bytes
  C early\schild
  D 2026-03-06T08:00:00
  F a.txt 281c53cac068129913d8b3a31287ec07131a4fe79d613a0e34cb7ae233d86811 x
  F c.txt b3795f06a3fe0656cabcf546528d052daf7c7ed91365b538156fbc827d2a1577
  P G
  Q +C
  Q -D
  U alice
  Z: verified

Control artifacts: a closing tag, and an amendment whose value holds escapes.

  $ yot artifact "$CLOSE" | nm
  CLOSE
  type: control
  size: 139 bytes
  D 2026-03-04T01:00:00
  T +closed F
  U seed
  Z: verified
  $ yot artifact "$AMEND" | nm
  AMEND
  type: control
  size: 171 bytes
  D 2026-03-06T00:00:00
  T +comment E amended\scomment\nsecond\sline
  U seed
  Z: verified

A comment cannot forge a line of the summary.

  $ printf 'x\n' > x.txt
  $ yot-test-seed track . x.txt
  $ FAKE=$(yot-test-seed commit . --comment 'evil
  > Z: verified' --date 2026-03-08T00:00:00)
  $ yot artifact "$FAKE" | grep -v '^F ' | nm
  92666a739fa58fcb0f3e765db79dbec8f031c966fb1233c9b4f4d46ecee05581
  type: manifest
  size: 373 bytes
  C evil\nZ:\sverified
  D 2026-03-08T00:00:00
  P P
  U seed
  Z: verified

The other kinds.

  $ BLOB=$(yot ls --size | head -1 | cut -c1-64)
  $ TID=1111111111111111111111111111111111111111
  $ yot artifact "$(mk "M $BLOB\n")" | sed 1d
  type: cluster
  size: 102 bytes
  M 281c53cac068129913d8b3a31287ec07131a4fe79d613a0e34cb7ae233d86811
  Z: verified
  $ yot artifact "$(mk 'D 2026-01-01T00:00:00\nL Home\\sPage\nU alice\nW 6\nhello\n\n')" | sed 1d
  type: wiki
  size: 89 bytes
  D 2026-01-01T00:00:00
  L Home\sPage
  U alice
  W 6 bytes
  Z: verified
  $ yot artifact "$(mk "D 2026-01-01T00:00:00\nJ status open\nJ title two\\\\\\\\swords\nK $TID\nU bob\n")" | sed 1d
  type: ticket
  size: 140 bytes
  D 2026-01-01T00:00:00
  J status open
  J title two\\swords
  K 1111111111111111111111111111111111111111
  U bob
  Z: verified
  $ yot artifact "$(mk 'A notes.txt Home\\sPage\nC attach\nD 2026-01-01T00:00:00\nU bob\n')" | sed 1d
  type: attachment
  size: 95 bytes
  A notes.txt Home\sPage
  C attach
  D 2026-01-01T00:00:00
  U bob
  Z: verified
  $ yot artifact "$(mk "C a\\\\snote\nD 2026-01-01T00:00:00\nE 2026-01-02T00:00:00 $TID\nT +sym-x *\nU bob\nW 4\nnote\n")" | sed 1d
  type: technote
  size: 156 bytes
  C a\snote
  D 2026-01-01T00:00:00
  E 2026-01-02T00:00:00 1111111111111111111111111111111111111111
  T +sym-x *
  U bob
  W 4 bytes
  Z: verified
  $ yot artifact "$(mk 'D 2026-01-01T00:00:00\nH A\\stopic\nU bob\nW 4\npost\n')" | sed 1d
  type: forum post
  size: 83 bytes
  D 2026-01-01T00:00:00
  H A\stopic
  U bob
  W 4 bytes
  Z: verified
  $ yot artifact "$(mk "D 2026-01-01T00:00:00\nT *sym-rel $BLOB v2\nT -sym-old $BLOB\nU bob\n")" | sed 1d
  type: control
  size: 218 bytes
  D 2026-01-01T00:00:00
  T *sym-rel 281c53cac068129913d8b3a31287ec07131a4fe79d613a0e34cb7ae233d86811 v2
  T -sym-old 281c53cac068129913d8b3a31287ec07131a4fe79d613a0e34cb7ae233d86811
  U bob
  Z: verified

A Z card that does not match its text: the verdict says so, exit 0.

  $ printf 'D 2026-01-01T00:00:00\nT +closed %s\nU x\nZ 00000000000000000000000000000000\n' "$A" > bad
  $ yot-test-seed put . bad
  $ yot artifact "$(openssl dgst -sha3-256 -r bad | cut -c1-64)" | sed 1d | nm
  type: control
  size: 136 bytes
  D 2026-01-01T00:00:00
  T +closed A
  U x
  Z: checksum mismatch

A clear-signed check-in: the cards of the stripped body, the size of the
whole.

  $ yot artifact "$A" --raw > body
  $ { printf -- '-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n'; cat body;
  >   printf -- '-----BEGIN PGP SIGNATURE-----\nabc\n-----END PGP SIGNATURE-----\n'; } > signed
  $ yot-test-seed put . signed
  $ yot artifact "$(openssl dgst -sha3-256 -r signed | cut -c1-64)" | sed 1d
  type: manifest
  size: 376 bytes
  signature: clearsigned (cards read from the stripped body)
  C root\nsecond\sline
  D 2026-03-01T09:00:00
  F a.txt 48b9de8d67d2848d5558106dbd93f15ca7a8a8a60a26db956acd429d9d392cf9
  F b.txt 669f2bc1442ec56e7a5e1d278f18f1831c1ee33d31b31ddd0f77607345aaedb1
  T *branch * trunk
  T *sym-trunk *
  U alice
  Z: verified

Files: text that does not parse, binary content, and attachment stubs.

  $ printf 'X not an artifact\n' > t1; yot-test-seed put . t1
  $ yot artifact "$(openssl dgst -sha3-256 -r t1 | cut -c1-64)" | sed 1d
  type: file
  size: 18 bytes
  binary: no
  $ printf 'abc\0' > t2; yot-test-seed put . t2
  $ yot artifact "$(openssl dgst -sha3-256 -r t2 | cut -c1-64)" | sed 1d
  type: file
  size: 4 bytes
  binary: yes
  $ S=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
  $ printf 'kestle-attachment 1\nsha256 %s\nsize 1234\ntype image/png\nname big photo.png\n' $S > t3
  $ yot-test-seed put . t3
  $ yot artifact "$(openssl dgst -sha3-256 -r t3 | cut -c1-64)" | sed 1d
  type: file
  size: 136 bytes
  binary: no
  attachment-stub: big photo.png, 1234 bytes external (sha256 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa, image/png)
  $ printf 'kestle-attachment 1\nsha256 %s\nsize 5\nname a\n' $S > t4
  $ yot-test-seed put . t4
  $ yot artifact "$(openssl dgst -sha3-256 -r t4 | cut -c1-64)" | tail -1
  attachment-stub: a, 5 bytes external (sha256 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa)

--raw writes the stored bytes, which hash to the name.

  $ yot artifact "$E" --raw | openssl dgst -sha3-256 -r | cut -c1-64 | nm
  E
  $ yot artifact "$BLOB" --raw | od -An -c
     a   3  \n

Prefixes: either case, odd lengths; short, long and non-hex words never reach
the store.

  $ yot artifact "$(echo "${E:0:7}" | tr a-f A-F)" | head -1 | nm
  E
  $ yot artifact abc
  yot artifact: no artifact matches 'abc'
  [1]
  $ yot artifact "${E}0"
  yot artifact: no artifact matches '34344bdb8600f54dd490f3689c64b783d47fadea0a6e89b9296c05e14024b31f0'
  [1]
  $ yot artifact abcg
  yot artifact: no artifact matches 'abcg'
  [1]
  $ yot artifact 0000
  yot artifact: no artifact matches '0000'
  [1]
  $ printf 'amb352\n' > b1; printf 'amb396\n' > b2
  $ yot-test-seed put . b1; yot-test-seed put . b2
  $ yot artifact 9713
  yot artifact: hash '9713' is ambiguous
  [1]
  $ yot artifact 97130
  971305b87681554a7e52b50b212f5bcd2213e890453d827a8bb041cda25eae58
  type: file
  size: 7 bytes
  binary: no
  $ yot artifact "$GHOST"
  yot artifact: no artifact matches '0000000000000000000000000000000000000000000000000000000000000001'
  [1]
  $ yot artifact -- -h
  yot artifact: no artifact matches '-h'
  [1]
  $ yot artifact
  yot artifact: no hash given
  try 'yot artifact --help'
  [2]
  $ yot artifact a b
  yot artifact: unexpected argument 'b'
  try 'yot artifact --help'
  [2]
  $ yot artifact --frob x -h | head -1
  usage: yot artifact HASH [--raw]
  $ yot artifact --frob x
  yot artifact: unknown option '--frob'
  try 'yot artifact --help'
  [2]
