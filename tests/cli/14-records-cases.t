Record verbs case by case: each row shows standard output (names replaced
by HASH and ID), standard error, the exit status and whether the store grew.

  $ export USER=alice SOURCE_DATE_EPOCH=1767225600
  $ yot init r >/dev/null
  $ cd r
  $ run() {
  >   local b; b=$(wc -c < .yot)
  >   "$@" > o 2> e; local rc=$?
  >   sed -E 's/[0-9a-f]{64}/HASH/g; s/[0-9a-f]{40}/ID/g; s/^/out: /' o
  >   sed 's/^/err: /' e
  >   [ "$(wc -c < .yot)" = "$b" ] && echo "= $rc same" || echo "= $rc grew"
  > }

The scan: usage lines and kinds, a value option given last, "-" as an
operand, help after and before a fault.

  $ run yot wiki
  err: yot wiki: usage: yot wiki commit <title> [-R repo] [--user NAME] [--mimetype TYPE] < body
  = 2 same
  $ run yot wiki commit
  err: yot wiki: usage: yot wiki commit <title> [-R repo] [--user NAME] [--mimetype TYPE] < body
  = 2 same
  $ run yot wiki edit Home
  err: yot wiki: unknown option 'edit'
  err: try 'yot wiki --help'
  = 2 same
  $ run yot wiki commit Home extra
  err: yot wiki: unexpected argument 'extra'
  err: try 'yot wiki --help'
  = 2 same
  $ run yot wiki commit Home --user
  err: yot wiki: unknown option '--user'
  err: try 'yot wiki --help'
  = 2 same
  $ run yot wiki commit Home --bogus --help
  err: yot wiki: unknown option '--bogus'
  err: try 'yot wiki --help'
  = 2 same
  $ yot wiki --help --bogus | head -1
  usage: yot wiki commit <title> [-R <repo>] [--user NAME] [--mimetype TYPE] < body
  $ run yot wiki commit - < /dev/null
  out: HASH
  = 0 grew
  $ run yot wiki commit "" < /dev/null
  err: yot wiki: the title must not be empty
  = 1 same
  $ run yot ticket
  err: yot ticket: usage: yot ticket new|set <ticket-id> [-R repo] [--user NAME] field=value ...
  = 2 same
  $ run yot forum
  err: yot forum: usage: yot forum post|reply <post-hash> [-R repo] [--user NAME] [--title TITLE] [--mimetype TYPE] < body
  = 2 same
  $ run yot technote
  err: yot technote: usage: yot technote add [-R repo] [--user NAME] [--comment TEXT] [--tag NAME] [--mimetype TYPE] [--event EVENT-ID] [--time TIMESTAMP] < body
  = 2 same
  $ run yot attach
  err: yot attach: usage: yot attach add|rm|list ... (see yot attach --help)
  = 2 same

The author: an empty --user is refused even with USER set; without --user,
USER, else LOGNAME.

  $ echo x | run yot wiki commit Home --user ""
  err: yot wiki: --user is required (no checkout default here)
  = 1 same
  $ echo x | run env -u USER -u LOGNAME yot wiki commit Home
  err: yot wiki: --user is required (no checkout default here)
  = 1 same
  $ echo x | run env -u USER LOGNAME=lee yot wiki commit Home
  out: HASH
  = 0 grew

Bodies: 16,777,215 bytes are read, 16,777,216 are not.

  $ head -c 16777215 /dev/zero | run yot wiki commit Big
  out: HASH
  = 0 grew
  $ head -c 16777216 /dev/zero | run yot wiki commit Big2
  err: yot wiki: cannot read the body from stdin
  = 1 same

ticket: sorting and duplicates, a= and a=b=c, malformed operands, set.

  $ run yot ticket new a=1 a=2
  err: yot ticket: field 'a' given twice
  = 1 same
  $ run yot ticket new z=1 =x
  err: yot ticket: empty field name in '=x'
  = 1 same
  $ run yot ticket new a=1 plain
  err: yot ticket: unexpected argument 'plain'
  err: try 'yot ticket --help'
  = 2 same
  $ run yot ticket new a= b=c=d
  out: ID HASH
  = 0 grew
  $ run yot ticket set
  err: yot ticket: set needs a <ticket-id>
  = 2 same
  $ run env -u USER yot ticket set 0123456789abcdef0123456789abcdef01234567
  err: yot ticket: at least one field=value is required
  = 1 same
  $ run yot ticket set 0123456789ABCDEF0123456789ABCDEF01234567 a=1
  err: yot ticket: '0123456789ABCDEF0123456789ABCDEF01234567' is not a ticket id (40 lowercase hex)
  = 1 same
  $ run yot ticket set 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef a=1
  err: yot ticket: '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef' is not a ticket id (40 lowercase hex)
  = 1 same
  $ run yot ticket set 0123456789abcdef0123456789abcdef01234567 a=1
  err: yot ticket: unknown ticket '0123456789abcdef0123456789abcdef01234567'
  = 1 same

An id is known from a whole "K ID" line in any artifact, a wiki body too;
not from one inside a longer line.

  $ K=89abcdef0123456789abcdef0123456789abcdef
  $ printf 'see\nK %s trailing\n' $K | yot wiki commit Near >/dev/null
  $ run yot ticket set $K a=1
  err: yot ticket: unknown ticket '89abcdef0123456789abcdef0123456789abcdef'
  = 1 same
  $ printf 'see\nK %s\nthere\n' $K | yot wiki commit Ref >/dev/null
  $ run yot ticket set $K a=1
  out: HASH
  = 0 grew

technote: 64 tags and the 65th, the tag refusals, --event and --time.

  $ tags() { for i in $(seq $1); do printf -- '--tag\nt%s\n' $i; done; }
  $ mapfile -t T64 < <(tags 64)
  $ mapfile -t T65 < <(tags 65)
  $ run yot technote add "${T64[@]}" < /dev/null
  out: ID HASH
  = 0 grew
  $ run yot technote add "${T65[@]}" < /dev/null
  err: yot technote: at most 64 --tag values
  = 2 same
  $ run yot technote add --tag "a b" < /dev/null
  err: yot technote: 'a b' is not usable as a tag (empty, or contains whitespace)
  = 1 same
  $ run yot technote add --tag "" < /dev/null
  err: yot technote: '' is not usable as a tag (empty, or contains whitespace)
  = 1 same
  $ run yot technote add --tag b --tag a --tag b < /dev/null
  err: yot technote: the same --tag was given twice
  = 1 same
  $ run yot technote add --comment "" < /dev/null
  err: yot technote: --comment must not be empty
  = 1 same
  $ run yot technote add --event 0123456789ABCDEF0123456789ABCDEF01234567 < /dev/null
  err: yot technote: '0123456789ABCDEF0123456789ABCDEF01234567' is not an event id (40 or 64 lowercase hex)
  = 1 same
  $ run yot technote add --time yesterday < /dev/null
  err: yot technote: 'yesterday' is not a timestamp the format accepts
  = 1 same
  $ run yot technote add --event 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef --time 2026-02-03 < /dev/null
  out: HASH HASH
  = 0 grew

forum: the refusals of a reply, and a reply to a reply.

  $ P=$(echo opener | yot forum post --title Opener)
  $ R=$(echo first | yot forum reply $P)
  $ R2=$(echo second | yot forum reply $R)
  $ yot artifact $R2 | grep '^[GI] ' | sed "s/$P/OPENER/; s/$R/REPLY/"
  G OPENER
  I REPLY
  $ echo x | run yot forum reply ${P:0:39}
  err: yot forum: '*' is not an artifact hash (glob)
  = 1 same
  $ echo x | run yot forum reply 0000000000000000000000000000000000000000000000000000000000000000
  err: yot forum: unknown post '0000000000000000000000000000000000000000000000000000000000000000'
  = 1 same
  $ W=$(echo page | yot wiki commit Page)
  $ echo x | run yot forum reply $W
  err: yot forum: '*' is not a forum post (glob)
  = 1 same
  $ echo x | run yot forum reply
  err: yot forum: reply needs a <post-hash>
  = 2 same
  $ echo x | run yot forum reply $P --title T
  err: yot forum: --title belongs to 'post'; a reply inherits its thread's title
  = 2 same
  $ run yot forum post --title T < /dev/null
  err: yot forum: the body must not be empty
  = 1 same
  $ echo x | run yot forum post
  err: yot forum: post needs a non-empty --title (a thread opener is known by its title)
  = 2 same
  $ echo x | run yot forum post --title ""
  err: yot forum: post needs a non-empty --title (a thread opener is known by its title)
  = 2 same
  $ run env -u USER -u LOGNAME yot forum post --title T < /dev/null
  err: yot forum: --user is required (no checkout default here)
  = 1 same
