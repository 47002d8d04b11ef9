A check-in is named by its bytes: the same tree committed at the same time by
the same user gets the same name, whether the commit reads every file or
takes the files its stat cache vouches for as they were recorded. Two
checkouts go through the same history: "warm" keeps its stat cache, "cold"
loses it before every commit. The names are spelled out, so any change in
what a commit writes shows here.

  $ export USER=alice SOURCE_DATE_EPOCH=1700000000
  $ old() { touch -d @1600000000 "$@"; }
  $ fill() {
  >   mkdir -p "$1/src/deep/er" "$1/doc"
  >   for i in 1 2 3 4 5 6 7 8 9; do echo "line $i" > "$1/src/f$i.c"; done
  >   printf 'x\000y' > "$1/doc/blob.bin"
  >   printf '#!/bin/sh\n' > "$1/run.sh"; chmod +x "$1/run.sh"
  >   echo deep > "$1/src/deep/er/z.txt"
  >   echo top > "$1/a.txt"
  >   echo 'name with blanks' > "$1/doc/a b.txt"
  >   old $(find "$1" -type f ! -name '.yot*')
  > }
  $ both() {
  >   for r in warm cold; do
  >     (cd $r && test $r = warm || rm -f .yot-cache/treestat; "$@" 2>/dev/null)
  >   done
  > }
  $ for r in warm cold; do yot init $r >/dev/null; fill $r; (cd $r && yot add . >/dev/null); done

The first check-in: a full manifest.

  $ both yot commit -m first
  check-in 149b61e37a406d670424dbffaca6c7bd52078074dd00da309f1396c58be9fa81 on trunk
  check-in 149b61e37a406d670424dbffaca6c7bd52078074dd00da309f1396c58be9fa81 on trunk

Edited, added, removed, renamed and newly executable files; the unchanged
rest comes from the stat cache in "warm" only.

  $ for r in warm cold; do
  >   (cd $r && echo more >> src/f3.c && echo new > src/new.c && chmod +x src/f2.c &&
  >    old src/f3.c src/new.c && yot add src/new.c && yot rm src/f5.c && yot mv src/f7.c src/moved.c) >/dev/null
  > done
  $ both yot commit -m second
  check-in 967d5507167ed973460cd2de6d15e4e686a5b8691f4c96301e106c0e98cf3203 on trunk
  check-in 967d5507167ed973460cd2de6d15e4e686a5b8691f4c96301e106c0e98cf3203 on trunk

Delta manifests once the repository has seen one: against the parent, then
against the parent's baseline.

  $ for r in warm cold; do yot-test-seed deltas $r; done
  $ for r in warm cold; do (cd $r && echo again >> a.txt && old a.txt); done
  $ both yot commit -m third
  check-in d417de1935664782bcd62815c796d1415258915d6314ad6ba657f98ba8c7504f on trunk
  check-in d417de1935664782bcd62815c796d1415258915d6314ad6ba657f98ba8c7504f on trunk
  $ for r in warm cold; do (cd $r && echo x >> src/f1.c && old src/f1.c); done
  $ both yot commit -m fourth
  check-in 85383c96cb99440d37420235ea1576328ca95b36980a515b11b77f2e81add297 on trunk
  check-in 85383c96cb99440d37420235ea1576328ca95b36980a515b11b77f2e81add297 on trunk
  $ for c in d417de1935664782bcd62815c796d1415258915d6314ad6ba657f98ba8c7504f 85383c96cb99440d37420235ea1576328ca95b36980a515b11b77f2e81add297; do
  >   yot-test-seed show warm $c | grep '^B '
  > done
  B 967d5507167ed973460cd2de6d15e4e686a5b8691f4c96301e106c0e98cf3203
  B 967d5507167ed973460cd2de6d15e4e686a5b8691f4c96301e106c0e98cf3203

Named files only: the rest is carried forward.

  $ for r in warm cold; do (cd $r && echo y >> src/f4.c && echo y >> src/f6.c && old src/f4.c src/f6.c); done
  $ both yot commit -m fifth src/f4.c
  check-in 6644e0002179af9ef055a236316cd56374287352c9af4d0c4eafbac7afaafe0f on trunk
  check-in 6644e0002179af9ef055a236316cd56374287352c9af4d0c4eafbac7afaafe0f on trunk
  $ both yot commit -m sixth
  check-in 76fb82065c5cce6a46da5be1d6fe3d8b3e15f1e43880f63ce81e040df461ab1c on trunk
  check-in 76fb82065c5cce6a46da5be1d6fe3d8b3e15f1e43880f63ce81e040df461ab1c on trunk
