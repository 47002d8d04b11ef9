The amend verb: display overrides recorded as a control artifact aimed at
the check-in, read back with the artifact verb and seen by info and log.

  $ export USER=alice
  $ at() { SOURCE_DATE_EPOCH=$1 "${@:2}"; }
  $ yot init r >/dev/null
  $ cd r
  $ echo one > a.txt
  $ yot add a.txt >/dev/null
  $ at 1767225600 yot commit -m first >/dev/null 2>&1
  $ echo two >> a.txt
  $ at 1767229200 yot commit -m $'second\nwith a body' >/dev/null 2>&1
  $ C=$(yot info current | head -1)
  $ sub() { sed -e "s/$C/CHECKIN/g" -e 's/^[0-9a-f]\{64\}$/NAME/'; }

Comment, user and date: one T card each, sorted, aimed at the full name;
the D and U cards are the time and user of the amendment.

  $ A=$(at 1767232800 yot amend ${C:0:10} --comment 'better words' --user bob --date 2024-01-02T03:04:05 | cut -d' ' -f2)
  $ echo ${#A}
  64
  $ yot artifact $A | sub
  NAME
  type: control
  size: 329 bytes
  D 2026-01-01T02:00:00.000
  T +comment CHECKIN better\swords
  T +date CHECKIN 2024-01-02T03:04:05
  T +user CHECKIN bob
  U alice
  Z: verified
  $ yot info current | grep -E '^(comment|user|date):'
  comment: better words
  user:    bob
  date:    2024-01-02T03:04:05

A branch: the propagating branch and symbol tags of the new branch, and a
cancel of the symbol it inherited. The check-in and its descendants move.

  $ B=$(at 1767236400 yot amend current --branch fixes | cut -d' ' -f2)
  $ yot artifact $B | sub
  NAME
  type: control
  size: 306 bytes
  D 2026-01-01T03:00:00.000
  T *branch CHECKIN fixes
  T *sym-fixes CHECKIN
  T -sym-trunk CHECKIN
  U alice
  Z: verified
  $ yot info current | grep '^branch:'
  branch:  fixes
  $ yot tag list --raw current
  branch fixes
  comment better words
  date 2024-01-02T03:04:05
  sym-fixes
  user bob

Moving it back cancels the symbol of the branch it is on now. Each run
mints a new artifact, even for the same overrides.

  $ at 1767240000 yot amend current --branch trunk | cut -d' ' -f2 | xargs yot artifact | sub | grep '^T'
  T *branch CHECKIN trunk
  T *sym-trunk CHECKIN
  T -sym-fixes CHECKIN
  $ X=$(at 1767243600 yot amend current --comment again)
  $ Y=$(at 1767247200 yot amend current --comment again)
  $ test "$X" != "$Y" && echo distinct
  distinct
  $ yot info current | grep '^comment:'
  comment: again

The next check-in inherits the branch the amendment gave its parent, and
the commit line names that branch, not the one the checkout recorded
before; the checkout follows it.

  $ at 1767250800 yot amend current --branch nb | cut -c1-6
  amend 
  $ echo three >> a.txt
  $ at 1767254400 yot commit -m third 2>/dev/null | sed 's/[0-9a-f]\{64\}/NAME/'
  check-in NAME on nb
  $ yot info current | grep '^branch:'
  branch:  nb
  $ yot status | grep '^tags:'
  tags:         nb
  $ echo four >> a.txt
  $ at 1767258000 yot commit -n -m fourth 2>&1 | tail -1
  (dry run: would record 1 file(s) on branch nb; nothing was written)

Names that are not check-ins: a control artifact named in full is named by
its type; an abbreviation of it is not a check-in name at all.

  $ yot amend $A --comment x
  yot amend: '[0-9a-f]{64}' is a tag, not a check-in (re)
  [1]
  $ yot amend ${A:0:12} --comment x
  yot amend: check-in '[0-9a-f]{12}' not found (re)
  [1]
  $ yot amend nosuch --user x
  yot amend: check-in 'nosuch' not found
  [1]

Usage errors.

  $ yot amend --comment x
  yot amend: no name given
  try 'yot amend --help'
  [2]
  $ yot amend current
  yot amend: no override given; give at least one of --comment/--user/--date/--branch
  try 'yot amend --help'
  [2]
  $ yot amend current --comment
  yot amend: unknown option '--comment'
  try 'yot amend --help'
  [2]
  $ yot amend current --user a --user b
  yot amend: option '--user' given more than once
  try 'yot amend --help'
  [2]
  $ yot amend current --branch ''
  yot amend: option '--branch' needs a non-empty value
  try 'yot amend --help'
  [2]
  $ for d in 2024-01-02 '2024-01-02 03:04:05' 2024-01-02T03:04:05Z 2024-01-02T03:04:05.250; do yot amend current --date "$d" 2>&1 | head -1; done
  yot amend: invalid date '2024-01-02' (expected YYYY-MM-DDTHH:MM:SS)
  yot amend: invalid date '2024-01-02 03:04:05' (expected YYYY-MM-DDTHH:MM:SS)
  yot amend: invalid date '2024-01-02T03:04:05Z' (expected YYYY-MM-DDTHH:MM:SS)
  yot amend: invalid date '2024-01-02T03:04:05.250' (expected YYYY-MM-DDTHH:MM:SS)
  $ yot amend current other --user x
  yot amend: unexpected argument 'other'
  try 'yot amend --help'
  [2]
  $ yot amend --bogus current --user x
  yot amend: unknown option '--bogus'
  try 'yot amend --help'
  [2]
  $ yot amend --bogus -h | head -1
  yot amend NAME [--comment TEXT] [--user NAME] [--date ISO] [--branch NAME]

--comment takes the next word whatever it is.

  $ at 1767250800 yot amend current --comment --user >/dev/null
  $ yot info current | grep '^comment:'
  comment: --user

  $ cd /
  $ yot amend x --user y
  yot: no yot checkout here (looked for .yot-checkout in this directory and its parents)
  if this is a bare repository, name it with -R, or run 'yot open' to create a working tree
  [1]
