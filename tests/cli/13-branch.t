branch: the listing, the checkout's branch, one branch's description, new
branches and the marks on a branch's tip.

  $ export USER=alice
  $ at() { SOURCE_DATE_EPOCH=$1 "${@:2}"; }
  $ yot init r >/dev/null
  $ cd r

An empty repository has no branches.

  $ yot branch
  $ yot branch info trunk
  yot branch: no branch named 'trunk'
  [1]
  $ yot branch current
  yot branch current: no checkout here
  [1]

  $ echo one > a.txt
  $ yot add a.txt >/dev/null
  $ at 1767225600 yot commit -m first >/dev/null
  a.txt added
  $ at 1767229200 yot branch new zeta | sed 's/[0-9a-f]\{64\}/NAME/'
  check-in NAME on zeta
  $ echo two >> a.txt
  $ at 1767232800 yot commit -m second >/dev/null
  a.txt edited
  $ at 1767236400 yot branch new close | sed 's/[0-9a-f]\{64\}/NAME/'
  check-in NAME on close

The listing: by name, by tip time, reversed, verbose, and closed only.

  $ yot branch
  * close
    trunk
    zeta
  $ yot branch list -v | sed 's/  [0-9a-f]\{12\}  /  TIP  /'
  * close  TIP  Thu 2026-01-01 03:00:00 UTC
    trunk  TIP  Thu 2026-01-01 00:00:00 UTC
    zeta  TIP  Thu 2026-01-01 02:00:00 UTC
  $ yot branch -t
  * close
    zeta
    trunk
  $ yot branch -t -r
    trunk
    zeta
  * close
  $ yot branch current
  close
  $ yot branch info zeta | sed 's/[0-9a-f]\{64\}/NAME/'
  branch:    zeta
  tip:       NAME 2026-01-01T02:00:00
  check-ins: 2
  root:      NAME
  $ yot branch info nosuch
  yot branch: no branch named 'nosuch'
  [1]

close and reopen mark the tip; hide and unhide leave the listing alone. Only
a branch name is taken: a tag naming a check-in is refused.

  $ at 1767240000 yot branch list close zeta | sed 's/ at [0-9a-f]\{12\} ([0-9a-f]\{64\})/ at TIP (CONTROL)/'
  branch close zeta at TIP (CONTROL)
  $ yot branch
  * close
    trunk
    zeta  (closed)
  $ yot branch -c
    zeta  (closed)
  $ at 1767243600 yot branch reopen zeta | sed 's/ at .*/ at .../'
  branch reopen zeta at ...
  $ yot branch -c
  $ at 1767247200 yot branch hide close | sed 's/ at .*/ at .../'
  branch hide close at ...
  $ yot branch
  * close
    trunk
    zeta
  $ at 1767250800 yot branch unhide close | sed 's/ at .*/ at .../'
  branch unhide close at ...
  $ at 1767254400 yot tag add v1 zeta >/dev/null
  $ yot branch close v1
  yot branch: no branch named 'v1'
  [1]
  $ yot branch close nosuch
  yot branch: no branch named 'nosuch'
  [1]

new with a basis: the checkout must stand on it; nothing is committed
otherwise.

  $ yot branch new other zeta
  yot branch new: the checkout is not at 'zeta'; run 'yot update zeta' first
  [1]
  $ yot branch new other nosuch
  yot branch new: 'nosuch' is not a check-in
  [1]
  $ yot branch new other close | sed 's/[0-9a-f]\{64\}/NAME/'
  check-in NAME on other

Usage.

  $ yot branch foo
  yot branch: unexpected argument 'foo'
  try 'yot branch --help'
  [2]
  $ yot branch close
  yot branch: no name given
  try 'yot branch --help'
  [2]
  $ yot branch close X Y
  yot branch: unexpected argument 'Y'
  try 'yot branch --help'
  [2]
  $ yot branch -- x
  yot branch: unexpected argument 'x'
  try 'yot branch --help'
  [2]
  $ yot branch --frob
  yot branch: unknown option '--frob'
  try 'yot branch --help'
  [2]
  $ yot branch x --help | head -1
  usage: yot branch [list] [-c] [-t] [-r] [-v] [--no-cache]
  $ yot branch --
    close
  * other
    trunk
    zeta

Without a working tree there is no current branch.

  $ yot branch current -R .
  yot branch current: no checkout here
  [1]
  $ yot branch -R . | grep -c '^\*'
  0
  [1]
