A tree-shaped check-in whose sub-manifest node is missing from the store is
a damaged check-in, reported as the repository's corruption the way the
commit verb reports such a parent, and never as a delta check-in's
baseline; a sub-manifest named where a check-in is wanted is no check-in.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ yot init -q r && cd r
  $ for i in $(seq 1 40); do echo $i > f$i.txt; done
  $ yot add -q .
  $ yot commit -q -m flat
  $ yot-test-seed submanifest . on 3
  $ echo changed > f7.txt
  $ yot commit -q -m tree
  $ TREE=$(yot info | sed -n 's/^checkout: *\([0-9a-f]*\) .*/\1/p')
  $ yot artifact $TREE --raw > ../tree
  $ NODE=$(sed -n 's/^S [^ ]* //p' ../tree | head -1)

The same check-in with its first node renamed to one the store lacks.

  $ python3 - <<'PY'
  > import hashlib
  > t = open("../tree", "rb").read()
  > body = t[:t.rindex(b"Z ")].split(b"\n")
  > for i, l in enumerate(body):
  >     if l.startswith(b"S "):
  >         body[i] = b" ".join(l.split(b" ")[:2] + [b"0" * 64])
  >         break
  > body = b"\n".join(body).replace(b"C tree", b"C broken")
  > open("../broken", "wb").write(body + b"Z " + hashlib.md5(body).hexdigest().encode() + b"\n")
  > PY
  $ yot-test-seed put . ../broken
  $ BROKEN=$(python3 -c 'import hashlib; print(hashlib.sha3_256(open("../broken","rb").read()).hexdigest())')

  $ yot ls $BROKEN
  yot ls: cannot read repository: repository is corrupt
  [1]
  $ yot update $BROKEN
  yot update: cannot read repository: repository is corrupt
  [1]
  $ yot revert -r $BROKEN f1.txt
  yot revert: cannot read 'f1.txt': repository is corrupt
  [1]
  $ yot status | tail -1
  nothing to report

The commit verb says the same of such a parent.

  $ cp .yot-checkout ../checkout
  $ yot-test-seed record . version $BROKEN
  $ yot commit -q -m next --allow-fork
  yot commit: the parent check-in is corrupt (SubUnresolvable)
  [1]
  $ cp ../checkout .yot-checkout

A sub-manifest node is an artifact of the store, not a check-in.

  $ yot checkpoint build $NODE
  yot checkpoint: build failed: the named artifact is not a check-in
  [1]
  $ yot checkpoint build $(printf '%064d' 0)
  yot checkpoint: build failed: check-in not found in this repository
  [1]
