init creates the store and the checkout file.

  $ T=$PWD
  $ dump() { python3 "$TESTDIR/../tools/storedump.py" "$@"; }
  $ yot init repo | sed "s#$T#T#"
  Initialized empty yot repository in T/repo/.yot
  $ dump repo/.yot repo/.yot-checkout | sed "s/'[0-9a-f]\{40\}'/CODE/"
  header: version 1 hash-kind 2
  frame at 64: kind 3 digest-len 1 delta-of 0 payload 62 span 96
    hash_policy 2
    default_branch 'trunk'
    project_id ''
    project_code CODE
    login_user ''
    login_secret_hex ''
    remote_url ''
    submanifest bytes [0, 0, 0, 0]
    extension none
  checkout: version 4 sections 1
    section 1: 15 bytes
    record '' 'trunk' '' '' ''

The store is readable by its owner only.

  $ stat -c %a repo/.yot
  600

The project code is the SHA-1 of the store's absolute path.

  $ dump repo/.yot | grep -o "[0-9a-f]\{40\}" > code
  $ printf '%s' "$T/repo/.yot" | sha1sum | cut -c1-40 | cmp - code

A repository already there is left alone.

  $ yot init repo 2>&1 | sed "s#$T#T#"
  yot: a yot repository already exists at T/repo/.yot
  $ yot init repo 2>/dev/null
  [1]
  $ cmp code <(dump repo/.yot | grep -o "[0-9a-f]\{40\}")

The current directory by default, quietly with -q, and the alias new.

  $ mkdir here && cd here && yot init -q && ls -A && cd ..
  .yot
  .yot-checkout
  $ yot new -q other && ls -A other
  .yot
  .yot-checkout

Missing directories are created, three levels deep.

  $ yot init --quiet a/b/c && ls -A a/b/c
  .yot
  .yot-checkout

A parent that is a file.

  $ touch plain
  $ yot init plain/sub 2>&1 | sed "s#$T#T#"
  yot: cannot initialize: T/plain/sub is not a directory
  $ yot init plain 2>&1 | sed "s#$T#T#"
  yot: cannot initialize: T/plain is not a directory

A directory where the store file should be.

  $ mkdir -p dirstore/.yot
  $ yot init dirstore 2>&1 | sed "s#$T#T#"
  yot: cannot initialize: T/dirstore/.yot is not a directory

Usage errors, and help.

  $ yot init x y
  yot init: unexpected argument 'y'
  try 'yot init --help'
  [2]
  $ yot init -h --bogus
  yot init: unknown option '--bogus'
  try 'yot init --help'
  [2]
  $ yot init -h | head -1
  usage: yot init [-q|--quiet] [--] [directory]
  $ yot init -R x
  yot init: -R/--repo is not supported here; 'init' works in a checkout, and -R/--repo names a repository with no working tree
  try 'yot init --help'
  [2]
  $ yot init -- -dash | sed "s#$T#T#"
  Initialized empty yot repository in T/-dash/.yot
