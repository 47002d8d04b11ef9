import-git over the generated history with a git of 2.50 or later, whose
export strips the commit signatures because it is told to: the same
commit-by-commit check against git as in 15-import-git-histories.t, with
sub-manifest trees and with flat manifests; the same import as the
system's git gives; and --refuse-signed refusing the signed history.

  $ export PATH="$YOT_NEW_GIT_DIR:$PATH" GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
  $ check() { python3 "$TESTDIR/../tools/gitimportcheck.py" --git git --yot yot "$@"; }
  $ python3 "$TESTDIR/../tools/mkgitrepos.py" repos --only importable
  $ yot import-git --quiet --provenance repos/importable imp
  imp
  $ check repos/importable imp
  commits 20 (2 signed, 1 with an encoding header), check-ins 19: files, modes and bytes agree
  parents, messages, users and times agree; refs 11 and trunk resolve to their commits
  $ yot frames -R imp | grep -ac 'PGP SIGNATURE'
  0
  [1]

With flat manifests instead of sub-manifest trees, the same holds.

  $ yot import-git --quiet --provenance --no-submanifests repos/importable flat
  flat
  $ yot frames -R flat --structural | grep -ac '^S '
  0
  [1]
  $ yot frames -R imp --structural | grep -ac '^S ' | awk '$1 > 0 { print "trees" }'
  trees
  $ check repos/importable flat
  commits 20 (2 signed, 1 with an encoding header), check-ins 19: files, modes and bytes agree
  parents, messages, users and times agree; refs 11 and trunk resolve to their commits

The system's git (before 2.50 its export drops commit signatures unasked)
gives the same map, so the same check-ins.

  $ sys() { PATH="${PATH#"$YOT_NEW_GIT_DIR:"}" "$@"; }
  $ sys sh -c 'test "$(command -v git)" != "$YOT_NEW_GIT_DIR/git"' && echo another git
  another git
  $ sys yot import-git --quiet --provenance repos/importable by-system-git
  by-system-git
  $ cmp imp/.yot-import-map.jsonl by-system-git/.yot-import-map.jsonl && cmp imp/refs by-system-git/refs

With --refuse-signed the export stops at the first signed commit and
nothing is left at DEST.

  $ yot import-git --quiet --refuse-signed repos/importable refused; echo "exit $?"
  fatal: encountered signed commit [0-9a-f]{40}; use --signed-commits=<mode> to handle it (re)
  import-git: import failed: GitExportFailed
  exit 1
  $ test -e refused; echo $?
  1
