import-git over histories that git made, checked against git commit by
commit (tests/tools/gitimportcheck.py). Through the import map, each
check-in lists git's files (gitlinks excepted) with git's bytes and with
executable and link entries where git has them; it has git's parents in
git's order; yot log walks it showing git's message bytes (re-encoded to
UTF-8 only for the commit that names its encoding), the committer's name
and the time in UTC; every branch and tag names its commit's check-in,
the primary branch also as trunk. This runs the system's git;
15-import-git-histories-newgit.t runs a git of 2.50 or later, and
--refuse-signed.

  $ export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
  $ check() { python3 "$TESTDIR/../tools/gitimportcheck.py" --git git --yot yot "$@"; }
  $ python3 "$TESTDIR/../tools/mkgitrepos.py" repos --only importable,longpath
  $ yot import-git --quiet --provenance repos/importable imp
  imp
  $ check repos/importable imp
  commits 20 (2 signed, 1 with an encoding header), check-ins 19: files, modes and bytes agree
  parents, messages, users and times agree; refs 11 and trunk resolve to their commits

(The two sibling commits that differ only in e-mail and time zone are one
check-in.) The signatures are stripped: the source has them, the store
has none.

  $ git -C repos/importable cat-file commit signed | grep -c '^gpgsig'
  1
  $ git -C repos/importable cat-file tag v-signed | grep -c 'BEGIN PGP SIGNATURE'
  1
  $ yot frames -R imp | grep -ac 'PGP SIGNATURE'
  0
  [1]

Bytes that are not UTF-8 stay as they are: a file name, a message and an
author's name without an encoding header. The map writes such a name in
its bytes form; with --attribution author it is the check-in's user.

  $ yot ls -R imp trunk | grep -a latin
  latin-\xe9.txt (esc)
  $ yot log --long -n 1 -R imp tags/light | cut -d' ' -f4-
  Cy\\sCommitter caf\xe9\\sau\\slait\\n (esc)
  $ yot log --long -n 2 -R imp heads/latin1-encoded | cut -d' ' -f4-
  Cy\\sCommitter encoded:\\sna\xc3\xafve\\sr\xc3\xa9sum\xc3\xa9\\n (esc)
  Cy\\sCommitter encoded:\\sna\xefve\\sr\xe9sum\xe9\\n (esc)
  $ grep -ao '"name":{"bytes":"[0-9a-f]*"}' imp/.yot-import-map.jsonl
  "name":{"bytes":"4af67267204c6174696e"}
  "name":{"bytes":"4672616ee76f6973"}
  $ yot import-git --quiet --provenance --attribution author repos/importable by-author
  by-author
  $ yot log --long -n 1 -R by-author tags/light | cut -d' ' -f4
  J\xf6rg\\sLatin (esc)
  $ check --attribution author repos/importable by-author
  commits 20 (2 signed, 1 with an encoding header), check-ins 19: files, modes and bytes agree
  parents, messages, users and times agree; refs 11 and trunk resolve to their commits

Names with blanks, tabs, newlines, quotes and leading dashes, and a path
of 4,000 bytes:

  $ yot ls -R imp trunk | cut -c1-40
  --double-dash
  -leading-dash
  dddddddddddddddddddddddddddddddddddddddd
  latin-\xe9.txt (esc)
  link-to-a
  main.txt
  new\nline
  quo"te
  renamed.txt
  run.sh
  side1.txt
  side2.txt
  side3.txt
  tab\there (esc)
  with blank.txt
  \xc3\xa9t\xc3\xa9.txt (esc)
  $ yot ls -R imp trunk | awk 'length > 255 { print length }'
  4000

A path of 5,000 bytes is beyond the stream reader's limit of 4,096 bytes, and a backslash
in a name is beyond what a check-in may carry: nothing is left at DEST.

  $ yot import-git repos/longpath lp; echo "exit $?"
  import-git: import failed: PathLimitExceeded
  exit 1
  $ mkdir bs && git -C bs init -q && printf 'x\n' > 'bs/back\slash' && git -C bs add -A
  $ git -C bs -c user.name=A -c user.email=a@example.com commit -qm backslash
  $ yot import-git --quiet bs bs.yot; echo "exit $?"
  import-git: import failed: InvalidPath
  import-git: commit [0-9a-f]{40} holds the path 'back\\x5cslash', which a check-in cannot carry (re)
  exit 1
  $ ls
  bs
  by-author
  imp
  repos
