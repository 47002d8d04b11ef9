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

attach add and rm: the name, standard input, the size limit.

  $ mkdir -p docs && printf 'notes\n' > docs/notes.txt
  $ T=$(yot ticket new a=1 | cut -d' ' -f1)
  $ run yot attach add $T docs/notes.txt
  out: HASH
  out: HASH
  = 0 grew
  $ run yot attach add $T docs/notes.txt --name a/b/
  out: HASH
  out: HASH
  = 0 grew
  $ run yot attach add $T docs/notes.txt --name /
  err: yot attach: '/' has no file name
  = 1 same
  $ run yot attach add $T
  err: yot attach: add needs TARGET and FILE
  = 2 same
  $ run yot attach rm $T
  err: yot attach: rm needs TARGET and NAME
  = 2 same
  $ run yot attach add $T a b c
  err: yot attach: unexpected argument 'b'
  err: try 'yot attach --help'
  = 2 same
  $ yes | run timeout 20 yot attach add $T -
  err: yot attach: --name is required when FILE is -
  = 2 same
  $ printf 'piped' | run yot attach add $T - --name piped.txt
  out: HASH
  out: HASH
  = 0 grew
  $ run yot attach add $T - --name empty < /dev/null
  err: yot attach: 'empty' is empty; an attachment must have content
  = 1 same
  $ : > empty.txt
  $ run yot attach add $T empty.txt
  err: yot attach: 'empty.txt' is empty; an attachment must have content
  = 1 same
  $ run yot attach add $T missing.txt
  err: yot attach: cannot read 'missing.txt'
  = 1 same
  $ head -c 1048576 /dev/zero > limit.bin
  $ head -c 1048577 /dev/zero > over.bin
  $ run yot attach add Home limit.bin
  out: HASH
  out: HASH
  = 0 grew
  $ run yot attach add Home over.bin
  err: yot attach: 'over.bin' is 1048577 bytes; attachment-size-limit is 1048576 bytes (yot settings attachment-size-limit 0 lifts it)
  = 1 same
  $ yot settings attachment-size-limit 0 >/dev/null
  $ run yot attach add Home over.bin
  out: HASH
  out: HASH
  = 0 grew
  $ yot settings attachment-size-limit ' 2048 ' >/dev/null
  $ head -c 2048 /dev/zero | tr '\0' y > two.bin
  $ head -c 2049 /dev/zero | tr '\0' y > twoplus.bin
  $ run yot attach add Home two.bin
  out: HASH
  out: HASH
  = 0 grew
  $ run yot attach add Home twoplus.bin
  err: yot attach: 'twoplus.bin' is 2049 bytes; attachment-size-limit is 2048 bytes (yot settings attachment-size-limit 0 lifts it)
  = 1 same
  $ yot settings attachment-size-limit 1MiB >/dev/null
  $ run yot attach add Home two.bin
  err: yot attach: attachment-size-limit '1MiB' is not a byte count
  = 1 same
  $ yot settings attachment-size-limit 0 >/dev/null

attach list: the newest D decides, equal D the later record; rm removes.

  $ printf 'old\n' > v1 && printf 'new\n' > v2 && printf 'newer\n' > v3
  $ SOURCE_DATE_EPOCH=1767300000 yot attach add Page v2 --name doc >/dev/null
  $ SOURCE_DATE_EPOCH=1767200000 yot attach add Page v1 --name doc >/dev/null
  $ yot attach list Page | cut -d' ' -f1,3,9
  doc 4 2026-01-01T20:40:00.000
  $ SOURCE_DATE_EPOCH=1767300000 yot attach add Page v3 --name doc >/dev/null
  $ yot attach list Page | cut -d' ' -f1,3
  doc 6
  $ yot attach rm Page doc >/dev/null
  $ yot attach list Page | cut -d' ' -f1,3
  doc 6
  $ SOURCE_DATE_EPOCH=1767400000 yot attach rm Page doc >/dev/null
  $ yot attach list Page
  $ SOURCE_DATE_EPOCH=1767400001 yot attach add Page v1 --name doc --mimetype text/plain >/dev/null
  $ yot attach list Page | cut -d' ' -f1,3,5
  doc 4 text/plain

Targets: an abbreviated ticket id is recorded as the full id; a 4-digit
prefix lists, a 3-digit one does not; without TARGET the target leads.

  $ yot attach list ${T:0:4} | cut -d' ' -f1 | sort
  b
  notes.txt
  piped.txt
  $ yot attach list ${T:0:3}
  $ T2=$(yot ticket new b=1 | cut -d' ' -f1)
  $ yot attach add ${T2:0:6} v1 --name short >/dev/null
  $ yot attach list $T2 | cut -d' ' -f1
  short
  $ yot attach list | cut -d' ' -f1,3 | grep -c "^$T "
  3

A stub is listed as external with the size and hash it records; a blob
shunned later is listed with size 0; a name with a line feed is escaped.

  $ S=$(printf 'ab%.0s' $(seq 32))
  $ printf 'kestle-attachment 1\nsha256 %s\nsize 123456\ntype image/png\nname pic.png\n' $S > pic.stub
  $ yot attach add Stubs pic.stub --name pic.png > /dev/null
  $ yot attach list Stubs | sed "s/$S/SHA/"
  pic.png  123456  image/png  external:sha256:SHA  2026-01-01T00:00:00.000  alice
  $ printf 'doomed\n' > doomed
  $ B=$(yot attach add Shun doomed | tail -1)
  $ yot-test-seed shun . $B
  $ yot attach list Shun | cut -d' ' -f1,3
  doomed 0
  $ yot attach add Esc v1 --name "$(printf 'a\nb\033')" >/dev/null
  $ yot attach list Esc | cut -d' ' -f1
  a\nb\x1b

A prefix of two technotes is refused with both; a longer one picks one.

  $ E1=abcd1$(printf '0%.0s' $(seq 35)) E2=abcd2$(printf '0%.0s' $(seq 35))
  $ yot technote add --event $E1 < /dev/null > /dev/null
  $ yot technote add --event $E2 < /dev/null > /dev/null
  $ run yot attach add abcd v1
  err: yot attach: 'abcd' names more than one artifact:
  err:   abcd100000000000000000000000000000000000
  err:   abcd200000000000000000000000000000000000
  = 1 same
  $ yot attach add abcd2 v1 > /dev/null
  $ yot attach list | grep -c "^$E2  v1  "
  1
