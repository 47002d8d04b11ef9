import-git of a small repository made with git: one line on standard
output, a destination that holds the store and the checkout record, and
nothing at all at DEST when the import fails. The source is only read.

  $ export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null HOME="$PWD" TZ=UTC LC_ALL=C
  $ export GIT_AUTHOR_NAME=Ada GIT_AUTHOR_EMAIL=ada@example.com GIT_COMMITTER_NAME=Cy GIT_COMMITTER_EMAIL=cy@example.com
  $ export GIT_AUTHOR_DATE='1700000000 +0000' GIT_COMMITTER_DATE='1700000060 +0000'
  $ git init -q -b main src && cd src
  $ echo a > a && mkdir d && echo b > d/b && git add . && git commit -qm one
  $ echo c >> a && git commit -qam two
  $ git checkout -qb feature && echo f > f && git add f && git commit -qm three && git checkout -q main
  $ git tag -a v1 -m release && cd ..
  $ state() { git -C src for-each-ref; git -C src symbolic-ref HEAD; git -C src rev-parse HEAD; cksum < src/.git/index; git -C src fsck --no-progress 2>&1; }
  $ state > before

The destination's name is the one line on standard output; progress and
statistics go to standard error. What was published is the store and the
checkout record; the derived caches (.yot-cache) are built after the
rename:

  $ yot import-git src dst 2>err; echo "exit $?"
  dst
  exit 0
  $ cat err
  import-git: analyzed sub-manifest k=1
  import-git: ingest complete, packing
  import-git: packed, verifying
  import-git: packed 17 artifacts into \d+ bytes from \d+ \(dropped 0 mirror artifacts\) (re)
  import-git: pack plaintext cache \d+/\d+ hits \(\d+%\), \d+ evicted \(\d+ byte-cap, \d+ entry-cap\), \d+ KiB in \d+ entries resident (re)
  import-git: imported 'src'
  $ ls -A dst
  .yot
  .yot-cache
  .yot-checkout
  $ cd dst && yot ls trunk && yot ls feature && yot log trunk && cd ..
  a
  d/b
  a
  d/b
  f
  checkin 8a250c1b78e66abcc6e9d7f6addd1397ce5309f78f3af5a32a560c32b448cd2f
  checkin 566c577de37d45f213cc7e253cc628cb20fae620032557f2b9f96b5c79dacea5

With --quiet the one line stays and standard error is empty; --provenance
keeps the import map and the refs file:

  $ mkdir out && yot import-git --quiet --provenance src out/dst2/; echo "exit $?"
  dst2
  exit 0
  $ ls -A out/dst2
  .yot
  .yot-cache
  .yot-checkout
  .yot-import-map.jsonl
  refs
  $ cat out/dst2/refs
  # yot packed-refs v1
  sym-heads/feature d8a90f89f58cd50df100cf30fb4babab818aa50c8ef035aa6fc78612bce64407
  sym-heads/main 8a250c1b78e66abcc6e9d7f6addd1397ce5309f78f3af5a32a560c32b448cd2f
  sym-tags/v1 8a250c1b78e66abcc6e9d7f6addd1397ce5309f78f3af5a32a560c32b448cd2f
  $ grep -c '"kind":"commit"' out/dst2/.yot-import-map.jsonl
  3
  $ cd out/dst2 && yot ls feature && cd ../..
  a
  d/b
  f

An existing destination is refused before git runs:

  $ yot import-git src dst; echo "exit $?"
  import-git: destination 'dst' already exists
  exit 1

A git whose export writes its whole stream and then exits with a failure
fails the import; nothing is left at DEST, nor a staging directory:

  $ mkdir bin && real=$(command -v git)
  $ printf '#!/bin/sh\n"%s" "$@"; rc=$?\ncase " $* " in *" fast-export "*) exit 3;; esac\nexit $rc\n' "$real" > bin/git && chmod +x bin/git
  $ PATH="$PWD/bin:$PATH" yot import-git src failed; echo "exit $?"
  import-git: analyzed sub-manifest k=1
  import-git: import failed: GitExportFailed
  exit 1
  $ ls -A
  before
  bin
  dst
  err
  out
  src

One that breaks off its stream and fails: the import ends the session at
once, so git's own words come before the failure line:

  $ printf '#!/bin/sh\ncase " $* " in *" fast-export "*) "%s" "$@" | head -c 300; echo "fatal: export broke off" >&2; exit 128;; esac\nexec "%s" "$@"\n' "$real" "$real" > bin/git
  $ PATH="$PWD/bin:$PATH" yot import-git --quiet src failed; echo "exit $?"
  fatal: export broke off
  import-git: import failed: GitExportFailed
  exit 1
  $ ls -A
  before
  bin
  dst
  err
  out
  src

The source is as it was:

  $ state | cmp - before && echo unchanged
  unchanged
