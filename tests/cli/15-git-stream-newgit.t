The stream round trip with a git of 2.50 or later, whose export strips
commit signatures when asked to (--signed-commits=strip) instead of dropping
them unasked.

  $ export PATH="$YOT_NEW_GIT_DIR:$PATH" GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
  $ git --version | awk '{ split($3, v, "."); print (v[1] > 2 || (v[1] == 2 && v[2] >= 50)) ? "new enough" : "too old" }'
  new enough
  $ python3 "$TESTDIR/../tools/mkgitrepos.py" repos
  $ python3 "$TESTDIR/../tools/gitroundtrip.py" --git git --tool yot-test-gitstream --strip-signed-commits repos/history work
  commits 20: 17 with the same id, 3 signed or encoded with the same tree
  ref differs: refs/heads/latin1-encoded
  ref differs: refs/heads/signed
  ref differs: refs/tags/v-signed

Without being told to strip them, this git refuses to export the signed
commits rather than drop their signatures.

  $ git -C repos/history fast-export --signed-commits=abort refs/heads/signed > /dev/null
  fatal: encountered signed commit * (glob)
  [128]
