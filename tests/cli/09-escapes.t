Paths holding control bytes are shown escaped by every working-tree verb
that names them: a name with a terminal's title and clear-screen sequences
in it neither retitles nor clears the terminal, and cannot hide a line.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ ci() { yot commit "$@" 2>/dev/null | cut -d' ' -f2; }
  $ yot init r >/dev/null
  $ cd r
  $ echo a > a
  $ yot add a >/dev/null
  $ BASE=$(ci -m base)
  $ N=$(printf 'x\033]0;pwn\007\033[2Jy')
  $ printf '1\n2\n3\n' > "$N"
  $ yot add "$N" >/dev/null
  $ yot status | tail -1
  ADDED      x\x1b]0;pwn\x07\x1b[2Jy
  $ EVIL=$(ci -m evil)
  $ yot ls
  a
  x\x1b]0;pwn\x07\x1b[2Jy
  $ yot ls --long | cut -d' ' -f3-
  - text a
  - text x\x1b]0;pwn\x07\x1b[2Jy

The update receipt.

  $ yot update $BASE 2>&1 | head -1
  REMOVE x\x1b]0;pwn\x07\x1b[2Jy
  $ yot update $EVIL 2>&1 | head -1
  ADD x\x1b]0;pwn\x07\x1b[2Jy

A merge conflict on that path, and its status line.

  $ printf '1\n2\nbranch\n' > "$N"
  $ BR=$(ci -m branch --branch side)
  $ yot update $EVIL >/dev/null 2>&1
  $ printf '1\n2\ntrunk\n' > "$N"
  $ TR=$(ci -m trunk --allow-fork)
  $ yot merge --probe side
  merges   conflict (1)
  conflict x\x1b]0;pwn\x07\x1b[2Jy
  $ yot merge side
  yot merge: conflict in x\x1b]0;pwn\x07\x1b[2Jy
  yot merge: 1 conflict(s); resolve and commit, or run 'yot undo'
  [1]
  $ yot status | tail -1
  CONFLICT   x\x1b]0;pwn\x07\x1b[2Jy
  $ yot undo >/dev/null 2>&1

Carried by update, reverted, stashed.

  $ echo local >> "$N"
  $ yot update $EVIL 2>&1 | grep -v '^ \|^-\|^[a-z-]*: '
  CONFLICT x\x1b]0;pwn\x07\x1b[2Jy
  yot update: conflict in x\x1b]0;pwn\x07\x1b[2Jy
  yot update: 1 conflict(s); resolve them and commit
  $ yot revert -n
  would revert x\x1b]0;pwn\x07\x1b[2Jy
  $ yot stash save
  stashed x\x1b]0;pwn\x07\x1b[2Jy as stash 1
  $ yot stash show
  M x\x1b]0;pwn\x07\x1b[2Jy
  $ yot stash pop
  applied and dropped stash 1: x\x1b]0;pwn\x07\x1b[2Jy
  $ yot revert
  REVERT   x\x1b]0;pwn\x07\x1b[2Jy
   "yot undo" is available to undo changes to the working checkout.

A stored name may hold a zero byte (its card escape is "\0"); it is shown
escaped too, and such a check-in cannot be written into a working tree.

  $ python3 - "$TR" > ../nul <<'PY'
  > import hashlib, sys
  > t = "C nul\nD 2023-11-14T22:13:21\nF a\\0b %s\nP %s\nU alice\n" % (hashlib.sha3_256(b"a\n").hexdigest(), sys.argv[1])
  > sys.stdout.write(t + "Z " + hashlib.md5(t.encode()).hexdigest() + "\n")
  > PY
  $ yot-test-seed put . ../nul
  $ NUL=$(python3 -c 'import hashlib; print(hashlib.sha3_256(open("../nul","rb").read()).hexdigest())')
  $ yot ls $NUL
  a\x00b
  $ yot update -n $NUL 2>&1 | head -3
  REMOVE a
  ADD a\x00b
  REMOVE x\x1b]0;pwn\x07\x1b[2Jy
