Round trips: a Git history imported with import-git --provenance, then
mirrored back with export-git into an empty directory. Through the map and
the export state, every original commit C has an exported commit E whose
tree is C's tree (without its gitlink entries where it has any) and whose
parents are the images of C's parents in order; git fsck --strict passes on
the mirror, and along each mirrored branch git log shows the source's trees
in the source's order (tests/tools/gitimportcheck.py --export). A git of
2.50 or later imports the signed commits.

What a round trip cannot keep, by the formats, and nothing else differs:
commit ids (a check-in keeps one identity's name and a UTC time to the
second; e-mails, time zones, the author/committer split, signatures and
encoding headers are gone); gitlink entries (the import skips
submodules); tags (the export mirrors branches and HEAD only); Git branch
names (the primary branch becomes trunk); and two Git commits whose
check-ins came out identical (exported once). The imports themselves are
checked against git in 15-import-git-histories*.t; here the map and the
mirror are.

  $ export PATH="$YOT_NEW_GIT_DIR:$PATH" USER=alice GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
  $ check() { python3 "$TESTDIR/../tools/gitimportcheck.py" --git git --yot yot "$@"; }
  $ python3 "$TESTDIR/../tools/mkgitrepos.py" repos --only importable --linear 6 --wide 300

Every generated history that imports: the hard cases (without the one
file name with a backslash, which no check-in may carry; the long-path and
hostile repositories are refused by the import), a line and a wide tree.
The line and the wide tree are made bare; the import reads a work tree, so
they are cloned first.

  $ git clone -q repos/linear linear && git clone -q repos/wide wide
  $ for r in repos/importable linear wide; do
  >   n=$(basename $r)
  >   yot import-git --quiet --provenance $r $n.yot >/dev/null
  >   yot export-git $n.yot $n.git 2>/dev/null
  >   check --export $n.git --export-only $r $n.yot
  > done
  exported 19 commits into importable.git
  export: 20 commits mirrored with their trees and parents; git fsck --strict passes
  branches showing the source's trees in order: 7
  exported 6 commits into linear.git
  export: 6 commits mirrored with their trees and parents; git fsck --strict passes
  branches showing the source's trees in order: 1
  exported 1 commits into wide.git
  export: 1 commits mirrored with their trees and parents; git fsck --strict passes
  branches showing the source's trees in order: 1

What differs, as listed above: the mirror has branches only, main is
trunk, sib-b (whose check-in is sib-a's) has no ref of its own, and the
commit ids are new.

  $ git -C importable.git for-each-ref --format='%(refname)'
  refs/heads/latin1-encoded
  refs/heads/sib-a
  refs/heads/side1
  refs/heads/side2
  refs/heads/side3
  refs/heads/signed
  refs/heads/trunk
  $ git -C importable.git symbolic-ref HEAD
  refs/heads/trunk
  $ test "$(git -C importable.git rev-parse trunk)" != "$(git -C repos/importable rev-parse main)" && echo new id
  new id
  $ git -C importable.git log -1 --format='%an <%ae> %ad' --date=raw side1
  Cy Committer <Cy_Committer@export.yot.invalid> 1700000540 +0000

With another branch as the primary one, that branch becomes trunk and
main keeps its own name, in the import (checked whole) and in the mirror.

  $ yot import-git --quiet --provenance --default-branch side1 repos/importable side1.yot
  side1.yot
  $ yot export-git side1.yot side1.git 2>/dev/null
  exported 19 commits into side1.git
  $ check --default-branch side1 --export side1.git repos/importable side1.yot
  commits 20 (2 signed, 1 with an encoding header), check-ins 19: files, modes and bytes agree
  parents, messages, users and times agree; refs 11 and trunk resolve to their commits
  export: 20 commits mirrored with their trees and parents; git fsck --strict passes
  branches showing the source's trees in order: 7
  $ git -C side1.git for-each-ref --format='%(refname)' refs/heads/main refs/heads/side1 refs/heads/trunk
  refs/heads/main
  refs/heads/trunk

One new check-in in yot, made in a checkout of the import: the next export
sends exactly one commit, on top of the old tip.

  $ cd importable.yot && yot open >/dev/null && printf 'more\n' >> main.txt
  $ yot commit -q -m 'one more in yot' main.txt
  $ cd ..
  $ OLD=$(git -C importable.git rev-parse trunk)
  $ yot export-git importable.yot importable.git 2>/dev/null
  exported 1 commits into importable.git
  $ git -C importable.git rev-list --parents $OLD..trunk | sed "s/$OLD/OLD/; s/^[0-9a-f]\{40\}/NEW/"
  NEW OLD
  $ git -C importable.git log -1 --format='%an %s' trunk
  alice one more in yot
  $ git -C importable.git diff --name-only $OLD trunk
  main.txt
  $ git -C importable.git fsck --strict --no-progress

The check is not vacuous: with the object ids of two exported check-ins
swapped in a copy of the export state, it names the commits whose images
then have the wrong tree and parents, and fails.

  $ cp -r importable.git swapped.git
  $ python3 -c "
  > import re, sys
  > p = 'swapped.git/.yot-export-state/state'; b = bytearray(open(p, 'rb').read())
  > a, c = [m.start() for m in re.finditer(rb'(?<=\x28)[0-9a-f]{40}', bytes(b))][3:5]
  > b[a:a + 40], b[c:c + 40] = b[c:c + 40], b[a:a + 40]
  > open(p, 'wb').write(b)"
  $ check --export swapped.git --export-only repos/importable importable.yot | sed 's/ [0-9a-f]\{40\}\b/ ID/g; s/\[.*\]/[...]/'; echo "exit ${PIPESTATUS[0]}"
  commit ID: exported as ID with parents [...]
  commit ID: exported as ID with tree ID, want ID
  commit ID: exported as ID with parents [...]
  commit ID: exported as ID with tree ID, want ID
  commit ID: exported as ID with parents [...]
  refs/heads/trunk: the export's trees differ from refs/heads/main's
  exit 1
