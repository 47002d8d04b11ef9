tag: symbolic names and raw properties on check-ins.

  $ export USER=alice
  $ at() { SOURCE_DATE_EPOCH=$1 "${@:2}"; }
  $ yot init r >/dev/null
  $ cd r
  $ yot tag list
  $ echo one > a.txt
  $ yot add a.txt >/dev/null
  $ at 1767225600 yot commit -m first >/dev/null
  a.txt added
  $ echo two >> a.txt
  $ at 1767229200 yot commit -m second >/dev/null
  a.txt edited
  $ C=$(yot info current | head -1 | cut -c1-12)
  $ yot tag ls

add and list: names in use, the tags of one check-in, raw names.

  $ at 1767232800 yot tag add stable current | sed 's/[0-9a-f]\{64\}/CONTROL/'
  tag CONTROL
  $ yot tag list
  stable
  $ yot tag list --raw
  branch
  sym-stable
  sym-trunk
  $ yot tag list current
  stable
  $ yot cat a.txt stable
  one
  two
  $ at 1767236400 yot tag add --raw reviewed current yes >/dev/null
  $ yot tag list
  stable
  $ yot tag list --raw current
  branch trunk
  reviewed yes
  sym-stable
  sym-trunk
  $ yot tag list "$C"
  stable

A propagating tag reaches every descendant, also those made later; a
singleton tag stays on its check-in.

  $ at 1767240000 yot tag add --propagate line prev v9 >/dev/null
  $ yot tag list
  stable
  $ yot tag list --raw prev
  branch trunk
  sym-line v9
  sym-trunk
  $ echo three >> a.txt
  $ at 1767243600 yot commit -m third >/dev/null
  a.txt edited
  $ yot tag list --raw current
  branch trunk
  sym-line v9
  sym-trunk
  $ yot cat a.txt line
  one
  two
  three

cancel retracts the tag of the same kind; a raw cancel leaves the symbolic
name in force.

  $ at 1767247200 yot tag cancel --raw stable prev >/dev/null
  $ yot tag list
  stable
  $ at 1767250800 yot tag cancel stable prev >/dev/null
  $ yot tag list
  $ yot cat a.txt stable
  yot cat: check-in 'stable' not found
  [1]
  $ at 1767254400 yot tag cancel line prev >/dev/null
  $ yot tag list --raw current
  branch trunk
  sym-trunk

The new control artifact holds one tag card.

  $ T=$(at 1767258000 yot tag add -- -x current | cut -c5-)
  $ yot artifact "$T" | sed -n '2p;4,6p' | sed 's/[0-9a-f]\{64\}/CHECKIN/'
  type: control
  D 2026-01-01T09:00:00.000
  T +sym--x CHECKIN
  U alice
  $ yot tag list
  -x

Refusals, before anything is opened or written.

  $ yot tag add "" current
  yot tag: NAME must not be empty
  [1]
  $ yot tag add x current ""
  yot tag: VALUE must not be empty; omit it for a valueless tag
  [1]
  $ yot tag add wiki-x current
  yot tag: 'wiki-' is reserved for fossil's own crosslinking; pick a name outside it
  [1]
  $ yot tag add --raw event-y current
  yot tag: 'event-' is reserved for fossil's own crosslinking; pick a name outside it
  [1]
  $ yot tag add tkt-1 current
  yot tag: 'tkt-' is reserved for fossil's own crosslinking; pick a name outside it
  [1]
  $ yot tag add x nosuch
  yot tag: check-in 'nosuch' not found
  [1]
  $ yot tag list nosuch
  yot tag: check-in 'nosuch' not found
  [1]
  $ yot tag
  yot tag: no subcommand given
  try 'yot tag --help'
  [2]

Usage.

  $ yot tag frob
  yot tag: unknown subcommand 'frob'
  try 'yot tag --help'
  [2]
  $ yot tag add stable
  yot tag: no check-in given
  try 'yot tag --help'
  [2]
  $ yot tag cancel
  yot tag: no name given
  try 'yot tag --help'
  [2]
  $ yot tag list --propagate
  yot tag: option '--propagate' does not apply to this subcommand
  try 'yot tag --help'
  [2]
  $ yot tag cancel --propagate x current
  yot tag: option '--propagate' does not apply to this subcommand
  try 'yot tag --help'
  [2]
  $ yot tag list a b
  yot tag: unexpected argument 'b'
  try 'yot tag --help'
  [2]
  $ yot tag add a b c d
  yot tag: unexpected argument 'd'
  try 'yot tag --help'
  [2]
  $ yot tag --frob list
  yot tag: unknown option '--frob'
  try 'yot tag --help'
  [2]
  $ yot tag --frob -h | head -1
  usage: yot tag list [--raw] [CHECKIN] [--no-cache]
  $ yot tag -h -- x | head -1
  usage: yot tag list [--raw] [CHECKIN] [--no-cache]
