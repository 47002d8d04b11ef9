Record verbs: each writes one artifact whose bytes are fixed by its cards.
The golden texts below are written out card by card; the Z card is added
by `golden`, and `same` checks the stored bytes and the printed name.

  $ export USER=alice SOURCE_DATE_EPOCH=1767225600
  $ yot init r >/dev/null
  $ cd r
  $ echo one > a.txt
  $ yot add a.txt >/dev/null
  $ yot commit -m first >/dev/null
  a.txt added
  $ yot leaves > history.before 2>&1
  $ yot info current | grep -v '^checkout' >> history.before
  $ golden() {
  >   printf "$1" > want
  >   printf 'Z %s\n' "$(md5sum < want | cut -c1-32)" >> want
  > }
  $ same() {
  >   yot artifact "$1" --raw | cmp - want &&
  >   [ "$1" = "$(openssl dgst -sha3-256 -r want | cut -c1-64)" ] && echo same
  > }
  $ kind() { yot artifact "$1" | sed -n '2p;$p'; }

wiki, without and with an N card (the wiki default is never written):

  $ H=$(printf 'Hello\n' | yot wiki commit "Front Page" --mimetype text/x-fossil-wiki)
  $ golden 'D 2026-01-01T00:00:00.000\nL Front\\sPage\nU alice\nW 6\nHello\n\n'
  $ same $H
  same
  $ kind $H
  type: wiki
  Z: verified
  $ H=$(printf '# Hi\n' | yot wiki commit Notes --mimetype text/x-markdown --user bob)
  $ golden 'D 2026-01-01T00:00:00.000\nL Notes\nN text/x-markdown\nU bob\nW 5\n# Hi\n\n'
  $ same $H
  same
  $ kind $H
  type: wiki
  Z: verified

The same invocation twice stores one artifact:

  $ size=$(wc -c < .yot)
  $ [ "$(printf '# Hi\n' | yot wiki commit Notes --mimetype text/x-markdown --user bob)" = $H ] && echo same name
  same name
  $ [ "$(wc -c < .yot)" = "$size" ] && echo unchanged
  unchanged

ticket new and set: J cards sorted by field, a= empty, a=b=c keeps its "=".

  $ set -- $(yot ticket new status=open b=2 a=x=y)
  $ T=$1 H=$2
  $ echo ${#T}
  40
  $ golden "D 2026-01-01T00:00:00.000\nJ a x=y\nJ b 2\nJ status open\nK $T\nU alice\n"
  $ same $H
  same
  $ kind $H
  type: ticket
  Z: verified
  $ H=$(yot ticket set $T status=closed note=)
  $ golden "D 2026-01-01T00:00:00.000\nJ note\nJ status closed\nK $T\nU alice\n"
  $ same $H
  same
  $ kind $H
  type: ticket
  Z: verified

technote: C, the tags sorted as T cards, E equal to D without --time.

  $ set -- $(printf 'Out now.\n' | yot technote add --comment "Release 1" --tag b --tag a --mimetype text/x-fossil-wiki)
  $ E=$1 H=$2
  $ golden "C Release\\\\s1\nD 2026-01-01T00:00:00.000\nE 2026-01-01T00:00:00.000 $E\nN text/x-fossil-wiki\nT +sym-a *\nT +sym-b *\nU alice\nW 9\nOut now.\n\n"
  $ same $H
  same
  $ kind $H
  type: technote
  Z: verified
  $ printf 'Edit.\n' | yot technote add --event $E --time 2026-02-03T04:05:06 | cut -c1-40 | grep -c $E
  1

forum: an opener with H, a reply with G and I, a reply to that reply.

  $ P=$(printf 'Hello all\n' | yot forum post --title "First thread")
  $ golden 'D 2026-01-01T00:00:00.000\nH First\\sthread\nU alice\nW 10\nHello all\n\n'
  $ same $P
  same
  $ kind $P
  type: forum post
  Z: verified
  $ R=$(printf 'Hi\n' | yot forum reply $P)
  $ golden "D 2026-01-01T00:00:00.000\nG $P\nI $P\nU alice\nW 3\nHi\n\n"
  $ same $R
  same
  $ kind $R
  type: forum post
  Z: verified

An upper-case replied-to hash is written in lower case, G from the post:

  $ UP=$(echo $R | tr a-f A-F)
  $ R2=$(printf 'Again\n' | yot forum reply $UP)
  $ golden "D 2026-01-01T00:00:00.000\nG $P\nI $R\nU alice\nW 6\nAgain\n\n"
  $ same $R2
  same
  $ kind $R2
  type: forum post
  Z: verified

attach add with C and N (the blob is stored first, both names printed),
and attach rm:

  $ mkdir docs && printf 'some notes\n' > docs/notes.txt
  $ set -- $(yot attach add $T docs/notes.txt --comment "the notes" --mimetype text/plain)
  $ A=$1 B=$2
  $ [ "$B" = "$(openssl dgst -sha3-256 -r docs/notes.txt | cut -c1-64)" ] && echo blob
  blob
  $ golden "A notes.txt $T $B\nC the\\\\snotes\nD 2026-01-01T00:00:00.000\nN text/plain\nU alice\n"
  $ same $A
  same
  $ kind $A
  type: attachment
  Z: verified
  $ H=$(yot attach rm $T notes.txt --comment ignored --mimetype ignored)
  $ golden "A notes.txt $T\nD 2026-01-01T00:00:00.000\nU alice\n"
  $ same $H
  same
  $ kind $H
  type: attachment
  Z: verified

Every record is read by the repository model as it is, with its caches
and without: the check-in history is unchanged.

  $ yot leaves > history.after 2>&1
  $ yot info current | grep -v '^checkout' >> history.after
  $ yot leaves --no-cache > history.nocache 2>&1
  $ yot info current --no-cache | grep -v '^checkout' >> history.nocache
  $ cmp history.before history.after && cmp history.after history.nocache && echo agree
  agree
  $ yot timeline | grep -c first
  1

The store's own check finds nothing to report in a store of records.

  $ yot verify; echo "exit $?"
  verified: 15 frames, 14 artifacts, [0-9]+ bytes, 0 faults (re)
  exit 0
