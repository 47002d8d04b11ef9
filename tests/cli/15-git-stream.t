The Git stream reader and writer against real repositories made by the
system's git. The round trip: git fast-export, the reader, the writer, git
fast-import into an empty repository; every commit comes back with its own
id, except the signed and the encoded ones (their signatures are stripped
and their messages re-encoded by the export), which keep their trees.

  $ gen() { python3 "$TESTDIR/../tools/mkgitrepos.py" "$@"; }
  $ roundtrip() { python3 "$TESTDIR/../tools/gitroundtrip.py" --tool yot-test-gitstream "$@"; }
  $ export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
  $ gen repos
  $ roundtrip --git git repos/history work
  commits 20: 17 with the same id, 3 signed or encoded with the same tree
  ref differs: refs/heads/latin1-encoded
  ref differs: refs/heads/signed
  ref differs: refs/tags/v-signed

The copy is the writer's: it drops the original ids and keeps everything
else, so reading it again gives the same records. Paths are quoted only where the
format needs it: bytes of 128 and above stay as they are.

  $ grep -ac '^original-oid ' work/exported.stream work/copied.stream
  work/exported.stream:40
  work/copied.stream:0
  $ yot-test-gitstream count < work/exported.stream
  blobs 18 commits 20 resets 1 tags 2 payload 555
  $ yot-test-gitstream count < work/copied.stream
  blobs 18 commits 20 resets 1 tags 2 payload 555
  $ grep -a '^M ' work/copied.stream | grep -av '^M 100644 :[0-9]* [a-z0-9.-]*$' | cut -c1-60 | LC_ALL=C sort
  M 100644 :10 latin-\xe9.txt (esc)
  M 100644 :11 "new\nline"
  M 100644 :12 "quo\"te"
  M 100644 :13 "tab\there"
  M 100644 :14 "with blank.txt"
  M 100644 :15 \xc3\xa9t\xc3\xa9.txt (esc)
  M 100644 :8 "back\\slash"
  M 100644 :9 dddddddddddddddddddddddddddddddddddddddddddddddd
  M 100755 :4 run.sh
  M 120000 :3 link-to-a
  M 160000 0123456789abcdef0123456789abcdef01234567 sub

A path of 5,000 bytes is over the reader's limit of 4,096.

  $ git -C repos/longpath fast-export --all --use-done-feature | yot-test-gitstream count
  gitstream: PathLimitExceeded
  [1]

Trees git's own commands refuse to make are read as they stand (what their
names mean is for the importer to decide); an entry with an empty name
stops git's export itself.

  $ for b in dotdot dot-yot dot-yot-checkout dot-git dot-git-upper; do
  >   git -C repos/hostile fast-export --use-done-feature refs/heads/$b > $b.stream &&
  >   yot-test-gitstream copy < $b.stream | grep -a '^M '
  > done
  M 100644 :1 ..
  M 100644 :1 .yot
  M 100644 :1 .yot-checkout
  M 100644 :1 .git
  M 100644 :1 .GIT
  $ git -C repos/hostile fast-export --use-done-feature refs/heads/empty-name > empty.stream
  fatal: empty filename in tree entry
  [128]
  $ yot-test-gitstream count < empty.stream
  gitstream: MissingDone
  [1]

What git cannot store at all comes as hand-written streams: a NUL byte in
a path is refused; an absolute path is read (git fast-import refuses it).

  $ yot-test-gitstream count < "$TESTDIR/../fixtures/git/nul-path.stream"
  gitstream: Malformed
  [1]
  $ yot-test-gitstream copy < "$TESTDIR/../fixtures/git/absolute-path.stream" | grep -a '^M '
  M 100644 :1 /etc/passwd
  M 100644 :1 /tmp/quoted

The generator is deterministic apart from the signatures.

  $ gen again --only history
  $ git -C repos/history rev-parse main sib-a sib-b latin1-encoded > one
  $ git -C again/history rev-parse main sib-a sib-b latin1-encoded > two
  $ cmp one two

The benchmarks' sizes, small: a linear history and one wide commit, both
made by git fast-import.

  $ gen small --only "" --linear 5 --wide 7
  $ git -C small/linear rev-list --count main
  5
  $ git -C small/wide ls-tree -r --name-only main | wc -l
  7
  $ git -C small/linear fast-export --all --use-done-feature | yot-test-gitstream count
  blobs 5 commits 5 resets 1 tags 0 payload 80
