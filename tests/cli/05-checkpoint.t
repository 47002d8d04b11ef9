The checkpoint verb: the rebuild checkpoint shown, built, verified and
dropped, for a checkout whose store is its own .yot and for one whose store
is kept elsewhere; its damaged forms and the usage errors.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ seed() { yot-test-seed "$@"; }
  $ T=$PWD
  $ flip() { python3 -c '
  > import sys, zlib
  > path, what = sys.argv[1], sys.argv[2]
  > b = bytearray(open(path, "rb").read())
  > h, m = b[44], int.from_bytes(b[77:79], "little")
  > b[45 if what == "fileset" else 83 + h + m] ^= 1
  > data = bytes(b[:-4])
  > open(path, "wb").write(data + zlib.crc32(data).to_bytes(4, "little"))
  > ' "$@"; }
  $ yot init r >/dev/null && cd r

Outside any checkout.

  $ (cd / && yot checkpoint)
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]

Nothing planted yet: show, verify and drop all succeed.

  $ yot checkpoint drop
  checkpoint: dropped
  $ yot checkpoint
  checkpoint: none (or it no longer validates against this log)
  $ yot checkpoint verify
  checkpoint: none to verify

A repository without check-ins has nothing to anchor at.

  $ yot checkpoint build
  yot checkpoint: build failed: check-in not found in this repository
  [1]

A few check-ins; build anchors at the newest, show and verify agree.

  $ echo a > a && yot add a >/dev/null && yot commit -q -m one
  $ mkdir d && echo b > d/b && echo c > d/c && yot add d >/dev/null && yot commit -q -m two
  $ echo more >> a && yot commit -q -m three
  $ yot checkpoint drop
  checkpoint: dropped
  $ yot checkpoint build
  checkpoint: built at [0-9a-f]{64} (re)
    files: 3  prefix frames: \d+ (re)
  $ yot checkpoint show | sed 's/[0-9a-f]\{64\}/HASH/'
  checkpoint: witness
    check-in: HASH
    prefix:   \d+ frames, \d+ bytes (re)
    validates against the live log
  $ yot checkpoint verify
  checkpoint: verified ok \(3 files, \d+ prefix frames\) (re)

Anchored at a named check-in, the first one.

  $ first=b131da3160180a691ed53e79ef40c5e34da4c0f381ea360a2679853467b82ebb
  $ yot artifact $first | head -2
  b131da3160180a691ed53e79ef40c5e34da4c0f381ea360a2679853467b82ebb
  type: manifest
  $ yot checkpoint build $first
  checkpoint: built at b131da3160180a691ed53e79ef40c5e34da4c0f381ea360a2679853467b82ebb
    files: 1  prefix frames: \d+ (re)
  $ yot checkpoint show | grep check-in
    check-in: b131da3160180a691ed53e79ef40c5e34da4c0f381ea360a2679853467b82ebb
  $ yot checkpoint verify
  checkpoint: verified ok \(1 files, \d+ prefix frames\) (re)

A name that is no artifact, an abbreviation and a file's content are no
check-in the history knows; a tag's control artifact is no check-in.

  $ yot checkpoint build 0000000000000000000000000000000000000000000000000000000000000000
  yot checkpoint: build failed: check-in not found in this repository
  [1]
  $ yot checkpoint build b131da3160
  yot checkpoint: build failed: check-in not found in this repository
  [1]
  $ yot artifact $first --raw | grep '^F a '
  F a be5215abf72333a73b992dafdf4ab59884b948452e0015cfaddaa0b87a0e4515
  $ yot checkpoint build be5215abf72333a73b992dafdf4ab59884b948452e0015cfaddaa0b87a0e4515
  yot checkpoint: build failed: check-in not found in this repository
  [1]
  $ control=$(seed control . "+sym-v1 $first")
  $ yot checkpoint build $control
  yot checkpoint: build failed: the named artifact is not a check-in
  [1]

A sidecar whose file-set fingerprint or stored records disagree with the
history: show still finds a witness, verify names the disagreement.

  $ yot checkpoint build >/dev/null
  $ flip .yot-cache/checkpoint fileset
  $ yot checkpoint | head -1
  checkpoint: witness
  $ yot checkpoint verify
  yot checkpoint: FILE-SET MISMATCH — the fingerprint disagrees with the independently derived file set at the anchor check-in
  [1]
  $ yot checkpoint build >/dev/null
  $ flip .yot-cache/checkpoint body
  $ yot checkpoint | head -1
  checkpoint: witness
  $ yot checkpoint verify
  yot checkpoint: DERIVATION MISMATCH — the stored prefix record differs from an independent re-derivation; drop and rebuild
  [1]

Damaged bytes: no witness, and verify calls it stale; verify changes nothing.

  $ yot checkpoint build >/dev/null
  $ printf x >> .yot-cache/checkpoint
  $ cp .yot-cache/checkpoint ../damaged
  $ yot checkpoint
  checkpoint: none (or it no longer validates against this log)
  $ yot checkpoint verify
  yot checkpoint: STALE — the sidecar no longer validates against this log; run 'yot checkpoint build' to replace it
  [1]
  $ cmp .yot-cache/checkpoint ../damaged
  $ yot checkpoint drop
  checkpoint: dropped
  $ test -e .yot-cache/checkpoint
  [1]

A store kept elsewhere: the checkpoint lives beside it, where the
repository plants and consults it, and every action finds it there.

  $ yot checkpoint build >/dev/null && rm .yot-cache/checkpoint
  $ mkdir ../store && seed relocate . "$T/store"
  $ yot checkpoint
  checkpoint: none (or it no longer validates against this log)
  $ yot checkpoint verify
  checkpoint: none to verify
  $ yot checkpoint build | head -1 | sed 's/[0-9a-f]\{64\}/HASH/'
  checkpoint: built at HASH
  $ test -f ../store/.yot-cache/checkpoint && test ! -e .yot-cache/checkpoint
  $ yot checkpoint | head -1
  checkpoint: witness
  $ yot checkpoint verify
  checkpoint: verified ok \(3 files, \d+ prefix frames\) (re)
  $ (cd d && yot checkpoint verify)
  checkpoint: verified ok \(3 files, \d+ prefix frames\) (re)
  $ yot checkpoint drop
  checkpoint: dropped
  $ test -e ../store/.yot-cache/checkpoint
  [1]

A store that cannot be read: show and verify say so, drop still succeeds.

  $ mv ../store/.yot ../store/.yot-away
  $ yot checkpoint
  yot checkpoint: cannot read repository: input/output error
  [1]
  $ yot checkpoint verify
  checkpoint: none to verify
  $ yot checkpoint build
  yot checkpoint: cannot read repository: not a yot repository
  [1]
  $ yot checkpoint drop
  checkpoint: dropped
  $ mv ../store/.yot-away ../store/.yot

Usage: the first bad argument is reported; help wins over everything.

  $ yot checkpoint verify extra
  yot checkpoint: unexpected argument 'extra'
  try 'yot checkpoint --help'
  [2]
  $ yot checkpoint rebuild
  yot checkpoint: unexpected argument 'rebuild'
  try 'yot checkpoint --help'
  [2]
  $ yot checkpoint build one two
  yot checkpoint: unexpected argument 'two'
  try 'yot checkpoint --help'
  [2]
  $ yot checkpoint --force show -x
  yot checkpoint: unknown option '--force'
  try 'yot checkpoint --help'
  [2]
  $ yot checkpoint show -
  yot checkpoint: unexpected argument '-'
  try 'yot checkpoint --help'
  [2]
  $ yot checkpoint drop -- -h
  yot checkpoint: unexpected argument '-h'
  try 'yot checkpoint --help'
  [2]
  $ yot checkpoint -- build | head -1 | sed 's/[0-9a-f]\{64\}/HASH/'
  checkpoint: built at HASH
  $ yot checkpoint --bogus extra -h >/dev/null
  $ yot checkpoint --bogus extra -h | head -1
  usage: yot checkpoint [show | build [CHECKIN] | verify | drop] [-h|--help]
  $ yot checkpoint --help | tail -5
  exit status:
    0  success
    1  operational failure (not a repository, unreadable state, a refused
       action) — the diagnostic on stderr names it
    2  usage error (an unknown option or unexpected argument)
