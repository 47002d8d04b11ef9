The precedent verb (alias rerere): list, show and forget the remembered
conflict resolutions of the checkout.

  $ yot init r >/dev/null
  $ cd r
  $ seed() { yot-test-seed "$@"; }

No file: nothing remembered. A word that is not an action is an ID, which
list ignores.

  $ yot precedent
  no precedents
  $ yot precedent abc
  no precedents
  $ yot rerere list
  no precedents

  $ seed precedent . src/a.c $'<<<<<<< current\nx\n||||||| base\n=======\ny\n>>>>>>> other\n' $'x\ny\n'
  $ seed precedent . b.txt 'conflict of b'
  $ seed precedent . b.txt 'another conflict of b'
  $ yot precedent list
  [0-9a-f]{12}  src/a.c  55 conflicted, 4 resolved (re)
  [0-9a-f]{12}  b.txt  pending \(conflicted at merge, not yet resolved\) (re)
  [0-9a-f]{12}  b.txt  pending \(conflicted at merge, not yet resolved\) (re)

The ids are SHA-256 of the path's length, the path and the conflicted bytes.

  $ id() { python3 -c 'import hashlib,struct,sys; p=sys.argv[1].encode(); print(hashlib.sha256(struct.pack("<Q",len(p))+p+sys.argv[2].encode()).hexdigest())' "$@"; }
  $ A=$(id src/a.c $'<<<<<<< current\nx\n||||||| base\n=======\ny\n>>>>>>> other\n')
  $ B=$(id b.txt 'conflict of b')
  $ yot precedent | cut -c1-12 | head -1 | grep -c "^${A:0:12}$"
  1

show prints the conflict and its resolution without a line feed added; a
13-character prefix works like the 12 that list prints; a pending one shows
an empty resolution.

  $ yot precedent show ${A:0:12}
  path: src/a.c
  
  --- conflicted ---
  <<<<<<< current
  x
  ||||||| base
  =======
  y
  >>>>>>> other
  
  --- resolved ---
  x
  y
  $ yot precedent show ${A:0:13} | head -1
  path: src/a.c
  $ yot precedent show $B; echo "[$?]"
  path: b.txt
  
  --- conflicted ---
  conflict of b
  --- resolved ---
  [0]

Selecting: no match, upper case, longer than an id, ambiguous, none given.

  $ yot precedent show list
  yot precedent: no precedent matches 'list'
  [1]
  $ yot precedent show $(echo ${A:0:12} | tr a-f A-F) 2>&1 | sed 's/[0-9A-F]\{12\}/UPPER/'
  yot precedent: no precedent matches 'UPPER'
  $ yot precedent show ${A}0 2>&1 | cut -c1-37
  yot precedent: no precedent matches '
  $ yot precedent show ''
  yot precedent: '' matches 3 precedents; use more characters
  [1]
  $ yot precedent show
  yot precedent show: an ID is required
  [1]

Usage errors exit 2 before anything else; -h wins only when it comes first.

  $ yot precedent show a b
  yot precedent: unexpected argument 'b'
  try 'yot precedent --help'
  [2]
  $ yot precedent --bogus -h
  yot precedent: unknown option '--bogus'
  try 'yot precedent --help'
  [2]
  $ yot precedent -h --bogus | head -2
  usage: yot precedent [list | show ID | forget ID | forget --all] [-h|--help]
         yot rerere ...   (the same verb, for people arriving from git)
  $ yot precedent -R . list
  yot precedent: -R/--repo is not supported here; 'precedent' works in a checkout, and -R/--repo names a repository with no working tree
  try 'yot precedent --help'
  [2]

forget: one by ID, then all; --all refuses an ID; no ID is a failure.

  $ yot precedent forget
  yot precedent forget: an ID is required (or --all)
  [1]
  $ yot precedent forget --all $B
  yot precedent forget: --all takes no ID
  [1]
  $ yot precedent forget $B
  forgot 1 precedent
  $ yot precedent | wc -l
  2
  $ yot precedent forget --all
  forgot 2 precedent(s)
  $ ls -A
  .yot
  .yot-checkout
  $ yot precedent forget --all
  forgot 0 precedent(s)
  $ ls -A
  .yot
  .yot-checkout

A damaged file is reported and read as empty; forget replaces it.

  $ printf 'YOTPREC garbage' > .yot-precedent
  $ yot precedent 2>err; cat err
  no precedents
  yot precedent: the .yot-precedent sidecar was unreadable and has been treated as empty; remembered resolutions are gone, nothing else is affected
  $ yot precedent forget --all 2>err; cat err; rm err
  forgot 0 precedent(s)
  yot precedent: the .yot-precedent sidecar was unreadable and has been treated as empty; remembered resolutions are gone, nothing else is affected
  $ ls -A
  .yot
  .yot-checkout

Outside a checkout every action fails the same way.

  $ cd /
  $ for a in list show forget; do yot precedent $a x; echo "[$?]"; done 2>&1 | sort | uniq -c | sed 's/^ *//'
  3 [1]
  3 if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  3 yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
