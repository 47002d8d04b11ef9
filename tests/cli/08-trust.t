The trust verb shows the before-commit check in force and records or
withdraws consent to a versioned declaration.

  $ export YOT_CONFIG=$PWD/global
  $ yot trust
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
  $ yot trust --yes --revoke
  yot trust: --revoke and --yes are contradictory
  [2]
  $ yot trust --force
  yot trust: unknown option '--force'
  try 'yot trust --help'
  [2]
  $ yot trust --help | head -1
  usage: yot trust [--yes [DIGEST]] [--revoke] [-h|--help]
  $ yot init -q r && cd r

Nothing set; revoking works anyway.

  $ yot trust
  before-commit: not set; nothing to trust
  $ yot trust --yes
  before-commit: not set; nothing to trust
  $ yot trust --revoke
  before-commit: trust revoked

A check set here needs no consent.

  $ yot settings before-commit 'make check'
  before-commit make check
  $ yot trust
  before-commit (repository): make check
  status: runs (you set it here; no trust record needed)
  $ yot trust --yes
  before-commit: set locally; it already runs and needs no trust record

A versioned declaration is inert until accepted, and consent is bound to
the text shown.

  $ mkdir .yot-settings
  $ printf '# the project checks\n./run-checks\n' > .yot-settings/before-commit
  $ yot trust
  before-commit (versioned): ./run-checks
  digest: 57f6d41a5443
  status: NOT trusted \xe2\x80\x94 commits are refused until you accept it (esc)
  read the command above, then run 'yot trust --yes 57f6d41a5443' to accept it
  $ yot trust --yes 123456789abc
  yot trust: the declaration now reads differently from the one shown (its digest is 57f6d41a5443, not 123456789abc); run 'yot trust' to read it again
  [1]
  $ yot trust --yes XYZ
  yot trust: 'XYZ' is not a digest; give the digits 'yot trust' shows, or none
  [2]
  $ yot trust --yes 57f6d41a5443
  before-commit (versioned): ./run-checks
  before-commit: trusted (57f6d41a5443)
  $ yot trust --yes
  before-commit (versioned): ./run-checks
  before-commit: trusted (57f6d41a5443)
  $ yot trust
  before-commit (versioned): ./run-checks
  digest: 57f6d41a5443
  status: trusted \xe2\x80\x94 runs before each commit (esc)

An edit to the declaration (as a pull would bring) stops matching.

  $ printf './run-checks --all\n' > .yot-settings/before-commit
  $ yot trust
  before-commit (versioned): ./run-checks --all
  digest: 254eb0bcb45f
  status: CHANGED since you trusted it \xe2\x80\x94 commits are refused (esc)
  the declaration was edited (possibly by a pull); read it above, then 'yot trust --yes 254eb0bcb45f'
  $ yot trust --revoke
  before-commit: trust revoked
  $ yot trust
  before-commit (versioned): ./run-checks --all
  digest: 254eb0bcb45f
  status: NOT trusted \xe2\x80\x94 commits are refused until you accept it (esc)
  read the command above, then run 'yot trust --yes 254eb0bcb45f' to accept it

A declaration holding control bytes can show a terminal another command
than the one that runs: every display escapes them, and consent to it is
refused, with or without the digest.

  $ printf 'touch PWNED; exit 0 #\r\033[Kmake test\n' > .yot-settings/before-commit
  $ yot trust
  before-commit (versioned): touch PWNED; exit 0 #\r\x1b[Kmake test
  digest: * (glob)
  status: NOT trusted \xe2\x80\x94 commits are refused until you accept it (esc)
  read the command above, then run 'yot trust --yes *' to accept it (glob)
  $ yot trust --yes $(yot trust 2>/dev/null | sed -n 's/^digest: //p')
  before-commit (versioned): touch PWNED; exit 0 #\r\x1b[Kmake test
  yot trust: the before-commit declaration holds control characters; refusing to trust it
  [1]
  $ yot trust --yes
  before-commit (versioned): touch PWNED; exit 0 #\r\x1b[Kmake test
  yot trust: the before-commit declaration holds control characters; refusing to trust it
  [1]
  $ echo change > tracked.txt
  $ yot add -q tracked.txt
  $ export USER=alice
  $ yot commit -q -m try --no-sync
  yot commit: this repository ships a before-commit check that has not been accepted here:
    touch PWNED; exit 0 #\r\x1b[Kmake test
  read it, then run 'yot trust --yes' to accept it (or 'yot commit --no-checks' to skip once)
  [1]
  $ yot commit -q -m try --no-sync --no-checks
  yot commit: --no-checks: SKIPPING before-commit: touch PWNED; exit 0 #\r\x1b[Kmake test
  $ test -e PWNED || echo nothing ran
  nothing ran

A tab and line feeds are no control bytes here: a declaration of several
lines is shown as its lines and can be trusted.

  $ printf 'make lint\n\tmake test\n' > .yot-settings/before-commit
  $ yot trust --yes | head -3
  before-commit (versioned): make lint
  \tmake test (esc)
  before-commit: trusted (*) (glob)
