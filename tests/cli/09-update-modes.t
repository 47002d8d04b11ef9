Update carries a local edit across a mode change: the mode merges
three-way, so the target's execute bit arrives on a file edited here, and a
bit set here stays when the target only edits the content.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ ci() { yot commit "$@" 2>/dev/null | cut -d' ' -f2; }
  $ yot init r >/dev/null
  $ cd r
  $ printf '1\n2\n3\n4\n5\n' > run.sh
  $ yot add run.sh >/dev/null
  $ BASE=$(ci -m base)
  $ chmod +x run.sh
  $ printf '#!/bin/sh\n2\n3\n4\n5\n' > run.sh
  $ EXEC=$(ci -m executable)
  $ yot update $BASE >/dev/null 2>&1
  $ test -x run.sh || echo not executable
  not executable

Edited here, made executable there (with another line changed): both edits
and the target's mode.

  $ printf '1\n2\n3\n4\nlocal\n' > run.sh
  $ yot update $EXEC 2>../receipt
  carried 1 local change(s) onto the new check-in
  $ sed "s/[0-9a-f]\{12\} .* UTC/ID DATE/" ../receipt
  MERGE run.sh
  -------------------------------------------------------------------------------
  updated-from: ID DATE
  updated-to:   ID DATE
  tags:         trunk
  comment:      executable (user: alice)
  changes:      1 file modified.
   "yot undo" is available to undo changes to the working checkout.
  $ cat run.sh
  #!/bin/sh
  2
  3
  4
  local
  $ test -x run.sh && echo executable
  executable

The next commit keeps the target's mode rather than reverting it.

  $ ci -m keep >/dev/null
  $ yot ls --long | cut -d' ' -f3-
  x text run.sh

The target made it executable without touching the content, the working
copy edited it: the edit stays, the bit arrives.

  $ printf '#!/bin/sh\n2\n3\n4\nlocal\n' > run.sh
  $ chmod -x run.sh
  $ PLAIN=$(ci -m plain)
  $ chmod +x run.sh
  $ ONLYX=$(ci -m only-exec)
  $ yot update $PLAIN >/dev/null 2>&1
  $ test -x run.sh || echo not executable
  not executable
  $ echo more >> run.sh
  $ yot update $ONLYX 2>/dev/null
  carried 1 local change(s) onto the new check-in
  $ test -x run.sh && echo executable
  executable
  $ tail -1 run.sh
  more

A bit set here stays when the target changes only the content.

  $ yot revert >/dev/null 2>&1
  $ yot update $PLAIN >/dev/null 2>&1
  $ printf 'changed\n2\n3\n4\nlocal\n' > run.sh
  $ EDITED=$(ci -m edited)
  $ yot update $PLAIN >/dev/null 2>&1
  $ chmod +x run.sh
  $ yot update $EDITED 2>/dev/null
  carried 1 local change(s) onto the new check-in
  $ test -x run.sh && head -1 run.sh
  changed

The permission placeholder "w" a rename writes is a regular file's mode:
moving between a rename and its child lists no change to the renamed file.

  $ echo p > p.txt
  $ yot add p.txt >/dev/null
  $ P=$(ci -m plain-file)
  $ yot mv p.txt q.txt >/dev/null
  $ REN=$(ci -m rename)
  $ yot artifact $REN --raw | grep '^F q.txt' | cut -d' ' -f1,2,4-
  F q.txt w p.txt
  $ echo n > notes
  $ yot add notes >/dev/null
  $ NEXT=$(ci -m next)
  $ yot update -n $REN 2>&1 | head -2
  REMOVE notes
  -------------------------------------------------------------------------------
