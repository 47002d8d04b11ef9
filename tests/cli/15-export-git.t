export-git: the argument table, a first and a second export, a ref moved
by hand, --rebuild, a deleted state giving the same commits again, paths
and branches Git cannot take, and U cards that try to write stream
commands. Every mirror passes git fsck --strict.

  $ export USER=alice GIT_CONFIG_NOSYSTEM=1 HOME=$PWD
  $ unset VISUAL EDITOR
  $ git config --global init.defaultBranch master

The argument table.

  $ yot export-git; echo "exit $?"
  yot export-git: SOURCE is required
  usage: yot export-git SOURCE DEST [--email-domain DOMAIN] [--rebuild] [--quiet]
  exit 2
  $ yot export-git src; echo "exit $?"
  yot export-git: DEST is required
  usage: yot export-git SOURCE DEST [--email-domain DOMAIN] [--rebuild] [--quiet]
  exit 2
  $ yot export-git a b c --bogus; echo "exit $?"
  yot export-git: too many arguments
  usage: yot export-git SOURCE DEST [--email-domain DOMAIN] [--rebuild] [--quiet]
  exit 2
  $ yot export-git --bogus a b; echo "exit $?"
  yot export-git: unknown option
  usage: yot export-git SOURCE DEST [--email-domain DOMAIN] [--rebuild] [--quiet]
  exit 2
  $ yot export-git a b --email-domain; echo "exit $?"
  yot export-git: --email-domain wants a value
  usage: yot export-git SOURCE DEST [--email-domain DOMAIN] [--rebuild] [--quiet]
  exit 2
  $ yot export-git a b --email-domain x.org --email-domain y.org; echo "exit $?"
  yot export-git: --email-domain given twice
  usage: yot export-git SOURCE DEST [--email-domain DOMAIN] [--rebuild] [--quiet]
  exit 2
  $ yot export-git a b --email-domain 'x> y'; echo "exit $?"
  yot export-git: --email-domain wants a domain name
  usage: yot export-git SOURCE DEST [--email-domain DOMAIN] [--rebuild] [--quiet]
  exit 2
  $ yot export-git a b c --bogus -h | head -1
  usage: yot export-git SOURCE DEST [--email-domain DOMAIN] [--rebuild] [--quiet]
  $ yot export-git missing out; echo "exit $?"
  yot export-git: cannot read SOURCE 'missing'
  exit 1
  $ mkdir plain && yot export-git plain out; echo "exit $?"
  yot export-git: 'plain' is not a readable yot repository
  exit 1
  $ test -e out; echo $?
  1

An empty repository exports nothing and writes no state.

  $ yot init empty >/dev/null
  $ yot export-git empty empty.git
  exported 0 commits into empty.git
  $ test -e empty.git/.yot-export-state/state; echo $?
  1

A history: a root, a branch, a merge, an executable, a link, a rename and
a deletion.

  $ yot init r >/dev/null
  $ cd r
  $ mkdir -p src/deep
  $ printf 'one\n' > a.txt; printf 'same\n' > src/x; printf 'same\n' > src/deep/y
  $ printf '#!/bin/sh\n' > run.sh; chmod +x run.sh; ln -s a.txt link
  $ yot-test-seed track . a.txt src/x src/deep/y run.sh link
  $ ROOT=$(yot-test-seed commit . --date 2024-01-01T00:00:00 --comment 'first' --branch trunk --user alice)
  $ printf 'two\n' >> a.txt
  $ C2=$(yot-test-seed commit . --date 2024-01-02T00:00:00 --comment 'second' --user alice)
  $ printf 'feature\n' > f.txt && yot-test-seed track . f.txt
  $ F1=$(yot-test-seed commit . --date 2024-01-03T00:00:00 --comment 'on a branch' --branch feature --user alice)
  $ mv src/x src/z && yot-test-seed untrack . src/x && yot-test-seed track . src/z
  $ rm f.txt; yot-test-seed untrack . f.txt
  $ M=$(yot-test-seed commit . --date 2024-01-04T00:00:00 --comment 'merge' --parent $C2 --merge $F1 --user alice)
  $ yot-test-seed control . --date 2024-01-04T00:00:01 "+closed $F1" >/dev/null
  $ cd ..
  $ yot export-git r mirror
  exported 4 commits into mirror
  $ git -C mirror fsck --strict --no-progress
  $ git -C mirror for-each-ref --format='%(refname)'
  refs/heads/trunk
  $ git -C mirror symbolic-ref HEAD
  refs/heads/trunk
  $ git -C mirror log --format='%s|%an|%ae|%ad|%P' --date=unix trunk | sed 's/[0-9a-f]\{40\}/P/g'
  merge|alice|alice@export.yot.invalid|1704326400|P P
  on a branch|alice|alice@export.yot.invalid|1704240000|P
  second|alice|alice@export.yot.invalid|1704153600|P
  first|alice|alice@export.yot.invalid|1704067200|
  $ git -C mirror ls-tree -r trunk | sed 's/[0-9a-f]\{40\}/H/'
  100644 blob H\ta.txt (esc)
  120000 blob H\tlink (esc)
  100755 blob H\trun.sh (esc)
  100644 blob H\tsrc/deep/y (esc)
  100644 blob H\tsrc/z (esc)
  $ git -C mirror show trunk:link; echo
  a.txt
  $ (cd r && yot cat a.txt) | cmp - <(git -C mirror show trunk:a.txt)

Nothing new: nothing sent, the state untouched.

  $ cksum < mirror/.yot-export-state/state > before
  $ yot export-git r mirror
  exported 0 commits into mirror
  $ cksum < mirror/.yot-export-state/state | cmp - before

One new check-in: one commit on top.

  $ cd r && printf 'three\n' >> a.txt && yot-test-seed commit . --date 2024-01-05T00:00:00 --comment third --user alice >/dev/null && cd ..
  $ OLD=$(git -C mirror rev-parse trunk)
  $ yot export-git r mirror
  exported 1 commits into mirror
  $ test "$(git -C mirror rev-parse trunk^)" = "$OLD"; echo $?
  0
  $ NEW=$(git -C mirror rev-parse trunk)

A ref moved by hand is refused before anything is sent; put back, the
export goes on.

  $ git -C mirror update-ref refs/heads/trunk trunk^
  $ yot export-git r mirror; echo "exit $?"
  yot export-git: ForeignRefMoved: ref 'refs/heads/trunk' moved since the last export \(recorded [0-9a-f]{40}\); refusing to overwrite foreign work (re)
  exit 1
  $ git -C mirror update-ref -d refs/heads/trunk
  $ yot export-git r mirror; echo "exit $?"
  yot export-git: ForeignRefMoved: ref 'refs/heads/trunk' moved since the last export \(recorded [0-9a-f]{40}\); refusing to overwrite foreign work (re)
  exit 1
  $ git -C mirror update-ref refs/heads/trunk $NEW
  $ yot export-git r mirror
  exported 0 commits into mirror

--rebuild refuses a destination with refs; into an empty one it gives the
same commits, and so does an export after the state is deleted.

  $ yot export-git --rebuild r mirror; echo "exit $?"
  yot export-git: ForeignRefMoved: --rebuild refuses: 'mirror' already carries refs; a rebuild would overwrite them \xe2\x80\x94 point it at an absent or empty destination (esc)
  exit 1
  $ yot export-git --rebuild r rebuilt
  exported 5 commits into rebuilt
  $ rm -rf mirror/.yot-export-state && git -C mirror update-ref refs/heads/trunk $OLD
  $ yot export-git r mirror
  exported 5 commits into mirror
  $ test "$(git -C mirror rev-parse trunk)" = "$(git -C rebuilt rev-parse trunk)"; echo $?
  0
  $ git -C mirror fsck --strict --no-progress

A check-in Git cannot take, and branches Git cannot tell apart.

  $ yot init bad >/dev/null && cd bad
  $ mkdir .GIT && printf 'x\n' > .GIT/x
  $ yot-test-seed track . .GIT/x
  $ B=$(yot-test-seed commit . --date 2024-02-01T00:00:00 --comment bad --branch trunk)
  $ cd ..
  $ yot export-git bad bad.git 2>&1 | sed "s/$B/B/"
  yot export-git: TranslationFailed: check-in B: ForbiddenPath (.GIT/x)
  $ git -C bad.git for-each-ref | wc -l
  0
  $ yot init collide >/dev/null && cd collide
  $ printf 'x\n' > ok && yot-test-seed track . ok
  $ B=$(yot-test-seed commit . --date 2024-02-01T00:00:00 --comment ok --branch trunk)
  $ printf 'y\n' >> ok && yot-test-seed commit . --date 2024-02-02T00:00:00 --comment 'a:b' --branch 'a:b' >/dev/null
  $ printf 'z\n' >> ok && yot-test-seed commit . --date 2024-02-03T00:00:00 --comment 'a-b' --parent $B --branch 'a-b' >/dev/null
  $ cd ..
  $ yot export-git collide collide.git; echo "exit $?"
  yot export-git: RefFinalizeFailed: branches collide on ref 'refs/heads/a-b' after sanitization
  exit 1
  $ git -C collide.git for-each-ref | wc -l
  0

A branch with two open leaves is refused before anything is sent.

  $ yot init forked >/dev/null && cd forked
  $ printf 'x\n' > f && yot-test-seed track . f
  $ R=$(yot-test-seed commit . --date 2024-02-01T00:00:00 --comment root --branch trunk)
  $ printf 'y\n' >> f && yot-test-seed commit . --date 2024-02-02T00:00:00 --comment one >/dev/null
  $ printf 'z\n' >> f && yot-test-seed commit . --date 2024-02-03T00:00:00 --comment two --parent $R >/dev/null
  $ cd ..
  $ yot export-git forked forked.git; echo "exit $?"
  yot export-git: RefFinalizeFailed: branch 'trunk' has 2 open leaves; Git has one tip per ref \xe2\x80\x94 close or merge before exporting (esc)
  exit 1
  $ git -C forked.git rev-list --all | wc -l
  0

Logins that try to write stream commands or identities: the names come
out cleaned, git fsck --strict passes, and only the expected refs exist.

  $ yot init evil >/dev/null && cd evil
  $ printf 'x\n' > f && yot-test-seed track . f
  $ yot-test-seed commit . --date 2024-03-01T00:00:00 --comment one --branch trunk --user "$(printf 'x\nreset refs/heads/evil')" >/dev/null
  $ printf 'y\n' >> f && yot-test-seed commit . --date 2024-03-02T00:00:00 --comment two --user 'a <b>' >/dev/null
  $ cd ..
  $ yot export-git evil evil.git --email-domain example.org
  exported 2 commits into evil.git
  $ git -C evil.git fsck --strict --no-progress
  $ git -C evil.git for-each-ref --format='%(refname)'
  refs/heads/trunk
  $ git -C evil.git log --format='%an <%ae>' trunk
  a _b_ <a__b_@example.org>
  x_reset refs/heads/evil <x_reset_refs/heads/evil@example.org>

A state that is damaged, of another version, of another repository, or
of a source that a pack rewrote and that then grew, is never trusted and
never an error: the next run exports everything again, to the same
commits.

  $ yot export-git r clean.git >/dev/null
  $ WANT=$(git -C clean.git rev-parse trunk)
  $ SIZE=$(stat -c %s clean.git/.yot-export-state/state)
  $ cp clean.git/.yot-export-state/state good-state
  $ mutate() { python3 -c "
  > import sys; b = bytearray(open('good-state', 'rb').read()); k = sys.argv[1]
  > if k == 'append': b += b'x'
  > elif k == 'version': b[8] = 1
  > elif k == 'length': b[-9] ^= 1
  > elif k == 'key':
  >     import zlib; b[26] ^= 1; b[-4:] = zlib.crc32(bytes(b[:-4])).to_bytes(4, 'little')
  > else: b[int(k)] ^= 0x10
  > open('clean.git/.yot-export-state/state', 'wb').write(b)" "$1"; }
  $ for k in 0 9 20 38 39 40 $((SIZE / 2)) $((SIZE - 1)) append version length key; do
  >   mutate $k
  >   yot export-git r clean.git 2>&1
  >   test "$(git -C clean.git rev-parse trunk)" = "$WANT" || echo "wrong mirror after $k"
  > done | sort | uniq -c | sed 's/^ *//'
  12 exported 5 commits into clean.git

(The "key" case is a state sealed over a source key whose last frame is
not where the source has one, as after a pack that moved frames.) After a
pack and one more check-in, the mirror is one commit on top.

  $ cp good-state clean.git/.yot-export-state/state
  $ (cd r && yot pack >/dev/null && printf 'four\n' >> a.txt && yot-test-seed commit . --date 2024-01-06T00:00:00 --comment fourth --user alice >/dev/null)
  $ yot export-git r clean.git >/dev/null
  $ test "$(git -C clean.git rev-parse trunk^)" = "$WANT"; echo $?
  0
Another repository's export into the same place starts over: its own
history, nothing of the first.

  $ yot export-git evil clean.git
  exported 2 commits into clean.git
  $ git -C clean.git log --format=%s trunk
  two
  one
  $ git -C clean.git fsck --strict --no-progress --connectivity-only 2>&1 | grep -v '^dangling'
  [1]

Killed at any moment and run again, an export never blames its own
refs, and ends where an export from nothing ends. The signal goes to
export-git alone: a git command it started finishes on its own (one
killed too would leave git's own lock files, which git does not clear).

  $ yot init k >/dev/null && cd k && printf '0\n' > f && yot-test-seed track . f
  $ yot-test-seed commit . --date 2024-04-01T00:00:00 --comment c0 --branch trunk --user alice >/dev/null
  $ for i in $(seq 1 12); do
  >   printf '%s\n' $i >> f; yot-test-seed commit . --date 2024-04-01T00:00:$(printf %02d $i) --comment c$i --user alice >/dev/null
  >   { timeout --foreground -s KILL 0.0$((RANDOM % 9 + 1))$((RANDOM % 9)) yot export-git . ../k.git >/dev/null; } 2>/dev/null
  >   while pgrep -f 'git -C .*/k\.git' >/dev/null; do sleep 0.05; done
  >   yot export-git . ../k.git >/dev/null || echo "round $i failed"
  > done
  $ cd .. && yot export-git --rebuild k k-fresh.git >/dev/null
  $ git -C k.git for-each-ref --format='%(refname) %(objectname)' > a; git -C k-fresh.git for-each-ref --format='%(refname) %(objectname)' > b; cmp a b && cat a | wc -l
  1
  $ git -C k.git fsck --strict --no-progress 2>&1 | grep -v '^dangling'
  [1]
