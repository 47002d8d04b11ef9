import-git's command line: every usage error, a help request after errors,
the rules of "--", the sub-manifest conflict, and the destination checks,
which refuse an existing DEST before git is started.

A git that leaves a mark when it runs:

  $ mkdir bin && printf '#!/bin/sh\ntouch "%s/git-ran"\nexit 1\n' "$PWD" > bin/git && chmod +x bin/git
  $ export PATH="$PWD/bin:$PATH"
  $ igit() { yot import-git "$@"; echo "exit $?"; }

The usage errors, each by its name:

  $ igit
  yot import-git: invalid arguments (MissingSource); see 'yot import-git --help'
  exit 2
  $ igit src
  yot import-git: invalid arguments (MissingDestination); see 'yot import-git --help'
  exit 2
  $ igit src dst extra
  yot import-git: invalid arguments (ExtraArgument); see 'yot import-git --help'
  exit 2
  $ igit src dst --bogus
  yot import-git: invalid arguments (UnknownOption); see 'yot import-git --help'
  exit 2
  $ igit --quiet src dst --quiet
  yot import-git: invalid arguments (RepeatedOption); see 'yot import-git --help'
  exit 2
  $ igit src dst --default-branch
  yot import-git: invalid arguments (MissingOptionValue); see 'yot import-git --help'
  exit 2
  $ igit src dst --default-branch ''
  yot import-git: invalid arguments (EmptyOptionValue); see 'yot import-git --help'
  exit 2
  $ igit src dst --submanifest-k 13
  yot import-git: invalid arguments (InvalidSubmanifestK); see 'yot import-git --help'
  exit 2
  $ igit src dst --max-export-payload-bytes 0
  yot import-git: invalid arguments (InvalidExportPayloadBytes); see 'yot import-git --help'
  exit 2
  $ igit src dst --attribution Committer
  yot import-git: invalid arguments (InvalidAttribution); see 'yot import-git --help'
  exit 2

A help request wins over every error, on standard output:

  $ yot import-git --bogus a b c --quiet --quiet -h 2>&1 | head -1; echo "exit ${PIPESTATUS[0]}"
  usage: yot import-git SOURCE DEST [--submanifest-k K | --no-submanifests] [--attribution committer|author] [--default-branch NAME] [--refuse-signed] [--provenance] [--max-export-payload-bytes BYTES] [--quiet]
  exit 0
  $ yot import-git --help | tail -1
    -h, --help    show this help and exit

After "--" every word is an operand:

  $ igit src dst -- --quiet
  yot import-git: invalid arguments (ExtraArgument); see 'yot import-git --help'
  exit 2
  $ igit -- -h --default-branch
  import-git: cannot start git fast-export: GitPreflightFailed
  exit 1
  $ rm git-ran

The two sub-manifest options together, and beside an unknown option:

  $ igit --no-submanifests --submanifest-k 4 src dst
  yot import-git: --no-submanifests and --submanifest-k cannot be combined; --submanifest-k tunes which k a tree import uses, it does not turn trees off
  exit 2
  $ igit --no-submanifests --submanifest-k 4 src dst --bogus
  yot import-git: invalid arguments (UnknownOption); see 'yot import-git --help'
  exit 2

The destination: its parent must open, and nothing may stand at its name,
a trailing slash not counting.

  $ mkdir -p a/b/taken && touch a/b/file
  $ igit src a/missing/dst
  yot import-git: cannot open destination parent 'a/missing': FileNotFound
  exit 1
  $ igit src a/b/taken/
  import-git: destination 'taken' already exists
  exit 1
  $ igit src a/b/file
  import-git: destination 'file' already exists
  exit 1
  $ (cd a && igit ../src b/file/)
  import-git: destination 'file' already exists
  exit 1
  $ ls a/b; test -e git-ran || echo "git never ran"
  file
  taken
  git never ran

A clean command line reaches git (here one that fails its first question),
and a failed start leaves nothing behind:

  $ igit src a/b/new/ --provenance --submanifest-k +7
  import-git: cannot start git fast-export: GitPreflightFailed
  exit 1
  $ test -e git-ran && ls -A a/b
  file
  taken
