A commit into a checkout folder that cannot take a new file is refused
before the store is touched, and says why; once the folder is writable the
same commit goes through. The store is kept apart so that only the
checkout folder refuses. As root, where permission bits do not refuse, the
folder is made read-only by a bind mount in a private mount namespace.

  $ export USER=alice
  $ yot init r >/dev/null && cd r
  $ echo a > a && yot add -q a && yot commit -q -m one
  $ mkdir ../store && yot-test-seed relocate . "$PWD/../store"
  $ echo more >> a && echo b > b && yot add -q b
  $ cp ../store/.yot ../before && cp .yot-checkout ../ck-before
  $ if [ "$(id -u)" = 0 ]; then
  >   unshare -m true 2>/dev/null || exit 80
  >   run() { unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" && shift && exec "$@"' sh "$PWD" "$@"; }
  > else
  >   run() { chmod a-w . && "$@"; s=$?; chmod u+w .; return $s; }
  > fi
  $ run yot commit -m two 2>&1 | sed -e 's/read-only file system/REFUSED/' -e 's/permission denied/REFUSED/'
  yot commit: cannot write the working state: REFUSED
  $ cmp ../store/.yot ../before && cmp .yot-checkout ../ck-before && echo unchanged
  unchanged
  $ ls -A | grep tmp
  [1]
  $ yot commit -m two 2>/dev/null | cut -c1-9
  check-in 
  $ yot status | grep -c EDITED
  0
  [1]
  $ echo again >> a && yot commit -q -m three && echo committed
  committed
