Commands that a repository's own configuration names (the before-commit
check, the signing command, the editor) do not run from a store that
another user owns. Giving the store away needs root, so this runs only as
root, which otherwise owns everything it makes.

  $ test "$(id -u)" = 0 || exit 80
  $ export USER=alice SOURCE_DATE_EPOCH=1700000000 YOT_CONFIG=$PWD/global
  $ unset VISUAL EDITOR YOT_PGP_COMMAND
  $ yot init -q r && cd r
  $ echo a > a.txt && yot add -q a.txt
  $ yot settings before-commit 'echo ran' >/dev/null
  $ yot settings pgp-command 'touch ../signer-ran; false' >/dev/null
  $ yot settings editor 'touch ../editor-ran; false' >/dev/null
  $ chown 4242 .yot
  $ yot commit -m x
  yot commit: not running the before-commit check configured in a repository owned by another user (4242); set it in your global settings
  [1]
  $ yot commit -m x --no-checks --sign
  yot commit: --no-checks: SKIPPING before-commit: echo ran
  yot commit: not running the signing command configured in a repository owned by another user (4242); set it in your global settings
  [1]
  $ yot commit --no-checks
  yot commit: not running the editor configured in a repository owned by another user (4242); set it in your global settings
  [1]
  $ ls .. | grep ran
  [1]

The same commands from the global settings run whoever owns the store.

  $ printf 'before-commit echo global check ran\n' > ../global
  $ yot settings before-commit '' >/dev/null
  $ yot commit -q -m x
  global check ran
  $ chown 0 .yot
